#include "camera/PixelCorrection.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <system_error>

#include "camera/Camera.h"

namespace {

// Header bytes after the magic: version, dark-frame width and height, and
// the threshold the table was made with; bytes 24 to 51 are zero.
constexpr std::size_t kVersionOffset = 8;
constexpr std::size_t kWidthOffset = 12;
constexpr std::size_t kHeightOffset = 16;
constexpr std::size_t kMinOffset = 20;

std::uint32_t GetU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void PutU32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

float GetFloat(const std::uint8_t* p) {
  std::uint32_t bits = GetU32(p);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

void PutFloat(std::uint8_t* p, float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  PutU32(p, bits);
}

SPixelCorrection EntryAt(const std::uint8_t* p) {
  SPixelCorrection e;
  e.x = static_cast<std::int32_t>(GetU32(p));
  e.y = static_cast<std::int32_t>(GetU32(p + 4));
  e.fRed = GetFloat(p + 8);
  e.fGreen = GetFloat(p + 12);
  e.fBlue = GetFloat(p + 16);
  return e;
}

// Why the bytes are not a table of ours, or null when they are.
const char* Damage(const std::vector<std::uint8_t>& b) {
  if (b.size() < kPixelCorrectionHeaderSize) return "shorter than its header";
  if (std::memcmp(b.data(), kPixelCorrectionMagic, sizeof kPixelCorrectionMagic) != 0) {
    return "not a pixel-correction file";
  }
  if (GetU32(b.data() + kVersionOffset) != kPixelCorrectionVersion) return "unknown version";
  std::int64_t n = static_cast<std::int32_t>(GetU32(b.data() + kPixelCorrectionCountOffset));
  if (n < 0 ||
      static_cast<std::uint64_t>(n) !=
          (b.size() - kPixelCorrectionHeaderSize) / kPixelCorrectionEntrySize ||
      (b.size() - kPixelCorrectionHeaderSize) % kPixelCorrectionEntrySize != 0) {
    return "entry count does not match the file size";
  }
  for (std::int64_t i = 0; i < n; ++i) {
    SPixelCorrection e =
        EntryAt(b.data() + kPixelCorrectionHeaderSize + i * kPixelCorrectionEntrySize);
    if (e.x < 0 || e.y < 0) return "an entry has a negative position";
    if (!std::isfinite(e.fRed) || !std::isfinite(e.fGreen) || !std::isfinite(e.fBlue)) {
      return "an entry's amount is not a number";
    }
  }
  return nullptr;
}

}  // namespace

HRESULT ReadPixelCorrectionFile(const std::string& path, SPixelCorrectionTable** ppTable) {
  if (ppTable == nullptr) return E_INVALIDARG;
  *ppTable = nullptr;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return S_FALSE;
  const char* why = nullptr;
  try {
    // Only a regular file is opened: a pipe would be waited on.
    std::ifstream in;
    if (std::filesystem::is_regular_file(path, ec)) in.open(path, std::ios::binary);
    std::vector<std::uint8_t> bytes;
    if (in.is_open())
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    why = in.is_open() ? Damage(bytes) : "cannot be read";
    if (why == nullptr) {
      *ppTable = new SPixelCorrectionTable{std::move(bytes)};
      return S_OK;
    }
  } catch (const std::bad_alloc&) {
    why = "too large to load";
  }
  std::fprintf(stderr, "ledphoto: pixel correction not used, %s: %s\n", path.c_str(), why);
  return E_FILE_DAMAGED;
}

std::vector<std::uint8_t> BuildPixelCorrectionBytes(const std::vector<SPixelCorrection>& entries,
                                                    std::int32_t nWidth, std::int32_t nHeight,
                                                    std::int32_t nMin) {
  std::vector<std::uint8_t> b(kPixelCorrectionHeaderSize +
                              entries.size() * kPixelCorrectionEntrySize);
  std::memcpy(b.data(), kPixelCorrectionMagic, sizeof kPixelCorrectionMagic);
  PutU32(b.data() + kVersionOffset, kPixelCorrectionVersion);
  PutU32(b.data() + kWidthOffset, static_cast<std::uint32_t>(nWidth));
  PutU32(b.data() + kHeightOffset, static_cast<std::uint32_t>(nHeight));
  PutU32(b.data() + kMinOffset, static_cast<std::uint32_t>(nMin));
  PutU32(b.data() + kPixelCorrectionCountOffset, static_cast<std::uint32_t>(entries.size()));
  std::uint8_t* p = b.data() + kPixelCorrectionHeaderSize;
  for (const SPixelCorrection& e : entries) {
    PutU32(p, static_cast<std::uint32_t>(e.x));
    PutU32(p + 4, static_cast<std::uint32_t>(e.y));
    PutFloat(p + 8, e.fRed);
    PutFloat(p + 12, e.fGreen);
    PutFloat(p + 16, e.fBlue);
    p += kPixelCorrectionEntrySize;
  }
  return b;
}

std::vector<SPixelCorrection> FindHotPixels(const std::uint8_t* pPixels, std::int32_t nWidth,
                                            std::int32_t nHeight, std::size_t nStride,
                                            std::int32_t nMin) {
  std::vector<SPixelCorrection> hot;
  for (std::int32_t y = 0; y < nHeight; ++y) {
    const std::uint8_t* row = pPixels + static_cast<std::size_t>(y) * nStride;
    for (std::int32_t x = 0; x < nWidth; ++x) {
      // The high byte of each little-endian sample is the 8-bit value.
      const std::uint8_t* px = row + static_cast<std::size_t>(x) * 6;
      std::int32_t r = px[1], g = px[3], b = px[5];
      if (r >= nMin || g >= nMin || b >= nMin) {
        hot.push_back({x, y, static_cast<float>(r), static_cast<float>(g), static_cast<float>(b)});
      }
    }
  }
  return hot;
}
