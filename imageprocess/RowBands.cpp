/*
 * Cuts rows into bands and runs them through OpenCV's parallel loop.
 */
#include "imageprocess/RowBands.h"

#include <algorithm>

#include <opencv2/core.hpp>

int RowBandCount(int nRows, int nBands) {
  if (nRows <= 0) return 0;
  if (nBands <= 0) nBands = 4 * std::max(1, cv::getNumThreads());
  // Capped so that no band is empty: 10 rows in 4 bands start at 0, 2, 5, 7.
  return std::min(nRows, nBands);
}

void ForEachRowBand(int nRows, const std::function<void(int, int)>& body, int nBands) {
  const int n = RowBandCount(nRows, nBands);
  if (n == 0) return;
  cv::parallel_for_(
      cv::Range(0, n),
      [&](const cv::Range& r) {
        // A range may hold several bands; body still gets each separately.
        for (int b = r.start; b < r.end; ++b)
          body(RowBandStart(nRows, n, b), RowBandStart(nRows, n, b + 1));
      },
      n);
}
