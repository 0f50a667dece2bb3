// The processor on small images: every mode, option and step flag on a
// photo of at most 64 x 64 pixels and a tile of at most 16 x 16 LEDs, so
// that an input runs in milliseconds.
//
// Input: a 16-byte head, then k pixel corrections of 20 bytes, then the
// 48-bit pixels (little-endian red, green, blue; missing ones are 0).
//   0 mode (mod 3)           1 LED columns, 2 rows (1 to 16)
//   3 colour code (-1 to 15) 4-7 step flags
//   8 boundary, 9 method, 10 channel (each one past its list allowed, to
//     be refused)
//   11 width - 1, 12 height - 1 (mod 64)
//   13 k (mod 8)
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "app/CommandBlock.h"
#include "camera/Camera.h"
#include "camera/PixelCorrection.h"
#include "fuzz/FuzzSupport.h"
#include "imageprocess/ImageProcess.h"

namespace {

constexpr std::size_t kHead = 16;

struct SInput {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = kHead;
  std::uint8_t Head(std::size_t i) const { return i < size ? data[i] : 0; }
  std::uint8_t Next() { return at < size ? data[at++] : 0; }
  std::uint32_t Next32() {
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v |= static_cast<std::uint32_t>(Next()) << (8 * k);
    return v;
  }
};

// Positions up to 80 reach past a 64-pixel image, as a file from another
// camera can; amounts the file reader would refuse become 0.
SPixelCorrectionTable Corrections(SInput& in, std::int32_t w, std::int32_t h) {
  std::vector<SPixelCorrection> entries(in.Head(13) % 8);
  for (SPixelCorrection& e : entries) {
    e.x = static_cast<std::int32_t>(in.Next32() % 80);
    e.y = static_cast<std::int32_t>(in.Next32() % 80);
    for (float* f : {&e.fRed, &e.fGreen, &e.fBlue}) {
      const std::uint32_t bits = in.Next32();
      std::memcpy(f, &bits, 4);
      if (!std::isfinite(*f)) *f = 0.0f;
    }
  }
  return {BuildPixelCorrectionBytes(entries, w, h, 32)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  SInput in{data, size};
  const std::int32_t w = in.Head(11) % 64 + 1, h = in.Head(12) % 64 + 1;
  const SPixelCorrectionTable table = Corrections(in, w, h);
  const std::size_t stride = Stride48(w);
  std::vector<std::uint8_t> pixels(stride * static_cast<std::size_t>(h), 0);
  for (std::int32_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < static_cast<std::size_t>(w) * 6; ++x) pixels[y * stride + x] = in.Next();
  }
  std::uint8_t options[3 * kOptionRecordSize] = {};
  const std::int32_t choice[3] = {in.Head(8) % 4, in.Head(9) % 12, in.Head(10) % 3};
  for (int i = 0; i < 3; ++i) {
    options[i * kOptionRecordSize] = kOptionRecordSize;
    std::memcpy(options + i * kOptionRecordSize + 4, &choice[i], 4);
  }
  std::uint32_t steps = 0;
  for (int k = 0; k < 4; ++k) steps |= static_cast<std::uint32_t>(in.Head(4 + k)) << (8 * k);

  IImageProcess* p = nullptr;
  const HRESULT hr = CreateImageProcess(&p, nullptr, pixels.data(), w, h, in.Head(3) % 17 - 1,
                                        in.Head(0) % 3, in.Head(1) % 16 + 1, in.Head(2) % 16 + 1,
                                        steps, nullptr, 0, options, &table);
  fuzz::Check(SUCCEEDED(hr) == (p != nullptr), "a processor exactly when the factory succeeded");
  if (p == nullptr) return 0;
  if (SUCCEEDED(p->Process())) {
    for (std::int32_t r = 0; r < in.Head(2) % 16 + 1; ++r) {
      for (std::int32_t c = 0; c < in.Head(1) % 16 + 1; ++c) {
        double X = 0, Y = 0, Z = 0;
        cv::Point2f pt;
        p->GetXYZ(c, r, &X, &Y, &Z);
        p->GetCoordinate(c, r, &pt);
        p->GetLuminance(c, r);
      }
    }
  }
  p->Release();
  return 0;
}
