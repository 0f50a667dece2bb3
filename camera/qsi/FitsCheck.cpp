#include "camera/qsi/FitsCheck.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>

#include "camera/qsi/FitsTiles.h"

namespace {

constexpr std::size_t kCardSize = 80;
constexpr std::size_t kBlockSize = 2880;
// A header longer than this is not read here; CFITSIO judges it.
constexpr std::size_t kMaxHeaderBlocks = 1000;
// CFITSIO's longest keyword name (FLEN_KEYWORD - 1).
constexpr std::size_t kMaxKeyword = 74;

std::string Trim(const std::string& s) {
  const std::size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return std::string();
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// A card's value: a quoted string without its quotes (and trailing
// blanks), otherwise the text before any comment.
std::string ValueOf(const std::string& card) {
  std::string v = card.substr(10);
  const std::size_t first = v.find_first_not_of(' ');
  if (first != std::string::npos && v[first] == '\'') {
    const std::size_t close = v.find('\'', first + 1);
    return Trim(v.substr(first + 1, close == std::string::npos ? std::string::npos
                                                               : close - first - 1));
  }
  return Trim(v.substr(0, v.find('/')));
}

// A card's keyword as CFITSIO names it: up to the first blank or '=',
// also past column 8, in upper case. It finds a keyword by that name.
std::string KeywordOf(const std::string& card) {
  std::string name;
  for (std::size_t i = 0; i < kMaxKeyword && i < card.size(); ++i) {
    const char c = card[i];
    if (c == ' ' || c == '=' || c == '\0') break;
    name.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  return name;
}

// The header's keywords and values, up to its END card or as far as the
// file goes: a header CFITSIO reads in part is checked in part too. An END
// followed by anything after a blank ends it, as it does for CFITSIO.
SFitsHeader ReadHeader(const std::string& path, std::int64_t nOffset) {
  SFitsHeader header;
  std::ifstream in(path, std::ios::binary);
  in.seekg(nOffset);
  std::string block(kBlockSize, ' ');
  for (std::size_t b = 0; b < kMaxHeaderBlocks && in; ++b) {
    std::fill(block.begin(), block.end(), ' ');
    in.read(block.data(), kBlockSize);
    const std::size_t n = static_cast<std::size_t>(in.gcount());
    for (std::size_t c = 0; c + kCardSize <= kBlockSize && c < n; c += kCardSize) {
      const std::string card = block.substr(c, kCardSize);
      if (card.compare(0, 3, "END") == 0 && card[3] == ' ') {
        header.bEnded = true;
        header.nDataStart = nOffset + static_cast<std::int64_t>((b + 1) * kBlockSize);
        return header;
      }
      if (card.compare(8, 2, "= ") != 0) continue;
      const std::string key = KeywordOf(card), value = ValueOf(card);
      const auto [it, bNew] = header.cards.emplace(key, value);
      if (!bNew && it->second != value) header.repeated.insert(key);
    }
  }
  return header;
}

// True when the keyword is present with a number CFITSIO would read as an
// integer below 1.
bool BelowOne(const std::map<std::string, std::string>& cards, const std::string& key) {
  const auto it = cards.find(key);
  if (it == cards.end()) return false;
  char* end = nullptr;
  const double v = std::strtod(it->second.c_str(), &end);
  return end != it->second.c_str() && v < 1.0;
}

// The compression keywords CFITSIO reads as numbers while it moves to the
// HDU; an unquoted value of another shape (a complex number, say) overruns
// a buffer of its number conversion.
bool IsNumericCompressionKey(const std::string& key) {
  static const char* const kFixed[] = {"ZBITPIX", "ZNAXIS", "ZBLANK", "ZDITHER0", "ZSCALE",
                                       "ZZERO",   "ZTHEAP", "ZPCOUNT", "ZGCOUNT"};
  for (const char* k : kFixed) {
    if (key == k) return true;
  }
  for (const char* prefix : {"ZNAXIS", "ZTILE", "ZVAL"}) {
    const std::size_t n = std::string(prefix).size();
    if (key.size() > n && key.compare(0, n, prefix) == 0 &&
        key.find_first_not_of("0123456789", n) == std::string::npos)
      return true;
  }
  return false;
}

// The keywords CFITSIO reads for a compressed image: the table's (TFORMn,
// THEAP, ...), the compression's (ZIMAGE, ZTILEn, ...) and the image's.
bool IsReadingKey(const std::string& key) {
  static const char* const kImage[] = {"BITPIX", "NAXIS", "NAXIS1", "NAXIS2", "PCOUNT",
                                       "GCOUNT", "BSCALE", "BZERO", "BLANK"};
  if (!key.empty() && (key[0] == 'Z' || key[0] == 'T')) return true;
  for (const char* k : kImage) {
    if (key == k) return true;
  }
  return false;
}

// A plain decimal number, the whole value, of a length a number can have.
bool IsPlainNumber(const std::string& v) {
  if (v.empty() || v.size() > 30) return false;
  if (v.find_first_not_of("0123456789+-.EeDd") != std::string::npos) return false;
  char* end = nullptr;
  std::strtod(v.c_str(), &end);
  return end != v.c_str();
}

}  // namespace

const char* FitsHduFault(const std::string& path, std::int64_t nOffset) {
  const SFitsHeader header = ReadHeader(path, nOffset);
  const std::map<std::string, std::string>& cards = header.cards;
  const auto get = [&](const char* key) {
    const auto it = cards.find(key);
    return it == cards.end() ? std::string() : it->second;
  };
  if (get("XTENSION") != "BINTABLE") return nullptr;
  // CFITSIO looks a keyword up from where it last read in the header, so
  // which of two values it takes depends on its path through the header.
  for (const std::string& key : header.repeated) {
    if (IsReadingKey(key)) return "a compressed image's keyword is given twice with different values";
  }
  if (get("ZIMAGE") != "T") return nullptr;
  for (const auto& [key, value] : cards) {
    if (IsNumericCompressionKey(key) && !IsPlainNumber(value))
      return "a compressed image's keyword holds no plain number";
  }
  const long naxis = std::strtol(get("ZNAXIS").c_str(), nullptr, 10);
  for (long n = 1; n <= naxis && n <= 999; ++n) {
    if (BelowOne(cards, "ZTILE" + std::to_string(n))) return "a compressed image's tile size is not positive";
  }
  // Rice compression takes its block size from ZVAL1.
  if (get("ZCMPTYPE").rfind("RICE", 0) == 0 && BelowOne(cards, "ZVAL1")) {
    return "a compressed image's block size is not positive";
  }
  return TileTableFault(path, header);
}
