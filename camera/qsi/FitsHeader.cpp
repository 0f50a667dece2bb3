/*
 * Turns the 80-character cards of one header into a keyword map and its values into integers.
 * ReadFitsHeader reads block by block, passing each value card through KeywordOf and ValueOf, and
 * stops at END, the end of the file or the block limit. The lookups then work on the stored text
 * alone, so a number is parsed only when it is asked for.
 */
#include "camera/qsi/FitsHeader.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>

namespace {

constexpr std::size_t kCardSize = 80;
constexpr std::size_t kBlockSize = kFitsBlockSize;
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
  // The value starts after the "= " in columns 9 and 10; the card must have at least 10 characters
  // or substr throws.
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

}  // namespace

SFitsHeader ReadFitsHeader(const std::string& path, std::int64_t nOffset) {
  SFitsHeader header;
  std::ifstream in(path, std::ios::binary);
  in.seekg(nOffset);
  std::string block(kBlockSize, ' ');
  for (std::size_t b = 0; b < kMaxHeaderBlocks && in; ++b) {
    // Blanks left behind a short read keep cards of the previous block from being seen again and
    // pad a cut card to full length.
    std::fill(block.begin(), block.end(), ' ');
    in.read(block.data(), kBlockSize);
    const std::size_t n = static_cast<std::size_t>(in.gcount());
    for (std::size_t c = 0; c + kCardSize <= kBlockSize && c < n; c += kCardSize) {
      const std::string card = block.substr(c, kCardSize);
      if (card.compare(0, 3, "END") == 0 && card[3] == ' ') {
        header.bEnded = true;
        // Data begins on a block boundary: with nOffset 0 and END in the second block (b = 1) this
        // gives 5760.
        header.nDataStart = nOffset + static_cast<std::int64_t>((b + 1) * kBlockSize);
        return header;
      }
      if (card.compare(8, 2, "= ") != 0) continue;
      const std::string key = KeywordOf(card), value = ValueOf(card);
      // emplace leaves an existing entry alone, so the first value stays and a differing later one
      // only marks the key.
      const auto [it, bNew] = header.cards.emplace(key, value);
      if (!bNew && it->second != value) header.repeated.insert(key);
    }
  }
  return header;
}


std::string SFitsHeader::Text(const std::string& key) const {
  const auto it = cards.find(key);
  return it == cards.end() ? std::string() : it->second;
}

// The default stands in for a missing keyword only; one that is present but unreadable still gives
// none.
std::optional<std::int64_t> SFitsHeader::Integer(const std::string& key,
                                                 std::optional<std::int64_t> absent) const {
  const auto it = cards.find(key);
  return it == cards.end() ? absent : FitsInteger(it->second);
}

std::optional<std::int64_t> FitsInteger(const std::string& v) {
  // Without the empty check strtoll would stop at the terminator at once and yield 0.
  if (v.empty() || v.size() > 30) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long long n = std::strtoll(v.c_str(), &end, 10);
  // An integer out of range sets errno and gives none, not the clamped limit.
  if (*end == '\0') return errno == 0 ? std::optional<std::int64_t>(n) : std::nullopt;
  std::string d = v;
  for (char& c : d) {
    if (c == 'D' || c == 'd') c = 'E';
  }
  // Keeps out the "inf", "nan" and hexadecimal forms strtod accepts.
  if (d.find_first_not_of("0123456789+-.Ee") != std::string::npos) return std::nullopt;
  const double x = std::strtod(d.c_str(), &end);
  // The limit lies just below 2^63, so the cast cannot overflow; "1.5D3" becomes 1500 and "-2.7"
  // becomes -2.
  if (*end != '\0' || !std::isfinite(x) || std::fabs(x) >= 9.2e18) return std::nullopt;
  return static_cast<std::int64_t>(x);
}

