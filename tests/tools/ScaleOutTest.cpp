// The GNU parallel recipe of docs/scale-out.md, run as written on this
// machine (":" as the only ssh login).
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "support/TestSupport.h"

namespace {

using testsupport::RunTool;
using testsupport::TempDir;

// Copies the lines after the marker up to the next closing fence and leaves out both. If the
// marker is missing from the document the result is empty, which the test asserts against, since
// an empty recipe would exit with success without running anything.
std::string Recipe() {
  std::istringstream doc(testsupport::ReadFile(std::string(LEDPHOTO_SOURCE_DIR) + "/docs/scale-out.md"));
  std::string recipe;
  bool in = false;
  for (std::string line; std::getline(doc, line);) {
    if (line == "# recipe: GNU parallel") in = true;
    else if (in && line.rfind("```", 0) == 0) break;
    else if (in) recipe += line + "\n";
  }
  return recipe;
}

TEST(ScaleOut, GnuParallelRecipeAnalysesEveryPhotoOnce) {
  if (RunTool("/bin/sh", {"-c", "command -v parallel"}).status != 0)
    GTEST_SKIP() << "GNU parallel is not installed";
  const std::string recipe = Recipe();
  ASSERT_FALSE(recipe.empty());
  TempDir dir;
  std::string list;
  std::set<std::string> photos;
  // Five photos cannot divide evenly over three shards, so the totals below also cover shards of
  // unequal size.
  for (int i = 1; i <= 5; ++i) {
    auto r = RunTool("ledphoto", {"render", "--out", dir / ("t" + std::to_string(i)), "--cols", "4",
                                  "--rows", "2", "--seed", std::to_string(i)});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string photo = r.out.substr(0, r.out.find('\n'));
    photos.insert(photo);
    list += photo + "\n";
  }
  testsupport::WriteFile(dir / "list.txt", list);
  // The trailing newline ends the export command, so the recipe starts on a line of its own and
  // finds these names in its environment.
  const std::string env = "LEDPHOTO='" + testsupport::BinDir() + "/ledphoto' WALL_LIST='" +
                          dir / "list.txt" + "' SHARDS=3 HOSTS=: REPORTS='" + dir.path() + "'\n";
  const auto r = RunTool("/bin/bash", {"-c", "set -e\nexport " + env + recipe});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::set<std::string> done;
  std::size_t nHeaders = 0, nPlanned = 0, nComplete = 0;
  // A report that cannot be opened gives no lines, and the comparisons after the loop then fail.
  std::ifstream report(dir / "wall.jsonl");
  for (std::string line; std::getline(report, line);) {
    const auto rec = nlohmann::json::parse(line);
    // Each shard's report opens with its header and closes with its end.
    if (rec["record"] == "header") {
      ++nHeaders;
      nPlanned += rec["photos"].get<std::size_t>();
    } else if (rec["record"] == "end") {
      nComplete += rec["status"] == "complete" ? 1 : 0;
    } else {
      EXPECT_EQ(rec["outcome"], "analysed") << line;
      // insert reports false for a photo already in the set, so a photo analysed by two shards is
      // caught here; the set comparison below could not show it.
      EXPECT_TRUE(done.insert(rec["photo"]).second) << "twice: " << line;
    }
  }
  EXPECT_EQ(done, photos);
  EXPECT_EQ(nHeaders, 3u);
  EXPECT_EQ(nComplete, 3u);
  EXPECT_EQ(nPlanned, photos.size());
}

}  // namespace
