#include "tools/Utf8Text.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace {

// The length of the UTF-8 character starting at s[i], 0 when none does.
// The second byte's range excludes the overlong forms, the surrogates and
// the code points above U+10FFFF (Unicode's table of well-formed bytes).
std::size_t CharacterLength(std::string_view s, std::size_t i) {
  const unsigned char b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return 1;
  std::size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() - i < n) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const unsigned char c = static_cast<unsigned char>(s[i + k]);
    if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return 0;
  }
  return n;
}

}  // namespace

std::string Utf8Problem(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = CharacterLength(text, i);
    if (n == 0) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "byte %zu (0x%02X) is not valid UTF-8", i + 1,
                    static_cast<unsigned>(static_cast<unsigned char>(text[i])));
      return buf;
    }
    i += n;
  }
  return {};
}

std::string PathUtf8Problem(const std::string& what, const std::string& path) {
  const std::string problem = Utf8Problem(path);
  if (problem.empty()) return {};
  return what + " " + ValidUtf8(path) + ": " + problem +
         ", and converted for the analyser's file routines it would name another file; rename it";
}

std::string ValidUtf8(const std::string& text) {
  using nlohmann::json;
  return json::parse(json(text).dump(-1, ' ', false, json::error_handler_t::replace))
      .get<std::string>();
}
