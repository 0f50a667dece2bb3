// ledphoto dump shows exactly what a result file holds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>

#include "caldata/PhotoLuminate.h"
#include "platform/Platform.h"
#include "support/ResultBytes.h"
#include "support/TestSupport.h"

namespace {

using testsupport::ReadFile;
using testsupport::RunTool;
using testsupport::TempDir;
using testsupport::WriteFile;

// Counts steps of 100 ns since 1601-01-01 UTC, the Windows FILETIME scale. The last seven digits
// are the fraction of a second: 13379500012 whole seconds less 11644473600 give Unix time
// 1735026412.
constexpr std::uint64_t kTime = 133795000123456789ull;  // 2024-12-24 07:46:52.3456789 UTC

// A 3 x 2 tile: (0,0) and (2,1) fully set, (1,0) only X, Y, Z, (0,1) only
// its position; luminances 0.1f, 7.25f and 3e-5f; values that need all nine
// digits to come back. The colour pass ran, positions are image pixels.
std::string WriteResult(const TempDir& dir,
                        SPhotoLuminateInfo info = {EPositionUnits::ImagePixels, ETriState::No,
                                                   ETriState::Yes, 24.5f}) {
  CPhotoLuminate r;
  // The arguments are seqIndex1, seqIndex2, areaX, areaY, cols, rows, pairA, pairB and color, as
  // the JSON header test reads them back. EXPECT is used here because a failing ASSERT returns
  // without a value, which does not compile in a function that returns a string.
  EXPECT_NE(r.Init(2, 11, 5, 6, 3, 2, 64, 32, 13), 0);
  r.SetInfo(info);
  // The 64-bit time goes in as two halves, low word first.
  r.SetLastModifyTime(static_cast<std::uint32_t>(kTime), static_cast<std::uint32_t>(kTime >> 32));
  r.SetCIE1931_3T(0, 0, 1.0f / 3, 0.1f, -2.5f);
  r.SetCoordinate(0, 0, 12.345678f, 98.7654321f);
  r.SetCIE1931_3T(1, 0, 4, 7.25f, 6);
  r.SetCoordinate(0, 1, -1.5f, 1e-7f);
  r.SetCIE1931_3T(2, 1, 123456.789f, 3e-5f, 0);
  r.SetCoordinate(2, 1, 0, 0);
  r.SetPixelPosition(0, 0, 512.25f, 384.5f);
  r.SetPixelPosition(0, 1, 20.0f, 30.0f);
  r.SetPixelPosition(2, 1, 40.0f, 50.0f);
  r.SetClipped(0, 0, 12);
  // A count of 0 means counted and none clipped, which differs from no count at all. Cells (0,1)
  // and (2,1) get no count, so the summary speaks of 1 clipped among 2 LEDs, not among 3.
  r.SetClipped(1, 0, 0);
  const std::string path = dir / "r.bri";
  EXPECT_TRUE(r.Save(platform::Utf8ToUtf16(path)));
  return path;
}

// Splits so that empty fields at the end survive. getline reports no field after a final
// separator, so one is added: "a,b," gives "a", "b" and "". Empty input gives an empty vector, so
// callers that index the result need output that is known to hold something.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(s);
  while (std::getline(in, part, sep)) parts.push_back(part);
  if (!s.empty() && s.back() == sep) parts.push_back("");
  return parts;
}

// The expected values come from loading the same file with CPhotoLuminate, so the CSV is held
// against what was really saved and not against a second list of constants.
TEST(DumpTool, CsvRoundTripsEverySetValue) {
  TempDir dir;
  const std::string path = WriteResult(dir);
  auto r = RunTool("ledphoto", {"dump", path, "--csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines = Split(r.out, '\n');
  ASSERT_EQ(lines.size(), 6u) << r.out;  // header, four cells, and the final line end
  EXPECT_EQ(lines.back(), "");
  EXPECT_EQ(lines[0],
            "col,row,X,Y,Z,pos_x_px,pos_y_px,image_x_px,image_y_px,clipped_px,Y_compensated,"
            "colour_pass,source,lattice_x_px,lattice_y_px,residual_pitch");

  CPhotoLuminate saved;
  ASSERT_NE(saved.Load(platform::Utf8ToUtf16(path)), 0);
  // Cell (1,1) is absent because nothing was set in it, and (2,0) for the same reason.
  const std::pair<int, int> order[] = {{0, 0}, {0, 1}, {1, 0}, {2, 1}};  // columns outer
  for (std::size_t i = 0; i < 4; ++i) {
    const std::vector<std::string> f = Split(lines[i + 1], ',');
    ASSERT_EQ(f.size(), 16u) << lines[i + 1];
    EXPECT_EQ(std::stoi(f[0]), order[i].first);
    EXPECT_EQ(std::stoi(f[1]), order[i].second);
    const SPhotoLuminateCell* c = saved.Cell(order[i].first, order[i].second);
    // The order follows CSV columns 2 to 8, so that values[k] belongs to f[2 + k].
    const float values[7] = {c->X, c->Y, c->Z, c->x, c->y, c->px, c->py};
    for (int k = 0; k < 7; ++k) {
      // One flag covers X, Y and Z, the other the position. Testing the image pixels by the
      // position flag works because WriteResult sets both for the same three cells; a cell given
      // only one of them would need its own rule here.
      const bool set = (c->flags & (k < 3 ? kCellHasXYZ : kCellHasCoordinate)) != 0;
      if (!set) {
        EXPECT_EQ(f[2 + k], "") << lines[i + 1];
      } else {
        // The comparison is exact. Nine significant digits are enough to bring back any finite
        // float, so a dump with fewer digits would fail on values such as 1/3.
        EXPECT_EQ(std::strtof(f[2 + k].c_str(), nullptr), values[k]) << lines[i + 1];
      }
    }
    // A negative count stands for not recorded and prints as an empty field; 0 has to print as
    // "0".
    EXPECT_EQ(f[9], c->nClipped >= 0 ? std::to_string(c->nClipped) : "") << lines[i + 1];
    // Columns 10 and 11 hold facts of the whole run, repeated on each row.
    EXPECT_EQ(f[10], "no");
    EXPECT_EQ(f[11], "yes");
    EXPECT_EQ(f[12], "detected");
    for (int k = 13; k < 16; ++k) EXPECT_EQ(f[k], "") << "no lattice: " << lines[i + 1];
  }
}

// Run facts that change what the numbers mean: grid units name other
// columns, X and Z are left out without the colour pass, and a version 1
// file says it does not know.
TEST(DumpTool, CsvAndJsonSayWhatTheNumbersMean) {
  TempDir dir;
  const std::string grid = WriteResult(
      dir, {EPositionUnits::GridUnits, ETriState::Yes, ETriState::No, 13.0f});
  auto csv = RunTool("ledphoto", {"dump", grid, "--csv"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  std::vector<std::string> lines = Split(csv.out, '\n');
  // The 26 characters reach just past "pos_col," into the next column name, enough to tell grid
  // units from the pos_x_px of image pixels.
  EXPECT_EQ(lines[0].substr(0, 26), "col,row,X,Y,Z,pos_col,pos_");
  const std::vector<std::string> first = Split(lines[1], ',');
  // WriteResult did store X and Z in this cell. The dump hides them because the file says that the
  // colour pass did not run, and Y stays.
  EXPECT_EQ(first[2], "") << "X was not measured";
  EXPECT_EQ(std::strtof(first[3].c_str(), nullptr), 0.1f);
  EXPECT_EQ(first[4], "") << "Z was not measured";
  EXPECT_EQ(Split(lines[1], ',')[10], "yes");
  EXPECT_EQ(Split(lines[1], ',')[11], "no");

  auto json = RunTool("ledphoto", {"dump", "--json", grid});
  ASSERT_EQ(json.status, 0) << json.err;
  const nlohmann::json j = nlohmann::json::parse(json.out);
  EXPECT_EQ(j["version"], 3);
  EXPECT_EQ(j["positionUnits"], "gridUnits");
  EXPECT_EQ(j["compensated"], true);
  EXPECT_EQ(j["colourPass"], false);
  EXPECT_EQ(j["pitchPixels"], 13.0);
  EXPECT_TRUE(j["cells"][0]["X"].is_null());
  EXPECT_TRUE(j["cells"][0]["Z"].is_null());
  EXPECT_EQ(j["cells"][0]["Y"].get<float>(), 0.1f);
  // The image position remains in pixels even when the main position is in grid units.
  EXPECT_EQ(j["cells"][0]["imageX"].get<float>(), 512.25f);

  auto summary = RunTool("ledphoto", {"dump", grid});
  // The clipped line counts only LEDs that carry a count: (0,0) has 12 and (1,0) has 0, hence 1 of
  // 2.
  for (const char* part : {"positions:   grid units (columns, rows)",
                           "Y:           perspective-compensated", "colour pass: did not run",
                           "pitch:       13 image pixels", "clipped:     1 of 2 LEDs"}) {
    EXPECT_NE(summary.out.find(part), std::string::npos) << part << "\n" << summary.out;
  }

  // A version 1 file: the same values, every meaning unknown, X and Z kept.
  WriteFile(dir / "v1.bri", testsupport::OlderResultVersion(ReadFile(grid), 1));
  auto old = RunTool("ledphoto", {"dump", "--json", dir / "v1.bri"});
  ASSERT_EQ(old.status, 0) << old.err;
  const nlohmann::json o = nlohmann::json::parse(old.out);
  EXPECT_EQ(o["version"], 1);
  EXPECT_EQ(o["positionUnits"], "unknown");
  EXPECT_TRUE(o["compensated"].is_null());
  EXPECT_TRUE(o["colourPass"].is_null());
  EXPECT_TRUE(o["pitchPixels"].is_null());
  // This is the same stored 1/3 that the version 3 dump left out. Version 1 cannot say whether the
  // colour pass ran, so the value is shown and not hidden.
  EXPECT_EQ(o["cells"][0]["X"].get<float>(), 1.0f / 3);
  // Image positions and clipped counts have no place in a version 1 file, so they come back as
  // null even though the grid file had them.
  EXPECT_TRUE(o["cells"][0]["imageX"].is_null());
  EXPECT_TRUE(o["cells"][0]["clipped"].is_null());
  auto oldCsv = RunTool("ledphoto", {"dump", "--csv", dir / "v1.bri"});
  EXPECT_NE(oldCsv.out.find("pos_x_unknown_units"), std::string::npos) << oldCsv.out;
  auto oldSummary = RunTool("ledphoto", {"dump", dir / "v1.bri"});
  EXPECT_NE(oldSummary.out.find("format version 1"), std::string::npos) << oldSummary.out;
  EXPECT_NE(oldSummary.out.find("positions:   unknown"), std::string::npos) << oldSummary.out;
}

TEST(DumpTool, SummaryShowsTileTimeCountAndLuminance) {
  TempDir dir;
  auto r = RunTool("ledphoto", {"dump", WriteResult(dir)});
  ASSERT_EQ(r.status, 0) << r.err;
  // Four cells hold something, but (0,1) has only a position, so 3 have X, Y, Z. The median of
  // 3e-5, 0.1 and 7.25 is the middle one; the nine digits show the nearest float, hence
  // 2.99999992e-05 for 3e-5.
  for (const char* part : {"3 x 2 cells", "4 of 6 cells recorded, 3 with X, Y, Z",
                           "min 2.99999992e-05  median 0.100000001  max 7.25",
                           "2024-12-24 07:46:52.3456789 UTC (133795000123456789)",
                           "colour:      13"}) {
    EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
  }
}

TEST(DumpTool, JsonCarriesTheHeaderAndNullsForUnsetParts) {
  TempDir dir;
  auto r = RunTool("ledphoto", {"dump", "--json", WriteResult(dir)});
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  // The two numbers of a pair differ, such as areaX 5 and areaY 6 or pairA 64 and pairB 32, so a
  // swap within one of these pairs would show.
  const std::pair<const char*, int> header[] = {{"cols", 3},    {"rows", 2},      {"seqIndex1", 2},
                                                {"seqIndex2", 11}, {"areaX", 5},  {"areaY", 6},
                                                {"pairA", 64},  {"pairB", 32},    {"color", 13}};
  for (const auto& [key, value] : header) EXPECT_EQ(j[key], value) << key;
  // All 64 bits, as a string: a JSON number would lose the last digits.
  EXPECT_EQ(j["photoTime"], "133795000123456789");
  EXPECT_EQ(j["photoTimeUtc"], "2024-12-24 07:46:52.3456789 UTC");
  const nlohmann::json& cells = j["cells"];
  // The cells run down each column in turn: index 0 is (0,0), 1 is (0,1), 2 is (1,0) and 3 is
  // (2,1). The checks below rely on this order.
  ASSERT_EQ(cells.size(), 4u) << "unset cell (1,1) listed, or a set one missing";
  EXPECT_EQ(cells[1]["col"], 0);
  EXPECT_EQ(cells[1]["row"], 1);
  for (const char* key : {"X", "Y", "Z", "clipped"}) EXPECT_TRUE(cells[1][key].is_null()) << key;
  EXPECT_EQ(cells[1]["x"].get<float>(), -1.5f);
  EXPECT_EQ(cells[1]["y"].get<float>(), 1e-7f);
  EXPECT_EQ(cells[1]["imageX"].get<float>(), 20.0f);
  EXPECT_EQ(cells[2]["X"].get<float>(), 4.0f);
  EXPECT_EQ(cells[2]["Y"].get<float>(), 7.25f);
  // 0 and not null: this LED was checked for clipping and had none, unlike cells[1], which has no
  // count.
  EXPECT_EQ(cells[2]["clipped"], 0);
  for (const char* key : {"x", "y", "imageX", "imageY"}) EXPECT_TRUE(cells[2][key].is_null()) << key;
  EXPECT_EQ(cells[0]["clipped"], 12);
  EXPECT_EQ(cells[3]["X"].get<float>(), 123456.789f);
}

// A 3 x 2 tile whose grid the lattice rebuilt: (0,0) and (2,1) detected,
// (1,0) recovered, (2,0) detected without a lattice point, (0,1) dark with
// its lattice point, (1,1) dark without.
std::string WriteCheckedResult(const TempDir& dir, EAssembly assembly = EAssembly::Lattice,
                               std::uint32_t checks = kChecksRan | kCheckResidual | kCheckMode) {
  CPhotoLuminate r;
  EXPECT_NE(r.Init(0, 0, 0, 0, 3, 2, 3, 2, 1), 0);
  r.SetLastModifyTime(static_cast<std::uint32_t>(kTime), static_cast<std::uint32_t>(kTime >> 32));
  // The check bits and the lattice figures are simply stored; nothing in this helper works them
  // out from the cells. The fractions 0.125 and 0.5 are exact in binary, so the tests can compare
  // them with plain doubles.
  r.SetInfo({.units = EPositionUnits::ImagePixels,
             .compensated = ETriState::No,
             .colourPass = ETriState::Yes,
             .fPitchPixels = 24.0f,
             .assembly = assembly,
             .dwChecks = checks,
             .fLatticeRms = 0.125f,
             .fLatticeMax = 0.5f,
             .rowOrder = EPhotoRowOrder::BottomUpDefault,
             .nSuggestedMode = 1});
  // Only these four cells become LEDs. With a pitch of 24 from an origin of 10, cell (2,1) lies at
  // (58, 34), and its Y is 2 + 2 = 4.
  for (auto [c, j] : {std::pair{0, 0}, {1, 0}, {2, 0}, {2, 1}}) {
    r.SetCIE1931_3T(c, j, 1, 2 + c, 3);
    r.SetCoordinate(c, j, 10.0f + 24 * c, 10.0f + 24 * j);
    r.SetPixelPosition(c, j, 10.0f + 24 * c, 10.0f + 24 * j);
    r.SetClipped(c, j, 0);
  }
  // The other three LEDs get no call and show up as detected, which is therefore the source an LED
  // has unless told otherwise.
  r.SetSource(1, 0, ECellSource::Recovered);
  // The last argument is the residual in pitches, taken as given. 10.5 against the LED's 10 would
  // be about 0.02 of a 24-pixel pitch, yet 0.125 is what the dump must show.
  r.SetLattice(0, 0, 10.5f, 10.0f, 0.125f);
  r.SetLattice(1, 0, 34.0f, 22.0f, 0.5f);
  r.SetLattice(2, 1, 58.0f, 34.25f, 0.0625f);
  // A lattice point without X, Y, Z or position makes this a dark cell. Its residual of 0 is
  // stored but not shown, since there is no LED whose distance it could tell.
  r.SetLattice(0, 1, 10.0f, 34.0f, 0.0f);
  const std::string path = dir / "checked.bri";
  EXPECT_TRUE(r.Save(platform::Utf8ToUtf16(path)));
  return path;
}

TEST(DumpTool, SummaryTellsHowTheGridWasAssembledAndChecked) {
  TempDir dir;
  auto r = RunTool("ledphoto", {"dump", WriteCheckedResult(dir)});
  ASSERT_EQ(r.status, 0) << r.err;
  // The failed bits describe the chains' grid, which was given up, so they appear in brackets
  // after "lattice" while the checks line still says passed. Each part except the first ends with
  // its line feed, and so does that one, so extra words at the end of a line would fail.
  for (const char* part :
       {"grid:        lattice (the chains' grid failed: an LED off its lattice "
        "point; the spots show another mode's pattern)\n",
        "checks:      passed\n", "lattice:     rms 0.125, max 0.5 pitches\n",
        "recovered:   1 of 4 LEDs, found at lattice points of cells the grid steps left empty\n",
        "suggested:   mode 1 (two spots per cell, upper left with lower right): try --mode 1\n",
        "row order:   bottom-up (FITS default, no ROWORDER)\n",
        "LEDs:        4 of 6 cells recorded, 4 with X, Y, Z\n"}) {
    EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
  }
  // Without kChecksRan the verdict is "off", whatever built the grid. The third row has other
  // failed bits than the default and so other reasons in the brackets; an unknown assembly does
  // not make the verdict unknown.
  const struct {
    EAssembly assembly;
    std::uint32_t checks;
    const char* grid;
    const char* verdict;
  } cases[] = {
      {EAssembly::Chains, kChecksRan, "chains", "passed"},
      {EAssembly::MatrixMapping, 0, "matrix mapping (fallback)",
       "off (the grid steps' result alone)"},
      {EAssembly::Lattice, kChecksRan | kCheckFit | kCheckOutside,
       "lattice (the chains' grid failed: no lattice fitted it; spots on lattice points outside "
       "it)",
       "passed"},
      {EAssembly::Unknown, kChecksRan, "unknown", "passed"},
  };
  for (const auto& c : cases) {
    // Each round overwrites the same checked.bri, so a result must be dumped before the next one
    // is written.
    auto d = RunTool("ledphoto", {"dump", WriteCheckedResult(dir, c.assembly, c.checks)});
    EXPECT_NE(d.out.find(std::string("grid:        ") + c.grid + "\n"), std::string::npos)
        << d.out;
    EXPECT_NE(d.out.find(std::string("checks:      ") + c.verdict + "\n"), std::string::npos)
        << d.out;
  }
}

TEST(DumpTool, CsvAndJsonCarryEachCellsSourceAndLatticePoint) {
  TempDir dir;
  const std::string path = WriteCheckedResult(dir);
  auto csv = RunTool("ledphoto", {"dump", path, "--csv"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  const std::vector<std::string> lines = Split(csv.out, '\n');
  // Five cells hold something: the four LEDs and the dark cell's lattice
  // point; columns outer.
  ASSERT_EQ(lines.size(), 7u) << csv.out;
  // Each entry joins columns 0, 1 and 12 to 15: column, row, source, lattice x, lattice y and
  // residual. Trailing commas mark empty fields, one for the dark cell's residual and three for
  // (2,0), which has no lattice point.
  const char* const tails[] = {
      "0,0,detected,10.5,10,0.125", "0,1,dark,10,34,", "1,0,recovered,34,22,0.5",
      "2,0,detected,,,", "2,1,detected,58,34.25,0.0625"};
  for (std::size_t i = 0; i < 5; ++i) {
    const std::vector<std::string> f = Split(lines[i + 1], ',');
    ASSERT_EQ(f.size(), 16u) << lines[i + 1];
    EXPECT_EQ(f[0] + "," + f[1] + "," + f[12] + "," + f[13] + "," + f[14] + "," + f[15], tails[i]);
  }
  EXPECT_EQ(Split(lines[2], ',')[3], "") << "a dark cell has no Y";

  auto js = RunTool("ledphoto", {"dump", path, "--json"});
  ASSERT_EQ(js.status, 0) << js.err;
  const nlohmann::json j = nlohmann::json::parse(js.out);
  EXPECT_EQ(j["assembly"], "lattice");
  EXPECT_EQ(j["checksRan"], true);
  // The braces make a JSON array of two strings. The bit that says the checks ran is not a
  // failure, so it is reported as checksRan and not listed here.
  EXPECT_EQ(j["failedChecks"], (nlohmann::json{"residual", "mode"}));
  EXPECT_EQ(j["latticeRms"], 0.125);
  EXPECT_EQ(j["latticeMax"], 0.5);
  EXPECT_EQ(j["suggestedMode"], 1);
  EXPECT_EQ(j["recovered"], 1);
  EXPECT_EQ(j["rowOrder"], "bottomUpDefault");
  const nlohmann::json& cells = j["cells"];
  ASSERT_EQ(cells.size(), 5u);
  EXPECT_EQ(cells[1]["source"], "dark");
  EXPECT_EQ(cells[1]["latticeY"], 34.0);
  // Null although 0 was stored: a residual of 0 would claim an LED exactly on its lattice point.
  EXPECT_TRUE(cells[1]["residual"].is_null());
  EXPECT_TRUE(cells[1]["Y"].is_null());
  EXPECT_EQ(cells[2]["source"], "recovered");
  EXPECT_EQ(cells[2]["residual"], 0.5);
  EXPECT_TRUE(cells[3]["latticeX"].is_null());
}

// A version 2 file recorded nothing of the grid checks: the summary says
// unknown, JSON has nulls, and its LEDs are detected ones.
TEST(DumpTool, VersionTwoFileShowsTheChecksUnknown) {
  TempDir dir;
  WriteFile(dir / "v2.bri", testsupport::OlderResultVersion(ReadFile(WriteCheckedResult(dir)), 2));
  auto r = RunTool("ledphoto", {"dump", dir / "v2.bri"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* part : {"(format version 2)", "grid:        unknown\n", "checks:      unknown\n",
                           "lattice:     unknown\n", "recovered:   unknown\n",
                           "pitch:       24 image pixels"}) {
    EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
  }
  // These two lines are left out altogether when nothing was recorded, whereas the four facts
  // above say unknown.
  for (const char* absent : {"suggested:", "row order:"}) {
    EXPECT_EQ(r.out.find(absent), std::string::npos) << absent << "\n" << r.out;
  }
  auto js = RunTool("ledphoto", {"dump", dir / "v2.bri", "--json"});
  ASSERT_EQ(js.status, 0) << js.err;
  const nlohmann::json j = nlohmann::json::parse(js.out);
  for (const char* key : {"assembly", "checksRan", "failedChecks", "latticeRms", "latticeMax",
                          "suggestedMode", "recovered", "rowOrder"}) {
    EXPECT_TRUE(j[key].is_null()) << key;
  }
  ASSERT_EQ(j["cells"].size(), 4u) << "the dark cell's lattice point was not recorded";
  for (const nlohmann::json& c : j["cells"]) {
    // This includes (1,0), which was recovered in the version 3 file. Version 2 has no field for
    // the source, so the difference is lost.
    EXPECT_EQ(c["source"], "detected");
    EXPECT_TRUE(c["latticeX"].is_null());
    EXPECT_TRUE(c["residual"].is_null());
  }
  auto csv = RunTool("ledphoto", {"dump", dir / "v2.bri", "--csv"});
  const std::vector<std::string> lines = Split(csv.out, '\n');
  ASSERT_EQ(lines.size(), 6u) << csv.out;
  // The last 12 characters are the comma before the source, "detected" and the three commas of the
  // empty lattice fields.
  EXPECT_EQ(lines[1].substr(lines[1].size() - 12), ",detected,,,") << lines[1];
}

// --core shows a result the same whatever version holds it, so that
// results of builds writing different versions compare; a changed value
// shows.
TEST(DumpTool, CoreIsAlikeForEveryVersionOfTheSameValues) {
  TempDir dir;
  const std::string v3 = ReadFile(WriteCheckedResult(dir));
  WriteFile(dir / "v3.bri", v3);
  WriteFile(dir / "v2.bri", testsupport::OlderResultVersion(v3, 2));
  auto a = RunTool("ledphoto", {"dump", dir / "v3.bri", "--core"});
  auto b = RunTool("ledphoto", {"dump", dir / "v2.bri", "--core"});
  ASSERT_EQ(a.status, 0) << a.err;
  // The whole text must match, so core output may not contain the version number or anything that
  // version 2 cannot hold, such as sources and lattice points.
  EXPECT_EQ(a.out, b.out);
  EXPECT_EQ(Split(a.out, '\n')[1], "1,1,2,24");
  // After the first three fields come X, Y, Z as 1, 2, 3, then the position 10, 10, the image
  // position 10, 10 and the clipped count 0. A change to the order or the number format here would
  // break comparison with stored core dumps.
  EXPECT_EQ(Split(a.out, '\n')[3], "0,0,3,1,2,3,10,10,10,10,0");
  // Three lines stand before the cells, then one for each of the four LEDs, then the empty string
  // after the final line end.
  EXPECT_EQ(Split(a.out, '\n').size(), 3u + 4 + 1) << a.out;  // the dark cells are left out

  std::string changed = v3;
  changed[128 + 4] = static_cast<char>(changed[128 + 4] ^ 1);  // cell (0,0)'s Y
  // The file carries a check over its bytes, so the edit needs a fresh one. Without it the dump
  // would refuse the file as damaged, and the test would not reach the comparison.
  WriteFile(dir / "changed.bri", testsupport::WithFreshCheck(changed));
  auto c = RunTool("ledphoto", {"dump", dir / "changed.bri", "--core"});
  ASSERT_EQ(c.status, 0) << c.err;
  EXPECT_NE(c.out, a.out);
  // --core is a format of its own and cannot be combined with --csv.
  EXPECT_EQ(RunTool("ledphoto", {"dump", dir / "v3.bri", "--core", "--csv"}).status, 2);
}

TEST(DumpTool, RefusesDamagedFilesAndBadArguments) {
  TempDir dir;
  const std::string path = WriteResult(dir);
  std::string bytes = ReadFile(path);
  // One flipped bit with the check left as it was: this must be noticed even though the file keeps
  // its full length.
  bytes[100] = static_cast<char>(bytes[100] ^ 1);
  WriteFile(dir / "bad.bri", bytes);
  // Status 1 is for a file that is missing or damaged, 2 for a command line that makes no sense,
  // such as no file, two files or an unknown option. Either way standard output stays empty, so a
  // script that reads it gets no half dump.
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"dump", dir / "bad.bri"}, 1},
      {{"dump", dir / "missing.bri", "--csv"}, 1},
      {{"dump"}, 2},
      {{"dump", path, "--xml"}, 2},
      {{"dump", path, path}, 2},
  };
  for (const auto& c : cases) {
    auto r = RunTool("ledphoto", c.args);
    EXPECT_EQ(r.status, c.status) << c.args.back();
    EXPECT_TRUE(r.out.empty()) << c.args.back();
    EXPECT_FALSE(r.err.empty()) << c.args.back();
  }
  EXPECT_EQ(RunTool("ledphoto", {"dump", dir / "missing.bri"}).err,
            "ledphoto dump: " + (dir / "missing.bri") + ": not found\n");
  EXPECT_NE(RunTool("ledphoto", {"dump", dir / "bad.bri"}).err.find("not a complete, intact"),
            std::string::npos);
  // A folder exists but cannot be dumped, so it gets its own message and not "not found".
  EXPECT_NE(RunTool("ledphoto", {"dump", dir.path()}).err.find("not a file"), std::string::npos);
  EXPECT_EQ(RunTool("ledphoto", {"dump", path, "--csv", "--json"}).status, 2);
  auto help = RunTool("ledphoto", {"dump", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--csv"), std::string::npos);
}

}  // namespace
