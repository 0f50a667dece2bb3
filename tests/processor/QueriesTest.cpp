// Result queries, Uninit and the background measurement, over processors
// whose spots and cells the tests place by hand.
#include <gtest/gtest.h>

#include "processor/ImageProcessor.h"
#include "ProcessorFixtures.h"

namespace {

// Initialises p (3 x 2 grid) without pixel data.
template <class P>
void Prepare(P& p, std::int32_t nMode, std::int32_t nCols = 3, std::int32_t nRows = 2) {
  // A failed assertion leaves only this helper, not the test that called it. Without pixel data
  // Init still sizes the cell arrays, and the 16-bit image stays empty, which makes the background
  // tests start out as 8-bit ones.
  ASSERT_EQ(p.Init(nullptr, nullptr, 8, 8, 0, nMode, nCols, nRows, 0, nullptr, 0,
                   fixtures::Options().data(), nullptr),
            S_OK);
}

// The state owns the spot; the returned pointer stays valid when the array grows, since only the
// owning pointers move. X, Y and Z get three different values, so a mix-up shows. The spot belongs
// to no cell until the test puts it into one.
SLedPointInfo* AddSpot(CProcessState& s, double dY, cv::Point2f ptPos = {1.5f, 2.5f}) {
  auto p = std::make_unique<SLedPointInfo>();
  p->dX = dY + 1;
  p->dY = dY;
  p->dZ = dY + 2;
  p->ptPos = ptPos;
  s.m_arrSpots.push_back(std::move(p));
  return s.m_arrSpots.back().get();
}

// The two queries treat their outputs differently on failure. GetXYZ overwrites all three with the
// no-LED number, while GetCoordinate leaves the caller's point alone, which the odd start value
// (-7, -8) proves.
TEST(ProcessQueries, EmptyCellsGiveTheNoLedAnswers) {
  CImageProcess p;
  Prepare(p, 0);
  double x = 0, y = 0, z = 0;
  EXPECT_EQ(p.GetXYZ(1, 1, &x, &y, &z), E_FAIL);
  EXPECT_EQ(x, 6553600000.0);
  EXPECT_EQ(y, 6553600000.0);
  EXPECT_EQ(z, 6553600000.0);
  cv::Point2f pt(-7, -8);
  EXPECT_EQ(p.GetCoordinate(1, 1, &pt), E_FAIL);
  EXPECT_EQ(pt, cv::Point2f(-7, -8));
  EXPECT_EQ(p.GetLuminance(1, 1), kNoLedValue);
  EXPECT_EQ(p.GetLed(1, 1), nullptr);
  EXPECT_EQ(p.GetReserved(), 0.0);
}

// Cell (2, 1) of three columns is entry 2 + 1 * 3 = 5. With Y = 50 the builder gives X = 51 and Z
// = 52. The null outputs are tried on this filled cell, so E_INVALIDARG cannot be confused with
// the E_FAIL of an empty one.
TEST(ProcessQueries, CellWithAnLedGivesItsValues) {
  CImageProcess p;
  Prepare(p, 0);
  p.m_arrCells[2 + 1 * 3] = AddSpot(p, 50.0, {2.25f, 1.75f});
  double x = 0, y = 0, z = 0;
  EXPECT_EQ(p.GetXYZ(2, 1, &x, &y, &z), S_OK);
  EXPECT_EQ(x, 51.0);
  EXPECT_EQ(y, 50.0);
  EXPECT_EQ(z, 52.0);
  cv::Point2f pt;
  EXPECT_EQ(p.GetCoordinate(2, 1, &pt), S_OK);
  EXPECT_EQ(pt, cv::Point2f(2.25f, 1.75f));
  EXPECT_EQ(p.GetLuminance(2, 1), 50.0);
  EXPECT_EQ(p.GetXYZ(2, 1, nullptr, &y, &z), E_INVALIDARG);
  EXPECT_EQ(p.GetCoordinate(2, 1, nullptr), E_INVALIDARG);
}

// Columns are not checked against the grid, only the flat index against the
// cell array.
TEST(ProcessQueries, GetLedAddressesByFlatIndex) {
  // With three columns the index is c + 3 * r. (3, 0) and (-3, 2) both give 3 and so reach the
  // first LED of row 1, while (-1, 0) gives -1 and (0, 2) and (3, 1) give 6, outside the six
  // entries, and answer null.
  CImageProcess p;
  Prepare(p, 0);
  SLedPointInfo* pFirstOfRow1 = AddSpot(p, 1);
  SLedPointInfo* pLast = AddSpot(p, 2);
  p.m_arrCells[0 + 1 * 3] = pFirstOfRow1;
  p.m_arrCells[2 + 1 * 3] = pLast;
  struct {
    std::int32_t c, r;
    SLedPointInfo* expected;
  } cases[] = {{3, 0, pFirstOfRow1}, {0, 1, pFirstOfRow1}, {2, 1, pLast}, {-1, 0, nullptr},
               {0, 2, nullptr},      {3, 1, nullptr},      {-3, 2, pFirstOfRow1}};
  for (const auto& tc : cases) EXPECT_EQ(p.GetLed(tc.c, tc.r), tc.expected) << tc.c << "," << tc.r;
}

// A cell counts as found only when its entries in both arrays are set, so half a pair answers like
// an empty cell. The same spots may stand in several cells here because cells only point at spots
// and do not own them.
TEST(ProcessQueries, TwoSpotCellNeedsBothSpots) {
  C2RImageProcess p;
  Prepare(p, 1);
  SLedPointInfo* pUpper = AddSpot(p, 10);
  SLedPointInfo* pLower = AddSpot(p, 20);
  p.m_arrCells[0] = pUpper;  // lower spot of cell (0, 0) missing
  p.m_arrLowerCells[1] = pLower;  // upper spot of cell (1, 0) missing
  p.m_arrCells[2] = pUpper;
  p.m_arrLowerCells[2] = pLower;
  double x, y, z;
  EXPECT_EQ(p.GetLed(0, 0), nullptr);
  EXPECT_EQ(p.GetXYZ(0, 0, &x, &y, &z), E_FAIL);
  EXPECT_EQ(p.GetLed(1, 0), nullptr);
  EXPECT_EQ(p.GetLed(2, 0), pUpper);
  EXPECT_EQ(p.GetLuminance(2, 0), 10.0);  // the cell's values are its first spot's
}

// The halving is an integer division that drops an unpaired spot: 201 spots count as 100 cells and
// a single spot as 0. Mode 0 reports the plain number.
TEST(ProcessQueries, SpotCountIsHalvedInTwoSpotModes) {
  struct {
    std::int32_t nMode;
    size_t nSpots;
    std::int32_t nExpected;
  } cases[] = {{0, 200, 200}, {0, 201, 201}, {1, 200, 100}, {1, 201, 100}, {2, 201, 100},
               {2, 1, 0}};
  for (const auto& tc : cases) {
    CImageProcess one;
    C2RImageProcess two;
    CImageProcessBase& p = tc.nMode == 0 ? static_cast<CImageProcessBase&>(one) : two;
    Prepare(p, tc.nMode);
    for (size_t i = 0; i < tc.nSpots; ++i) AddSpot(p, 0);
    EXPECT_EQ(p.GetSpotCount(), tc.nExpected) << tc.nMode << " " << tc.nSpots;
  }
}

// Right and bottom are origin plus size, so they lie one past the last pixel: 10 + 5 = 15 and 20 +
// 6 = 26. A box that starts at -2 is passed on as it is, not cut to the image.
TEST(ProcessQueries, FindAreasAppendBoxesAsEdges) {
  CImageProcess p;
  Prepare(p, 0);
  AddSpot(p, 0)->rcBox = cv::Rect(10, 20, 5, 6);
  p.m_arrSpots.push_back(nullptr);  // a hole in the spot array is passed over
  AddSpot(p, 0)->rcBox = cv::Rect(-2, 0, 1, 1);
  std::vector<SRect> rects = {{1, 2, 3, 4}};
  EXPECT_EQ(p.GetFindAreas(rects), S_OK);
  ASSERT_EQ(rects.size(), 3u);
  EXPECT_EQ(rects[0].right, 3);  // the array is not emptied first
  // The extra parentheses keep the preprocessor from splitting the macro's arguments at the commas
  // inside the braces.
  EXPECT_EQ((std::array<int, 4>{rects[1].left, rects[1].top, rects[1].right, rects[1].bottom}),
            (std::array<int, 4>{10, 20, 15, 26}));
  EXPECT_EQ((std::array<int, 4>{rects[2].left, rects[2].top, rects[2].right, rects[2].bottom}),
            (std::array<int, 4>{-2, 0, -1, 1}));
}

// Each of the two spots appends one array, even the one without an outline, so with one array
// there beforehand spot i is found at arrays[i + 1]. Leaving out the empty one would shift the
// arrays of later spots.
TEST(ProcessQueries, ContoursCopyOutlinesAndGiveEmptyArraysWithoutOne) {
  CImageProcess p;
  Prepare(p, 0);
  AddSpot(p, 0)->pBoundary = std::make_unique<std::vector<cv::Point>>(
      std::vector<cv::Point>{{1, 2}, {3, 4}, {-5, 6}});
  AddSpot(p, 0);  // circle boundary: no outline
  std::vector<std::unique_ptr<std::vector<cv::Point2f>>> arrays;
  arrays.push_back(std::make_unique<std::vector<cv::Point2f>>(1));
  EXPECT_EQ(p.GetContours(arrays), S_OK);
  ASSERT_EQ(arrays.size(), 3u);
  EXPECT_EQ(arrays[0]->size(), 1u);
  EXPECT_EQ(*arrays[1], (std::vector<cv::Point2f>{{1, 2}, {3, 4}, {-5, 6}}));
  EXPECT_TRUE(arrays[2]->empty());
  // The copies are the caller's: the spot's outline is untouched.
  arrays[1]->clear();
  EXPECT_EQ(p.m_arrSpots[0]->pBoundary->size(), 3u);
}

// Cells hold bare pointers to spots owned by the spot and retired arrays. Once Uninit frees those,
// a cell left set would point at freed memory, so the cells must be cleared along with them.
// Queries must also cope with the emptied lower array in mode 1.
TEST(ProcessQueries, UninitEmptiesEverythingAndCellsAnswerNoLed) {
  auto data = fixtures::Pixels48(4, 4, [](int, int) { return fixtures::SRgb16{1, 2, 3}; });
  for (std::int32_t nMode : {0, 1}) {
    CImageProcess one;
    C2RImageProcess two;
    CImageProcessBase& p = nMode == 0 ? static_cast<CImageProcessBase&>(one) : two;
    ASSERT_EQ(p.Init(nullptr, data.data(), 4, 4, 0, nMode, 3, 2, 0, nullptr, 0,
                     fixtures::Options().data(), nullptr),
              S_OK);
    p.m_pBinary = cv::Mat::zeros(4, 4, CV_8UC1);
    p.m_pChannel = cv::Mat::zeros(4, 4, CV_8UC1);
    SLedPointInfo* pSpot = AddSpot(p, 5);
    p.m_arrRetired.push_back(std::make_unique<SLedPointInfo>());
    p.m_arrCells[0] = pSpot;
    // The lower cell points at a retired spot, so this case covers cells whose spot is no longer
    // in the main array.
    if (nMode != 0) p.m_arrLowerCells[0] = p.m_arrRetired.back().get();
    p.m_arrXOrder = {0};
    p.m_arrYOrder = {0};
    p.m_arrRowChains = {{0}};
    p.m_arrColChains = {{0}};
    // This makes sure the cell answered with an LED before, otherwise the checks after Uninit
    // would prove nothing.
    ASSERT_NE(p.GetLed(0, 0), nullptr);

    p.Uninit();
    EXPECT_TRUE(p.m_pImage8.empty() && p.m_pImage16.empty() && p.m_pBinary.empty() &&
                p.m_pChannel.empty());
    EXPECT_TRUE(p.m_arrSpots.empty());
    EXPECT_TRUE(p.m_arrRetired.empty());
    EXPECT_TRUE(p.m_arrXOrder.empty() && p.m_arrYOrder.empty());
    EXPECT_TRUE(p.m_arrRowChains.empty() && p.m_arrColChains.empty());
    for (SLedPointInfo* c : p.m_arrCells) EXPECT_EQ(c, nullptr);
    EXPECT_TRUE(p.m_arrLowerCells.empty());
    double x, y, z;
    EXPECT_EQ(p.GetXYZ(0, 0, &x, &y, &z), E_FAIL);
    EXPECT_EQ(p.GetLuminance(0, 0), kNoLedValue);
    EXPECT_EQ(p.GetSpotCount(), 0);
  }
}

// --- background strip ------------------------------------------------------

struct SBackgroundCase {
  const char* what;
  bool b16;
  // LEDs of column 0 by row (centre x, radius, dX), and of the last column.
  std::vector<std::array<double, 3>> first, last;
  float expected[3];  // red, green, blue
};

// 40 x 20 image: inside columns [x0, x1) of the top five rows red = column,
// green = 20 + row, blue 7; every other pixel 200 (or 20000 at 16 bits).
cv::Mat BackgroundImage(bool b16, int x0, int x1) {
  cv::Mat img(20, 40, b16 ? CV_16UC3 : CV_8UC3);
  for (int y = 0; y < img.rows; ++y) {
    for (int x = 0; x < img.cols; ++x) {
      // Pixels outside the wanted block are far brighter, so a strip one column or row too large
      // raises the mean and fails the comparison.
      const bool bIn = y < 5 && x >= x0 && x < x1;
      const int r = bIn ? x : 200, g = bIn ? 20 + y : 200, b = bIn ? 7 : 200;
      const int k = b16 ? 100 : 1;
      if (b16) {
        img.at<cv::Vec3w>(y, x) = cv::Vec3w(std::uint16_t(r * k), std::uint16_t(g * k), std::uint16_t(b * k));
      } else {
        // The 8-bit image is stored blue first and the 16-bit one red first, as Init builds them,
        // yet the expected background is red first for both.
        img.at<cv::Vec3b>(y, x) = cv::Vec3b(std::uint8_t(b), std::uint8_t(g), std::uint8_t(r));
      }
    }
  }
  return img;
}

// Entry r of the list goes to row r of column c, and an empty list leaves that column without
// LEDs. Passing kNoLedValue as the third number marks an LED whose X is not valid.
void PlaceLeds(CImageProcess& p, std::int32_t c, const std::vector<std::array<double, 3>>& leds) {
  for (size_t r = 0; r < leds.size(); ++r) {
    SLedPointInfo* s = AddSpot(p, 0);
    s->ptCenter = cv::Point2f(static_cast<float>(leds[r][0]), 5.0f);
    s->dRadius = leds[r][1];
    s->dX = leds[r][2];
    p.m_arrCells[c + r * p.m_nCols] = s;
  }
}

// Two cases show which LED is chosen. With row 0 at centre 36 and radius 0 but no valid X, row 1
// is used; row 0 would give a strip of 36 * 2 / 3 = 24 columns and a mean red of 11.5. When no row
// of the last column has a valid X, its last row counts: 20 + 2 * 3 = 26, whereas row 0 would
// start at 33 + 18 = 51, past the 40 columns.
TEST(ProcessBackground, MeasuresTheStripBesideTheGrid) {
  // Strip columns 0..15: gap 30 - 6 = 24, width 24 * 2 / 3 = 16; mean red
  // 7.5, green 22 (rows 0..4), blue 7.
  const float kLeft[3] = {7.5f, 22.0f, 7.0f};
  // Right strip from 20 + 2 * 3 = 26 to 39: mean red 32.5.
  const float kRight[3] = {32.5f, 22.0f, 7.0f};
  struct {
    const char* what;
    bool b16;
    std::vector<std::array<double, 3>> first, last;
    int x0, x1;
    const float* expected;
  } cases[] = {
      {"left strip, 8 bits", false, {{30, 6, 1}, {30, 6, 1}}, {{35, 2, 1}}, 0, 16, kLeft},
      {"left strip, 16 bits", true, {{30, 6, 1}, {30, 6, 1}}, {{35, 2, 1}}, 0, 16, kLeft},
      {"first row without a valid X", false, {{36, 0, kNoLedValue}, {30, 6, 1}}, {}, 0, 16, kLeft},
      {"right strip", false, {{5, 6, 1}, {5, 6, 1}}, {{20, 3, 1}, {20, 3, 1}}, 26, 40, kRight},
      {"right strip, no valid X: last row", true, {{5, 6, kNoLedValue}, {5, 6, kNoLedValue}},
       {{33, 9, kNoLedValue}, {20, 3, kNoLedValue}}, 26, 40, kRight},
  };
  for (const auto& tc : cases) {
    CImageProcess p;
    Prepare(p, 0, 3, 2);
    // A single pixel is enough, since only whether the 16-bit image is empty decides which kind of
    // image MeasureBackground accepts.
    if (tc.b16) p.m_pImage16 = cv::Mat::zeros(1, 1, CV_16UC3);
    PlaceLeds(p, 0, tc.first);
    PlaceLeds(p, 2, tc.last);
    ASSERT_EQ(p.MeasureBackground(BackgroundImage(tc.b16, tc.x0, tc.x1)), S_OK) << tc.what;
    const float k = tc.b16 ? 100.0f : 1.0f;
    for (int i = 0; i < 3; ++i)
      EXPECT_FLOAT_EQ(p.m_fBackground[i], tc.expected[i] * k) << tc.what << " channel " << i;
  }
}

// Each case ends with S_OK and a background of zero, so having nothing to measure is no error. In
// the second case the left gap is 5 - 6 = -1, which leaves only the right side, and there is no
// LED there. A gap of 1.4 gives 1.4 * 2 / 3 = 0.93, less than one whole column.
TEST(ProcessBackground, LeavesZeroWhenThereIsNothingToMeasure) {
  struct {
    const char* what;
    std::vector<std::array<double, 3>> first, last;
    int nImageRows;
  } cases[] = {
      {"no LED in column 0", {}, {{20, 3, 1}}, 20},
      {"no LED in the last column", {{5, 6, 1}, {5, 6, 1}}, {}, 20},
      // 0.05 * 40 = 2 is not below 40 - 39 + 0.5.
      {"right strip too narrow", {{5, 6, 1}, {5, 6, 1}}, {{39, 0.5, 1}, {39, 0.5, 1}}, 20},
      {"strip without columns", {{1.4, 0, 1}, {1.4, 0, 1}}, {}, 20},
      {"image of three rows", {{30, 6, 1}, {30, 6, 1}}, {}, 3},
  };
  for (const auto& tc : cases) {
    CImageProcess p;
    Prepare(p, 0, 3, 2);
    PlaceLeds(p, 0, tc.first);
    PlaceLeds(p, 2, tc.last);
    // The fields start at 9 so that the zeros checked below must have been written by this call
    // and cannot be left over from construction.
    p.m_fBackground[0] = p.m_fBackground[1] = p.m_fBackground[2] = 9.0f;
    cv::Mat img(tc.nImageRows, 40, CV_8UC3, cv::Scalar(50, 60, 70));
    EXPECT_EQ(p.MeasureBackground(img), S_OK) << tc.what;
    for (float f : p.m_fBackground) EXPECT_EQ(f, 0.0f) << tc.what;
  }
  CImageProcess fresh;  // no rows, no cells
  // This processor never went through Init, so the measurement has to notice the empty grid before
  // it reads any cell.
  EXPECT_EQ(fresh.MeasureBackground(cv::Mat(4, 4, CV_8UC3, cv::Scalar(1, 1, 1))), S_OK);
  for (float f : fresh.m_fBackground) EXPECT_EQ(f, 0.0f);
}

// The expected depth follows the processor's own data: three channels of 8 bits while its 16-bit
// image is empty, three of 16 bits once it is filled. The same 8-bit type that fits at first is
// therefore refused at the end.
TEST(ProcessBackground, RefusesAnImageOfTheWrongKind) {
  CImageProcess p;
  Prepare(p, 0);
  PlaceLeds(p, 0, {{30, 6, 1}});
  EXPECT_EQ(p.MeasureBackground(cv::Mat(20, 40, CV_16UC3, cv::Scalar(1))), E_INVALIDARG);
  EXPECT_EQ(p.MeasureBackground(cv::Mat(20, 40, CV_8UC1, cv::Scalar(1))), E_INVALIDARG);
  p.m_pImage16 = cv::Mat::zeros(1, 1, CV_16UC3);
  EXPECT_EQ(p.MeasureBackground(cv::Mat(20, 40, CV_8UC3, cv::Scalar(1))), E_INVALIDARG);
}

// A strip that would reach past a smaller image than the grid's is cut to it.
TEST(ProcessBackground, StripIsCutToTheImage) {
  CImageProcess p;
  Prepare(p, 0);
  PlaceLeds(p, 0, {{300, 6, 1}});  // strip width 196, image only 40 wide
  // The ramp covers all 40 columns, so the cut strip averages 0 to 39, which is 19.5.
  ASSERT_EQ(p.MeasureBackground(BackgroundImage(false, 0, 40)), S_OK);
  EXPECT_FLOAT_EQ(p.m_fBackground[0], 19.5f);
}

// Positions far beyond any integer still give the strip they describe:
// a left strip wider than the image covers all of it, a right strip that
// starts past the image holds nothing.
TEST(ProcessBackground, FarPositionsAreCutBeforeTheyBecomeColumns) {
  // Converting a double that does not fit into an integer is undefined in C++, so the limits must
  // be applied while the values are still doubles. 1e30 * 2 / 3 is about 6.7e29 columns, cut to
  // 40; the right strip starts at 0 + 2 * 1e20 = 2e20, past the image, and leaves zero.
  const struct {
    const char* what;
    std::array<double, 3> led;  // centre x, radius, dX of the only column's LED
    float expectedRed;
  } cases[] = {{"left strip of 6.7e29 columns", {1e30, 6, 1}, 19.5f},
               {"right strip from column 2e20", {0, 1e20, 1}, 0.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CImageProcess p;
    // In a grid of one cell column 0 is also the last column, so a single LED serves for both the
    // left and the right strip.
    Prepare(p, 0, 1, 1);
    PlaceLeds(p, 0, {c.led});
    ASSERT_EQ(p.MeasureBackground(BackgroundImage(false, 0, 40)), S_OK);
    EXPECT_FLOAT_EQ(p.m_fBackground[0], c.expectedRed);
  }
}

}  // namespace
