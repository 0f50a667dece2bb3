/*
 * Measures the least time a photo's run could take, by timing a full read of the file and a copy
 * of everything after its 32-byte header. Median also serves the other benches, some of which rely
 * on the sorted order it leaves behind.
 */
#include "bench/Floor.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "bench/BenchSupport.h"
#include "platform/Platform.h"

double Median(std::vector<double>& values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  // For an even count the middle two are averaged: 1, 2, 4, 10 gives 3.
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double MeasureFloorMs(const std::string& photo, int nRepeats) {
  const int fd = open(photo.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const off_t size = lseek(fd, 0, SEEK_END);
  if (size <= 32) {
    close(fd);
    return 0;
  }
  const std::size_t bytes = static_cast<std::size_t>(size), pixels = bytes - 32;
  // Touched once before timing, so that no page fault is in the figure.
  std::vector<std::uint8_t> file(bytes, 1), copy(pixels, 1);
  std::vector<double> times;
  for (int i = 0; i < nRepeats + 1; ++i) {
    const double t0 = NowMs();
    lseek(fd, 0, SEEK_SET);
    const bool ok = platform::ReadFully(fd, file.data(), bytes) == bytes;
    std::memcpy(copy.data(), file.data() + 32, pixels);
    // A short read ends the loop; the median then covers the runs already timed, or is 0 without
    // any.
    if (!ok) break;
    if (i > 0) times.push_back(NowMs() - t0);  // the first run warms the cache
  }
  close(fd);
  return Median(times);
}
