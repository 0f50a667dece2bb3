/*
 * Runs ledphoto through RunTool and judges it by exit status, standard output and error text; the
 * last test calls the block builder directly. The command tool writes the raw block to standard
 * output, so the tests check its size, copy it into an array and read it back with
 * ParseCommandBlock. Status 0 means done, 2 means the arguments were refused, and 1 means the name
 * tool read a name and found it broken or unfit. A refused command must leave standard output
 * empty, so that no partial block can be taken for a whole one.
 */
#include <gtest/gtest.h>

#include "app/CommandBlock.h"
#include "support/TestSupport.h"
#include "tools/Tools.h"

namespace {

using testsupport::RunTool;

TEST(CommandTool, TakesOptionsByIndexLabelOrName) {
  // The row without arguments pins the defaults 0, 10 and 0, and later rows expect these for each
  // option they omit. Method 11 appears as index, Chinese label and English name, and all three
  // must give the same number.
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
    // The two ASSERTs guard the copy below: output longer than kCommandBlockSize would run past
    // the end of the array, and shorter output would leave zeros that parse as if they had been
    // sent.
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

// --no-checks adds STEP_NO_VERIFICATION with the chain bits, since only a
// word of 0 stands for the default 63.
TEST(CommandTool, NoChecksKeepsTheChainBits) {
  // An explicit 0 stays 0 on its own but becomes 63 once --no-checks joins it, and the order of
  // the two options does not matter. Other words keep their bits: 65599 is 0x1003F, so with
  // 0x20000 added it becomes 0x3003F, and 5 becomes 0x20005.
  const struct {
    std::vector<std::string> args;
    std::uint32_t steps;
  } cases[] = {
      {{}, 0},
      {{"--steps", "7"}, 7},
      {{"--no-checks"}, 63 | 0x20000},
      {{"--no-checks", "--steps", "0"}, 63 | 0x20000},
      {{"--steps", "5", "--no-checks"}, 5 | 0x20000},
      {{"--steps", "65599", "--no-checks"}, 65599 | 0x20000},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"command", "--photo", "p", "--bri", "b"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = RunTool("ledphoto", args);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out.size(), kCommandBlockSize);
    std::array<std::uint8_t, kCommandBlockSize> b{};
    std::copy(r.out.begin(), r.out.end(), b.begin());
    EXPECT_EQ(ParseCommandBlock(b).dwSteps, c.steps) << testing::PrintToString(c.args);
  }
  EXPECT_NE(RunTool("ledphoto", {"command", "--help"}).out.find("--no-checks"), std::string::npos);
}

// Each refusal must give status 2 and name the value or option at fault, so that the user can see
// what to change.
TEST(CommandTool, RefusesUnknownChoicesAndExplainsThem) {
  auto r = RunTool("ledphoto", {"command", "--method", "Median"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("Median"), std::string::npos);
  EXPECT_TRUE(r.out.empty());
  r = RunTool("ledphoto", {"command", "--method", "12"});
  EXPECT_EQ(r.status, 2);
  // The quotes belong to the search: a bare 12 could also match some other number in the message.
  EXPECT_NE(r.err.find("'12'"), std::string::npos) << r.err;
  r = RunTool("ledphoto", {"command", "-o"});
  EXPECT_EQ(r.status, 2);
  // The whole text is compared, which fixes the shape of an argument error: program and tool, the
  // long option name even though -o was typed, the reason, then the pointer to the help.
  EXPECT_EQ(r.err, "ledphoto command: --output: 1 required FILE missing\n"
                   "Run 'ledphoto command --help' for more.\n");
  // 259 units fit the field; one more would be cut short into another path.
  for (const char* flag : {"--photo", "--bri"}) {
    r = RunTool("ledphoto", {"command", flag, std::string(259, 'a')});
    EXPECT_EQ(r.status, 0) << flag << r.err;
    // The limit counts UTF-16 units, not bytes. The last three bytes are one character of one
    // unit, so this path has 261 bytes but 258 + 1 = 259 units and still fits.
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
  // The help must show index, name and label side by side, since --method takes any of the three.
  EXPECT_NE(r.out.find("11  AperturePhotometry  孔径测光"), std::string::npos);
  EXPECT_NE(r.out.find("凸包"), std::string::npos);
}

}  // namespace

namespace {

TEST(ToolConventions, VersionEqualsAndRangesInEveryTool) {
  for (const char* tool : {"command", "render", "analyze", "name", "cdinfo", "convert"}) {
    SCOPED_TRACE(tool);
    const auto r = testsupport::RunTool("ledphoto", {tool, "--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "ledphoto 0.1.0\n");
  }
  // Without a tool name the program prints the same version line as each tool does.
  EXPECT_EQ(testsupport::RunTool("ledphoto", {"--version"}).out, "ledphoto 0.1.0\n");
  // --opt=value reaches the block.
  auto r = testsupport::RunTool("ledphoto", {"command", "--photo=p", "--bri=b", "--method=0"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::array<std::uint8_t, kCommandBlockSize> b{};
  std::copy(r.out.begin(), r.out.end(), b.begin());
  // 0 differs from the default method 10, so a value lost after the equals sign would show here.
  EXPECT_EQ(ParseCommandBlock(b).nMethod, 0);
  // The test creates no d.rgb48, so getting the range message, and not one about the file, shows
  // that options are checked first.
  r = testsupport::RunTool("ledphoto", {"cdinfo", "d.rgb48", "-o", "x", "--min=300"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "ledphoto cdinfo: --min: Value 300 not in range 1 to 255\n"
                   "Run 'ledphoto cdinfo --help' for more.\n");
}

TEST(NameTool, ExplainsBuildsAndSaysWhereANameBreaks) {
  auto r = testsupport::RunTool("ledphoto", {"name", "[x]-(01-02)-R-(0, 0, 129, 65)-(64,32)-(2 of 4).cr2"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("prefix: [x]- (cut off)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("'02' = 2 (1 in the result file)"), std::string::npos) << r.out;
  // Four tiles make a 2 x 2 arrangement, and 129 x 65 does not halve evenly: the widths are 64 and
  // 65, the heights 32 and 33. Tile 2 gets 64 x 33, which comes from the area and the tile number,
  // not from the pair group (64,32).
  EXPECT_NE(r.out.find("tile:   64 x 33 LEDs"), std::string::npos) << r.out;
  // The missing space in "1of 1" is tolerated, whereas the missing "of" in the next name is an
  // error. That position counts from 1: the tile group opens at character 30, so its '4' is
  // character 33.
  r = testsupport::RunTool("ledphoto", {"name", "(01-02)-R-(0, 0, 8, 4)-(8,4)-(1of 1).rgb48"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("tile:   8 x 4 LEDs"), std::string::npos) << r.out;
  r = testsupport::RunTool("ledphoto", {"name", "(01-02)-R-(0, 0, 8, 4)-(8,4)-(1 4).rgb48"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("breaks in the tile group (T of N) at character 33 ('4'): expected 'o'"),
            std::string::npos)
      << r.out;
  // What is not given is filled in: the sequence numbers become 01-01, and the pair group repeats
  // the area's 128 x 64.
  r = testsupport::RunTool("ledphoto", {"name", "--area=0,0,128,64", "--tile", "3/4", "--code", "Gb"});
  EXPECT_EQ(r.out, "(01-01)-Gb-(0, 0, 128, 64)-(128,64)-(3 of 4).rgb48\n");
  r = testsupport::RunTool("ledphoto", {"name", "--area", "0,0,8,4", "--tile", "5/4"});
  EXPECT_EQ(r.status, 2);
}

// Names the analyser reads but that cannot mean a tile of the wall: the
// explanation warns of each and does not accept it, and the builder (of
// ledphoto name and ledphoto convert) does not make it.
TEST(NameTool, NameThatCannotMeanATileIsNeitherAcceptedNorBuilt) {
  // The words column serves both directions, as the reader's warning and as the builder's refusal
  // must give the same reason. Five tiles make only a 2 x 2 arrangement, which has places for 1 to
  // 4; a hundred make 10 x 10, and 8 rows of LEDs cannot be shared among 10 rows of tiles.
  const struct {
    const char* name;
    std::vector<std::string> parts;  // the builder's options for it; none when it cannot be asked
    const char* words;
  } cases[] = {
      {"(01-01)-R-(0, 0, 32, 16)-(32,16)-(5 of 4)", {}, "tile 5 of 4 is no tile of the count (1 to 4)"},
      {"(01-01)-R-(0, 0, 16, 8)-(16,8)-(5 of 5)", {"--area=0,0,16,8", "--tile", "5/5"},
       "tile 5 lies outside the 2 x 2 arrangement that 5 tiles make"},
      {"(01-01)-R-(-16, 0, 16, 8)-(16,8)-(1 of 1)", {"--area=-16,0,16,8"},
       "the area (-16, 0, 16, 8) holds a negative value"},
      {"(01-01)-R-(0, 0, 16, 8)-(16,8)-(1 of 100)", {"--area=0,0,16,8", "--tile", "1/100"},
       "10 x 10 tiles over an area of 16 x 8 LEDs make tiles smaller than one LED"},
      {"(01-01)-r-(0, 0, 16, 8)-(16,8)-(1 of 1)", {"--area=0,0,16,8", "--code", "r"},
       "the colour code 'r' is no known code (case counts)"},
      {"(01-01)-R-(0, 0, 0, 8)-(0,8)-(1 of 1)", {"--area=0,0,0,8"}, "the tile gets 0 x 8 LEDs"},
      {"(-1-01)-R-(0, 0, 16, 8)-(16,8)-(1 of 1)", {}, "a sequence number is negative (-1-1)"},
      {"(01-01)-R-(0, 0, 16, 8)-(-16,8)-(1 of 1)", {}, "the pair group (-16,8) holds a negative value"},
  };
  testsupport::TempDir dir;
  testsupport::WriteFile(dir / "in.tif", "not read: the name is refused first");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = testsupport::RunTool("ledphoto", {"name", std::string(c.name) + ".rgb48"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(std::string("warning: ") + c.words), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("not accepted: the analyser reads this name, but it cannot mean a tile"),
              std::string::npos)
        << r.out;
    if (c.parts.empty()) continue;
    for (const char* tool : {"name", "convert"}) {
      std::vector<std::string> args = {tool};
      // Only convert starts with 'c'. It needs an input and an output folder before the name
      // options that both tools share.
      if (tool[0] == 'c') args.insert(args.end(), {dir / "in.tif", "--out", dir.path()});
      args.insert(args.end(), c.parts.begin(), c.parts.end());
      r = testsupport::RunTool("ledphoto", args);
      // The builder refuses its arguments with 2, while explaining the same name above ends with
      // 1.
      EXPECT_EQ(r.status, 2) << tool << ": " << r.out;
      EXPECT_NE(r.err.find(std::string("the name cannot mean a tile: ") + c.words), std::string::npos)
          << tool << ": " << r.err;
    }
  }
}

// A path that is not UTF-8 has no UTF-16 form: with a '?' for the byte
// the block would name another file, so the builder refuses it and says
// which byte it is.
TEST(CommandTool, RefusesAPathThatDoesNotConvertExactly) {
  // Three ways to be invalid: 0xE9 announces two more bytes but '/' follows, ED A0 80 encodes a
  // surrogate, which UTF-8 forbids, and 0xC3 ends the string before its second byte. Offsets count
  // bytes from 0, so after "caf" the bad byte is at 3.
  const struct {
    std::string path;
    const char* words;
  } cases[] = {{"caf\xE9/P.rgb48", "byte 0xE9 at offset 3"},
               {"/d/x\xED\xA0\x80.cr2", "byte 0xED at offset 4"},
               {"r\xC3", "byte 0xC3 at offset 1"}};
  for (const auto& c : cases) {
    for (const auto& [flag, what] : {std::pair{"--photo", "photo"}, std::pair{"--bri", "result"}}) {
      SCOPED_TRACE(std::string(flag) + " " + c.path);
      const auto r = RunTool("ledphoto", {"command", flag, c.path});
      EXPECT_EQ(r.status, 2);
      EXPECT_TRUE(r.out.empty());
      EXPECT_NE(r.err.find(std::string("the ") + what + " path is not valid UTF-8: " + c.words),
                std::string::npos)
          << r.err;
    }
  }
}

// Whatever the caller does with BlockPathError's answer, a block never
// names a file other than the one given: when a path cannot be carried
// exactly (a zero byte would end the field early), neither path goes in.
TEST(CommandTool, BlockNamesTheGivenFileOrNone) {
  // The length 9 is passed to std::string because a plain literal would stop at the zero byte and
  // leave just "a". In the last row the two bytes C3 A9 become the single unit U+00E9.
  const struct {
    std::string photo, bri;
    const char* error;
    std::u16string photoField, briField;  // what the block carries
  } cases[] = {
      {std::string("a\0b.rgb48", 9), "r.bri",
       "the photo path holds a zero byte at offset 1, where the command block would end it", u"",
       u""},
      {"p.rgb48", "caf\xE9.bri",
       "the result path is not valid UTF-8: byte 0xE9 at offset 3 belongs to no character, and "
       "the command block could only name another file",
       u"", u""},
      {std::string(260, 'p'), "r.bri",
       "the photo path is longer than the command block's 259 units; cut short it would name "
       "another file",
       u"", u""},
      {"p\xC3\xA9.rgb48", "r.bri", "", u"p\u00e9.rgb48", u"r.bri"}};
  for (const auto& c : cases) {
    SBlockOptions o;
    o.photo = c.photo;
    o.bri = c.bri;
    EXPECT_EQ(BlockPathError(o), c.error);
    // BuildBlock is called even after BlockPathError has reported an error, because it must blank
    // both fields itself and not rely on its caller. In the first row r.bri is a good path, yet
    // its field is empty too.
    const SAnalyzeCommand cmd = ParseCommandBlock(BuildBlock(o));
    EXPECT_EQ(cmd.strPhoto, c.photoField) << c.error;
    EXPECT_EQ(cmd.strBri, c.briField) << c.error;
  }
}

}  // namespace
