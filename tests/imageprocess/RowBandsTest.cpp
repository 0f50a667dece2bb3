// The bands of a loop: every row in exactly one band, and a band's
// exception reaching the caller as it was thrown, so that running out of
// memory on a worker thread still reads as running out of memory.
#include "imageprocess/RowBands.h"

#include <atomic>
#include <new>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(RowBands, EveryRowOnceAndExceptionsAsThrown) {
  for (int nRows : {1, 7, 1000}) {
    std::vector<std::atomic<int>> seen(static_cast<size_t>(nRows));
    ForEachRowBand(nRows, [&](int y0, int y1) {
      for (int y = y0; y < y1; ++y) ++seen[static_cast<size_t>(y)];
    });
    for (const auto& n : seen) EXPECT_EQ(n.load(), 1);
  }
  EXPECT_THROW(ForEachRowBand(100, [](int y0, int) {
                 if (y0 == 0) throw std::bad_alloc();
               }),
               std::bad_alloc);
  EXPECT_THROW(ForEachRowBand(100, [](int, int y1) {
                 if (y1 == 100) throw std::out_of_range("last band");
               }),
               std::out_of_range);
}

}  // namespace
