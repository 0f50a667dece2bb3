// Starting a child by its full path only: a bare or relative name would
// start whatever the current folder holds under that name.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/Process.h"
#include "support/TestSupport.h"

namespace {

TEST(Process, StartsAProgramByItsFullPathOnly) {
  testsupport::TempDir dir;
  const std::string ran = dir / "ran";
  testsupport::WriteFile(dir / "child", "#!/bin/sh\ntouch '" + ran + "'\n");
  std::filesystem::permissions(dir / "child", std::filesystem::perms::owner_all);
  const std::string cwd = std::filesystem::current_path().string();
  std::filesystem::current_path(dir.path());
  platform::SChildProcess child;
  for (const char* name : {"child", "./child", ""}) {
    EXPECT_FALSE(platform::StartChild({name}, false, &child)) << name;
  }
  std::filesystem::current_path(cwd);
  EXPECT_FALSE(std::filesystem::exists(ran));

  ASSERT_TRUE(platform::StartChild({dir / "child"}, false, &child));
  close(child.fdIn);
  close(child.fdOut);
  int status = -1;
  ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(std::filesystem::exists(ran));
}

}  // namespace
