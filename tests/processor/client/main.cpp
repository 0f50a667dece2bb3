// Creates a processor over a tiny photo through the installed header alone
// and prints what the factory and the queries answer.
#include <cstdio>
#include <vector>

#include "imageprocess/ImageProcess.h"

int main() {
  std::vector<std::uint8_t> pixels(2 * 2 * 6, 0x80);  // 2 x 2, 48 bits
  std::uint8_t options[48] = {};
  options[16 + 4] = 10;  // extraction method "YUV亮度提取"
  IImageProcess* p = nullptr;
  HRESULT hr = CreateImageProcess(&p, nullptr, pixels.data(), 2, 2, 0, MODE_ONE_SPOT, 3, 2, 0,
                                  nullptr, 0, options, nullptr);
  std::printf("create=%d\n", hr);
  if (FAILED(hr)) return 1;
  double x = 0, y = 0, z = 0;
  std::printf("spots=%d xyz=%d luminance=%.1f\n", p->GetSpotCount(), p->GetXYZ(0, 0, &x, &y, &z),
              p->GetLuminance(0, 0));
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
