// The after-run checks of ledphoto analyze on what the grid checks left in
// the result file, and the report's fields for them.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "caldata/PhotoLuminate.h"
#include "platform/Platform.h"
#include "support/ResultBytes.h"
#include "support/TestSupport.h"
#include "tools/AnalyzeChecks.h"
#include "tools/AnalyzeReport.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// A 4 x 2 tile: every cell lit but (3,1); (1,0) and (2,1) recovered;
// every cell but (0,0) with its lattice point, the dark one too, whose
// residual, the largest given, belongs to no LED and is not saved.
CPhotoLuminate CheckedTile(EAssembly assembly, std::uint32_t checks, std::int32_t nSuggested) {
  // The caller chooses how the grid was made, which checks are noted and which mode is suggested;
  // -1 stands for no suggestion.
  CPhotoLuminate r;
  EXPECT_NE(r.Init(0, 0, 0, 0, 4, 2, 4, 2, 0), 0);
  r.SetInfo({.units = EPositionUnits::ImagePixels,
             .compensated = ETriState::No,
             .colourPass = ETriState::No,
             .fPitchPixels = 20.0f,
             .assembly = assembly,
             .dwChecks = checks,
             .nSuggestedMode = nSuggested});
  for (std::int32_t c = 0; c < 4; ++c) {
    for (std::int32_t j = 0; j < 2; ++j) {
      // The residual grows with c + j: 0.3 at (3,0) and (2,1), 0.4 at the dark (3,1). A figure of
      // 0.4 would therefore show that the dark cell was counted. This line stands before the skip
      // below so that the dark cell gets its point.
      if (c > 0 || j > 0) r.SetLattice(c, j, 20.0f * c, 20.0f * j, 0.1f * (c + j));
      if (c == 3 && j == 1) continue;
      r.SetCIE1931_3T(c, j, 0, 100, 0);
      r.SetCoordinate(c, j, 20.0f * c, 20.0f * j);
      r.SetPixelPosition(c, j, 20.0f * c, 20.0f * j);
      r.SetClipped(c, j, 0);
    }
  }
  r.SetSource(1, 0, ECellSource::Recovered);
  r.SetSource(2, 1, ECellSource::Recovered);
  return r;
}

// What Load gives back of the tile, as the tool reads it.
CPhotoLuminate Saved(const TempDir& dir, CPhotoLuminate r, int version = 3) {
  // Each call writes the same r.bri, so a later tile replaces the earlier one. That does no harm,
  // as the file is loaded before the function returns.
  const std::string path = dir / "r.bri";
  EXPECT_TRUE(r.Save(platform::Utf8ToUtf16(path)));
  // Older files are made from the version 3 bytes just saved, so all versions start from the same
  // tile.
  if (version < 3) WriteFile(path, testsupport::OlderResultVersion(ReadFile(path), version));
  CPhotoLuminate back;
  EXPECT_NE(back.Load(platform::Utf8ToUtf16(path)), 0);
  return back;
}

using Cells = std::vector<std::pair<std::int32_t, std::int32_t>>;

// Follows one tile from the saved file to the figures, and from these to the texts a user reads.
TEST(AnalyzeChecks, FiguresCountWhatTheGridChecksDid) {
  TempDir dir;
  const SCheckLimits limits;
  const SResultFigures f = MeasureResult(
      Saved(dir, CheckedTile(EAssembly::Lattice, kChecksRan | kCheckOutside | kCheckMode, 1)),
      limits);
  EXPECT_TRUE(f.bChecksKnown);
  // The 4 x 2 tile has 8 cells, and (3,1) is dark.
  EXPECT_EQ(f.nRecorded, 7);
  EXPECT_EQ(f.darkCells, (Cells{{3, 1}})) << "a lattice point is no LED";
  EXPECT_EQ(f.assembly, EAssembly::Lattice);
  EXPECT_EQ(f.dwChecks, kChecksRan | kCheckOutside | kCheckMode);
  EXPECT_EQ(f.recoveredCells, (Cells{{1, 0}, {2, 1}}));
  // The expected value is the same float product that CheckedTile stored; the double 0.3 would not
  // compare equal.
  EXPECT_DOUBLE_EQ(f.dMaxResidual, 0.1f * 3) << "the largest residual of an LED, (3,0) or (2,1)";
  EXPECT_EQ(f.nSuggestedMode, 1);

  // The two check bits set above, outside and mode, appear as two reasons in one note, and the
  // recovered cells get a note of their own.
  const std::vector<std::string> notes = FigureNotes(f);
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "grid: lattice (the chains' grid failed: spots on lattice points outside "
                       "it; the spots show another mode's pattern)",
                       "2 LEDs recovered at lattice points of cells the grid steps left empty: "
                       "(1,0) (2,1)"}));
  // Of all this only the suggested mode is a warning; the replaced grid and the recovered LEDs
  // stay notes.
  const std::vector<std::string> warnings = FigureWarnings(f, limits);
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "the spots look like mode 1 (two spots per cell, upper left with lower "
                          "right): try --mode 1"}));
}

// Grids the checks passed as they were, or that were never checked, give
// neither notes nor warnings; a file before version 3 knows nothing of it.
TEST(AnalyzeChecks, UncheckedAndPassedGridsSayNothing) {
  TempDir dir;
  // The second case keeps known true with no check bit set: what counts is that the file can hold
  // the fields, not that the checks ran. The third saves a lattice grid with a failed check, which
  // would give a note if it outlived the change to version 2.
  const struct {
    const char* what;
    EAssembly assembly;
    std::uint32_t checks;
    int version;
    bool known;
  } cases[] = {
      {"passed", EAssembly::Chains, kChecksRan, 3, true},
      {"checks off", EAssembly::MatrixMapping, 0, 3, true},
      {"version 2", EAssembly::Lattice, kChecksRan | kCheckFit, 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CPhotoLuminate tile = CheckedTile(c.assembly, c.checks, -1);
    // CheckedTile marks these two cells as recovered, which would give a note by itself, so they
    // are set back.
    tile.SetSource(1, 0, ECellSource::Detected);
    tile.SetSource(2, 1, ECellSource::Detected);
    const SResultFigures f = MeasureResult(Saved(dir, tile, c.version), SCheckLimits{});
    EXPECT_EQ(f.bChecksKnown, c.known);
    EXPECT_TRUE(f.recoveredCells.empty());
    EXPECT_TRUE(FigureNotes(f).empty());
    EXPECT_TRUE(FigureWarnings(f, SCheckLimits{}).empty());
    // A negative residual stands for unknown. The tile has lattice points in all three cases, so
    // with version 3 the figure is there even when the checks were off.
    EXPECT_EQ(f.dMaxResidual >= 0, c.known) << f.dMaxResidual;
  }
}

TEST(AnalyzeChecks, ReportCarriesTheGridChecksFields) {
  TempDir dir;
  SPhotoResult r;
  r.photo = "p.rgb48";
  r.bri = "p.bri";
  r.outcome = EOutcome::Warnings;
  r.bFigures = true;
  r.figures = MeasureResult(Saved(dir, CheckedTile(EAssembly::Lattice, kChecksRan | kCheckFit, 2)),
                            SCheckLimits{});
  // The same photo result with figures from a version 2 file, so that the two records differ just
  // in what the file could tell.
  SPhotoResult old = r;
  old.figures = MeasureResult(Saved(dir, CheckedTile(EAssembly::Chains, kChecksRan, -1), 2),
                              SCheckLimits{});
  SRunOptions options;
  // Set although the tile's checks ran: the report must take the options from the run and the
  // check fields from the result file, without mixing them.
  options.block.bNoChecks = true;

  CReportWriter jsonl;
  // Open answers with an error text, so an empty string means success.
  ASSERT_EQ(jsonl.Open(dir / "r.jsonl", options, 2), "");
  jsonl.Add(r);
  jsonl.Add(old);
  ASSERT_TRUE(jsonl.Close(SRunEnd{}));
  std::ifstream in(dir / "r.jsonl");
  std::string line;
  ASSERT_TRUE(std::getline(in, line));  // the header
  ASSERT_TRUE(std::getline(in, line));
  const nlohmann::json j = nlohmann::json::parse(line);
  EXPECT_EQ(j["assembly"], "lattice");
  // A lattice grid reads as passed while failed_checks still names the check that the chains' grid
  // failed. Both are expected together.
  EXPECT_EQ(j["checks"], "passed");
  EXPECT_EQ(j["failed_checks"], nlohmann::json{"fit"});
  EXPECT_EQ(j["recovered_leds"], 2);
  EXPECT_DOUBLE_EQ(j["max_residual_pitch"].get<double>(), 0.1f * 3);
  EXPECT_EQ(j["suggested_mode"], 2);
  EXPECT_TRUE(j["row_order"].is_null()) << "not a FITS photo";
  EXPECT_EQ(j["options"]["no_checks"], true);
  EXPECT_EQ(j["options"]["steps"], 63 | 0x20000);
  // Records come in the order they were added, so this line is the version 2 result.
  ASSERT_TRUE(std::getline(in, line));
  const nlohmann::json o = nlohmann::json::parse(line);
  // Null, not 0 or an empty list, lets a reader tell unknown from nothing found.
  for (const char* key : {"assembly", "checks", "failed_checks", "recovered_leds",
                          "max_residual_pitch", "suggested_mode"}) {
    EXPECT_TRUE(o[key].is_null()) << key;
  }

  // The same result as a table row, where position alone gives a value its meaning; hence the
  // checks on the column order and on neighbouring values.
  CReportWriter csv;
  ASSERT_EQ(csv.Open(dir / "r.csv", options, 1), "");
  csv.Add(r);
  ASSERT_TRUE(csv.Close(SRunEnd{}));
  const std::string text = ReadFile(dir / "r.csv");
  const std::string head = text.substr(0, text.find('\n'));
  EXPECT_NE(head.find(",assembly,checks,failed_checks,recovered_leds,max_residual_pitch,"
                      "suggested_mode,row_order,no_checks"),
            std::string::npos)
      << head;
  EXPECT_NE(text.find(",lattice,passed,fit,2,"), std::string::npos) << text;
  // The last 10 characters, line end included, are suggested mode 2, an empty row order, no_checks
  // true and an empty reason. A new column near the end changes both the text and this length.
  EXPECT_EQ(text.substr(text.size() - 10), ",2,,true,\n") << text;  // no row order, no reason
}

}  // namespace

namespace {

// A failed child names the mode its spots show; only its own line of that
// form counts.
TEST(AnalyzeChecks, ModeNamedByAFailedChild) {
  // Mode 0 is a real answer, so -1 stands for none. The first case has the mode on its second
  // line, so looking at the first line alone is not enough. The last three fail on the missing
  // ledphoto prefix, a mode number that is not accepted, and no number at all.
  const struct {
    std::vector<std::string> lines;
    std::int32_t expected;
  } cases[] = {
      {{"ledphoto: the grid check failed: ...",
        "ledphoto: the spots look like mode 1 (two spots per cell, upper left with lower right): "
        "analyse the photo in mode 1"},
       1},
      {{"ledphoto: the spots look like mode 0 (one spot per cell): analyse the photo in mode 0"}, 0},
      {{"ledphoto: the grid check failed: ..."}, -1},
      {{"analyser said: the spots look like mode 2"}, -1},
      {{"ledphoto: the spots look like mode 7"}, -1},
      {{"ledphoto: the spots look like mode "}, -1},
  };
  for (const auto& t : cases) EXPECT_EQ(ModeNamedBy(t.lines), t.expected) << t.lines.back();
  // The wording matches the warning FigureWarnings gives for a finished photo, so a failed and an
  // analysed photo advise the user alike.
  EXPECT_EQ(ModeWarning(2),
            "the spots look like mode 2 (two spots per cell, upper right with lower left): try "
            "--mode 2");
}

}  // namespace
