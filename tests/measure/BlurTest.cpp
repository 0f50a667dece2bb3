// The banded, vectorised FuzzyExtremum blur against the single-threaded
// scalar routine it replaced, kept here as the reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "measure/Blur.h"
#include "support/WorkerThreads.h"

namespace {

// Divides a kernel sum by 16 and rounds halves to the even neighbour: 24 is 1.5 and gives 2, 40 is
// 2.5 and also gives 2. The largest sum, 16 * 65535, has no remainder, so the result fits 16 bits.
std::uint16_t ReferenceRoundSixteenth(std::uint32_t s) {
  const std::uint32_t q = s >> 4, r = s & 15u;
  return static_cast<std::uint16_t>(q + ((r > 8u || (r == 8u && (q & 1u) != 0u)) ? 1u : 0u));
}

// The former in-place blur: rows y - 1 and y held as they were.
void ReferenceBlur(cv::Mat& image) {
  const int nCh = image.channels(), nLen = image.cols * nCh;
  const std::uint16_t* pFirst = image.ptr<std::uint16_t>(0);
  std::vector<std::uint16_t> here(pFirst, pFirst + nLen);
  // Row 0 stands in for the missing row above it.
  std::vector<std::uint16_t> above = here;
  std::vector<std::uint32_t> column(nLen);
  for (int y = 0; y < image.rows; ++y) {
    // Row y + 1 has not been overwritten yet, so it can be read in place; the last row repeats
    // itself, and is summed into column before out replaces it.
    const std::uint16_t* below = image.ptr<std::uint16_t>(std::min(y + 1, image.rows - 1));
    for (int i = 0; i < nLen; ++i) column[i] = above[i] + 2u * here[i] + below[i];
    std::uint16_t* out = image.ptr<std::uint16_t>(y);
    for (int x = 0; x < image.cols; ++x) {
      const int l = std::max(x - 1, 0) * nCh, m = x * nCh;
      const int r = std::min(x + 1, image.cols - 1) * nCh;
      for (int c = 0; c < nCh; ++c)
        out[m + c] = ReferenceRoundSixteenth(column[l + c] + 2u * column[m + c] + column[r + c]);
    }
    // The unblurred row y becomes above, then here is refilled from row y + 1 before the next pass
    // writes there. After the last row there is nothing left to load.
    above.swap(here);
    if (y + 1 < image.rows) std::copy(below, below + nLen, here.begin());
  }
}

TEST(Blur, SixteenBitImagesMatchTheScalarRoutineForEverySplit) {
  struct {
    int rows, cols, type;
    int hi;  // samples drawn from [0, hi)
  } cases[] = {{1, 1, CV_16UC3, 65536},   {1, 9, CV_16UC3, 65536},  {7, 1, CV_16UC3, 65536},
               {2, 2, CV_16UC1, 65536},   {37, 53, CV_16UC3, 65536}, {5, 129, CV_16UC3, 65536},
               {200, 67, CV_16UC3, 64},   {64, 33, CV_16UC1, 65536}, {3, 1000, CV_16UC3, 2},
               {40, 31, CV_16UC3, 65536}};
  cv::RNG rng(3);
  for (const auto& c : cases) {
    cv::Mat src(c.rows, c.cols, c.type);
    rng.fill(src, cv::RNG::UNIFORM, 0, c.hi);
    // Extremes in a corner: the sums must neither overflow nor saturate wrongly.
    src.row(0).setTo(cv::Scalar::all(65535));
    cv::Mat expect = src.clone();
    ReferenceBlur(expect);
    for (int nThreads : {1, 3, 0}) {
      const testsupport::CWorkerThreads threads(nThreads);
      // The blur works in place, so each thread setting needs a fresh copy of the source.
      cv::Mat got = src.clone();
      measure::BlurWorkingImage(got);
      EXPECT_EQ(cv::norm(got, expect, cv::NORM_INF), 0.0)
          << c.rows << " x " << c.cols << " threads " << nThreads;
    }
  }
}

TEST(Blur, AnImageWithPaddedRowsIsBlurredInsideItsRows) {
  cv::Mat padded(9, 8, CV_16UC3);
  cv::RNG(5).fill(padded, cv::RNG::UNIFORM, 0, 65536);
  cv::Mat view = padded(cv::Rect(1, 0, 7, 9));  // a row step longer than the row
  cv::Mat expect = view.clone();
  ReferenceBlur(expect);
  // A clone, because col(0) alone shares the pixels of padded. Column 0 borders the view on both
  // sides in memory: a write before a row's start or past the end of the row above lands there.
  const cv::Mat left = padded.col(0).clone();
  measure::BlurWorkingImage(view);
  EXPECT_EQ(cv::norm(view, expect, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(padded.col(0), left, cv::NORM_INF), 0.0);
}

}  // namespace
