#include <gtest/gtest.h>

#include "app/CommandBlock.h"
#include "support/TestSupport.h"

namespace {

using testsupport::RunTool;

TEST(CommandTool, TakesOptionsByIndexLabelOrName) {
  const struct {
    std::vector<std::string> args;
    int boundary, method, channel;
  } cases[] = {
      {{}, 0, 10, 0},
      {{"--boundary", "ConvexHull", "--method", "YuvLuminance"}, 2, 10, 0},
      {{"--boundary", "外轮廓", "--method", "k邻域剔除异常", "--channel", "多色"}, 1, 3, 1},
      {{"--boundary", "1", "--method", "0", "--channel", "1"}, 1, 0, 1},
      {{"--method", "11"}, 0, 11, 0},
      {{"--method", "孔径测光"}, 0, 11, 0},
      {{"--method", "AperturePhotometry"}, 0, 11, 0},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"command", "--photo", "p", "--bri", "b"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = RunTool("ledphoto", args);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out.size(), kCommandBlockSize);
    std::array<std::uint8_t, kCommandBlockSize> b{};
    std::copy(r.out.begin(), r.out.end(), b.begin());
    SAnalyzeCommand cmd = ParseCommandBlock(b);
    EXPECT_EQ(cmd.strPhoto, u"p");
    EXPECT_EQ(cmd.nBoundary, c.boundary);
    EXPECT_EQ(cmd.nMethod, c.method);
    EXPECT_EQ(cmd.nChannel, c.channel);
  }
}

TEST(CommandTool, RefusesUnknownChoicesAndExplainsThem) {
  auto r = RunTool("ledphoto", {"command", "--method", "Median"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("Median"), std::string::npos);
  EXPECT_TRUE(r.out.empty());
  r = RunTool("ledphoto", {"command", "--method", "12"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("'12'"), std::string::npos) << r.err;
  r = RunTool("ledphoto", {"command", "-o"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("-o needs a value"), std::string::npos) << r.err;
  // 259 units fit the field; one more would be cut short into another path.
  for (const char* flag : {"--photo", "--bri"}) {
    r = RunTool("ledphoto", {"command", flag, std::string(259, 'a')});
    EXPECT_EQ(r.status, 0) << flag << r.err;
    r = RunTool("ledphoto", {"command", flag, std::string(258, 'a') + "\xe4\xb8\xad"});
    EXPECT_EQ(r.status, 0) << flag << r.err;
    r = RunTool("ledphoto", {"command", flag, std::string(260, 'a')});
    EXPECT_EQ(r.status, 2) << flag;
    EXPECT_TRUE(r.out.empty()) << flag;
    EXPECT_NE(r.err.find("longer than"), std::string::npos) << r.err;
  }
  r = RunTool("ledphoto", {"command", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("KNeighbourOutlierRejection"), std::string::npos);
  EXPECT_NE(r.out.find("11  AperturePhotometry  孔径测光"), std::string::npos);
  EXPECT_NE(r.out.find("凸包"), std::string::npos);
}

}  // namespace
