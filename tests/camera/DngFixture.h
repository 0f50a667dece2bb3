// Small raw photos for the Canon reader tests: an uncompressed 16-bit DNG
// with an RGGB Bayer pattern, written byte by byte. Its colour matrix is
// the XYZ-to-linear-sRGB matrix, so the camera's RGB is linear sRGB and the
// scene is given in those terms.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace dngfixture {

using Rgb = std::array<double, 3>;  // linear, 0 (black level) to 1 (white level)

struct SDngPhoto {
  std::int32_t nWidth = 64;
  std::int32_t nHeight = 48;
  std::uint32_t nBlack = 512;
  std::uint32_t nWhite = 16383;
  std::string strMake = "LEDPHOTO";
  std::string strModel = "BAYER TEST";
  std::string strTime = "2026:03:14 15:09:26";
  std::uint16_t nIso = 200;
  std::array<std::uint32_t, 2> exposure = {1, 125};  // seconds as a fraction
  std::array<std::uint32_t, 2> fNumber = {8, 1};
  std::uint16_t nOrientation = 1;  // the TIFF orientation tag
  // The camera's as-shot white balance, far from neutral: a development
  // that used it would tint every grey.
  std::vector<double> asShotNeutral = {0.5, 1.0, 0.8};
  std::function<Rgb(std::int32_t x, std::int32_t y)> scene = [](std::int32_t, std::int32_t) {
    return Rgb{0.0, 0.0, 0.0};
  };
};

// The colour (0 red, 1 green, 2 blue) of the photosite at x, y.
inline int BayerColour(std::int32_t x, std::int32_t y) { return (y & 1) + (x & 1); }

namespace detail {

struct SEntry {
  std::uint16_t tag;
  std::uint16_t type;  // 1 BYTE, 2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL, 10 SRATIONAL
  std::uint32_t count;
  std::vector<std::uint8_t> data;
};

inline void Put16(std::vector<std::uint8_t>& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void Put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

inline SEntry Shorts(std::uint16_t tag, std::vector<std::uint32_t> v) {
  SEntry e{tag, 3, static_cast<std::uint32_t>(v.size()), {}};
  for (auto x : v) Put16(e.data, x);
  return e;
}
inline SEntry Long(std::uint16_t tag, std::uint32_t v) {
  SEntry e{tag, 4, 1, {}};
  Put32(e.data, v);
  return e;
}
inline SEntry Bytes(std::uint16_t tag, std::vector<std::uint8_t> v) {
  return SEntry{tag, 1, static_cast<std::uint32_t>(v.size()), std::move(v)};
}
inline SEntry Ascii(std::uint16_t tag, const std::string& s) {
  SEntry e{tag, 2, static_cast<std::uint32_t>(s.size() + 1), {s.begin(), s.end()}};
  e.data.push_back(0);
  return e;
}
inline SEntry Rational(std::uint16_t tag, std::uint32_t num, std::uint32_t den) {
  SEntry e{tag, 5, 1, {}};
  Put32(e.data, num);
  Put32(e.data, den);
  return e;
}
inline SEntry Rationals(std::uint16_t tag, const std::vector<double>& v) {
  SEntry e{tag, 5, static_cast<std::uint32_t>(v.size()), {}};
  for (double x : v) {
    Put32(e.data, static_cast<std::uint32_t>(x * 10000.0 + 0.5));
    Put32(e.data, 10000);
  }
  return e;
}
inline SEntry SRationals(std::uint16_t tag, const std::vector<double>& v) {
  SEntry e{tag, 10, static_cast<std::uint32_t>(v.size()), {}};
  for (double x : v) {
    Put32(e.data, static_cast<std::uint32_t>(
                      static_cast<std::int32_t>(x * 10000.0 + (x < 0 ? -0.5 : 0.5))));
    Put32(e.data, 10000);
  }
  return e;
}

// Appends an IFD at the end of out; values longer than 4 bytes follow it.
// Returns the offsets of the entries' value fields, by index.
inline std::vector<std::size_t> PutIfd(std::vector<std::uint8_t>& out,
                                       const std::vector<SEntry>& entries) {
  std::size_t start = out.size();
  std::size_t extra = start + 2 + 12 * entries.size() + 4;
  std::vector<std::uint8_t> tail;
  std::vector<std::size_t> valueAt;
  Put16(out, static_cast<std::uint32_t>(entries.size()));
  for (const SEntry& e : entries) {
    Put16(out, e.tag);
    Put16(out, e.type);
    Put32(out, e.count);
    valueAt.push_back(out.size());
    if (e.data.size() <= 4) {
      std::vector<std::uint8_t> v = e.data;
      v.resize(4, 0);
      out.insert(out.end(), v.begin(), v.end());
    } else {
      Put32(out, static_cast<std::uint32_t>(extra + tail.size()));
      tail.insert(tail.end(), e.data.begin(), e.data.end());
      if (tail.size() & 1) tail.push_back(0);
    }
  }
  Put32(out, 0);  // no next IFD
  out.insert(out.end(), tail.begin(), tail.end());
  return valueAt;
}

inline void Patch32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace detail

// The DNG file's bytes.
inline std::string MakeDng(const SDngPhoto& p) {
  using namespace detail;
  // XYZ (D65) to linear sRGB.
  const std::vector<double> xyzToSrgb = {3.2404542, -1.5371385, -0.4985314, -0.9692660, 1.8760108,
                                         0.0415560, 0.0556434,  -0.2040259, 1.0572252};
  const std::uint32_t stripBytes = static_cast<std::uint32_t>(p.nWidth) * p.nHeight * 2;
  std::vector<SEntry> ifd0 = {
      Long(254, 0),
      Long(256, static_cast<std::uint32_t>(p.nWidth)),
      Long(257, static_cast<std::uint32_t>(p.nHeight)),
      Shorts(258, {16}),
      Shorts(259, {1}),
      Shorts(262, {32803}),
      Ascii(271, p.strMake),
      Ascii(272, p.strModel),
      Long(273, 0),  // strip offset, patched below
      Shorts(274, {p.nOrientation}),
      Shorts(277, {1}),
      Long(278, static_cast<std::uint32_t>(p.nHeight)),
      Long(279, stripBytes),
      Shorts(284, {1}),
      Ascii(306, p.strTime),
      Shorts(33421, {2, 2}),
      Bytes(33422, {0, 1, 1, 2}),
      Long(34665, 0),  // EXIF IFD offset, patched below
      Bytes(50706, {1, 4, 0, 0}),
      Bytes(50707, {1, 1, 0, 0}),
      Ascii(50708, p.strMake + " " + p.strModel),
      Shorts(50714, {p.nBlack}),
      Long(50717, p.nWhite),
      SRationals(50721, xyzToSrgb),
      Rationals(50728, p.asShotNeutral),
      Shorts(50778, {21}),
  };
  std::vector<SEntry> exif = {
      Rational(33434, p.exposure[0], p.exposure[1]),
      Rational(33437, p.fNumber[0], p.fNumber[1]),
      Shorts(34855, {p.nIso}),
      Ascii(36867, p.strTime),
  };
  std::vector<std::uint8_t> out = {'I', 'I', 42, 0, 8, 0, 0, 0};
  std::vector<std::size_t> at0 = PutIfd(out, ifd0);
  auto valueOf = [&](std::uint16_t tag) {
    std::size_t i = 0;
    while (ifd0[i].tag != tag) ++i;
    return at0[i];
  };
  if (out.size() & 1) out.push_back(0);
  Patch32(out, valueOf(34665), static_cast<std::uint32_t>(out.size()));
  PutIfd(out, exif);
  if (out.size() & 1) out.push_back(0);
  Patch32(out, valueOf(273), static_cast<std::uint32_t>(out.size()));
  const double range = static_cast<double>(p.nWhite) - p.nBlack;
  for (std::int32_t y = 0; y < p.nHeight; ++y) {
    for (std::int32_t x = 0; x < p.nWidth; ++x) {
      double v = p.scene(x, y)[BayerColour(x, y)];
      v = v < 0 ? 0 : v > 1 ? 1 : v;
      Put16(out, static_cast<std::uint32_t>(p.nBlack + v * range + 0.5));
    }
  }
  return std::string(out.begin(), out.end());
}

}  // namespace dngfixture
