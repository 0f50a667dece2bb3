// Whole runs on rendered tiles that leave the chains' assumptions: rotated
// far, dim and bright LEDs beside typical ones, close pitches, dead LEDs
// among strays, halos, hot neighbours and a Bayer mosaic. Every lit LED must
// be recorded in its own cell and no dead one recorded at all; a photo in
// the wrong mode must fail and name the mode it shows.
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "caldata/PhotoLuminate.h"
#include "platform/Platform.h"
#include "support/TestSupport.h"
#include "tools/Render.h"

namespace {

using testsupport::RunTool;
using testsupport::TempDir;

struct SRendered {
  std::string photo;
  SRenderTruth truth;
};

SRendered Render(const TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"render", "--out", dir.path()};
  all.insert(all.end(), args.begin(), args.end());
  const auto r = RunTool("ledphoto", all);
  EXPECT_EQ(r.status, 0) << r.err;
  SRendered out;
  std::istringstream paths(r.out);
  std::string truthPath;
  std::getline(paths, out.photo);
  std::getline(paths, truthPath);
  std::string err;
  EXPECT_TRUE(ReadTruthFile(truthPath, &out.truth, &err)) << err;
  return out;
}

// The child's console and standard error for one run.
testsupport::SProcessResult Analyse(const std::string& photo, const std::string& bri, int nMode,
                                    const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args = {"command", "--photo", photo, "--bri", bri, "--mode",
                                   std::to_string(nMode)};
  args.insert(args.end(), extra.begin(), extra.end());
  const auto block = RunTool("ledphoto", args);
  EXPECT_EQ(block.status, 0) << block.err;
  return RunTool("ledphoto-analyze", {}, block.out);
}

struct SCase {
  const char* name;
  int mode;
  std::vector<std::string> render;
};
void PrintTo(const SCase& c, std::ostream* os) { *os << c.name; }

class GridRecovery : public ::testing::TestWithParam<SCase> {};

TEST_P(GridRecovery, EveryLitLedInItsOwnCellAndNoDeadOneRecorded) {
  const SCase& t = GetParam();
  TempDir dir;
  std::vector<std::string> args = t.render;
  args.insert(args.end(), {"--mode", std::to_string(t.mode)});
  const SRendered photo = Render(dir, args);
  const std::string bri = dir / "result.bri";
  const auto run = Analyse(photo.photo, bri, t.mode);
  ASSERT_NE(run.out.find("hr=0\n"), std::string::npos) << run.out << run.err;
  CPhotoLuminate result;
  ASSERT_NE(result.Load(platform::Utf8ToUtf16(bri)), 0);
  const SRenderTruth& truth = photo.truth;
  int nLit = 0, nRecorded = 0;
  for (int r = 0; r < truth.nRows; ++r) {
    for (int c = 0; c < truth.nCols; ++c) {
      const SRenderCell& cell = truth.cells[static_cast<std::size_t>(c + r * truth.nCols)];
      const SPhotoLuminateCell* got = result.Cell(c, r);
      ASSERT_NE(got, nullptr);
      const bool bRecorded = (got->flags & kCellHasXYZ) != 0;
      nLit += cell.bLit ? 1 : 0;
      nRecorded += bRecorded ? 1 : 0;
      if (!cell.bLit) {
        EXPECT_FALSE(bRecorded) << "dead LED " << c << "," << r << " recorded";
        continue;
      }
      if (!bRecorded) {
        ADD_FAILURE() << "lit LED " << c << "," << r << " missing";
        continue;
      }
      // The LED's position in the photo is that of its first spot.
      const SRenderSpot& spot = cell.spots[0];
      EXPECT_LT(std::hypot(got->px - spot.x, got->py - spot.y), 0.25 * truth.dPitch)
          << c << "," << r << " holds another LED";
      // Large grids report grid units: each LED at its own cell.
      if (result.Info().units == EPositionUnits::GridUnits) {
        EXPECT_LT(std::hypot(got->x - c, got->y - r), 0.3) << c << "," << r << " in grid units";
      }
    }
  }
  EXPECT_EQ(nRecorded, nLit);
}

// Pitch 24 and sigma 2 as the rotated tiles the chains got wrong; every
// tile in perspective.
INSTANTIATE_TEST_SUITE_P(
    Rotated, GridRecovery,
    ::testing::Values(
        SCase{"Rotated12", 0, {"--cols", "40", "--rows", "24", "--sigma", "2", "--rotation", "12", "--perspective", "0.03,0.02", "--seed", "3"}},
        SCase{"Rotated12Seed9", 0, {"--cols", "40", "--rows", "24", "--sigma", "2", "--rotation", "12", "--perspective", "-0.04,0.03", "--dead", "10", "--seed", "9"}},
        SCase{"Rotated15", 0, {"--cols", "40", "--rows", "24", "--sigma", "2", "--rotation", "15", "--perspective", "0.04,-0.02", "--seed", "4"}},
        SCase{"Rotated25", 0, {"--cols", "40", "--rows", "24", "--sigma", "2", "--rotation", "25", "--perspective", "0.03,0.03", "--dead", "10", "--seed", "5"}},
        SCase{"Rotated40", 0, {"--cols", "40", "--rows", "24", "--sigma", "2", "--rotation", "40", "--perspective", "0.05,0.02", "--seed", "6"}},
        SCase{"RotatedMinus40", 0, {"--cols", "36", "--rows", "28", "--sigma", "2", "--rotation", "-40", "--perspective", "-0.03,0.04", "--dead", "8", "--seed", "7"}},
        SCase{"Mode1Rotated25", 1, {"--cols", "24", "--rows", "14", "--pitch", "32", "--rotation", "25", "--perspective", "0.03,0.02", "--seed", "8"}},
        SCase{"Mode2Rotated15", 2, {"--cols", "24", "--rows", "14", "--pitch", "32", "--rotation", "-15", "--perspective", "0.02,0.03", "--dead", "4", "--seed", "10"}}));

INSTANTIATE_TEST_SUITE_P(
    Missed, GridRecovery,
    ::testing::Values(
        SCase{"LognormalSpread50", 0, {"--cols", "40", "--rows", "24", "--spread", "0.5", "--spread-kind", "lognormal", "--seed", "5"}},
        // A grid of more than 1000 LEDs that falls back to the matrix
        // mapping, whose positions are rectified into grid units before
        // the search adds the LEDs it missed.
        SCase{"TiltedFallbackLognormal", 0, {"--cols", "100", "--rows", "62", "--pitch", "24", "--perspective", "0.05,0.03", "--rotation", "8", "--spread", "0.5", "--spread-kind", "lognormal", "--seed", "18"}},
        SCase{"Pitch10", 0, {"--cols", "48", "--rows", "30", "--pitch", "10", "--spread", "0.3", "--spread-kind", "lognormal", "--seed", "11"}},
        SCase{"DeadAmongStraysHaloHotBayer", 0, {"--cols", "40", "--rows", "24", "--dead", "24", "--strays", "12", "--halo", "0.05", "--hot", "24", "--hot-beside-dead", "--bayer", "--seed", "12"}},
        SCase{"DeadAmongHotNeighboursMode1", 1, {"--cols", "24", "--rows", "14", "--pitch", "32", "--dead", "8", "--hot", "8", "--hot-beside-dead", "--halo", "0.05", "--seed", "13"}},
        // The chains pair a third of the spots with the other cell's on
        // their diagonal: a grid half a cell over there, whose residuals
        // a lattice between both groups would hide.
        SCase{"HalfTheCellsPairedAcrossMode1", 1, {"--cols", "24", "--rows", "14", "--pitch", "32", "--dead", "10", "--hot", "10", "--hot-beside-dead", "--halo", "0.05", "--seed", "2"}}));

// A two-spot photo analysed in mode 0 fails, and the child names mode 1;
// the grid steps alone would have recorded a grid shifted by half a cell.
TEST(GridRecoveryMode, TwoSpotPhotoInModeZeroFailsAndNamesItsMode) {
  TempDir dir;
  const SRendered photo = Render(dir, {"--mode", "1", "--cols", "20", "--rows", "12", "--pitch", "30", "--seed", "4"});
  const std::string bri = dir / "result.bri";
  const auto run = Analyse(photo.photo, bri, 0);
  EXPECT_NE(run.out.find("hr=-2147467259\n"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("ledphoto: the grid check failed: "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("analyse the photo in mode 1"), std::string::npos) << run.err;
  EXPECT_FALSE(platform::Exists(bri));
  // The batch tool fails the photo and names the mode to try.
  const auto batch = RunTool("ledphoto", {"analyze", photo.photo, "--bri", bri, "--mode", "0"});
  EXPECT_EQ(batch.status, 1) << batch.out;
  EXPECT_NE(batch.out.find("warning: the spots look like mode 1 (two spots per cell, upper left "
                           "with lower right): try --mode 1"),
            std::string::npos)
      << batch.out;
}

// The grid steps' result stays reachable: without the checks the rotated
// tile records the LEDs two columns over, which compare counts as
// misplaced; with them it records every LED in its own cell.
TEST(GridRecoveryMode, WithoutTheChecksARotatedTileIsRecordedMisplaced) {
  TempDir dir;
  const SRendered photo = Render(dir, {"--cols", "40", "--rows", "24", "--sigma", "2", "--rotation",
                                       "12", "--seed", "3"});
  const std::string truth = photo.photo.substr(0, photo.photo.size() - 6) + ".truth.json";
  for (const bool bChecks : {false, true}) {
    const std::string bri = dir / (bChecks ? "checked.bri" : "unchecked.bri");
    const auto run = Analyse(photo.photo, bri, 0,
                             bChecks ? std::vector<std::string>{} : std::vector<std::string>{"--no-checks"});
    ASSERT_NE(run.out.find("hr=0\n"), std::string::npos) << run.out << run.err;
    const auto cmp = RunTool("ledphoto", {"compare", truth, bri});
    ASSERT_EQ(cmp.status, 0) << cmp.err;
    const std::size_t at = cmp.out.find("LEDs misplaced: ");
    ASSERT_NE(at, std::string::npos) << cmp.out;
    const int nMisplaced = std::stoi(cmp.out.substr(at + 16));
    if (bChecks) {
      EXPECT_EQ(nMisplaced, 0) << cmp.out;
    } else {
      EXPECT_GT(nMisplaced, 500) << cmp.out;
    }
  }
}

}  // namespace
