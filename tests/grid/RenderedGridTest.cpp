// Whole runs on rendered photos in the three modes, slightly rotated and in
// perspective, with a few dead LEDs: the result file lists exactly the lit
// cells, each with its own LED's position. The tiles stay at 1000 spots or
// fewer, so positions are reported in image pixels.
#include <cmath>
#include <map>
#include <sstream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestSupport.h"
#include "tools/Render.h"

namespace {

using testsupport::RunTool;
using testsupport::TempDir;

struct SPhotoCase {
  const char* name;
  int mode, cols, rows;
  const char* pitch;
  const char* rotation;
  const char* perspective;
  const char* dead;
  const char* seed;
};
void PrintTo(const SPhotoCase& c, std::ostream* os) { *os << c.name; }

struct SRecorded {
  double x = 0, y = 0;
  bool bPosition = false;
};

// The LEDs of `ledphoto dump --csv`, by (column, row); a cell without an
// LED, listed as dark for its lattice point, is left out.
std::map<std::pair<int, int>, SRecorded> ParseCsv(const std::string& csv) {
  std::map<std::pair<int, int>, SRecorded> cells;
  std::istringstream in(csv);
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string v; std::getline(fields, v, ',');) f.push_back(v);
    f.resize(16);
    if (f[12] == "dark") continue;
    SRecorded r;
    r.bPosition = !f[5].empty() && !f[6].empty();
    if (r.bPosition) {
      r.x = std::stod(f[5]);
      r.y = std::stod(f[6]);
    }
    cells[{std::stoi(f[0]), std::stoi(f[1])}] = r;
  }
  return cells;
}

class RenderedGrid : public ::testing::TestWithParam<SPhotoCase> {};

TEST_P(RenderedGrid, EveryLitLedIsRecordedInItsCellAtItsPosition) {
  const SPhotoCase& t = GetParam();
  TempDir dir;
  const auto render = RunTool(
      "ledphoto", {"render", "--out", dir.path(), "--mode", std::to_string(t.mode), "--cols",
                   std::to_string(t.cols), "--rows", std::to_string(t.rows), "--pitch", t.pitch,
                   "--rotation", t.rotation, "--perspective", t.perspective, "--dead", t.dead,
                   "--seed", t.seed});
  ASSERT_EQ(render.status, 0) << render.err;
  std::istringstream paths(render.out);
  std::string photo, truthPath;
  std::getline(paths, photo);
  std::getline(paths, truthPath);
  SRenderTruth truth;
  std::string err;
  ASSERT_TRUE(ReadTruthFile(truthPath, &truth, &err)) << err;

  const std::string bri = dir / "result.bri";
  const auto run =
      RunTool("ledphoto", {"analyze", photo, "--bri", bri, "--mode", std::to_string(t.mode)});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const auto dump = RunTool("ledphoto", {"dump", bri, "--csv"});
  ASSERT_EQ(dump.status, 0) << dump.err;
  std::map<std::pair<int, int>, SRecorded> recorded = ParseCsv(dump.out);

  int nLit = 0;
  for (int r = 0; r < truth.nRows; ++r) {
    for (int c = 0; c < truth.nCols; ++c) {
      const SRenderCell& cell = truth.cells[static_cast<size_t>(c + r * truth.nCols)];
      auto it = recorded.find({c, r});
      if (!cell.bLit) {
        EXPECT_TRUE(it == recorded.end()) << "dark cell " << c << "," << r << " recorded";
        continue;
      }
      ++nLit;
      if (it == recorded.end()) {
        ADD_FAILURE() << "lit cell " << c << "," << r << " missing";
        continue;
      }
      // The LED's position is that of its first (upper) spot.
      const SRenderSpot& spot = cell.spots[0];
      EXPECT_TRUE(it->second.bPosition) << c << "," << r;
      EXPECT_LE(std::fabs(it->second.x - spot.x), 1.0) << c << "," << r;
      EXPECT_LE(std::fabs(it->second.y - spot.y), 1.0) << c << "," << r;
    }
  }
  EXPECT_EQ(recorded.size(), static_cast<size_t>(nLit));
  EXPECT_LT(nLit, t.cols * t.rows);  // the dead LEDs really are dark
}

INSTANTIATE_TEST_SUITE_P(
    Photos, RenderedGrid,
    ::testing::Values(
        SPhotoCase{"Mode0_30x20", 0, 30, 20, "24", "2", "0.06,0.04", "5", "21"},
        SPhotoCase{"Mode0_24x16_Tilted", 0, 24, 16, "26", "-1.5", "-0.05,0.06", "3", "22"},
        SPhotoCase{"Mode1_20x12", 1, 20, 12, "30", "1.5", "0.06,0.04", "4", "23"},
        SPhotoCase{"Mode2_20x12", 2, 20, 12, "30", "-1.5", "-0.05,0.03", "4", "24"},
        SPhotoCase{"Mode2_16x10_Tilted", 2, 16, 10, "32", "1", "0.04,-0.05", "2", "25"},
        SPhotoCase{"Mode1_2x10", 1, 2, 10, "24", "1", "0.04,0.03", "1", "26"},
        SPhotoCase{"Mode2_10x2", 2, 10, 2, "24", "-1", "0.03,0.04", "1", "27"},
        SPhotoCase{"Mode2_2x12", 2, 2, 12, "28", "0", "0", "2", "28"},
        SPhotoCase{"Mode1_12x2", 1, 12, 2, "28", "0", "0", "2", "29"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
