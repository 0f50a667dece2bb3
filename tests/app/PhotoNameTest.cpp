#include <gtest/gtest.h>

#include "app/PhotoName.h"

namespace {

struct SNameCase {
  const char* name;
  bool ok;
  SPhotoName want;  // checked only when ok
};

TEST(PhotoName, ParsesTheGrammar) {
  const SNameCase cases[] = {
      {"[shot 7]-(01-02)-R-(0, 0, 128, 64)-(64,32)-(3 of 4).rgb48", true,
       {1, 2, 0, 0, 0, 128, 64, 64, 32, 3, 4}},
      {"(01-02)-R-(0, 0, 128, 64)-(64,32)-(3 of 4).rgb48", true,
       {1, 2, 0, 0, 0, 128, 64, 64, 32, 3, 4}},
      // Blanks match none as well as many.
      {"(1-2)-MB-(5,6,7,8)-(9,10)-(1of1)", true, {1, 2, 15, 5, 6, 7, 8, 9, 10, 1, 1}},
      {"(01-02)-Gb-(0,   0,\t16, 8)-(1,1)-( 2  of 4 )", true, {1, 2, 10, 0, 0, 16, 8, 1, 1, 2, 4}},
      // Lower-case code: unknown colour, still parses.
      {"(01-02)-r-(0, 0, 128, 64)-(64,32)-(3 of 4)", true, {1, 2, -1, 0, 0, 128, 64, 64, 32, 3, 4}},
      // A "]-" at index 0 is not cut, so the name does not parse.
      {"]-(01-02)-R-(0, 0, 128, 64)-(64,32)-(3 of 4)", false, {}},
      // Nine units or fewer.
      {"(1-2)-R-(", false, {}},
      // Ten fields: no "of" part.
      {"(01-02)-R-(0, 0, 128, 64)-(64,32)-(3)", false, {}},
      // %2d reads at most two digits, so a third digit breaks the hyphen.
      {"(123-02)-R-(0, 0, 128, 64)-(64,32)-(3 of 4)", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SPhotoName n;
    ASSERT_EQ(ParsePhotoName(c.name, &n), c.ok);
    if (!c.ok) continue;
    const SPhotoName& w = c.want;
    EXPECT_EQ(n.nSeq1, w.nSeq1);
    EXPECT_EQ(n.nSeq2, w.nSeq2);
    EXPECT_EQ(n.nColor, w.nColor);
    EXPECT_EQ(n.nAreaX, w.nAreaX);
    EXPECT_EQ(n.nAreaY, w.nAreaY);
    EXPECT_EQ(n.nAreaCols, w.nAreaCols);
    EXPECT_EQ(n.nAreaRows, w.nAreaRows);
    EXPECT_EQ(n.nPairA, w.nPairA);
    EXPECT_EQ(n.nPairB, w.nPairB);
    EXPECT_EQ(n.nTile, w.nTile);
    EXPECT_EQ(n.nTiles, w.nTiles);
  }
}

TEST(PhotoName, ColourCodesAreExactAndCaseSensitive) {
  const std::pair<const char32_t*, int> cases[] = {
      {U"R", 0},  {U"G", 1},  {U"B", 2},   {U"Rr", 3},  {U"Gr", 4},  {U"Br", 5},
      {U"Rg", 6}, {U"Gg", 7}, {U"Bg", 8},  {U"Rb", 9},  {U"Gb", 10}, {U"Bb", 11},
      {U"MR", 13}, {U"MG", 14}, {U"MB", 15}, {U"M", -1}, {U"rr", -1}, {U"RR", -1}, {U"", -1}};
  for (const auto& [text, value] : cases) EXPECT_EQ(ColorFromCode(text), value);
}

TEST(PhotoName, TileSizeAndSideLine) {
  const struct {
    int tile, tiles, cols, rows, wantCols, wantRows;
    const char* side;
  } cases[] = {
      {3, 4, 128, 64, 64, 32, "2"},
      {1, 4, 129, 65, 65, 33, "2"},
      {2, 4, 129, 65, 64, 33, "2"},
      {3, 4, 129, 65, 65, 32, "2"},
      {4, 4, 129, 65, 64, 32, "2"},
      {1, 2, 128, 64, 128, 64, "1.41421"},
      {1, 0, 128, 64, 128, 64, "0"},
      {5, 9, 30, 31, 10, 10, "3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.tile << " of " << c.tiles);
    STileSize t = ComputeTileSize(c.tile, c.tiles, c.cols, c.rows);
    EXPECT_EQ(t.nTileCols, c.wantCols);
    EXPECT_EQ(t.nTileRows, c.wantRows);
    EXPECT_EQ(FormatSide(c.tiles), c.side);
  }
}

TEST(PhotoName, ExtremeNumbersDoNotCrash) {
  // Tile 0 and below counts every remainder as reaching past it; the largest
  // row count plus that one wraps to a size that is never positive.
  STileSize t = ComputeTileSize(INT32_MIN, -5, INT32_MIN, INT32_MAX);
  EXPECT_EQ(t.nTileCols, INT32_MIN);
  EXPECT_EQ(t.nTileRows, INT32_MIN);
  SPhotoName n;
  EXPECT_TRUE(ParsePhotoName("(01-02)-R-(0, 0, -2147483648, 64)-(1,1)-(-2147483648 of -7)", &n));
  t = ComputeTileSize(n.nTile, n.nTiles, n.nAreaCols, n.nAreaRows);
  EXPECT_EQ(t.nTileRows, 65);  // r is negative, so the remainder test adds one
}

}  // namespace
