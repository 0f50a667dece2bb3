// ledphoto dump shows exactly what a result file holds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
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
// digits to come back. The colour pass ran, positions are image pixels.
std::string WriteResult(const TempDir& dir,
                        SPhotoLuminateInfo info = {EPositionUnits::ImagePixels, ETriState::No,
                                                   ETriState::Yes, 24.5f}) {
  CPhotoLuminate r;
  EXPECT_NE(r.Init(2, 11, 5, 6, 3, 2, 64, 32, 13), 0);
  r.SetInfo(info);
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
  r.SetClipped(1, 0, 0);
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
  EXPECT_EQ(lines[0],
            "col,row,X,Y,Z,pos_x_px,pos_y_px,image_x_px,image_y_px,clipped_px,Y_compensated,"
            "colour_pass");

  CPhotoLuminate saved;
  ASSERT_NE(saved.Load(platform::Utf8ToUtf16(path)), 0);
  const std::pair<int, int> order[] = {{0, 0}, {0, 1}, {1, 0}, {2, 1}};  // columns outer
  for (std::size_t i = 0; i < 4; ++i) {
    const std::vector<std::string> f = Split(lines[i + 1], ',');
    ASSERT_EQ(f.size(), 12u) << lines[i + 1];
    EXPECT_EQ(std::stoi(f[0]), order[i].first);
    EXPECT_EQ(std::stoi(f[1]), order[i].second);
    const SPhotoLuminateCell* c = saved.Cell(order[i].first, order[i].second);
    const float values[7] = {c->X, c->Y, c->Z, c->x, c->y, c->px, c->py};
    for (int k = 0; k < 7; ++k) {
      const bool set = (c->flags & (k < 3 ? kCellHasXYZ : kCellHasCoordinate)) != 0;
      if (!set) {
        EXPECT_EQ(f[2 + k], "") << lines[i + 1];
      } else {
        EXPECT_EQ(std::strtof(f[2 + k].c_str(), nullptr), values[k]) << lines[i + 1];
      }
    }
    EXPECT_EQ(f[9], c->nClipped >= 0 ? std::to_string(c->nClipped) : "") << lines[i + 1];
    EXPECT_EQ(f[10], "no");
    EXPECT_EQ(f[11], "yes");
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
  EXPECT_EQ(lines[0].substr(0, 26), "col,row,X,Y,Z,pos_col,pos_");
  const std::vector<std::string> first = Split(lines[1], ',');
  EXPECT_EQ(first[2], "") << "X was not measured";
  EXPECT_EQ(std::strtof(first[3].c_str(), nullptr), 0.1f);
  EXPECT_EQ(first[4], "") << "Z was not measured";
  EXPECT_EQ(Split(lines[1], ',')[10], "yes");
  EXPECT_EQ(Split(lines[1], ',')[11], "no");

  auto json = RunTool("ledphoto", {"dump", "--json", grid});
  ASSERT_EQ(json.status, 0) << json.err;
  const nlohmann::json j = nlohmann::json::parse(json.out);
  EXPECT_EQ(j["version"], 2);
  EXPECT_EQ(j["positionUnits"], "gridUnits");
  EXPECT_EQ(j["compensated"], true);
  EXPECT_EQ(j["colourPass"], false);
  EXPECT_EQ(j["pitchPixels"], 13.0);
  EXPECT_TRUE(j["cells"][0]["X"].is_null());
  EXPECT_TRUE(j["cells"][0]["Z"].is_null());
  EXPECT_EQ(j["cells"][0]["Y"].get<float>(), 0.1f);
  EXPECT_EQ(j["cells"][0]["imageX"].get<float>(), 512.25f);

  auto summary = RunTool("ledphoto", {"dump", grid});
  for (const char* part : {"positions:   grid units (columns, rows)",
                           "Y:           perspective-compensated", "colour pass: did not run",
                           "pitch:       13 image pixels", "clipped:     1 of 2 LEDs"}) {
    EXPECT_NE(summary.out.find(part), std::string::npos) << part << "\n" << summary.out;
  }

  // A version 1 file: the same values, every meaning unknown, X and Z kept.
  std::string bytes = ReadFile(grid);
  std::string v1 = bytes.substr(0, 64);
  v1[16] = 1;
  for (std::size_t k = 0; k < 6; ++k) v1 += bytes.substr(80 + 36 * k, 24);
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char ch : v1) {
    crc ^= ch;
    for (int b = 0; b < 8; ++b) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  crc ^= 0xFFFFFFFFu;
  for (int b = 0; b < 4; ++b) v1.push_back(static_cast<char>(crc >> (8 * b)));
  WriteFile(dir / "v1.bri", v1);
  auto old = RunTool("ledphoto", {"dump", "--json", dir / "v1.bri"});
  ASSERT_EQ(old.status, 0) << old.err;
  const nlohmann::json o = nlohmann::json::parse(old.out);
  EXPECT_EQ(o["version"], 1);
  EXPECT_EQ(o["positionUnits"], "unknown");
  EXPECT_TRUE(o["compensated"].is_null());
  EXPECT_TRUE(o["colourPass"].is_null());
  EXPECT_TRUE(o["pitchPixels"].is_null());
  EXPECT_EQ(o["cells"][0]["X"].get<float>(), 1.0f / 3);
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
  const std::pair<const char*, int> header[] = {{"cols", 3},    {"rows", 2},      {"seqIndex1", 2},
                                                {"seqIndex2", 11}, {"areaX", 5},  {"areaY", 6},
                                                {"pairA", 64},  {"pairB", 32},    {"color", 13}};
  for (const auto& [key, value] : header) EXPECT_EQ(j[key], value) << key;
  // All 64 bits, as a string: a JSON number would lose the last digits.
  EXPECT_EQ(j["photoTime"], "133795000123456789");
  EXPECT_EQ(j["photoTimeUtc"], "2024-12-24 07:46:52.3456789 UTC");
  const nlohmann::json& cells = j["cells"];
  ASSERT_EQ(cells.size(), 4u) << "unset cell (1,1) listed, or a set one missing";
  EXPECT_EQ(cells[1]["col"], 0);
  EXPECT_EQ(cells[1]["row"], 1);
  for (const char* key : {"X", "Y", "Z", "clipped"}) EXPECT_TRUE(cells[1][key].is_null()) << key;
  EXPECT_EQ(cells[1]["x"].get<float>(), -1.5f);
  EXPECT_EQ(cells[1]["y"].get<float>(), 1e-7f);
  EXPECT_EQ(cells[1]["imageX"].get<float>(), 20.0f);
  EXPECT_EQ(cells[2]["X"].get<float>(), 4.0f);
  EXPECT_EQ(cells[2]["Y"].get<float>(), 7.25f);
  EXPECT_EQ(cells[2]["clipped"], 0);
  for (const char* key : {"x", "y", "imageX", "imageY"}) EXPECT_TRUE(cells[2][key].is_null()) << key;
  EXPECT_EQ(cells[0]["clipped"], 12);
  EXPECT_EQ(cells[3]["X"].get<float>(), 123456.789f);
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
  EXPECT_EQ(RunTool("ledphoto", {"dump", dir / "missing.bri"}).err,
            "ledphoto dump: " + (dir / "missing.bri") + ": not found\n");
  EXPECT_NE(RunTool("ledphoto", {"dump", dir / "bad.bri"}).err.find("not a complete, intact"),
            std::string::npos);
  EXPECT_NE(RunTool("ledphoto", {"dump", dir.path()}).err.find("not a file"), std::string::npos);
  EXPECT_EQ(RunTool("ledphoto", {"dump", path, "--csv", "--json"}).status, 2);
  auto help = RunTool("ledphoto", {"dump", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--csv"), std::string::npos);
}

}  // namespace
