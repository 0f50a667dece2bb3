// The installed package: this build goes into a temporary prefix with its
// libraries, public headers and programs, and a small client outside the
// tree finds it, builds against it, processes a photo and queries it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "app/CommandBlock.h"
#include "imageprocess/ImageProcess.h"
#include "platform/Platform.h"
#include "support/TestSupport.h"

namespace {

using testsupport::RunTool;

// ASSERT_EQ leaves only this function, which is also why it returns void. Callers have to wrap the
// call in ASSERT_NO_FATAL_FAILURE, or they would go on after a failed CMake run.
void RunCMake(const std::vector<std::string>& args) {
  const auto r = RunTool(LEDPHOTO_CMAKE_COMMAND, args);
  ASSERT_EQ(r.status, 0) << "cmake " << ::testing::PrintToString(args) << "\n" << r.out << r.err;
}

// The steps build on one another: the client can be configured only once the prefix is filled, and
// run only once it is built.
TEST(ProcessPackage, ClientBuildsAgainstTheInstalledPackage) {
  testsupport::TempDir dir;
  const std::string prefix = dir / "prefix";
  const std::string build = dir / "client";
  // Installing copies what the build tree already holds and compiles nothing, so the build must be
  // complete before this test runs.
  ASSERT_NO_FATAL_FAILURE(RunCMake({"--install", LEDPHOTO_BUILD_DIR, "--prefix", prefix}));
  // These checks use EXPECT, so one run lists every file that is missing instead of stopping at
  // the first.
  for (const char* room : {"platform", "imageprocess", "detect", "grid", "measure", "processor"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(prefix + "/lib/libledphoto_" + room + ".a"))
        << room;
  }
  for (const char* header : {"imageprocess/ImageProcess.h", "platform/Result.h", "platform/Com.h"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(prefix + "/include/ledphoto/" + header)) << header;
  }
  for (const char* program : {"ledphoto", "ledphoto-analyze"}) {
    EXPECT_EQ(access((prefix + "/bin/" + program).c_str(), X_OK), 0) << program;
  }
  // The installed analyser finds its job module beside it: a photo that is
  // not there is the job's verdict.
  const auto block = BuildCommandBlock(platform::Utf8ToUtf16(dir / "missing.rgb48"),
                                       platform::Utf8ToUtf16(dir / "r.bri"), 0, 0, 0, 0, 0);
  // The string is made from a pair of iterators, so its length comes from the block and a zero
  // byte inside does not cut it short.
  const auto run =
      RunTool(prefix + "/bin/ledphoto-analyze", {}, std::string(block.begin(), block.end()));
  EXPECT_NE(run.out.find("hr=" + std::to_string(E_PHOTO_NOT_FOUND)), std::string::npos)
      << run.out << run.err;
  const auto version = RunTool(prefix + "/bin/ledphoto", {"dump", "--version"});
  EXPECT_EQ(version.status, 0) << version.err;
  // Searching backwards from position 0 can match only at the very start, so this tests a prefix.
  EXPECT_EQ(version.out.rfind("ledphoto ", 0), 0u) << version.out;
  // Compiler, flags, linker flags and OpenCV are those of this build, because the client links its
  // static libraries and must agree with them. The prefix path is what leads CMake to the package
  // in the temporary directory.
  ASSERT_NO_FATAL_FAILURE(RunCMake({"-S", std::string(LEDPHOTO_SOURCE_DIR) + "/tests/processor/client",
                                    "-B", build, "-DCMAKE_PREFIX_PATH=" + prefix,
                                    std::string("-DCMAKE_CXX_COMPILER=") + LEDPHOTO_CXX_COMPILER,
                                    std::string("-DCMAKE_CXX_FLAGS=") + LEDPHOTO_CXX_FLAGS,
                                    std::string("-DCMAKE_EXE_LINKER_FLAGS=") +
                                        LEDPHOTO_EXE_LINKER_FLAGS,
                                    std::string("-DOpenCV_DIR=") + LEDPHOTO_OPENCV_DIR}));
  ASSERT_NO_FATAL_FAILURE(RunCMake({"--build", build}));

  const auto r = RunTool(build + "/client", {});
  EXPECT_EQ(r.status, 0) << r.err;
  // The output is compared as a whole, so a change to the client's printing must be repeated here.
  // Before processing, the luminance is the number that stands for no LED.
  EXPECT_EQ(r.out, "create=0\n"
                   "before: spots=0 xyz=" + std::to_string(E_FAIL) + " luminance=6553600000.0\n"
                   "process=1\n"
                   "cell 2,1: xyz=0 lit=1 pos=0 at 50,30\n"
                   "info=0 gridUnits=0 colourPass=0\n"
                   "query=0\n"
                   "release=0\n"
                   "mode3=" + std::to_string(E_FAIL) + " nullout=" + std::to_string(E_NULL_OUT) +
                   "\n");
}

}  // namespace
