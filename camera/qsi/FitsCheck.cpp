#include "camera/qsi/FitsCheck.h"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>

#include "camera/qsi/FitsHeader.h"
#include "camera/qsi/FitsTiles.h"

namespace {

// The axes FindImage asks CFITSIO for (camera/qsi/Fits.cpp).
constexpr std::int64_t kMaxImageAxes = 9;
// HDUs walked before CFITSIO is given the file; a longer file is checked
// HDU by HDU as CFITSIO walks it.
constexpr int kMaxWalkedHdus = 1000;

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

// Why CFITSIO must not read the HDU of this header, or null.
const char* HeaderFault(const std::string& path, const SFitsHeader& header) {
  const std::map<std::string, std::string>& cards = header.cards;
  const auto get = [&](const char* key) { return header.Text(key); };
  if (get("XTENSION") != "BINTABLE") return nullptr;
  // CFITSIO looks a keyword up from where it last read in the header, so
  // which of two values it takes depends on its path through the header.
  for (const std::string& key : header.repeated) {
    if (IsReadingKey(key))
      return "a compressed image's keyword is given twice with different values";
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

// Whether CFITSIO finds an image with pixels in this HDU, where it stops:
// a primary array or image extension with axes, or a compressed image.
bool HoldsPixels(const SFitsHeader& h) {
  const std::string xtension = h.Text("XTENSION");
  const bool bCompressed = xtension == "BINTABLE" && h.Text("ZIMAGE") == "T";
  if (!bCompressed && xtension != "IMAGE" && h.Text("SIMPLE") != "T") return false;
  const std::string axes = bCompressed ? "ZNAXIS" : "NAXIS";
  const auto naxis = h.Integer(axes);
  if (!naxis || *naxis < 1) return false;
  for (std::int64_t n = 1; n <= std::min<std::int64_t>(*naxis, kMaxImageAxes); ++n) {
    const auto length = h.Integer(axes + std::to_string(n));
    if (!length || *length <= 0) return false;
  }
  return true;
}

// The bytes of the HDU's data: |BITPIX| / 8 x GCOUNT x (PCOUNT + the
// product of the axes, without the first of random groups); none when the
// header does not say.
std::optional<std::int64_t> DataBytes(const SFitsHeader& h) {
  const auto bitpix = h.Integer("BITPIX"), naxis = h.Integer("NAXIS");
  const auto pcount = h.Integer("PCOUNT", 0), gcount = h.Integer("GCOUNT", 1);
  if (!bitpix || !naxis || !pcount || !gcount || *naxis < 0 || *naxis > 999) return std::nullopt;
  const bool bGroups = h.Text("GROUPS") == "T" && h.Integer("NAXIS1") == 0;
  long double product = *naxis > 0 ? 1 : 0;
  for (std::int64_t n = bGroups ? 2 : 1; n <= *naxis; ++n) {
    const auto length = h.Integer("NAXIS" + std::to_string(n));
    if (!length || *length < 0) return std::nullopt;
    product *= static_cast<long double>(*length);
  }
  const long double bytes = std::abs(static_cast<long double>(*bitpix)) / 8 * *gcount *
                            (static_cast<long double>(*pcount) + product);
  if (!(bytes >= 0) || bytes > static_cast<long double>(INT64_MAX / 2)) return std::nullopt;
  return static_cast<std::int64_t>(bytes);
}

}  // namespace

const char* FitsHduFault(const std::string& path, std::int64_t nOffset) {
  return HeaderFault(path, ReadFitsHeader(path, nOffset));
}

const char* FitsFileFault(const std::string& path) {
  // Only a regular file is read: a pipe would be waited on.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return nullptr;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return nullptr;
  std::int64_t offset = 0;
  for (int hdu = 0; hdu < kMaxWalkedHdus; ++hdu) {
    const SFitsHeader header = ReadFitsHeader(path, offset);
    if (hdu > 0) {
      if (const char* fault = HeaderFault(path, header)) return fault;
    }
    const auto bytes = DataBytes(header);
    if (!header.bEnded || HoldsPixels(header) || !bytes) return nullptr;
    offset = header.nDataStart + (*bytes + kFitsBlockSize - 1) / kFitsBlockSize * kFitsBlockSize;
    if (static_cast<std::uintmax_t>(offset) >= size) return nullptr;
  }
  return nullptr;
}
