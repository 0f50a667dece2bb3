// Creates a processor through the installed header alone, runs it over a
// small photo of a 3 x 2 LED tile and prints what the factory, Process and
// the queries answer.
#include <cstdio>
#include <vector>

#include "imageprocess/ImageProcess.h"

namespace {

// A 61 x 41 photo (odd width: its rows need padding) with a bright 3 x 3
// spot at (10 + 20 c, 10 + 20 r) for every LED of the tile.
std::vector<std::uint8_t> TilePhoto(std::int32_t w, std::int32_t h) {
  std::vector<std::uint8_t> pixels(Stride48(w) * h, 0);
  for (std::int32_t r = 0; r < 2; ++r) {
    for (std::int32_t c = 0; c < 3; ++c) {
      for (std::int32_t dy = -1; dy <= 1; ++dy) {
        for (std::int32_t dx = -1; dx <= 1; ++dx) {
          std::uint8_t* p = pixels.data() + (10 + 20 * r + dy) * Stride48(w) + (10 + 20 * c + dx) * 6;
          for (int k = 0; k < 6; k += 2) {  // red, green, blue: 40000, little-endian
            p[k] = 40000 & 0xFF;
            p[k + 1] = 40000 >> 8;
          }
        }
      }
    }
  }
  return pixels;
}

}  // namespace

int main() {
  const std::int32_t w = 61, h = 41;
  std::vector<std::uint8_t> pixels = TilePhoto(w, h);
  std::uint8_t options[48] = {};
  options[16 + 4] = 10;  // extraction method "YUV亮度提取"
  IImageProcess* p = nullptr;
  HRESULT hr = CreateImageProcess(&p, nullptr, pixels.data(), w, h, 0, MODE_ONE_SPOT, 3, 2, 0,
                                  nullptr, 0, options, nullptr);
  std::printf("create=%d\n", hr);
  if (FAILED(hr)) return 1;
  double x = 0, y = 0, z = 0;
  std::printf("before: spots=%d xyz=%d luminance=%.1f\n", p->GetSpotCount(),
              p->GetXYZ(0, 0, &x, &y, &z), p->GetLuminance(0, 0));
  std::printf("process=%d\n", p->Process());
  cv::Point2f pos;
  const HRESULT hrXyz = p->GetXYZ(2, 1, &x, &y, &z);
  const HRESULT hrPos = p->GetCoordinate(2, 1, &pos);
  std::printf("cell 2,1: xyz=%d lit=%d pos=%d at %.0f,%.0f\n", hrXyz, y > 0 && y < kValidLimit,
              hrPos, pos.x, pos.y);
  SProcessInfo info;
  std::printf("info=%d gridUnits=%d colourPass=%d\n", p->GetProcessInfo(&info), info.bGridUnits,
              info.bColourPass);
  void* q = nullptr;
  std::printf("query=%d\n", p->QueryInterface(IID_IImageProcess, &q));
  p->Release();
  std::printf("release=%u\n", p->Release());
  std::printf("mode3=%d nullout=%d\n",
              CreateImageProcess(&p, nullptr, nullptr, 2, 2, 0, 3, 3, 2, 0, nullptr, 0, options,
                                 nullptr),
              CreateImageProcess(nullptr, nullptr, nullptr, 2, 2, 0, 0, 3, 2, 0, nullptr, 0,
                                 options, nullptr));
  return 0;
}
