/*
 * Loads, checks and builds pixel-correction files, and finds the pixels that go into them. On the
 * way in, the bytes pass a header check and then an entry check before they become a table, so a
 * table handed out has a count that matches its size. On the way out, the pixels found in a dark
 * frame are serialised with the same offsets and little-endian helpers, which keeps both
 * directions in step. A layout change must therefore touch EntryAt and BuildPixelCorrectionBytes
 * together.
 */
#include "camera/PixelCorrection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <system_error>

#include "camera/Camera.h"
#include "platform/Platform.h"

namespace {

// Header bytes after the magic: version, dark-frame width and height, and
// the threshold the table was made with; bytes 24 to 51 are zero.
constexpr std::size_t kVersionOffset = 8;
// Width, height and threshold are written when a file is built, but loading does not check them.
constexpr std::size_t kWidthOffset = 12;
constexpr std::size_t kHeightOffset = 16;
constexpr std::size_t kMinOffset = 20;

// Assembles the value byte by byte, so the result depends neither on the host's byte order nor on
// the alignment of p: 38 00 00 00 gives 56. The casts come before the shifts because a byte of
// 0x80 or more shifted by 24 would not fit a signed int.
std::uint32_t GetU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void PutU32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Copies the bit pattern with memcpy, since reading an integer through a float pointer would break
// the aliasing rules.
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

// Why the header is not one of ours for a file of nSize bytes, or null
// when it is. Judged before the entries are read, so a large foreign file
// costs no more than its first 56 bytes.
const char* HeaderDamage(const std::uint8_t* h, std::uint64_t nSize) {
  // Must come before the count check, whose unsigned subtraction would wrap for a size below 56.
  if (nSize < kPixelCorrectionHeaderSize) return "shorter than its header";
  if (std::memcmp(h, kPixelCorrectionMagic, sizeof kPixelCorrectionMagic) != 0) {
    return "not a pixel-correction file";
  }
  if (GetU32(h + kVersionOffset) != kPixelCorrectionVersion) return "unknown version";
  // The count is read as signed, so FF FF FF FF becomes -1 and is refused. Widening it to 64 bits
  // keeps the product below from overflowing.
  const std::int64_t n = static_cast<std::int32_t>(GetU32(h + kPixelCorrectionCountOffset));
  // The match must be exact: 3 entries need 56 + 3 * 20 = 116 bytes, and 115 or 117 are refused. A
  // count of 0 with a 56-byte file passes.
  if (n < 0 || nSize - kPixelCorrectionHeaderSize !=
                   static_cast<std::uint64_t>(n) * kPixelCorrectionEntrySize) {
    return "entry count does not match the file size";
  }
  return nullptr;
}

// Why an entry is not usable, or null when every one is.
const char* EntryDamage(const std::vector<std::uint8_t>& b) {
  // Stepping by whole entries stays within the buffer only because HeaderDamage has already
  // matched the size to the count.
  for (std::size_t at = kPixelCorrectionHeaderSize; at < b.size(); at += kPixelCorrectionEntrySize) {
    SPixelCorrection e = EntryAt(b.data() + at);
    if (e.x < 0 || e.y < 0) return "an entry has a negative position";
    if (!std::isfinite(e.fRed) || !std::isfinite(e.fGreen) || !std::isfinite(e.fBlue)) {
      return "an entry's amount is not a number";
    }
  }
  return nullptr;
}

// Reads the table from an open regular file; the reason on failure.
const char* ReadTable(int fd, std::uint64_t nSize, std::vector<std::uint8_t>* pBytes) {
  std::uint8_t header[kPixelCorrectionHeaderSize];
  const std::size_t got = platform::ReadFully(fd, header, sizeof header);
  // A short read has two causes: the file really is smaller than a header, or its size promised
  // enough and the read still fell short.
  if (got < sizeof header) return nSize < sizeof header ? "shorter than its header" : "cannot be read";
  if (const char* why = HeaderDamage(header, nSize)) return why;
  // The header says how much follows: exactly that is read.
  pBytes->resize(static_cast<std::size_t>(nSize));
  std::memcpy(pBytes->data(), header, sizeof header);
  const std::size_t body = pBytes->size() - sizeof header;
  // Fails also when the file shrank after its size was taken, so a partly filled buffer is not
  // accepted.
  if (platform::ReadFully(fd, pBytes->data() + sizeof header, body) != body) return "cannot be read";
  return EntryDamage(*pBytes);
}

}  // namespace

HRESULT ReadPixelCorrectionFile(const std::string& path, SPixelCorrectionTable** ppTable) {
  if (ppTable == nullptr) return E_INVALIDARG;
  *ppTable = nullptr;
  std::error_code ec;
  // The error_code overload does not throw; a path whose status cannot be determined counts as
  // missing.
  if (!std::filesystem::exists(path, ec)) return S_FALSE;
  const char* why = "cannot be read";
  // Non-blocking, so that a pipe at the path is refused instead of waited on.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st {};
  // The type is checked on the open descriptor, not the path, so it holds for the very file that
  // is read. If this test fails, why keeps its initial text.
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // Exceptions are caught here so that they neither cross the HRESULT interface nor skip the
    // close below. The size comes from the file, so resize may throw either type.
    try {
      std::vector<std::uint8_t> bytes;
      why = ReadTable(fd, static_cast<std::uint64_t>(st.st_size), &bytes);
      if (why == nullptr) *ppTable = new SPixelCorrectionTable{std::move(bytes)};
    } catch (const std::bad_alloc&) {
      why = "too large to load";
    } catch (const std::length_error&) {
      why = "too large to load";
    }
  }
  if (fd >= 0) close(fd);
  // The table pointer decides the result: it is set only when ReadTable gave no reason and the
  // allocation succeeded.
  if (*ppTable != nullptr) return S_OK;
  std::fprintf(stderr, "ledphoto: pixel correction not used, %s: %s\n", path.c_str(), why);
  return E_FILE_DAMAGED;
}

std::vector<std::uint8_t> BuildPixelCorrectionBytes(const std::vector<SPixelCorrection>& entries,
                                                    std::int32_t nWidth, std::int32_t nHeight,
                                                    std::int32_t nMin) {
  // The vector starts zero-filled, which is what leaves header bytes 24 to 51 zero.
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
    // Rows are found by stride, not by width * 6, because rows may be padded: 3 pixels take 18
    // bytes, and with a stride of 20 row 2 starts at byte 40.
    const std::uint8_t* row = pPixels + static_cast<std::size_t>(y) * nStride;
    for (std::int32_t x = 0; x < nWidth; ++x) {
      // The high byte of each little-endian sample is the 8-bit value.
      const std::uint8_t* px = row + static_cast<std::size_t>(x) * 6;
      // A red sample of 0x1234 is stored as 34 12, so px[1] gives 0x12 = 18; it reaches a
      // threshold of 18 but not one of 19.
      std::int32_t r = px[1], g = px[3], b = px[5];
      if (r >= nMin || g >= nMin || b >= nMin) {
        hot.push_back({x, y, static_cast<float>(r), static_cast<float>(g), static_cast<float>(b)});
      }
    }
  }
  return hot;
}
