// Construction defaults and initialisation: parameters, options, working
// images, cell arrays and the cancel check of the 8-bit conversion.
#include <gtest/gtest.h>

#include "processor/ImageProcessor.h"
#include "ProcessorFixtures.h"

namespace {

using fixtures::Options;
using fixtures::SRgb16;

// Initialises p over a 48-bit photo with the given parameters.
HRESULT InitWith(CImageProcessBase& p, const std::vector<std::uint8_t>* pData48,
                 std::int32_t nWidth, std::int32_t nHeight, std::int32_t nMode = 0,
                 std::int32_t nColor = 0, std::uint32_t dwSteps = 0,
                 const std::array<std::uint8_t, 48>& options = Options(),
                 ICancelCheck* pCancel = nullptr, std::int32_t nCols = 3, std::int32_t nRows = 2) {
  // The helper takes mode before colour while Init takes colour before mode, so the two swap
  // places here. The first argument, the 8-bit buffer, is null, which makes the 8-bit working
  // image come from the 48-bit data. The cookie 77 is what the cancel test expects back.
  return p.Init(nullptr, pData48 ? pData48->data() : nullptr, nWidth, nHeight, nColor, nMode,
                nCols, nRows, dwSteps, pCancel, 77, options.data(), nullptr);
}

// Nothing calls Init here, so these values come from construction alone. The refusal tests below
// depend on them: a colour still at -1 after a failed Init proves that nothing was stored.
TEST(ProcessConstruction, StartsEmptyWithDefaultOptions) {
  CImageProcess p;
  EXPECT_EQ(p.m_nColor, -1);
  EXPECT_EQ(p.GetSpotCount(), 0);
  EXPECT_EQ(p.m_dwSteps, 0u);
  EXPECT_EQ(p.m_pCancel, nullptr);
  EXPECT_TRUE(p.m_pImage8.empty());
  EXPECT_TRUE(p.m_pImage16.empty());
  EXPECT_EQ(p.GetReserved(), 0.0);
  EXPECT_TRUE(p.m_optMethod.IsCurrent("YUV亮度提取"));
  EXPECT_FALSE(p.m_optMethod.IsCurrent("模糊极值"));
  EXPECT_TRUE(p.m_optBoundary.IsCurrent("圆形边界"));
  EXPECT_TRUE(p.m_optChannel.IsCurrent("单色"));
  EXPECT_EQ(p.m_optMethod.pTitle, "提取方法");
  EXPECT_EQ(p.m_optBoundary.nSize, 16);
}

// Columns, rows, colour, steps and cookie all differ, so two arguments stored in each other's
// place would show. Options(2, 4, 0) selects boundary 2, method 4 and channel 0, and the checks
// below compare the titles those indexes lead to.
TEST(ProcessInit, StoresParametersAndOptionChoices) {
  CImageProcess p;
  fixtures::CCountingHook hook;
  SPixelCorrectionTable table;
  ASSERT_EQ(p.Init(nullptr, nullptr, 5, 4, 3, 0, 7, 6, 0x21, &hook, 99, Options(2, 4, 0).data(),
                   &table),
            S_OK);
  EXPECT_EQ(p.m_pCancel, &hook);
  EXPECT_EQ(p.m_cancelCookie, 99u);
  EXPECT_EQ(p.m_nColor, 3);
  EXPECT_EQ(p.m_nCols, 7);
  EXPECT_EQ(p.m_nRows, 6);
  EXPECT_EQ(p.m_dwSteps, 0x21u);
  EXPECT_EQ(p.m_pPixelCorrection, &table);
  EXPECT_TRUE(p.m_optBoundary.IsCurrent("凸包"));
  EXPECT_TRUE(p.m_optMethod.IsCurrent("模糊极值"));
  EXPECT_TRUE(p.m_optChannel.IsCurrent("单色"));
  // Without data there are no working images, which is not an error.
  EXPECT_TRUE(p.m_pImage8.empty());
  EXPECT_TRUE(p.m_pImage16.empty());

  // A null table keeps the one stored before.
  ASSERT_EQ(p.Init(nullptr, nullptr, 5, 4, 3, 0, 7, 6, 0, nullptr, 0, Options().data(), nullptr),
            S_OK);
  EXPECT_EQ(p.m_pPixelCorrection, &table);
}

// Only a zero mask is replaced, by 63, the six lowest bits. A mask with any bit set is kept as
// given: 1 stays 1 and is not widened, and 64 does not pull in the six steps below it.
TEST(ProcessInit, ZeroStepsMeansAllChainSteps) {
  struct {
    std::uint32_t dwIn, dwOut;
  } cases[] = {{0, 63}, {64, 64}, {1, 1}, {STEP_COLOUR_PASS, STEP_COLOUR_PASS}};
  for (const auto& tc : cases) {
    CImageProcess p;
    ASSERT_EQ(InitWith(p, nullptr, 2, 2, 0, 0, tc.dwIn), S_OK);
    EXPECT_EQ(p.m_dwSteps, tc.dwOut) << tc.dwIn;
  }
}

// Channel index 1 puts colour 12 in place of both 0 and -1, while channel index 0 lets the
// caller's colour through unchanged, even when it is -1.
TEST(ProcessInit, MultiColourChannelSubstitutesColourTwelve) {
  struct {
    std::int32_t nChannel, nColor, nExpected;
  } cases[] = {{1, 0, 12}, {1, -1, 12}, {0, -1, -1}, {0, 5, 5}};
  for (const auto& tc : cases) {
    CImageProcess p;
    ASSERT_EQ(InitWith(p, nullptr, 2, 2, 0, tc.nColor, 0, Options(0, 10, tc.nChannel)), S_OK);
    EXPECT_EQ(p.m_nColor, tc.nExpected) << tc.nChannel << " " << tc.nColor;
  }
}

// The 8-bit image keeps the high byte of each sample without rounding, so blue 0x00FF becomes 0x00
// and not 0x01. Channel order differs between the two images: index 0 is blue in the 8-bit one and
// red in the 16-bit one.
TEST(ProcessInit, ConvertsHighBytesInBlueGreenRedOrder) {
  auto data = fixtures::Pixels48(1, 1, [](int, int) { return SRgb16{0x1234, 0xABCD, 0x00FF}; });
  CImageProcess p;
  ASSERT_EQ(InitWith(p, &data, 1, 1), S_OK);
  ASSERT_EQ(p.m_pImage8.type(), CV_8UC3);
  EXPECT_EQ(p.m_pImage8.at<cv::Vec3b>(0, 0), cv::Vec3b(0x00, 0xAB, 0x12));
  ASSERT_EQ(p.m_pImage16.type(), CV_16UC3);
  EXPECT_EQ(p.m_pImage16.at<cv::Vec3w>(0, 0), cv::Vec3w(0x1234, 0xABCD, 0x00FF));
}

// Every row starts at its own padded offset, whatever the width.
TEST(ProcessInit, EveryRowConvertsFromItsOwnStart) {
  // After the shift to 8 bits, red and blue still tell the column (x + 1 and 0x20 + x) and green
  // the row (0x10 * (y + 1)), so a pixel taken from a wrong place shows in both images.
  auto pixel = [](int x, int y) {
    return SRgb16{std::uint16_t(0x100 * (x + 1) + y), std::uint16_t(0x1000 * (y + 1) + x),
                  std::uint16_t(0x2000 + 0x100 * x + 0x10 * y)};
  };
  // Rows of 6, 12, 18 and 30 bytes are padded to 8, 12, 20 and 32. Width 2 is the case without
  // padding; for the others a reader that ignores the stride drifts two bytes per row.
  for (int nWidth : {1, 2, 3, 5}) {
    const int nHeight = 3;
    auto data = fixtures::Pixels48(nWidth, nHeight, pixel);
    CImageProcess p;
    ASSERT_EQ(InitWith(p, &data, nWidth, nHeight), S_OK);
    ASSERT_EQ(p.m_pImage8.size(), cv::Size(nWidth, nHeight));
    for (int y = 0; y < nHeight; ++y) {
      for (int x = 0; x < nWidth; ++x) {
        const SRgb16 s = pixel(x, y);
        EXPECT_EQ(p.m_pImage8.at<cv::Vec3b>(y, x),
                  cv::Vec3b(std::uint8_t(s.b >> 8), std::uint8_t(s.g >> 8), std::uint8_t(s.r >> 8)))
            << "width " << nWidth << " at " << x << "," << y;
        EXPECT_EQ(p.m_pImage16.at<cv::Vec3w>(y, x), cv::Vec3w(s.r, s.g, s.b))
            << "width " << nWidth << " at " << x << "," << y;
      }
    }
  }
}

TEST(ProcessInit, EightBitDataIsCopiedAsGiven) {
  const int nWidth = 3, nHeight = 2;
  const size_t nStride = fixtures::Stride(nWidth, 3);  // 12: three padding bytes
  std::vector<std::uint8_t> data(nStride * nHeight, 0xEE);
  // Only the nine picture bytes of each row are written, and the three padding bytes keep 0xEE.
  // Reading row 1 from offset 9 instead of 12 would therefore bring 0xEE into the image.
  for (int y = 0; y < nHeight; ++y)
    for (int i = 0; i < nWidth * 3; ++i) data[y * nStride + i] = std::uint8_t(10 * y + i);
  // All samples are at full scale, so an 8-bit image wrongly built from this buffer would hold 255
  // everywhere instead of the small numbers written above.
  auto data48 = fixtures::Pixels48(nWidth, nHeight, [](int, int) { return SRgb16{0xFFFF, 0xFFFF, 0xFFFF}; });

  for (bool bWith48 : {false, true}) {
    CImageProcess p;
    ASSERT_EQ(p.Init(data.data(), bWith48 ? data48.data() : nullptr, nWidth, nHeight, 0, 0, 3, 2,
                     0, nullptr, 0, Options().data(), nullptr),
              S_OK);
    ASSERT_EQ(p.m_pImage8.type(), CV_8UC3);
    for (int y = 0; y < nHeight; ++y)
      for (int i = 0; i < nWidth * 3; ++i)
        EXPECT_EQ(p.m_pImage8.ptr<std::uint8_t>(y)[i], std::uint8_t(10 * y + i)) << y << " " << i;
    // With both buffers the 8-bit one feeds the working image, the 48-bit
    // one only the full-depth image.
    EXPECT_EQ(p.m_pImage16.empty(), !bWith48);
  }
}

// The hook is asked once per row. With five rows and a stop at call 3, Init returns E_FAIL after
// three questions; without a stop it asks five times. The full-depth image must stay empty after a
// cancel, so it may not be filled before the conversion has finished.
TEST(ProcessInit, CancelStopsAfterTheRowItAnswersOn) {
  auto data = fixtures::Pixels48(4, 5, [](int, int) { return SRgb16{1, 2, 3}; });
  struct {
    int nStopAt;
    HRESULT hr;
    int nCalls;
  } cases[] = {{1, E_FAIL, 1}, {3, E_FAIL, 3}, {0, S_OK, 5}};
  for (const auto& tc : cases) {
    fixtures::CCountingHook hook(tc.nStopAt);
    CImageProcess p;
    EXPECT_EQ(InitWith(p, &data, 4, 5, 0, 0, 0, Options(), &hook), tc.hr) << tc.nStopAt;
    EXPECT_EQ(hook.nCalls, tc.nCalls) << tc.nStopAt;
    for (std::uintptr_t cookie : hook.cookies) EXPECT_EQ(cookie, 77u);
    EXPECT_EQ(p.m_pImage16.empty(), FAILED(tc.hr));
  }
}

// Colour 4 and three columns are passed each time, so a refused mode must leave the constructed
// values -1 and 0. Both processors are created anew for each case, otherwise values from an
// accepted mode would hide a store made before the check.
TEST(ProcessInit, ClassesRefuseOtherModesBeforeStoringAnything) {
  struct {
    bool bTwoSpot;
    std::int32_t nMode;
    HRESULT hr;
  } cases[] = {{false, 0, S_OK}, {false, 1, E_FAIL}, {false, 2, E_FAIL}, {true, 0, E_FAIL},
               {true, 1, S_OK},  {true, 2, S_OK},    {true, 3, E_FAIL}};
  for (const auto& tc : cases) {
    CImageProcess one;
    C2RImageProcess two;
    // The cast gives both arms of the conditional a common type; the two classes are otherwise not
    // convertible to one another.
    CImageProcessBase& p = tc.bTwoSpot ? static_cast<CImageProcessBase&>(two) : one;
    EXPECT_EQ(InitWith(p, nullptr, 2, 2, tc.nMode, 4), tc.hr) << tc.bTwoSpot << " " << tc.nMode;
    EXPECT_EQ(p.m_nColor, SUCCEEDED(tc.hr) ? 4 : -1);
    EXPECT_EQ(p.m_nCols, SUCCEEDED(tc.hr) ? 3 : 0);
  }
}

// The helper's default grid of 3 x 2 gives six null cells. The lower array is filled only for the
// class with two spots per cell and otherwise stays empty.
TEST(ProcessInit, SizesCellArraysWithNulls) {
  CImageProcess one;
  ASSERT_EQ(InitWith(one, nullptr, 2, 2, 0), S_OK);
  EXPECT_EQ(one.m_arrCells, CellArray(6, nullptr));
  EXPECT_TRUE(one.m_arrLowerCells.empty());

  C2RImageProcess two;
  ASSERT_EQ(InitWith(two, nullptr, 2, 2, 1), S_OK);
  EXPECT_EQ(two.m_arrCells, CellArray(6, nullptr));
  EXPECT_EQ(two.m_arrLowerCells, CellArray(6, nullptr));
}

// The lists are filled by hand to stand for a previous run. Init has to drop them, or a processor
// used again would mix old order data with new spots.
TEST(ProcessInit, EmptiesOrderListsAndChains) {
  CImageProcess p;
  p.m_arrXOrder = {0, 1};
  p.m_arrYOrder = {1, 0};
  p.m_arrRowChains = {{0, 1}};
  p.m_arrColChains = {{0}, {1}};
  ASSERT_EQ(InitWith(p, nullptr, 2, 2), S_OK);
  EXPECT_TRUE(p.m_arrXOrder.empty());
  EXPECT_TRUE(p.m_arrYOrder.empty());
  EXPECT_TRUE(p.m_arrRowChains.empty());
  EXPECT_TRUE(p.m_arrColChains.empty());
}

// Channel index 7 is refused with E_INVALIDARG, unlike a wrong mode, which gives E_FAIL. The
// options must be checked before the hook, the colour or the cell arrays are touched.
TEST(ProcessInit, RefusalStoresNothing) {
  CImageProcess p;
  fixtures::CCountingHook hook;
  EXPECT_EQ(InitWith(p, nullptr, 2, 2, 0, 3, 0, Options(0, 0, 7), &hook), E_INVALIDARG);
  EXPECT_EQ(p.m_pCancel, nullptr);
  EXPECT_EQ(p.m_nColor, -1);
  EXPECT_TRUE(p.m_optMethod.IsCurrent("YUV亮度提取"));
  EXPECT_TRUE(p.m_arrCells.empty());
}

}  // namespace
