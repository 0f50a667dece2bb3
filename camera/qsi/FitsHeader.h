// A FITS header read the way CFITSIO reads one, for the checks made before
// CFITSIO sees a file (camera/qsi/FitsCheck.h).
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

inline constexpr std::int64_t kFitsBlockSize = 2880;

// Each keyword's first value (keywords named as CFITSIO names them: up to
// the first blank or '=', also past column 8, in upper case), the keywords
// given again with another value, whether the END card came, and where the
// data starts (the block after the END card).
struct SFitsHeader {
  std::map<std::string, std::string> cards;
  std::set<std::string> repeated;
  bool bEnded = false;
  std::int64_t nDataStart = 0;

  // The value, or an empty text when the keyword is missing.
  std::string Text(const std::string& key) const;
  // The value as an integer (FitsInteger); absent: that of a missing
  // keyword, none meaning that it is required.
  std::optional<std::int64_t> Integer(const std::string& key,
                                      std::optional<std::int64_t> absent = std::nullopt) const;
};

// The header starting at byte nOffset, up to its END card or as far as the
// file goes (at most 1000 blocks): a header CFITSIO reads in part is
// checked in part too. A value is a quoted string without its quotes and
// trailing blanks, or the text before any comment. An END followed by
// anything after a blank ends the header, as it does for CFITSIO.
SFitsHeader ReadFitsHeader(const std::string& path, std::int64_t nOffset);

// An integer as CFITSIO reads one: digits with a sign, or a decimal number
// (exponent E or D) truncated toward zero; none for any other text.
std::optional<std::int64_t> FitsInteger(const std::string& value);
