// ledphoto dump shows exactly what a result file holds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "caldata/PhotoLuminate.h"
#include "platform/Platform.h"
#include "support/TestSupport.h"

namespace {

using testsupport::ReadFile;
using testsupport::RunTool;
using testsupport::TempDir;
using testsupport::WriteFile;

constexpr std::uint64_t kTime = 133795000123456789ull;  // 2024-12-24 07:46:52.3456789 UTC

// A 3 x 2 tile: (0,0) and (2,1) fully set, (1,0) only X, Y, Z, (0,1) only
// its position; luminances 0.1f, 7.25f and 3e-5f; values that need all nine
// digits to come back.
std::string WriteResult(const TempDir& dir) {
  CPhotoLuminate r;
  EXPECT_NE(r.Init(2, 11, 5, 6, 3, 2, 64, 32, 13), 0);
  r.SetLastModifyTime(static_cast<std::uint32_t>(kTime), static_cast<std::uint32_t>(kTime >> 32));
  r.SetCIE1931_3T(0, 0, 1.0f / 3, 0.1f, -2.5f);
  r.SetCoordinate(0, 0, 12.345678f, 98.7654321f);
  r.SetCIE1931_3T(1, 0, 4, 7.25f, 6);
  r.SetCoordinate(0, 1, -1.5f, 1e-7f);
  r.SetCIE1931_3T(2, 1, 123456.789f, 3e-5f, 0);
  r.SetCoordinate(2, 1, 0, 0);
  const std::string path = dir / "r.bri";
  EXPECT_TRUE(r.Save(platform::Utf8ToUtf16(path)));
  return path;
}

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(s);
  while (std::getline(in, part, sep)) parts.push_back(part);
  if (!s.empty() && s.back() == sep) parts.push_back("");
  return parts;
}

TEST(DumpTool, CsvRoundTripsEverySetValue) {
  TempDir dir;
  const std::string path = WriteResult(dir);
  auto r = RunTool("ledphoto", {"dump", path, "--csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines = Split(r.out, '\n');
  ASSERT_EQ(lines.size(), 6u) << r.out;  // header, four cells, and the final line end
  EXPECT_EQ(lines.back(), "");
  EXPECT_EQ(lines[0], "col,row,X,Y,Z,x,y");

  CPhotoLuminate saved;
  ASSERT_NE(saved.Load(platform::Utf8ToUtf16(path)), 0);
  const std::pair<int, int> order[] = {{0, 0}, {0, 1}, {1, 0}, {2, 1}};  // columns outer
  for (std::size_t i = 0; i < 4; ++i) {
    const std::vector<std::string> f = Split(lines[i + 1], ',');
    ASSERT_EQ(f.size(), 7u) << lines[i + 1];
    EXPECT_EQ(std::stoi(f[0]), order[i].first);
    EXPECT_EQ(std::stoi(f[1]), order[i].second);
    const SPhotoLuminateCell* c = saved.Cell(order[i].first, order[i].second);
    const float values[5] = {c->X, c->Y, c->Z, c->x, c->y};
    for (int k = 0; k < 5; ++k) {
      const bool set = (c->flags & (k < 3 ? kCellHasXYZ : kCellHasCoordinate)) != 0;
      if (!set) {
        EXPECT_EQ(f[2 + k], "") << lines[i + 1];
      } else {
        EXPECT_EQ(std::strtof(f[2 + k].c_str(), nullptr), values[k]) << lines[i + 1];
      }
    }
  }
}

TEST(DumpTool, SummaryShowsTileTimeCountAndLuminance) {
  TempDir dir;
  auto r = RunTool("ledphoto", {"dump", WriteResult(dir)});
  ASSERT_EQ(r.status, 0) << r.err;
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
  for (const char* part :
       {"\"cols\": 3", "\"rows\": 2", "\"seqIndex1\": 2", "\"seqIndex2\": 11", "\"areaX\": 5",
        "\"areaY\": 6", "\"pairA\": 64", "\"pairB\": 32", "\"color\": 13",
        "\"photoTime\": 133795000123456789",
        "{\"col\": 0, \"row\": 1, \"X\": null, \"Y\": null, \"Z\": null, \"x\": -1.5, \"y\": "
        "1.00000001e-07}",
        "{\"col\": 1, \"row\": 0, \"X\": 4, \"Y\": 7.25, \"Z\": 6, \"x\": null, \"y\": null}"}) {
    EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
  }
  EXPECT_EQ(r.out.find("\"row\": 1, \"X\": 4"), std::string::npos) << "unset cell (1,1) listed";
}

TEST(DumpTool, RefusesDamagedFilesAndBadArguments) {
  TempDir dir;
  const std::string path = WriteResult(dir);
  std::string bytes = ReadFile(path);
  bytes[100] = static_cast<char>(bytes[100] ^ 1);
  WriteFile(dir / "bad.bri", bytes);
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
  auto help = RunTool("ledphoto", {"dump", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--csv"), std::string::npos);
}

}  // namespace
