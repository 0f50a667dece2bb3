// Whole runs of a FITS photo: whichever row order the file is stored in,
// ledphoto analyze gives what the same photo gives as a 48-bit raw file,
// and the result file records the order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace {

using testsupport::RunTool;
using testsupport::TempDir;

// Each cell's X, Y, Z and positions from `ledphoto dump --csv`: the
// columns named X, Y, Z or starting with pos_ or image_.
using Cells = std::map<std::string, std::vector<std::string>>;

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  for (std::string f; std::getline(in, f, ',');) fields.push_back(f);
  if (!line.empty() && line.back() == ',') fields.emplace_back();
  return fields;
}

Cells Measured(const std::string& bri, std::vector<std::string>* pColumns) {
  const auto r = RunTool("ledphoto", {"dump", bri, "--csv"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::stringstream in(r.out);
  std::string line;
  std::getline(in, line);
  const std::vector<std::string> head = Fields(line);
  std::vector<std::size_t> kept;
  pColumns->clear();
  for (std::size_t i = 0; i < head.size(); ++i) {
    const std::string& h = head[i];
    if (h == "X" || h == "Y" || h == "Z" || h.rfind("pos_", 0) == 0 || h.rfind("image_", 0) == 0) {
      kept.push_back(i);
      pColumns->push_back(h);
    }
  }
  Cells cells;
  while (std::getline(in, line)) {
    const std::vector<std::string> f = Fields(line);
    if (f.size() != head.size()) {
      ADD_FAILURE() << "line of " << f.size() << " fields: " << line;
      continue;
    }
    std::vector<std::string>& values = cells[f[0] + "," + f[1]];
    for (std::size_t i : kept) values.push_back(f[i]);
  }
  return cells;
}

// Renders the tile as a FITS photo with the extra options into dir;
// returns the photo's path.
std::string Render(const std::string& dir, const std::string& rotation,
                   std::vector<std::string> extra) {
  std::vector<std::string> args = {"render", "--out", dir, "--cols", "12", "--rows", "6",
                                   "--seed", "7", "--rotation", rotation, "--fits"};
  args.insert(args.end(), extra.begin(), extra.end());
  const auto r = RunTool("ledphoto", args);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out.substr(0, r.out.find('\n'));
}

// Analyses the photo with the colour pass (so that X and Z are measured)
// and reads its result.
Cells Analyse(const std::string& photo, const std::string& bri,
              std::vector<std::string>* pColumns) {
  const auto r = RunTool("ledphoto", {"analyze", photo, "--bri", bri, "--colour"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  return Measured(bri, pColumns);
}

// The row order the result file records, as `ledphoto dump --json` names
// it ("null" when none is recorded).
std::string RecordedRowOrder(const std::string& bri) {
  const auto r = RunTool("ledphoto", {"dump", bri, "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  return nlohmann::json::parse(r.out, nullptr, false).value("rowOrder", nlohmann::json()).dump();
}

// The largest difference of column name between two results, cell by cell.
double LargestDifference(const Cells& a, const Cells& b, const std::vector<std::string>& columns,
                         const std::string& name) {
  std::size_t k = 0;
  while (k < columns.size() && columns[k] != name) ++k;
  double largest = 0;
  for (const auto& [cell, values] : a) {
    const auto it = b.find(cell);
    if (it == b.end() || k >= values.size()) return INFINITY;
    largest = std::max(largest, std::fabs(std::stod(values[k]) - std::stod(it->second[k])));
  }
  return largest;
}

// Top-down, bottom-up and the raw twin agree exactly. The top-down file
// read upside down (its ROWORDER card made 'BOTTOM-UP') is the control: it
// swaps the LEDs' luminance between rows, and on the rotated tile moves
// their positions by pixels.
TEST(FitsRun, EveryRowOrderGivesTheRawTwinsResult) {
  for (const std::string rotation : {"0", "5"}) {
    SCOPED_TRACE("rotation " + rotation);
    TempDir dir;
    const std::string topDown =
        Render(dir / "td", rotation, {"--fits-rows", "top-down", "--fits-twin"});
    const std::string bottomUp = Render(dir / "bu", rotation, {"--fits-rows", "bottom-up"});
    const std::string twin = topDown.substr(0, topDown.size() - 3) + "rgb48";
    std::string bytes = testsupport::ReadFile(topDown);
    const std::size_t card = bytes.find("ROWORDER= 'TOP-DOWN'");
    ASSERT_NE(card, std::string::npos);
    bytes.replace(card, 80, ("ROWORDER= 'BOTTOM-UP'" + std::string(80, ' ')).substr(0, 80));
    // The name carries the tile, so the copy keeps it.
    std::filesystem::create_directories(dir / "flip");
    const std::string flipped =
        dir / ("flip/" + std::filesystem::path(topDown).filename().string());
    testsupport::WriteFile(flipped, bytes);

    std::vector<std::string> columns;
    const Cells expected = Analyse(twin, dir / "twin.bri", &columns);
    ASSERT_EQ(expected.size(), 72u);
    // X, Y, Z, the position and the position in the image.
    ASSERT_EQ(columns.size(), 7u);
    std::vector<std::string> seen;
    EXPECT_EQ(Analyse(topDown, dir / "td.bri", &seen), expected);
    EXPECT_EQ(Analyse(bottomUp, dir / "bu.bri", &seen), expected);
    EXPECT_EQ(RecordedRowOrder(dir / "td.bri"), "\"topDown\"");
    EXPECT_EQ(RecordedRowOrder(dir / "bu.bri"), "\"bottomUp\"");
    EXPECT_EQ(RecordedRowOrder(dir / "twin.bri"), "null");

    const Cells upsideDown = Analyse(flipped, dir / "flip.bri", &seen);
    ASSERT_EQ(upsideDown.size(), expected.size());
    EXPECT_GT(LargestDifference(upsideDown, expected, columns, "Y"), 1000.0);
    if (rotation == "5") {
      EXPECT_GT(LargestDifference(upsideDown, expected, columns, "image_x_px"), 3.0);
    }
  }
}

}  // namespace

namespace {

// The batch report says which row order the reading took.
TEST(FitsRun, ReportNamesTheRowOrder) {
  TempDir dir;
  const std::string photo = Render(dir / "td", "0", {"--fits-rows", "top-down"});
  const auto r = RunTool("ledphoto", {"analyze", photo, "--bri", dir / "td.bri", "--report",
                                      dir / "report.jsonl"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::istringstream lines(testsupport::ReadFile(dir / "report.jsonl"));
  int nPhotos = 0;
  for (std::string line; std::getline(lines, line);) {
    const nlohmann::json j = nlohmann::json::parse(line);
    if (j.value("record", "") != "photo") continue;
    ++nPhotos;
    EXPECT_EQ(j["row_order"], "topDown");
  }
  EXPECT_EQ(nPhotos, 1);
}

}  // namespace
