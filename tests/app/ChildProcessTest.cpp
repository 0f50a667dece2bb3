// The child as the suite drives it: a real process, a command block on
// standard input, GBK console lines on standard output.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "app/AnalyzeJob.h"
#include "app/CommandBlock.h"
#include "caldata/PhotoLuminate.h"
#include "platform/Platform.h"
#include "support/TestSupport.h"

namespace {

using testsupport::RunTool;

std::vector<std::string> Lines(const std::string& gbk) {
  std::vector<std::string> lines;
  std::istringstream in(platform::GbkToUtf8(gbk));
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

std::string Block(const std::string& photo, const std::string& bri, int boundary = 0) {
  auto b = BuildCommandBlock(platform::Utf8ToUtf16(photo), platform::Utf8ToUtf16(bri), 0, 0,
                             boundary, 10, 0);
  return std::string(b.begin(), b.end());
}

TEST(ChildProcess, EmptyPhotoPathIsNotFound) {
  auto r = RunTool("ledphoto-analyze", {}, Block("", "/tmp/x.bri"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"I'm Child Process", "child读取匿名管道成功！",
                                                    "strPhoto = ", "strBri = /tmp/x.bri",
                                                    "hr=-528285681"}));
  // The lines travel as GBK bytes.
  EXPECT_NE(r.out.find("child\xB6\xC1\xC8\xA1"), std::string::npos);
}

TEST(ChildProcess, ShortOrEmptyInputIsAReadFailure) {
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, kCommandBlockSize - 1}) {
    auto r = RunTool("ledphoto-analyze", {}, Block("", "/tmp/x.bri").substr(0, n));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"I'm Child Process", "child读取匿名管道失败！",
                                                      "hr=-2147467259"}))
        << n << " bytes";
  }
}

// A parent that sends part of the block and keeps the pipe open gets the
// read failure once the block has been idle too long, not a hang.
TEST(ChildProcess, BlockLeftUnfinishedOnAnOpenPipeIsAReadFailure) {
  for (std::size_t n : {std::size_t{0}, std::size_t{100}, kCommandBlockSize - 1}) {
    SCOPED_TRACE(std::to_string(n) + " bytes");
    auto r = testsupport::RunToolWithin(kBlockIdleMs / 1000 + 20, "ledphoto-analyze", {},
                                        Block("", "/tmp/x.bri").substr(0, n), true);
    ASSERT_FALSE(r.bTimedOut);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"I'm Child Process", "child读取匿名管道失败！",
                                                      "hr=-2147467259"}));
  }
}

// A path with a lone surrogate names no file here; converted with a '?'
// it would name another one.
TEST(ChildProcess, PathThatDoesNotConvertExactlyIsRefused) {
  testsupport::TempDir dir;
  const std::string photo = dir / "[s]-(01-02)-R-(0, 0, 129, 65)-(64,32)-(2 of 4).rgb48";
  testsupport::WriteFile(photo, "x");
  const std::u16string good = platform::Utf8ToUtf16(dir / "r.bri");
  const std::u16string lone = platform::Utf8ToUtf16(dir / "r") + u'\xD800' + u".bri";
  const std::u16string reversed = platform::Utf8ToUtf16(dir / "r") + u"\xDC00\xD800.bri";
  const std::u16string badPhoto = platform::Utf8ToUtf16(photo) + u'\xDFFF';
  const struct {
    std::u16string photo, bri;
  } cases[] = {{platform::Utf8ToUtf16(photo), lone},
               {platform::Utf8ToUtf16(photo), reversed},
               {badPhoto, good}};
  for (const auto& c : cases) {
    auto b = BuildCommandBlock(c.photo, c.bri, 0, 0, 0, 10, 0);
    auto lines = Lines(RunTool("ledphoto-analyze", {}, std::string(b.begin(), b.end())).out);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[4], "hr=-2147024809");
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1)
      << "only the photo: nothing was written anywhere";
}

TEST(ChildProcess, ForeignOptionEndsAfterThePathLines) {
  auto r = RunTool("ledphoto-analyze", {}, Block("/nowhere/p.rgb48", "/tmp/x.bri", 7));
  auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[2], "strPhoto = /nowhere/p.rgb48");
  EXPECT_EQ(lines[4], "hr=-2147024809");
}

TEST(ChildProcess, PrintsTheTileGeometryOfAnExistingPhoto) {
  testsupport::TempDir dir;
  // An extension no plug-in claims: the run gets past the name and geometry,
  // then ends with "not supported".
  const std::string photo = dir / "[s]-(01-02)-R-(0, 0, 129, 65)-(64,32)-(2 of 4).jpg";
  testsupport::WriteFile(photo, "not a photo");
  auto r = RunTool("ledphoto-analyze", {}, Block(photo, dir / "r.bri"));
  EXPECT_EQ(r.status, 0);
  auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[4], "side:::2");
  EXPECT_EQ(lines[5], "col::::64");
  EXPECT_EQ(lines[6], "row::::33");
  EXPECT_EQ(lines[7], "hr=-2147024846");
}

TEST(ChildProcess, UnparsableNameFailsBeforeTheGeometry) {
  testsupport::TempDir dir;
  const std::string photo = dir / "holiday-snapshot.rgb48";
  testsupport::WriteFile(photo, "x");
  auto lines = Lines(RunTool("ledphoto-analyze", {}, Block(photo, dir / "r.bri")).out);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[4], "hr=-2147467259");
}

// The up-to-date test comes before the name is parsed: a result that
// records the photo's time ends the run even when the name would fail.
TEST(ChildProcess, UpToDateResultEndsTheRunBeforeTheNameIsRead) {
  testsupport::TempDir dir;
  const std::string photo = dir / "holiday-snapshot.rgb48", bri = dir / "r.bri";
  testsupport::WriteFile(photo, "x");
  platform::FileTime t = 0;
  ASSERT_TRUE(platform::GetLastWriteTime(photo, &t));
  CPhotoLuminate result;
  ASSERT_NE(result.Init(0, 0, 0, 0, 1, 1, 0, 0, -1), 0);
  result.SetLastModifyTime(static_cast<std::uint32_t>(t), static_cast<std::uint32_t>(t >> 32));
  ASSERT_TRUE(result.Save(platform::Utf8ToUtf16(bri)));
  auto lines = Lines(RunTool("ledphoto-analyze", {}, Block(photo, bri)).out);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[4], "hr=1");
}

TEST(ChildProcess, HelpIsTheOnlyArgumentLookedAt) {
  auto r = RunTool("ledphoto-analyze", {"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("usage: ledphoto-analyze", 0), 0u);
  // Any other argument is ignored: the block on standard input decides.
  r = RunTool("ledphoto-analyze", {"--help", "x"}, Block("", "/tmp/x.bri"));
  EXPECT_EQ(Lines(r.out).back(), "hr=-528285681");
}

TEST(CameraChoice, ExtensionPicksThePlugin) {
  const struct {
    const char* path;
    ECameraPlugin plugin;
    int index;
  } cases[] = {{"/a/x.cr2", ECameraPlugin::Canon, 0}, {"/a/x.CR3", ECameraPlugin::Canon, 1},
               {"/a/x.fit", ECameraPlugin::QSI, 0},   {"/a/X.RGB48", ECameraPlugin::QSI, 1},
               {"/a/x.jpg", ECameraPlugin::None, 0},  {"/a.cr2/x", ECameraPlugin::None, 0},
               {"", ECameraPlugin::None, 0}};
  for (const auto& c : cases) {
    SPluginChoice got = SelectCameraPlugin(c.path);
    EXPECT_EQ(got.plugin, c.plugin) << c.path;
    EXPECT_EQ(got.nExtension, c.index) << c.path;
  }
}

}  // namespace
