// Whole runs of the child on a 48-bit raw photo: staging, processing,
// recording, and the up-to-date test on the next run.
//
// Every expectation about processing comes from the same photo processed
// in this test process (the same staging, factory and recording code), so
// the child's outcome is checked against what the pipeline really does.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>

#include "Limits.h"
#include "app/CommandBlock.h"
#include "app/Recording.h"
#include "app/Staging.h"
#include "caldata/PhotoLuminate.h"
#include "platform/Platform.h"
#include "support/TestSupport.h"

namespace {

using testsupport::ReadFile;
using testsupport::RunTool;
using testsupport::TempDir;
using testsupport::WriteFile;

std::u16string U16(const std::string& s) { return platform::Utf8ToUtf16(s); }

std::vector<std::string> Lines(const std::string& gbk) {
  std::vector<std::string> lines;
  std::istringstream in(platform::GbkToUtf8(gbk));
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

std::string U32(std::uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
  return s;
}

constexpr std::int32_t kCols = 4, kRows = 3, kPitch = 40, kWidth = 160, kHeight = 120;
const char kPhotoName[] = "[t]-(01-01)-G-(0, 0, 4, 3)-(0,0)-(1 of 1)";

// A raw photo of a 4 x 3 tile: one round white LED of Gaussian profile in
// the middle of every 40 x 40 pixel cell on a dark background; with peak
// and background 0 a black frame.
std::string LedPhoto(const char* version = "\x01\0\0\0", double peak = 50000,
                     double background = 600) {
  std::string s("\x90\x08\x4F\x1D\x30\x63\xD3\x4B\x9C\x4E\xDD\x9E\x16\xC4\x72\x46", 16);
  s += std::string(version, 4) + U32(kWidth) + U32(kHeight) + U32(0);
  for (std::int32_t y = 0; y < kHeight; ++y) {
    for (std::int32_t x = 0; x < kWidth; ++x) {
      const double dx = x % kPitch - kPitch / 2.0 + 0.5, dy = y % kPitch - kPitch / 2.0 + 0.5;
      const double v = background + peak * std::exp(-(dx * dx + dy * dy) / (2 * 3.0 * 3.0));
      const auto sample = static_cast<std::uint16_t>(v);
      for (int ch = 0; ch < 3; ++ch) {
        s.push_back(static_cast<char>(sample));
        s.push_back(static_cast<char>(sample >> 8));
      }
    }
  }
  return s;
}

SPhotoName ParsedName() {
  SPhotoName n;
  EXPECT_TRUE(ParsePhotoName(std::string(kPhotoName) + ".rgb48", &n));
  return n;
}

// One photo in its own folder, its result path, and what this process
// makes of it.
struct SRunFixture {
  TempDir dir;
  std::string photo, bri, reference;
  std::string block;
  SAnalyzeCommand cmd;
  HRESULT hrProcessing = S_OK;  // staging, processing or recording failure, else S_OK

  explicit SRunFixture(const std::string& ext = "rgb48", const std::string& bytes = LedPhoto()) {
    photo = dir / (std::string(kPhotoName) + "." + ext);
    bri = dir / "r.bri";
    reference = dir / "reference.bri";
    WriteFile(photo, bytes);
    const auto b = BuildCommandBlock(U16(photo), U16(bri), 0, 0, 0, 0, 0);
    block.assign(b.begin(), b.end());
    cmd = ParseCommandBlock(b);
    ProcessHere();
  }

  // The run's own steps in this process, recording included; a successful
  // run leaves the expected result file at `reference`.
  void ProcessHere() {
    ICamera* pCamera = nullptr;
    CreateCameraQSI(&pCamera);
    SStagedPhoto staged;
    const SPhotoName name = ParsedName();
    hrProcessing = StagePhoto(pCamera, {&cmd, photo, name.nColor, kCols, kRows, {}}, &staged);
    pCamera->Release();
    if (SUCCEEDED(hrProcessing)) hrProcessing = staged.pProcess->Process();
    if (FAILED(hrProcessing)) return;
    hrProcessing = S_OK;
    platform::FileTime t = 0;
    ASSERT_TRUE(platform::GetLastWriteTime(photo, &t));
    hrProcessing = RecordResults(staged.pProcess, name, {kCols, kRows}, t, U16(reference));
  }

  // The result a run must end with when it gets as far as saving into a
  // place that refuses the file.
  HRESULT ExpectedWhenSaveFails() const { return FAILED(hrProcessing) ? hrProcessing : E_FAIL; }

  std::vector<std::string> Run() const { return Lines(RunTool("ledphoto-analyze", {}, block).out); }
  // The console's lines, and standard error into *pErr.
  std::vector<std::string> Run(std::string* pErr) const {
    const auto r = RunTool("ledphoto-analyze", {}, block);
    *pErr = r.err;
    return Lines(r.out);
  }

  // A valid result file for this photo at bri, recording photo time t.
  void SaveResult(platform::FileTime t) const {
    CPhotoLuminate r;
    ASSERT_NE(r.Init(0, 0, 0, 0, kCols, kRows, 0, 0, 1), 0);
    r.SetCIE1931_3T(1, 1, 1, 2, 3);
    r.SetLastModifyTime(static_cast<std::uint32_t>(t), static_cast<std::uint32_t>(t >> 32));
    ASSERT_TRUE(r.Save(U16(bri)));
  }

  platform::FileTime PhotoTime() const {
    platform::FileTime t = 0;
    EXPECT_TRUE(platform::GetLastWriteTime(photo, &t));
    return t;
  }
};

std::string HrLine(HRESULT hr) { return "hr=" + std::to_string(hr); }

// A failed run says on standard error, in one line, the step that failed:
// the line starts with words.
void ExpectOneFailureLine(const std::string& err, const std::string& words) {
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(err.rfind(words, 0), 0u) << err;
}

// The lines of a run that analysed the photo (4 x 3 tile of 1 tile).
std::vector<std::string> AnalysedLines(const SRunFixture& f, HRESULT hr) {
  return {"I'm Child Process", "child读取匿名管道成功！", "strPhoto = " + f.photo,
          "strBri = " + f.bri, "side:::1", "col::::4", "row::::3", HrLine(hr)};
}

// ledphoto dump reports the run's file as the library reads it, with what
// the run did: a small tile keeps image pixels, and without the colour
// pass X and Z are left empty.
void ExpectDumpShows(const std::string& bri) {
  CPhotoLuminate r;
  ASSERT_NE(r.Load(U16(bri)), 0);
  const auto json = RunTool("ledphoto", {"dump", bri, "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  const nlohmann::json j = nlohmann::json::parse(json.out);
  EXPECT_EQ(j["cols"], 4);
  EXPECT_EQ(j["rows"], 3);
  EXPECT_EQ(j["color"], 1);
  EXPECT_EQ(j["photoTime"], std::to_string(r.LastModifyTime()));
  EXPECT_EQ(j["positionUnits"], "imagePixels");
  EXPECT_EQ(j["compensated"], false);
  EXPECT_EQ(j["colourPass"], false);
  std::string expected =
      "col,row,X,Y,Z,pos_x_px,pos_y_px,image_x_px,image_y_px,clipped_px,Y_compensated,"
      "colour_pass,source,lattice_x_px,lattice_y_px,residual_pitch\n";
  const char* const source[] = {"dark", "detected", "recovered"};
  for (std::int32_t c = 0; c < kCols; ++c) {
    for (std::int32_t row = 0; row < kRows; ++row) {
      const SPhotoLuminateCell* cell = r.Cell(c, row);
      if (cell->flags == 0) continue;
      auto f = [&](std::uint8_t flag, float v) {
        char buf[32] = "";
        if (cell->flags & flag) std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v));
        return std::string(buf);
      };
      expected += std::to_string(c) + "," + std::to_string(row) + ",," + f(kCellHasXYZ, cell->Y) +
                  ",," + f(kCellHasCoordinate, cell->x) + "," + f(kCellHasCoordinate, cell->y) +
                  "," + f(kCellHasCoordinate, cell->px) + "," + f(kCellHasCoordinate, cell->py) +
                  "," + (cell->nClipped >= 0 ? std::to_string(cell->nClipped) : "") + ",no,no," +
                  source[static_cast<int>(cell->source)] + "," +
                  f(kCellHasLattice, cell->fLatticeX) + "," + f(kCellHasLattice, cell->fLatticeY) +
                  "," +
                  (cell->source != ECellSource::None ? f(kCellHasLattice, cell->fResidual) : "") +
                  "\n";
    }
  }
  EXPECT_EQ(RunTool("ledphoto", {"dump", bri, "--csv"}).out, expected);
}

// The child ends as processing here ends: a failure passed through
// unchanged with no file written, or "hr=0" with exactly the result file
// this process recorded; then the next run of the photo ends at once.
void ExpectRunLikeProcessingHere(const std::string& photo, bool bProcessingFails) {
  SRunFixture f("rgb48", photo);
  ASSERT_EQ(FAILED(f.hrProcessing), bProcessingFails) << "processing here gave " << f.hrProcessing;
  EXPECT_EQ(f.Run(), AnalysedLines(f, f.hrProcessing));
  if (FAILED(f.hrProcessing)) {
    EXPECT_FALSE(platform::Exists(f.bri)) << "a failed run writes no result file";
    return;
  }
  ASSERT_EQ(ReadFile(f.bri), ReadFile(f.reference));
  SPhotoLuminateHeader h;
  ASSERT_NE(CPhotoLuminate::ReadHeader(U16(f.bri), &h), 0);
  EXPECT_EQ(h.LastModifyTime(), f.PhotoTime());
  ExpectDumpShows(f.bri);
  const std::vector<std::string> again = f.Run();
  ASSERT_EQ(again.size(), 5u);
  EXPECT_EQ(again[4], "hr=1");
  EXPECT_EQ(ReadFile(f.bri), ReadFile(f.reference));
}

TEST(ResultRun, RunSavesWhatTheProcessorReports) {
  ExpectRunLikeProcessingHere(LedPhoto(), false);
}

TEST(ResultRun, RunPassesTheProcessorsFailureThrough) {
  // A black frame binarises to nothing: detection finds no contour.
  ExpectRunLikeProcessingHere(LedPhoto("\x01\0\0\0", 0, 0), true);
  SRunFixture f("rgb48", LedPhoto("\x01\0\0\0", 0, 0));
  std::string err;
  f.Run(&err);
  ExpectOneFailureLine(err, std::string(kNoLedNote) + "of the 4 x 3 tile was found in the photo: "
                                                      "the detection found no spot");
}

// Every LED of the photo is found, measured and recorded near its centre.
TEST(ResultRun, EveryLedOfTheTileIsRecorded) {
  SRunFixture f;
  ASSERT_EQ(f.hrProcessing, S_OK);
  EXPECT_EQ(f.Run(), AnalysedLines(f, S_OK));
  ExpectDumpShows(f.bri);
  CPhotoLuminate r;
  ASSERT_NE(r.Load(U16(f.bri)), 0);
  for (std::int32_t c = 0; c < kCols; ++c) {
    for (std::int32_t j = 0; j < kRows; ++j) {
      // The grid checks ran: every LED has its lattice point beside it.
      EXPECT_EQ(r.Cell(c, j)->flags, kCellHasXYZ | kCellHasCoordinate | kCellHasLattice)
          << c << "," << j;
      EXPECT_EQ(r.Cell(c, j)->source, ECellSource::Detected) << c << "," << j;
      EXPECT_NEAR(r.Cell(c, j)->fLatticeX, r.Cell(c, j)->px, 0.5) << c << "," << j;
      EXPECT_GT(r.Cell(c, j)->Y, 0.0f) << c << "," << j;
      EXPECT_NEAR(r.Cell(c, j)->x, c * kPitch + kPitch / 2, 2.0) << c << "," << j;
      EXPECT_NEAR(r.Cell(c, j)->y, j * kPitch + kPitch / 2, 2.0) << c << "," << j;
    }
  }
}

TEST(ResultRun, SavedResultOfThisPhotoEndsTheRunAtOnce) {
  SRunFixture f;
  f.SaveResult(f.PhotoTime());
  const std::string saved = ReadFile(f.bri);
  EXPECT_EQ(f.Run(), (std::vector<std::string>{"I'm Child Process", "child读取匿名管道成功！",
                                               "strPhoto = " + f.photo, "strBri = " + f.bri,
                                               "hr=1"}));
  EXPECT_EQ(ReadFile(f.bri), saved);
}

// After the result no longer counts, the run analyses again: it ends as
// processing does and replaces the file only when it has a result.
void ExpectAnalysedAgain(const SRunFixture& f, const std::string& before) {
  EXPECT_EQ(f.Run(), AnalysedLines(f, f.hrProcessing));
  if (FAILED(f.hrProcessing)) {
    EXPECT_EQ(ReadFile(f.bri), before);
  } else {
    EXPECT_EQ(ReadFile(f.bri), ReadFile(f.reference));
  }
}

TEST(ResultRun, TouchedPhotoIsAnalysedAgain) {
  SRunFixture f;
  const platform::FileTime old = f.PhotoTime();
  f.SaveResult(old);
  timespec times[2] = {{0, UTIME_OMIT}, {0, 0}};
  times[1].tv_sec = static_cast<time_t>(old / 10000000 - 11644473600ull) + 1;
  ASSERT_EQ(utimensat(AT_FDCWD, f.photo.c_str(), times, 0), 0);
  ASSERT_NE(f.PhotoTime(), old);
  f.ProcessHere();  // the expected file records the new time
  ExpectAnalysedAgain(f, ReadFile(f.bri));
}

TEST(ResultRun, ResultWithOneFlippedByteIsNotUpToDate) {
  for (std::size_t at : {std::size_t{3}, std::size_t{22}, std::size_t{64 + 24 * 4 + 5}}) {
    SRunFixture f;
    f.SaveResult(f.PhotoTime());
    std::string bytes = ReadFile(f.bri);
    bytes[at] = static_cast<char>(bytes[at] ^ 0x04);
    WriteFile(f.bri, bytes);
    SCOPED_TRACE("byte " + std::to_string(at));
    ExpectAnalysedAgain(f, bytes);
  }
}

TEST(ResultRun, FolderAtTheResultPathIsNeverUpToDateAndCannotBeSaved) {
  SRunFixture f;
  std::filesystem::create_directory(f.bri);
  EXPECT_EQ(f.Run(), AnalysedLines(f, f.ExpectedWhenSaveFails()));
  EXPECT_TRUE(platform::IsDirectory(f.bri));
}

// Tests run as root, whom a read-only folder does not stop; a file-size
// limit inherited by the child makes the save fail for everyone, as a full
// disk would.
TEST(ResultRun, FailedSaveEndsWithFailureAndKeepsTheOldFile) {
  SRunFixture f;
  f.SaveResult(f.PhotoTime() - 1);  // an older photo's result: not up to date
  const std::string old = ReadFile(f.bri);
  std::vector<std::string> lines;
  std::string err;
  {
    limits::CFileSizeLimit limit(200);  // the 4 x 3 result file needs 356 bytes
    ASSERT_TRUE(limit.ok());
    lines = f.Run(&err);
  }
  EXPECT_EQ(lines, AnalysedLines(f, f.ExpectedWhenSaveFails()));
  ASSERT_EQ(f.hrProcessing, S_OK);
  ExpectOneFailureLine(err, "ledphoto: saving the result file " + f.bri +
                                " failed (File too large); an existing file is left as it was\n");
  EXPECT_EQ(ReadFile(f.bri), old);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(f.dir.path()),
                          std::filesystem::directory_iterator()),
            FAILED(f.hrProcessing) ? 2 : 3)
      << "photo, old result (and the reference): no temporary left";
}

// A pipe or a device node at the result path would be replaced by the
// save's rename; the run refuses it before staging anything.
TEST(ResultRun, ResultPathThatIsNoRegularFileIsRefusedBeforeAnyWork) {
  for (const char* kind : {"pipe", "device node"}) {
    SCOPED_TRACE(kind);
    SRunFixture f;
    const bool bPipe = kind[0] == 'p';
    const int made = bPipe ? mkfifo(f.bri.c_str(), 0600)
                           : mknod(f.bri.c_str(), S_IFCHR | 0600, makedev(1, 3));
    if (made != 0 && !bPipe) GTEST_SKIP() << "no device nodes here";
    ASSERT_EQ(made, 0);
    const auto r = testsupport::RunToolWithin(60, "ledphoto-analyze", {}, f.block);
    ASSERT_FALSE(r.bTimedOut);
    EXPECT_EQ(Lines(r.out), AnalysedLines(f, E_FAIL));
    EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
    struct stat st {};
    ASSERT_EQ(lstat(f.bri.c_str(), &st), 0);
    EXPECT_TRUE(bPipe ? S_ISFIFO(st.st_mode) : S_ISCHR(st.st_mode));
  }
}

// An all-white photo gives no spot to measure: the run fails and the
// result file of an earlier run stays as it was.
TEST(ResultRun, RunThatRecordsNoLedFailsAndKeepsTheOldResult) {
  SRunFixture f("rgb48", LedPhoto("\x01\0\0\0", 0, 65535));
  f.SaveResult(f.PhotoTime() - 1);  // an older photo's result: not up to date
  const std::string old = ReadFile(f.bri);
  EXPECT_EQ(f.hrProcessing, E_FAIL) << "processing here records nothing";
  const auto r = RunTool("ledphoto-analyze", {}, f.block);
  EXPECT_EQ(Lines(r.out), AnalysedLines(f, E_FAIL));
  ExpectOneFailureLine(r.err, kNoLedNote);
  EXPECT_EQ(ReadFile(f.bri), old);
}

TEST(ResultRun, RefusedProcessorCreationEndsTheRun) {
  SRunFixture f;
  const auto b = BuildCommandBlock(U16(f.photo), U16(f.bri), 3, 0, 0, 0, 0);
  const std::vector<std::string> lines =
      Lines(RunTool("ledphoto-analyze", {}, std::string(b.begin(), b.end())).out);
  EXPECT_EQ(lines, AnalysedLines(f, E_FAIL));
  EXPECT_FALSE(platform::Exists(f.bri));
}

TEST(ResultRun, RawPhotosThatCannotBeStagedEndTheRun) {
  const std::string good = LedPhoto();
  const struct {
    const char* what;
    std::string ext;
    std::string bytes;
    HRESULT hr;
    const char* step;  // as standard error tells it
  } cases[] = {
      {"version 2", "rgb48", LedPhoto("\x02\0\0\0"), E_FAIL, "reading"},
      {"truncated", "rgb48", good.substr(0, good.size() - 2), E_FAIL, "reading"},
      {"header only", "rgb48", good.substr(0, 32), E_FAIL, "reading"},
      {"extension in capitals", "RGB48", good, E_EXTENSION_NOT_STAGED, "staging"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SRunFixture f(c.ext, c.bytes);
    EXPECT_EQ(f.hrProcessing, c.hr);
    std::string err;
    EXPECT_EQ(f.Run(&err), AnalysedLines(f, c.hr));
    ExpectOneFailureLine(err, std::string("ledphoto: ") + c.step + " the photo " + f.photo +
                                  " failed (hr=" + std::to_string(c.hr) + ")\n");
    EXPECT_FALSE(platform::Exists(f.bri));
  }
}

}  // namespace
