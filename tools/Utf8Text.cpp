/*
 * Finds the first byte that stops a text converting to UTF-16, words it for a report, and makes
 * such text printable by a round trip through JSON.
 */
#include "tools/Utf8Text.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "platform/Platform.h"

std::string Utf8Problem(std::string_view text) {
  std::u16string units;
  std::size_t at = 0;
  if (platform::Utf8ToUtf16Exact(text, &units, &at)) return {};
  char byte[8];
  // Goes through unsigned char because a signed char holding 0xE9 would widen to 0xFFFFFFE9.
  std::snprintf(byte, sizeof byte, "0x%02X",
                static_cast<unsigned>(static_cast<unsigned char>(text[at])));
  return std::string("is not valid UTF-8: byte ") + byte + " at offset " + std::to_string(at) +
         " belongs to no character";
}

std::string PathUtf8Problem(const std::string& what, const std::string& path) {
  const std::string problem = Utf8Problem(path);
  if (problem.empty()) return {};
  return what + " " + ValidUtf8(path) + " " + problem +
         ", and converted for the analyser's file routines it would name another file; rename it";
}

std::string ValidUtf8(const std::string& text) {
  using nlohmann::json;
  // The replace handler puts U+FFFD where dump would otherwise throw; parse then takes off the
  // quotes and escapes.
  return json::parse(json(text).dump(-1, ' ', false, json::error_handler_t::replace))
      .get<std::string>();
}
