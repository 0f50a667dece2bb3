#include <gtest/gtest.h>

#include <filesystem>

#include "support/TestSupport.h"

namespace {

using testsupport::RunTool;
using testsupport::TempDir;

// The number after the child's "hr=" line as echoed by the tool.
bool EchoedResult(const std::string& out, long long* pHr) {
  const std::size_t at = out.find("| hr=");
  if (at == std::string::npos) return false;
  *pHr = std::stoll(out.substr(at + 5));
  return true;
}

TEST(AnalyzeTool, FailuresShowTheDecodedConsoleAndExplainTheResult) {
  TempDir dir;
  testsupport::WriteFile(dir / "unnamed.rgb48", std::string(64, '\0'));
  const struct {
    std::string photo;
    long long hr;
    const char* words;
  } cases[] = {
      {dir / "missing.rgb48", -528285681, "photo file not found"},
      {dir / "unnamed.rgb48", -2147467259, "photo name not parsable"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.photo);
    const auto r = RunTool("ledphoto", {"analyze", tc.photo});
    EXPECT_NE(r.status, 0);
    // The child's GBK lines arrive as UTF-8.
    EXPECT_NE(r.out.find("| I'm Child Process\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("| child读取匿名管道成功！\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("| strPhoto = " + tc.photo + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("| strBri = " +
                         std::filesystem::path(tc.photo).replace_extension(".bri").string()),
              std::string::npos);
    long long hr = 0;
    ASSERT_TRUE(EchoedResult(r.out, &hr)) << r.out;
    EXPECT_EQ(hr, tc.hr);
    EXPECT_NE(r.out.find("result: hr=" + std::to_string(tc.hr)), std::string::npos);
    EXPECT_NE(r.out.find(tc.words), std::string::npos) << r.out;
  }
}

TEST(AnalyzeTool, RendersAnalysesAndIsUpToDateTheSecondTime) {
  TempDir dir;
  auto r = RunTool("ledphoto", {"render", "--out", dir.path(), "--cols", "8", "--rows", "4"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string photo = r.out.substr(0, r.out.find('\n'));
  const std::string bri = dir / "result.bri";

  r = RunTool("ledphoto",
              {"analyze", photo, "--bri", bri, "--method", "ThresholdAverage", "--colour"});
  long long hr = 0;
  ASSERT_TRUE(EchoedResult(r.out, &hr)) << r.out << r.err;
  EXPECT_EQ(r.status == 0, hr == 0 || hr == 1);
  EXPECT_NE(r.out.find("| col::::8\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("| row::::4\n"), std::string::npos) << r.out;
  ASSERT_EQ(hr, 0) << r.out;
  EXPECT_TRUE(std::filesystem::exists(bri));

  r = RunTool("ledphoto", {"analyze", photo, "--bri", bri});
  ASSERT_TRUE(EchoedResult(r.out, &hr)) << r.out;
  EXPECT_EQ(hr, 1);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("already up to date"), std::string::npos);
  EXPECT_EQ(r.out.find("side:::"), std::string::npos);

  // A result that cannot be saved is a failure, and said to be one.
  r = RunTool("ledphoto", {"analyze", photo, "--bri", dir / "missing/result.bri"});
  ASSERT_TRUE(EchoedResult(r.out, &hr)) << r.out;
  EXPECT_EQ(hr, -2147467259);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("result file not initialisable or not saved"), std::string::npos) << r.out;

  r = RunTool("ledphoto", {"compare", photo.substr(0, photo.size() - 6) + ".truth.json", bri});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("LEDs expected:  32 (0 cells dark)"), std::string::npos) << r.out;
  // A clean small tile: every LED found, its luminance following the flux.
  EXPECT_NE(r.out.find("LEDs found:     32 (recorded on a lit cell; 0 lit LEDs missed)"),
            std::string::npos)
      << r.out;
  const std::size_t at = r.out.find("Y vs drawn flux");
  ASSERT_NE(at, std::string::npos) << r.out;
  const std::size_t num = r.out.find("correlation ", at);
  ASSERT_NE(num, std::string::npos);
  EXPECT_GT(std::stod(r.out.substr(num + 12)), 0.99) << r.out;
}

// The tool beside a stand-in child, a shell script, to see how it meets a
// child that misbehaves.
TEST(AnalyzeTool, CopesWithTheChildItFinds) {
  TempDir dir;
  const std::string tool = dir / "ledphoto";
  std::filesystem::copy_file(testsupport::BinDir() + "/ledphoto", tool);
  const struct {
    const char* script;
    int status;
    const char* words;
  } cases[] = {
      {"kill -9 $$", 1, "result: the analyser was killed by signal 9\n"},
      {"echo working; exit 3", 1, "without a result line (exit status 3)"},
      // Input closed unread, the last line without its end.
      {"exec 0<&-; sleep 0.1; printf 'hr=1'", 0, "result: hr=1 (0x00000001)"},
      {"printf '\\326\\320\\316\\304\\nhr=-2147467259\\n'", 1, "  | 中文\n"},
      // The child starts with SIGPIPE at its default (bit 13 of SigIgn clear).
      {"m=$(awk '/^SigIgn/ {print $2}' /proc/$$/status); echo hr=$(( 0x$m >> 12 & 1 ))", 0,
       "| hr=0\n"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.script);
    testsupport::WriteFile(dir / "ledphoto-analyze",
                           std::string("#!/bin/bash\n") + tc.script + "\n");
    std::filesystem::permissions(dir / "ledphoto-analyze", std::filesystem::perms::owner_all);
    const auto r = RunTool(tool, {"analyze", dir / "x.rgb48"});
    EXPECT_EQ(r.status, tc.status) << r.out << r.err;
    EXPECT_NE(r.out.find(tc.words), std::string::npos) << r.out;
  }
  // Started with standard input closed, the tool still hands the child the
  // block (a child left without it gives up after 10 seconds).
  testsupport::WriteFile(dir / "ledphoto-analyze",
                         "#!/bin/bash\nn=$(timeout 10 head -c 2144 | wc -c)\n"
                         "echo hr=$(( n == 2144 ? 0 : -1 ))\n");
  const auto r =
      RunTool("/bin/sh", {"-c", "exec \"$0\" analyze \"$1\" <&-", tool, dir / "x.rgb48"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("| hr=0\n"), std::string::npos) << r.out;
}

TEST(AnalyzeTool, RefusesBadArguments) {
  const std::vector<std::string> cases[] = {
      {"analyze"},
      {"analyze", "a.rgb48", "b.rgb48"},
      {"analyze", "a.rgb48", "--method", "Median"},
      {"analyze", "a.rgb48", "--frobnicate"},
  };
  for (const auto& c : cases) {
    const auto r = RunTool("ledphoto", c);
    EXPECT_EQ(r.status, 2) << c.size();
    EXPECT_EQ(r.out.find("ledphoto-analyze console"), std::string::npos);
  }
}

}  // namespace
