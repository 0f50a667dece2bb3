// The image-bits views: factory, identity and pixel addressing.
#include <gtest/gtest.h>

#include "imageprocess/ImageBits.h"
#include "imageprocess/ImageProcess.h"

namespace {

// A non-null marker address that the tests only compare, so an out pointer the factory leaves
// alone can be told from one it sets to null.
IImageBits* Sentinel() { return reinterpret_cast<IImageBits*>(std::uintptr_t{0x5A5A50}); }

TEST(ImageBitsFactory, RefusesNullOutAndUnknownKinds) {
  EXPECT_EQ(CreateImageBits(nullptr, 0), E_NULL_OUT);
  // 2 and -1 lie just outside the accepted kinds 0 and 1.
  for (std::int32_t kind : {2, -1}) {
    IImageBits* p = Sentinel();
    EXPECT_EQ(CreateImageBits(&p, kind), E_FAIL) << kind;
    EXPECT_EQ(p, Sentinel()) << kind;
  }
}

TEST(ImageBitsFactory, EachKindHandsOutOneReference) {
  for (std::int32_t kind : {0, 1}) {
    IImageBits* p = nullptr;
    ASSERT_EQ(CreateImageBits(&p, kind), S_OK);
    ASSERT_NE(p, nullptr);
    // AddRef returns the new count, so 2 means the factory handed out exactly one reference.
    EXPECT_EQ(p->AddRef(), 2u);
    EXPECT_EQ(p->Release(), 1u);
    EXPECT_EQ(p->Release(), 0u);
  }
}

TEST(ImageBitsIdentity, AnswersForItsOwnIdentifiersOnly) {
  IImageBits* p = nullptr;
  ASSERT_EQ(CreateImageBits(&p, 1), S_OK);
  for (const GUID& iid : {IID_IUnknown, IID_IImageBits}) {
    void* q = nullptr;
    EXPECT_EQ(p->QueryInterface(iid, &q), S_OK);
    EXPECT_EQ(q, static_cast<void*>(p));
    // Gives back the reference the successful query added; otherwise the last Release below could
    // not reach 0.
    p->Release();
  }
  // Starts non-null so that the null afterwards shows the failed query cleared it.
  void* q = p;
  EXPECT_EQ(p->QueryInterface(IID_IImageProcess, &q), E_NOINTERFACE);
  EXPECT_EQ(q, nullptr);
  EXPECT_EQ(p->Release(), 0u);
}

TEST(ImageBitsView, ReadsTheSamplesOfOnePixel) {
  cv::Mat img16(3, 4, CV_16UC3, cv::Scalar(0, 0, 0));
  img16.at<cv::Vec3w>(1, 2) = cv::Vec3w(100, 200, 300);
  cv::Mat img8(3, 4, CV_8UC3, cv::Scalar(0, 0, 0));
  img8.at<cv::Vec3b>(2, 1) = cv::Vec3b(7, 8, 9);
  // Kind 1 reads 16-bit samples, kind 0 8-bit ones. 300 does not fit in a byte, and swapping row
  // and column would land on a zero pixel.
  struct {
    std::int32_t kind;
    const cv::Mat* image;
    std::int32_t row, col;
    std::uint32_t values[3];
  } cases[] = {{1, &img16, 1, 2, {100, 200, 300}}, {0, &img8, 2, 1, {7, 8, 9}},
               {1, &img16, 1, 1, {0, 0, 0}}};
  for (const auto& tc : cases) {
    IImageBits* p = nullptr;
    ASSERT_EQ(CreateImageBits(&p, tc.kind), S_OK);
    p->MoveTo(*tc.image, tc.row, tc.col);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(p->GetValue(c), tc.values[c]) << tc.kind << " " << c;
    p->Release();
  }
}

// Row and column are absolute image coordinates: a region of interest is
// ignored, and rows step by the whole image's stride.
TEST(ImageBitsView, IgnoresTheRegionOfInterest) {
  cv::Mat img(4, 5, CV_16UC3, cv::Scalar(0, 0, 0));
  img.at<cv::Vec3w>(0, 0) = cv::Vec3w(11, 12, 13);
  img.at<cv::Vec3w>(1, 0) = cv::Vec3w(21, 22, 23);
  // Shares img's pixels from row 2, column 2, all zero, so applying its offset would read 0
  // instead of 11.
  const cv::Mat roi = img(cv::Rect(2, 2, 2, 2));
  IImageBits* p = nullptr;
  ASSERT_EQ(CreateImageBits(&p, 1), S_OK);
  p->MoveTo(roi, 0, 0);
  EXPECT_EQ(p->GetValue(0), 11u);
  // Row 1 starts 5 pixels of 6 bytes, 30 bytes, on; stepping by the region's 2 pixels would reach
  // (0, 2), which is zero.
  p->MoveTo(roi, 1, 0);
  EXPECT_EQ(p->GetValue(2), 23u);
  p->Release();
}

}  // namespace
