#include "app/PhotoName.h"

#include <cmath>
#include <cwchar>
#include <sstream>
#include <vector>

#include "platform/Platform.h"

namespace {

// UTF-16 to the C library's wide characters (UTF-32 here), surrogate pairs
// joined; a lone surrogate is kept as it is.
std::wstring ToWide(const std::u16string& s) {
  std::wstring w;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t u = s[i];
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      u = 0x10000 + ((u - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    w.push_back(static_cast<wchar_t>(u));
  }
  return w;
}

}  // namespace

PhotoColor ColorFromCode(const std::u32string& text) {
  static const struct {
    const char32_t* code;
    PhotoColor value;
  } kCodes[] = {{U"R", 0},   {U"G", 1},   {U"B", 2},   {U"Rr", 3},  {U"Gr", 4},
                {U"Br", 5},  {U"Rg", 6},  {U"Gg", 7},  {U"Bg", 8},  {U"Rb", 9},
                {U"Gb", 10}, {U"Bb", 11}, {U"MR", 13}, {U"MG", 14}, {U"MB", 15}};
  for (const auto& c : kCodes) {
    if (text == c.code) return c.value;
  }
  return kColorUnknown;
}

bool ParsePhotoName(const std::string& fileName, SPhotoName* pName) {
  std::u16string name = platform::Utf8ToUtf16(fileName);
  if (name.size() <= 9) return false;
  // Cut a prefix ending in "]-", unless the match is at the very start.
  std::size_t cut = name.find(u"]-");
  if (cut != std::u16string::npos && cut > 0) name.erase(0, cut + 2);

  std::wstring wide = ToWide(name);
  // The colour text can be as long as the name itself, never longer.
  std::vector<wchar_t> colour(wide.size() + 1, L'\0');
  SPhotoName n;
  int assigned = std::swscanf(wide.c_str(), L"(%2d-%2d)-%l[^-]-(%d, %d, %d, %d)-(%d,%d)-(%d of %d)",
                              &n.nSeq1, &n.nSeq2, colour.data(), &n.nAreaX, &n.nAreaY,
                              &n.nAreaCols, &n.nAreaRows, &n.nPairA, &n.nPairB, &n.nTile,
                              &n.nTiles);
  if (assigned != 11) return false;
  std::u32string code;
  for (const wchar_t* p = colour.data(); *p != L'\0'; ++p) code.push_back(static_cast<char32_t>(*p));
  n.nColor = ColorFromCode(code);
  *pName = n;
  return true;
}

namespace {

// n / side, plus one when the remainder reaches past index. The sum is
// 32-bit: the largest count plus one wraps to a negative size, which every
// later step refuses, instead of overflowing.
std::int32_t Share(std::int32_t n, std::int32_t side, long long index) {
  const std::uint32_t extra = n % side > index ? 1u : 0u;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(n / side) + extra);
}

}  // namespace

std::int32_t TileSide(std::int32_t nTiles) {
  // The single-precision root rounded half up; 1 for no tiles. A negative
  // count has no root and is treated like 0, so nothing divides by zero.
  std::int32_t side = 1;
  if (nTiles > 0) {
    side = static_cast<std::int32_t>(std::floor(std::sqrt(static_cast<float>(nTiles)) + 0.5f));
    if (side < 1) side = 1;
  }
  return side;
}

STileSize ComputeTileSize(std::int32_t nTile, std::int32_t nTiles, std::int32_t nAreaCols,
                          std::int32_t nAreaRows) {
  const std::int32_t side = TileSide(nTiles);
  // 64-bit so that an extreme tile number cannot overflow.
  long long c = (static_cast<long long>(nTile) - 1) % side;
  long long r = (static_cast<long long>(nTile) - 1) / side;
  STileSize t;
  t.nTileCols = Share(nAreaCols, side, c);
  t.nTileRows = Share(nAreaRows, side, r);
  return t;
}

std::string FormatSide(std::int32_t nTiles) {
  std::ostringstream os;
  os << std::sqrt(static_cast<float>(nTiles));
  return os.str();
}
