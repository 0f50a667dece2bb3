// Without /proc the tool cannot know its own folder: it says so instead of
// starting whatever the current folder holds under the child's name.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/Platform.h"
#include "support/TestSupport.h"
#include "tools/Tools.h"

namespace {

namespace fs = std::filesystem;

// Takes the place of the lookup of the program's own path; the empty answer means that the path is
// unknown.
std::string NoProgramPath() { return {}; }

TEST(AnalyzeTool, WithoutItsOwnFolderStartsNoChildFromTheCurrentOne) {
  testsupport::TempDir dir;
  const auto render = testsupport::RunTool("ledphoto", {"render", "--out", dir / "photos",
                                                         "--cols", "2", "--rows", "1"});
  ASSERT_EQ(render.status, 0) << render.err;
  const std::string photo = render.out.substr(0, render.out.find('\n'));
  const std::string ran = dir / "ran";
  // If this script is started, it leaves the file ran behind, which the last check looks for. It
  // also prints a result line, so a wrong start would not show up merely as a broken child.
  testsupport::WriteFile(dir / "ledphoto-analyze", "#!/bin/sh\ntouch '" + ran + "'\necho hr=0\n");
  fs::permissions(dir / "ledphoto-analyze", fs::perms::owner_all);

  const fs::path cwd = fs::current_path();
  fs::current_path(dir.path());
  platform::SetProgramPathSource(NoProgramPath);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // The tool is called as a function, since the path source set above holds for this process.
  const int status = RunAnalyzeTool({photo});
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string out = testing::internal::GetCapturedStdout();
  // The path source and the current folder outlive this test, so both are put back before the
  // checks.
  platform::SetProgramPathSource(nullptr);
  fs::current_path(cwd);

  EXPECT_EQ(status, 1) << out;
  EXPECT_EQ(err, "ledphoto analyze: cannot find ledphoto-analyze beside this program: its own "
                 "folder is unknown (/proc/self/exe cannot be read)\n");
  EXPECT_FALSE(fs::exists(ran)) << "the current folder's ledphoto-analyze was started";
}

}  // namespace
