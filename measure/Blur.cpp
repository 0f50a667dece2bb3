#include "measure/Blur.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

#include "imageprocess/RowBands.h"

namespace measure {

namespace {

// s / 16 rounded to the nearest integer, halves to even: 7 plus the
// quotient's lowest bit pushes exactly the remainders above 8, and 8 with
// an odd quotient, over the next multiple of 16.
inline std::uint16_t RoundSixteenth(std::uint32_t s) {
  return static_cast<std::uint16_t>((s + 7u + ((s >> 4) & 1u)) >> 4);
}

// column[i] := above[i] + 2 here[i] + below[i].
void VerticalSums(const std::uint16_t* above, const std::uint16_t* here,
                  const std::uint16_t* below, std::uint32_t* column, int n) {
  int i = 0;
#if CV_SIMD
  constexpr int kStep = cv::v_uint16::nlanes;
  for (; i + kStep <= n; i += kStep) {
    cv::v_uint32 a0, a1, h0, h1, b0, b1;
    cv::v_expand(cv::vx_load(above + i), a0, a1);
    cv::v_expand(cv::vx_load(here + i), h0, h1);
    cv::v_expand(cv::vx_load(below + i), b0, b1);
    cv::v_store(column + i, a0 + (h0 << 1) + b0);
    cv::v_store(column + i + kStep / 2, a1 + (h1 << 1) + b1);
  }
#endif
  for (; i < n; ++i) column[i] = above[i] + 2u * here[i] + below[i];
}

// out[i] := column[i - nCh] + 2 column[i] + column[i + nCh], rounded, for
// i in [from, to); the caller keeps both neighbours inside the row.
void HorizontalSums(const std::uint32_t* column, std::uint16_t* out, int nCh, int from, int to) {
  int i = from;
#if CV_SIMD
  constexpr int kStep = cv::v_uint16::nlanes;
  const cv::v_uint32 seven = cv::vx_setall_u32(7u), one = cv::vx_setall_u32(1u);
  auto at = [&](int k) {
    const cv::v_uint32 s =
        cv::vx_load(column + k - nCh) + (cv::vx_load(column + k) << 1) + cv::vx_load(column + k + nCh);
    return (s + seven + ((s >> 4) & one)) >> 4;
  };
  for (; i + kStep <= to; i += kStep) cv::v_store(out + i, cv::v_pack(at(i), at(i + kStep / 2)));
#endif
  for (; i < to; ++i) out[i] = RoundSixteenth(column[i - nCh] + 2u * column[i] + column[i + nCh]);
}

// One output row from the column sums; the first and last pixel take
// themselves as their missing neighbour.
void BlurRow(const std::uint32_t* column, std::uint16_t* out, int cols, int nCh) {
  const int n = cols * nCh;
  for (int c = 0; c < nCh; ++c) {
    const int r = std::min(1, cols - 1) * nCh + c;
    out[c] = RoundSixteenth(column[c] + 2u * column[c] + column[r]);
  }
  if (cols == 1) return;
  HorizontalSums(column, out, nCh, nCh, n - nCh);
  for (int c = n - nCh; c < n; ++c) out[c] = RoundSixteenth(column[c - nCh] + 3u * column[c]);
}

// Rows [y0, y1) in place. top and bottom hold rows y0 - 1 and y1 as they
// were before any band wrote (or the edge row replicated); inside the band
// the row above is kept before it is overwritten.
void BlurBand(cv::Mat& image, int y0, int y1, const std::uint16_t* top,
              const std::uint16_t* bottom) {
  const int nCh = image.channels(), n = image.cols * nCh;
  std::vector<std::uint16_t> above(top, top + n), here(n);
  std::vector<std::uint32_t> column(n);
  for (int y = y0; y < y1; ++y) {
    std::uint16_t* row = image.ptr<std::uint16_t>(y);
    std::copy(row, row + n, here.begin());
    const std::uint16_t* below = y + 1 < y1 ? image.ptr<std::uint16_t>(y + 1) : bottom;
    VerticalSums(above.data(), here.data(), below, column.data(), n);
    BlurRow(column.data(), row, image.cols, nCh);
    above.swap(here);
  }
}

void Blur3x3Sixteen(cv::Mat& image) {
  const int nBands = RowBandCount(image.rows);
  const int n = image.cols * image.channels();
  // Each band's outer neighbour rows, taken before any band writes.
  std::vector<std::uint16_t> edges(static_cast<size_t>(nBands) * 2 * n);
  for (int b = 0; b < nBands; ++b) {
    const int y0 = RowBandStart(image.rows, nBands, b);
    const int y1 = RowBandStart(image.rows, nBands, b + 1);
    const std::uint16_t* top = image.ptr<std::uint16_t>(std::max(y0 - 1, 0));
    const std::uint16_t* bottom = image.ptr<std::uint16_t>(std::min(y1, image.rows - 1));
    std::copy(top, top + n, edges.begin() + static_cast<std::ptrdiff_t>(2 * b) * n);
    std::copy(bottom, bottom + n, edges.begin() + static_cast<std::ptrdiff_t>(2 * b + 1) * n);
  }
  cv::parallel_for_(
      cv::Range(0, nBands),
      [&](const cv::Range& r) {
        for (int b = r.start; b < r.end; ++b) {
          const std::uint16_t* e = edges.data() + static_cast<std::ptrdiff_t>(2 * b) * n;
          BlurBand(image, RowBandStart(image.rows, nBands, b),
                   RowBandStart(image.rows, nBands, b + 1), e, e + n);
        }
      },
      nBands);
}

}  // namespace

void BlurWorkingImage(cv::Mat& image) {
  if (image.empty()) return;
  if (image.depth() == CV_16U) {
    Blur3x3Sixteen(image);
  } else {
    cv::GaussianBlur(image, image, cv::Size(3, 3), 0, 0, cv::BORDER_REPLICATE);
  }
}

}  // namespace measure
