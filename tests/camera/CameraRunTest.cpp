// Whole runs of the child on camera photos: a FITS photo through the QSI
// plug-in and a raw photo through the Canon plug-in, with and without a
// pixel-correction file beside the program.
#include <fitsio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "app/ChildFront.h"
#include "app/CommandBlock.h"
#include "caldata/PhotoLuminate.h"
#include "camera/Camera.h"
#include "camera/CameraModules.h"
#include "camera/DngFixture.h"
#include "platform/Platform.h"
#include "support/TestSupport.h"

namespace {

using testsupport::RunTool;
using testsupport::TempDir;

// A copy of the analyser in dir, with the job module and the Canon plug-in
// module it loads from its own folder; returns the program's path.
std::string CopyAnalyser(const TempDir& dir) {
  const std::string program = dir / "ledphoto-analyze";
  std::filesystem::copy_file(testsupport::BinDir() + "/ledphoto-analyze", program);
  for (const char* module : {kJobModule, kCanonModule}) {
    std::filesystem::copy_file(testsupport::BinDir() + "/" + module, dir / module);
  }
  return program;
}

// A 4 x 3 tile, one round LED in the middle of every 40 x 40 pixel cell;
// the rows get dimmer downwards so a photo turned upside down shows.
constexpr std::int32_t kCols = 4, kRows = 3, kPitch = 40, kWidth = kCols * kPitch,
                       kHeight = kRows * kPitch;
constexpr double kRowLevel[kRows] = {1.0, 0.55, 0.3};
const char kPhotoName[] = "[t]-(01-01)-G-(0, 0, 4, 3)-(0,0)-(1 of 1)";

// The LED profile at pixel x, y of the photo, 0 to 1 (top row first).
double Led(std::int32_t x, std::int32_t y) {
  const double dx = x % kPitch - kPitch / 2.0 + 0.5, dy = y % kPitch - kPitch / 2.0 + 0.5;
  return kRowLevel[y / kPitch] * std::exp(-(dx * dx + dy * dy) / (2 * 3.0 * 3.0));
}

std::string WriteFitsPhoto(const TempDir& dir) {
  std::string path = dir / (std::string(kPhotoName) + ".fit");
  std::vector<std::uint16_t> fitsOrder;  // bottom row first
  for (std::int32_t y = kHeight - 1; y >= 0; --y) {
    for (std::int32_t x = 0; x < kWidth; ++x) {
      fitsOrder.push_back(static_cast<std::uint16_t>(600 + 50000 * Led(x, y)));
    }
  }
  int status = 0;
  fitsfile* f = nullptr;
  long axes[2] = {kWidth, kHeight};
  fits_create_diskfile(&f, path.c_str(), &status);
  fits_create_img(f, USHORT_IMG, 2, axes, &status);
  fits_write_img(f, TUSHORT, 1, static_cast<LONGLONG>(fitsOrder.size()), fitsOrder.data(), &status);
  fits_close_file(f, &status);
  EXPECT_EQ(status, 0);
  return path;
}

// A cluster of hot photosites between LEDs (1, 1) and (0, 1), as large as
// an LED: every photo of this camera shows it, dark frames included.
bool HotPixel(std::int32_t x, std::int32_t y) {
  return std::abs(x - 40) <= 5 && std::abs(y - 60) <= 5;
}

dngfixture::SDngPhoto LedDng(bool bHotPixels = false, bool bDark = false) {
  dngfixture::SDngPhoto p;
  p.nWidth = kWidth;
  p.nHeight = kHeight;
  p.scene = [=](std::int32_t x, std::int32_t y) {
    const double v = bHotPixels && HotPixel(x, y) ? 1.0 : bDark ? 0.0 : 0.01 + 0.75 * Led(x, y);
    return dngfixture::Rgb{v, v, v};
  };
  return p;
}

struct SRun {
  std::string hrLine;  // the last console line
  CPhotoLuminate result;
  bool bLoaded = false;

  float Y(int c, int r) const { return result.Cell(c, r)->Y; }
};

// Runs program (a path, or a name in the build's bin folder) on photo.
SRun Analyse(const std::string& photo, const std::string& bri,
             const std::string& program = "ledphoto-analyze", std::uint32_t dwSteps = 0) {
  const auto block = BuildCommandBlock(platform::Utf8ToUtf16(photo), platform::Utf8ToUtf16(bri), 0,
                                       dwSteps, 0, 0, 0);
  auto out = RunTool(program, {}, std::string(block.begin(), block.end()));
  SRun run;
  std::istringstream lines(platform::GbkToUtf8(out.out));
  for (std::string l; std::getline(lines, l);) run.hrLine = l;
  run.bLoaded = run.result.Load(platform::Utf8ToUtf16(bri)) != 0;
  return run;
}

// Whether every cell holds a measurement at the place of its LED.
bool EveryLedInPlace(const SRun& run) {
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kCols; ++c) {
      const SPhotoLuminateCell* cell = run.result.Cell(c, r);
      if (cell == nullptr || (cell->flags & (kCellHasXYZ | kCellHasCoordinate)) !=
                                 (kCellHasXYZ | kCellHasCoordinate) ||
          std::abs(cell->x - (c * kPitch + kPitch / 2 - 0.5)) > 1.0 ||
          std::abs(cell->y - (r * kPitch + kPitch / 2 - 0.5)) > 1.0) {
        return false;
      }
    }
  }
  return true;
}

// Every cell measured, its position where the photo has the LED, and the
// rows' brightness falling from the top row down.
void ExpectTileAsPhotographed(const SRun& run) {
  ASSERT_EQ(run.hrLine, "hr=0");
  ASSERT_TRUE(run.bLoaded);
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kCols; ++c) {
      SCOPED_TRACE(testing::Message() << "cell " << c << ", " << r);
      const SPhotoLuminateCell* cell = run.result.Cell(c, r);
      ASSERT_NE(cell, nullptr);
      EXPECT_EQ(cell->flags & (kCellHasXYZ | kCellHasCoordinate), kCellHasXYZ | kCellHasCoordinate);
      EXPECT_NEAR(cell->x, c * kPitch + kPitch / 2 - 0.5, 1.0);
      EXPECT_NEAR(cell->y, r * kPitch + kPitch / 2 - 0.5, 1.0);
      if (r > 0) {
        EXPECT_LT(run.Y(c, r), 0.85 * run.Y(c, r - 1));
      }
    }
  }
}

TEST(CameraRun, FitsPhotoIsAnalysedTheRightWayUp) {
  TempDir dir;
  SRun run = Analyse(WriteFitsPhoto(dir), dir / "r.bri");
  ExpectTileAsPhotographed(run);
}

TEST(CameraRun, RawPhotoIsDevelopedAndAnalysed) {
  TempDir dir;
  const std::string photo = dir / (std::string(kPhotoName) + ".cr2");
  testsupport::WriteFile(photo, dngfixture::MakeDng(LedDng()));
  SRun run = Analyse(photo, dir / "r.bri");
  ExpectTileAsPhotographed(run);
}

TEST(CameraRun, PixelCorrectionBesideTheProgramRemovesHotPixels) {
  // The program runs from its own folder so that its correction file
  // concerns this test alone.
  TempDir dir;
  const std::string program = CopyAnalyser(dir);
  const std::string photo = dir / (std::string(kPhotoName) + ".cr2");
  testsupport::WriteFile(photo, dngfixture::MakeDng(LedDng(true)));
  testsupport::WriteFile(dir / "dark.cr2", dngfixture::MakeDng(LedDng(true, true)));

  // The hot pixels mislead the grid steps; the grid checks see through
  // them, so the correction is shown on the grid steps alone.
  SRun uncorrected =
      Analyse(photo, dir / "r.bri", program, STEP_DEFAULT | STEP_NO_VERIFICATION);
  ASSERT_EQ(uncorrected.hrLine, "hr=0");
  ASSERT_FALSE(EveryLedInPlace(uncorrected)) << "the hot pixels must mislead an uncorrected run";
  std::remove((dir / "r.bri").c_str());
  EXPECT_TRUE(EveryLedInPlace(Analyse(photo, dir / "r.bri", program)));

  auto made =
      RunTool("ledphoto", {"cdinfo", dir / "dark.cr2", "-o", dir / "CameraDetectInfo.CDInfo"});
  ASSERT_EQ(made.status, 0) << made.err;
  std::remove((dir / "r.bri").c_str());
  SRun corrected =
      Analyse(photo, dir / "r.bri", program, STEP_DEFAULT | STEP_NO_VERIFICATION);
  ExpectTileAsPhotographed(corrected);
}

TEST(CameraRun, DamagedPixelCorrectionIsLeftOutWithOneLine) {
  TempDir dir;
  const std::string program = CopyAnalyser(dir);
  testsupport::WriteFile(dir / "CameraDetectInfo.CDInfo", "LPCDINFO but nothing more");
  const std::string photo = dir / (std::string(kPhotoName) + ".cr2");
  testsupport::WriteFile(photo, dngfixture::MakeDng(LedDng()));
  const auto block = BuildCommandBlock(platform::Utf8ToUtf16(photo),
                                       platform::Utf8ToUtf16(dir / "r.bri"), 0, 0, 0, 0, 0);
  auto out = RunTool(program, {}, std::string(block.begin(), block.end()));
  EXPECT_NE(out.out.find("hr=0"), std::string::npos);
  EXPECT_EQ(std::count(out.err.begin(), out.err.end(), '\n'), 1) << out.err;
  EXPECT_NE(out.err.find("CameraDetectInfo.CDInfo"), std::string::npos) << out.err;
}

TEST(CameraRun, DamagedPhotosEndTheRunWithTheirFailure) {
  TempDir dir;
  const std::string dng = dngfixture::MakeDng(LedDng());
  struct SCase {
    const char* name;
    std::string ext;
    std::string bytes;
    HRESULT hr;
  } cases[] = {
      {"raw photo cut in its pixels", "cr2", dng.substr(0, dng.size() / 2), E_FILE_DAMAGED},
      {"foreign file as a raw photo", "cr3", "GIF89a and so on", E_FORMAT_UNSUPPORTED},
      {"foreign file as a FITS photo", "fit", std::string(3000, ' '), E_FORMAT_UNSUPPORTED},
      {"FITS photo cut short", "fit", "", E_FILE_DAMAGED},
  };
  // The FITS photo cut after its header.
  cases[3].bytes = testsupport::ReadFile(WriteFitsPhoto(dir)).substr(0, 2880 + 100);
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string photo = dir / (std::string(kPhotoName) + "." + c.ext);
    testsupport::WriteFile(photo, c.bytes);
    SRun run = Analyse(photo, dir / "r.bri");
    char expected[32];
    std::snprintf(expected, sizeof expected, "hr=%d", static_cast<int>(c.hr));
    EXPECT_EQ(run.hrLine, expected);
    EXPECT_FALSE(run.bLoaded);
  }
}

// Photos that made CFITSIO divide by zero, overrun a buffer or allocate
// 4 GiB, or LibRaw loop for ever: the plug-ins find the damage before the
// decoders see it (bFoundByUs). A photo on which the installed LibRaw
// fails past any check of ours (it overruns a buffer parsing a camera
// model name): its decoder's process ends, not the analyser's. Either way
// the answer is "damaged", in the child as in ledphoto cdinfo, and the old
// result file stays as it was.
TEST(CameraRun, PhotosThatBreakTheDecodersAreFoundDamagedFirst) {
  const struct {
    const char* fixture;
    const char* ext;
    bool bFoundByUs;  // else the decoder crashes in its own process
  } cases[] = {{"zero-ztile.fit", "fit", true},
               {"zero-zval.fit", "fit", true},
               {"complex-zval.fit", "fit", true},
               {"short-header-zero-ztile.fit", "fit", true},
               {"zval-card-name.fit", "fit", true},
               {"fits-huge-descriptor.fit", "fit", true},
               {"crx-zero-box.cr3", "cr3", true},
               {"crx-zero-box.cr3", "cr2", true},
               {"libraw-model-overflow.cr2", "cr2", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " as ." + c.ext);
    TempDir dir;
    const std::string photo = dir / (std::string(kPhotoName) + "." + c.ext), bri = dir / "r.bri";
    testsupport::WriteFile(photo, testsupport::ReadFile(std::string(LEDPHOTO_SOURCE_DIR) +
                                                        "/tests/camera/data/" + c.fixture));
    CPhotoLuminate old;
    ASSERT_NE(old.Init(0, 0, 0, 0, kCols, kRows, 0, 0, 1), 0);
    ASSERT_TRUE(old.Save(platform::Utf8ToUtf16(bri)));
    const std::string oldBytes = testsupport::ReadFile(bri);
    const std::string note =
        c.bFoundByUs ? "is damaged: " : "ledphoto: the decoder crashed on " + photo;

    const auto block =
        BuildCommandBlock(platform::Utf8ToUtf16(photo), platform::Utf8ToUtf16(bri), 0, 0, 0, 0, 0);
    const auto run = testsupport::RunToolWithin(60, "ledphoto-analyze", {},
                                                std::string(block.begin(), block.end()));
    ASSERT_FALSE(run.bTimedOut);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("\nhr=-528285679\n"), std::string::npos) << run.out;
    EXPECT_EQ(testsupport::ReadFile(bri), oldBytes);
    EXPECT_NE(run.err.find(note), std::string::npos) << run.err;

    const auto tool = testsupport::RunToolWithin(20, "ledphoto", {"cdinfo", photo, "-o", dir / "c"}, "");
    ASSERT_FALSE(tool.bTimedOut);
    EXPECT_EQ(tool.status, 1) << tool.err;
    EXPECT_NE(tool.err.find(note), std::string::npos) << tool.err;
    EXPECT_NE(tool.err.find("damaged"), std::string::npos) << tool.err;
  }
}

}  // namespace
