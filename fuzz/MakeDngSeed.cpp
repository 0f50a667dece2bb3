// fuzz-dng-seed FILE: writes the LibRaw target's seed, a small uncompressed
// DNG with a lit square, by the Canon reader tests' own DNG writer.
#include <cstdio>
#include <fstream>

#include "camera/DngFixture.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz-dng-seed FILE\n");
    return 2;
  }
  dngfixture::SDngPhoto photo;
  // LibRaw refuses raws under 22 pixels a side; the writer's 64 x 48 is
  // small enough.
  photo.scene = [](std::int32_t x, std::int32_t y) {
    const bool lit = x >= 24 && x < 40 && y >= 16 && y < 32;
    return dngfixture::Rgb{lit ? 0.8 : 0.05, lit ? 0.3 : 0.05, 0.05};
  };
  const std::string bytes = dngfixture::MakeDng(photo);
  std::ofstream out(argv[1], std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return out ? 0 : 1;
}
