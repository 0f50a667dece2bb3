/*
 * Checks the command block in both directions: the bytes written by BuildCommandBlock are compared
 * at fixed offsets, then ParseCommandBlock reads them back and ValidateCommand judges the result.
 * One test follows a fully filled block; the other tries option values at and beyond their limits
 * and a path that lacks its terminator.
 */
#include <gtest/gtest.h>

#include "app/CommandBlock.h"

namespace {

TEST(CommandBlock, RoundTripsEveryField) {
  auto b = BuildCommandBlock(u"/photos/(01-01)-R.rgb48", u"/out/r.bri", 2, 0x10000 | 63, 1, 3, 1);
  // Fixed offsets, little-endian.
  EXPECT_EQ(b[4], '/');
  EXPECT_EQ(b[5], 0);
  EXPECT_EQ(b[524], '/');
  EXPECT_EQ(b[2088], 2);
  EXPECT_EQ(b[2094], 1);  // 0x10000 in bytes 2092-2095
  EXPECT_EQ(b[2096], 16); // nSize of the first option record
  // Option records lie 16 bytes apart with the value 4 bytes in, hence 2100, 2116 and 2132.
  EXPECT_EQ(b[2100], 1);
  EXPECT_EQ(b[2116], 3);
  EXPECT_EQ(b[2132], 1);
  SAnalyzeCommand c = ParseCommandBlock(b);
  EXPECT_EQ(c.strPhoto, u"/photos/(01-01)-R.rgb48");
  EXPECT_EQ(c.strBri, u"/out/r.bri");
  EXPECT_EQ(c.nMode, 2);
  EXPECT_EQ(c.dwSteps, 0x10000u | 63u);
  EXPECT_EQ(c.nBoundary, 1);
  EXPECT_EQ(c.nMethod, 3);
  EXPECT_EQ(c.nChannel, 1);
  EXPECT_EQ(ValidateCommand(c), S_OK);
  EXPECT_EQ(c.Options(), c.bytes.data() + 2096);
}

TEST(CommandBlock, RefusesUnterminatedPathsAndForeignOptions) {
  const struct {
    int boundary, method, channel;
    HRESULT want;
  } cases[] = {{0, 0, 0, S_OK},          {2, 10, 1, S_OK},         {3, 0, 0, E_INVALIDARG},
               {0, 11, 1, S_OK},         {0, 12, 0, E_INVALIDARG}, {0, 0, 2, E_INVALIDARG},
               {-1, 0, 0, E_INVALIDARG},
               {0, -1, 0, E_INVALIDARG}, {0, 0, -1, E_INVALIDARG}};
  // Each refused row breaks one value and leaves the other two at 0, so a failure points at one
  // limit.
  for (const auto& t : cases) {
    auto b = BuildCommandBlock(u"p", u"b", 0, 0, t.boundary, t.method, t.channel);
    EXPECT_EQ(ValidateCommand(ParseCommandBlock(b)), t.want)
        << t.boundary << " " << t.method << " " << t.channel;
  }
  // A path field without a zero unit within its 260 units.
  auto b = BuildCommandBlock(u"p", u"b", 0, 0, 0, 0, 0);
  // Only low bytes are written: each of the 260 units becomes 0x0078, which leaves no zero unit.
  for (std::size_t i = kBriOffset; i < kBriOffset + 520; i += 2) b[i] = 'x';
  SAnalyzeCommand c = ParseCommandBlock(b);
  EXPECT_FALSE(c.bBriTerminated);
  EXPECT_EQ(c.strBri.size(), 260u);
  EXPECT_EQ(ValidateCommand(c), E_INVALIDARG);
}

}  // namespace
