// The installed package: this build goes into a temporary prefix, and a
// small client outside the tree finds it, builds against it and runs a
// factory call.
#include <gtest/gtest.h>

#include "imageprocess/ImageProcess.h"
#include "support/TestSupport.h"

namespace {

using testsupport::RunTool;

void RunCMake(const std::vector<std::string>& args) {
  const auto r = RunTool(LEDPHOTO_CMAKE_COMMAND, args);
  ASSERT_EQ(r.status, 0) << "cmake " << ::testing::PrintToString(args) << "\n" << r.out << r.err;
}

TEST(ProcessPackage, ClientBuildsAgainstTheInstalledPackage) {
  testsupport::TempDir dir;
  const std::string prefix = dir / "prefix";
  const std::string build = dir / "client";
  ASSERT_NO_FATAL_FAILURE(RunCMake({"--install", LEDPHOTO_BUILD_DIR, "--prefix", prefix}));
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
  EXPECT_EQ(r.out, "create=0\n"
                   "spots=0 xyz=" + std::to_string(E_FAIL) + " luminance=6553600000.0\n"
                   "query=0\n"
                   "release=0\n"
                   "mode3=" + std::to_string(E_FAIL) + " nullout=" + std::to_string(E_NULL_OUT) +
                   "\n");
}

}  // namespace
