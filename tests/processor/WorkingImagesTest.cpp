// The 8-bit and 16-bit working images built in parallel row bands against
// the single-threaded routines they replaced (kept here as the reference),
// and the staging buffer handed over instead of copied.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "ProcessorFixtures.h"
#include "imageprocess/PixelMemory.h"
#include "processor/ImageProcessor.h"
#include "support/WorkerThreads.h"

namespace {

using fixtures::Options;

size_t Stride48Bytes(int nWidth) { return (static_cast<size_t>(nWidth) * 6 + 3) & ~size_t{3}; }

// The former conversion: high bytes, blue-green-red, row by row.
cv::Mat ReferenceConvert(const std::uint8_t* pData48, int nWidth, int nHeight) {
  cv::Mat out(nHeight, nWidth, CV_8UC3);
  for (int y = 0; y < nHeight; ++y) {
    const std::uint8_t* src = pData48 + static_cast<size_t>(y) * Stride48Bytes(nWidth);
    std::uint8_t* dst = out.ptr<std::uint8_t>(y);
    for (int x = 0; x < nWidth; ++x, src += 6, dst += 3) {
      dst[0] = src[5];
      dst[1] = src[3];
      dst[2] = src[1];
    }
  }
  return out;
}

// The former 16-bit image: one block copy of the rows.
cv::Mat ReferenceCopy(const std::uint8_t* pData48, int nWidth, int nHeight) {
  return cv::Mat(nHeight, nWidth, CV_16UC3, const_cast<std::uint8_t*>(pData48),
                 Stride48Bytes(nWidth))
      .clone();
}

HRESULT Init48(CImageProcess& p, const std::uint8_t* pData48, int w, int h) {
  return p.Init(nullptr, pData48, w, h, 0, 0, 3, 2, 0, nullptr, 0, Options().data(), nullptr);
}

TEST(WorkingImages, MatchTheRowByRowRoutinesForEveryWidthAndSplit) {
  // Widths around the vector lengths, odd ones with padded rows.
  const struct {
    int w, h;
  } sizes[] = {{1, 1}, {3, 2}, {15, 4}, {16, 3}, {17, 9}, {31, 5}, {32, 33}, {33, 2},
               {64, 7}, {101, 50}, {1001, 3}};
  cv::RNG rng(11);
  for (const auto& sz : sizes) {
    std::vector<std::uint8_t> data(Stride48Bytes(sz.w) * sz.h);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng.uniform(0, 256));
    const cv::Mat expect8 = ReferenceConvert(data.data(), sz.w, sz.h);
    const cv::Mat expect16 = ReferenceCopy(data.data(), sz.w, sz.h);
    for (int nThreads : {1, 4, 0}) {
      const testsupport::CWorkerThreads threads(nThreads);
      CImageProcess p;
      ASSERT_EQ(Init48(p, data.data(), sz.w, sz.h), S_OK);
      EXPECT_EQ(cv::norm(p.m_pImage8, expect8, cv::NORM_INF), 0.0) << sz.w << " x " << sz.h;
      EXPECT_EQ(cv::norm(p.m_pImage16, expect16, cv::NORM_INF), 0.0) << sz.w << " x " << sz.h;
      EXPECT_TRUE(p.m_pImage8.isContinuous());
    }
  }
}

TEST(WorkingImages, AHandedOverStagingBufferBecomesTheSixteenBitImage) {
  struct {
    int w, h;
    bool bOffered;  // the processor is given the offered buffer, not a copy of it
  } cases[] = {{6, 4, true}, {7, 3, true}, {7, 3, false}};
  for (const auto& c : cases) {
    cv::Mat staging = CreatePixelImage(c.h, c.w, CV_16UC3, 4);
    ASSERT_EQ(staging.step[0], Stride48Bytes(c.w));
    cv::RNG(c.w).fill(staging, cv::RNG::UNIFORM, 0, 65536);
    cv::Mat copy = CreatePixelImage(c.h, c.w, CV_16UC3, 4);
    staging.copyTo(copy);
    const cv::Mat expect16 = ReferenceCopy(staging.data, c.w, c.h);
    const cv::Mat expect8 = ReferenceConvert(staging.data, c.w, c.h);
    const std::uint8_t* pGiven = c.bOffered ? staging.data : copy.data;
    CImageProcess p;
    {
      const CImageHandOver handOver(staging);
      ASSERT_EQ(Init48(p, pGiven, c.w, c.h), S_OK);
    }
    EXPECT_EQ(p.m_pImage16.data == staging.data, c.bOffered) << c.w;
    EXPECT_NE(p.m_pImage16.data, copy.data) << c.w;
    EXPECT_EQ(cv::norm(p.m_pImage16, expect16, cv::NORM_INF), 0.0) << c.w;
    EXPECT_EQ(cv::norm(p.m_pImage8, expect8, cv::NORM_INF), 0.0) << c.w;
    // The offer ends with its scope: a later processor copies.
    CImageProcess q;
    ASSERT_EQ(Init48(q, staging.data, c.w, c.h), S_OK);
    EXPECT_NE(q.m_pImage16.data, staging.data);
  }
}

// With every thread converting, the hook is still asked one question at a
// time, once per finished row, and never after it answered "cancelled".
TEST(WorkingImages, TheParallelConversionAsksTheHookOncePerRowUntilItCancels) {
  const int w = 40, h = 64;
  std::vector<std::uint8_t> data(Stride48Bytes(w) * h, 0x5A);
  struct {
    int nStopAt;
    HRESULT hr;
    int nCalls;
  } cases[] = {{1, E_FAIL, 1}, {5, E_FAIL, 5}, {h, E_FAIL, h}, {0, S_OK, h}};
  for (const auto& c : cases) {
    const testsupport::CWorkerThreads threads(8);
    fixtures::CCountingHook hook(c.nStopAt);
    CImageProcess p;
    EXPECT_EQ(p.Init(nullptr, data.data(), w, h, 0, 0, 3, 2, 0, &hook, 9, Options().data(),
                     nullptr),
              c.hr);
    EXPECT_EQ(hook.nCalls, c.nCalls) << c.nStopAt;
    EXPECT_EQ(p.m_pImage16.empty(), FAILED(c.hr)) << c.nStopAt;
  }
}

}  // namespace
