// What the tests of ledphoto analyze share: rendered photos, the report's
// records, and the tool beside a stand-in child.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace analyzefixtures {

namespace fs = std::filesystem;
using nlohmann::json;

// Renders a tile into dir and returns the photo's path.
inline std::string Render(const std::string& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {"render", "--out", dir});
  const auto r = testsupport::RunTool("ledphoto", args);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out.substr(0, r.out.find('\n'));
}

// Every record of a JSON-lines report, in order.
inline std::vector<json> ReadRecords(const std::string& path) {
  std::vector<json> records;
  std::ifstream f(path);
  for (std::string line; std::getline(f, line);) records.push_back(json::parse(line));
  return records;
}

// The photo records of a JSON-lines report: all but its header and end.
inline std::vector<json> ReadReport(const std::string& path) {
  std::vector<json> photos;
  for (json& rec : ReadRecords(path))
    if (rec.value("record", "photo") == "photo") photos.push_back(std::move(rec));
  return photos;
}

inline std::string Bri(const std::string& photo) {
  return fs::path(photo).replace_extension(".bri").string();
}

// The tool beside a stand-in child, a shell script, to see how it meets a
// child that misbehaves.
class StandInChild : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(testsupport::BinDir() + "/ledphoto", tool);
    photo = Render(dir / "photos", {"--cols", "2", "--rows", "1"});
  }
  void Child(const std::string& script) {
    testsupport::WriteFile(dir / "ledphoto-analyze", "#!/bin/bash\n" + script + "\n");
    fs::permissions(dir / "ledphoto-analyze", fs::perms::owner_all);
  }
  testsupport::TempDir dir;
  std::string tool = dir / "ledphoto";
  std::string photo;
};

}  // namespace analyzefixtures
