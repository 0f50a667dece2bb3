/*
 * Runs the detection steps on small drawn photos whose results can be worked out by hand, and
 * compares the spots, images and return codes. A CProcessState carries the data from step to step:
 * pixel correction rewrites m_pImage8, Binarize turns that into m_pChannel and m_pBinary,
 * ExtractSpots fills m_arrSpots from the binary image, and the two filters shrink that list. The
 * order therefore matters, and DetectSteps keeps to it. Tests that need blobs a filter would
 * remove, or that check one step's own result, call the steps directly instead.
 */
#include "detect/Detect.h"

#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "support/SpotFixtures.h"

namespace {

using testsupport::CCountingCancel;

// The detection steps in the order the processor runs them.
HRESULT DetectSteps(CProcessState& s) {
  // The correction has to come first because it writes into m_pImage8, from which Binarize takes
  // its channel.
  HRESULT hr = detect::ApplyPixelCorrection(s);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = detect::Binarize(s))) return hr;
  if (FAILED(hr = detect::ExtractSpots(s))) return hr;
  // The result is dropped on purpose of the sequence: an empty list makes this step return E_FAIL,
  // while FilterBySize returns S_OK for the same list, so the loop below decides what the caller
  // sees.
  detect::FilterByShape(s);
  do {
    // A positive result is the number of spots removed. Removing spots can shift the median the
    // limits are taken from, so the pass repeats until it removes none (0) or fails (negative).
    hr = detect::FilterBySize(s);
  } while (hr > 0);
  return hr;
}

// A black photo of w x h pixels for colour code nColor.
CProcessState MakeState(int w, int h, int nColor = 0) {
  CProcessState s;
  s.m_pImage8 = cv::Mat(h, w, CV_8UC3, cv::Scalar::all(0));
  s.m_nColor = nColor;
  return s;
}

// Covers exactly rc.width x rc.height pixels, the right and bottom edges excluded: {5, 6, 4, 3}
// lights columns 5 to 8 and rows 6 to 8. OpenCV clips what lies outside the image.
void Fill(CProcessState& s, cv::Rect rc, cv::Scalar bgr) {
  cv::rectangle(s.m_pImage8, rc, bgr, cv::FILLED);
}

// Amounts are subtracted, so a negative one brightens. They run red, green, blue, whereas the
// image's pixels run blue, green, red.
struct SCorrection {
  std::int32_t x, y;
  float red, green, blue;
};

// Builds the table's raw bytes: the count at byte 52, then entries of 20 bytes from byte 56, each
// x, y, red, green, blue at 4 bytes apiece. The count is passed separately from the entries so
// that a test can make the two disagree.
SPixelCorrectionTable MakeTable(const std::vector<SCorrection>& entries, std::int32_t count) {
  SPixelCorrectionTable t;
  // Two entries give 56 + 2 * 20 = 96 bytes. Bytes before the count keep the filler 0xAB, so a
  // result that depended on them being zero would show.
  t.bytes.assign(56 + 20 * entries.size(), 0xAB);
  std::memcpy(t.bytes.data() + 52, &count, 4);
  for (size_t i = 0; i < entries.size(); ++i) {
    std::uint8_t* e = t.bytes.data() + 56 + 20 * i;
    std::memcpy(e, &entries[i].x, 4);
    std::memcpy(e + 4, &entries[i].y, 4);
    std::memcpy(e + 8, &entries[i].red, 4);
    std::memcpy(e + 12, &entries[i].green, 4);
    std::memcpy(e + 16, &entries[i].blue, 4);
  }
  return t;
}

TEST(ApplyPixelCorrection, SubtractsClampsAndStaysInsideTheImage) {
  struct SCase {
    const char* name;
    cv::Vec3b before;  // blue, green, red
    SCorrection entry;
    cv::Vec3b after;
  };
  // The amounts are listed red first and the pixels blue first. In the first case red is 200 -
  // 12.5 = 187.5, stored as 187, and green is 10 - 12.5, stored as 0. In the last, green is 128 +
  // 127.5 = 255.5, which must stop at 255 and not wrap.
  const std::vector<SCase> cases = {
      {"fractions truncate", {200, 10, 200}, {1, 1, 12.5f, 12.5f, 0.0f}, {200, 0, 187}},
      {"each amount to its own plane", {100, 100, 100}, {1, 1, 1.0f, 2.0f, 3.0f}, {97, 98, 99}},
      {"exactly zero stores zero", {5, 5, 5}, {1, 1, 5.0f, 5.0f, 5.0f}, {0, 0, 0}},
      {"negative amounts stop at 255", {250, 128, 1}, {1, 1, -300.0f, -127.5f, -5.9f},
       {255, 255, 255}},
  };
  for (const SCase& c : cases) {
    CProcessState s = MakeState(3, 3);
    s.m_pImage8.at<cv::Vec3b>(1, 1) = c.before;
    SPixelCorrectionTable t = MakeTable({c.entry}, 1);
    // The state holds only a pointer, so the table has to outlive the call.
    s.m_pPixelCorrection = &t;
    EXPECT_EQ(detect::ApplyPixelCorrection(s), S_OK) << c.name;
    EXPECT_EQ(s.m_pImage8.at<cv::Vec3b>(1, 1), c.after) << c.name;
  }
}

TEST(ApplyPixelCorrection, BadTablesChangeNothingOutsideTheirEntries) {
  struct SCase {
    const char* name;
    std::vector<SCorrection> entries;
    std::int32_t count;
  };
  // The image is 4 x 3, so column 4 and row 3 are the first ones outside. The entries stored under
  // a zero or negative count are valid ones: if they were applied, pixel (1, 1) would drop from 50
  // to 41.
  const std::vector<SCase> cases = {
      {"column past the edge", {{4, 0, 9, 9, 9}}, 1},
      {"negative row", {{0, -1, 9, 9, 9}}, 1},
      {"row past the edge", {{0, 3, 9, 9, 9}}, 1},
      {"count beyond the stored entries", {}, 1000},
      {"negative count", {{1, 1, 9, 9, 9}}, -2},
      {"zero count", {{1, 1, 9, 9, 9}}, 0},
  };
  for (const SCase& c : cases) {
    CProcessState s = MakeState(4, 3);
    s.m_pImage8.setTo(cv::Scalar::all(50));
    SPixelCorrectionTable t = MakeTable(c.entries, c.count);
    s.m_pPixelCorrection = &t;
    EXPECT_EQ(detect::ApplyPixelCorrection(s), S_OK) << c.name;
    // countNonZero takes a single channel only, so the 4 x 3 pixels of three channels are viewed
    // as 12 x 3 samples.
    EXPECT_EQ(cv::countNonZero(s.m_pImage8.reshape(1) != 50), 0) << c.name;
  }
  CProcessState s = MakeState(4, 3);
  SPixelCorrectionTable shortTable;
  // At 40 bytes the table ends before its count field at byte 52; it has to be treated as having
  // no entries, without an error.
  shortTable.bytes.assign(40, 0xFF);
  s.m_pPixelCorrection = &shortTable;
  EXPECT_EQ(detect::ApplyPixelCorrection(s), S_OK);
}

// The flag that lets a repeated detection of the image stand for itself:
// only a sample that actually changes sets it.
TEST(ApplyPixelCorrection, TellsWhetherASampleChanged) {
  CProcessState s = MakeState(3, 3);
  s.m_pImage8.at<cv::Vec3b>(1, 1) = {40, 40, 40};
  // Starts as true so that the check below proves the flag is written even when there is no table.
  bool bChanged = true;
  EXPECT_EQ(detect::ApplyPixelCorrection(s, &bChanged), S_OK);
  EXPECT_FALSE(bChanged) << "no table";
  // Applied again and again, as each detection does: 40 -> 20 -> 0 -> 0.
  SPixelCorrectionTable t = MakeTable({{1, 1, 0.0f, 20.0f, 0.0f}, {0, 0, 9.0f, 9.0f, 9.0f}}, 2);
  s.m_pPixelCorrection = &t;
  // The entry at (0, 0) lies on a black pixel: 0 - 9 is clamped back to 0, which does not count as
  // a change. Only the green sample of (1, 1) can set the flag.
  for (bool expected : {true, true, false, false}) {
    EXPECT_EQ(detect::ApplyPixelCorrection(s, &bChanged), S_OK);
    EXPECT_EQ(bChanged, expected) << "green " << int(s.m_pImage8.at<cv::Vec3b>(1, 1)[1]);
  }
  SPixelCorrectionTable zero = MakeTable({{1, 1, 0.0f, 0.0f, 0.0f}}, 1);
  s.m_pPixelCorrection = &zero;
  EXPECT_EQ(detect::ApplyPixelCorrection(s, &bChanged), S_OK);
  EXPECT_FALSE(bChanged) << "amounts of 0";
}

TEST(Detect, ChannelFollowsTheColourCode) {
  struct SCase {
    std::int32_t nColor;
    cv::Scalar lit;  // blue, green, red of the drawn spot
    bool found;
  };
  const cv::Scalar kRed(0, 0, 200), kGreen(0, 200, 0), kBlue(200, 0, 0);
  const std::vector<SCase> cases = {
      {0, kRed, true},     {13, kRed, true},    {0, kBlue, false},  {13, kGreen, false},
      {1, kGreen, true},   {14, kGreen, true},  {1, kRed, false},   {14, kBlue, false},
      {2, kBlue, true},    {3, kBlue, true},    {3, kRed, false},   {11, kBlue, true},
      {15, kBlue, true},   {-1, kBlue, true},   {15, kGreen, false}, {12, kRed, true},
      {12, kGreen, true},  {12, kBlue, true},
  };
  for (const SCase& c : cases) {
    CProcessState s = MakeState(20, 20, c.nColor);
    // Columns 5 to 8 and rows 6 to 8 are evenly lit, hence the expected centre (6.5, 7).
    Fill(s, {5, 6, 4, 3}, c.lit);
    HRESULT hr = DetectSteps(s);
    if (c.found) {
      EXPECT_EQ(hr, S_OK) << c.nColor;
      ASSERT_EQ(s.m_arrSpots.size(), 1u) << c.nColor;
      // Weights of v / 100 summed in single precision carry a little rounding.
      EXPECT_NEAR(s.m_arrSpots[0]->ptCenter.x, 6.5f, 1e-5) << c.nColor;
      EXPECT_NEAR(s.m_arrSpots[0]->ptCenter.y, 7.0f, 1e-5) << c.nColor;
    } else {
      // With the light in another plane the chosen channel is black throughout, and detection
      // fails instead of succeeding with an empty list.
      EXPECT_EQ(hr, E_FAIL) << c.nColor;
      EXPECT_TRUE(s.m_arrSpots.empty()) << c.nColor;
    }
  }
}

// The channel is taken in bands of rows: the same samples, and so the same
// threshold and binary image, as one pass of OpenCV over the whole image.
TEST(Detect, BinarisationInBandsIsOnePassOverTheImage) {
  // An odd number of rows cannot be split evenly into bands of an even height, so a shorter last
  // band would be covered as well.
  cv::Mat image(301, 157, CV_8UC3);
  cv::randu(image, cv::Scalar::all(0), cv::Scalar::all(256));
  cv::GaussianBlur(image, image, cv::Size(5, 5), 0);
  // The second number is the plane's index in blue, green, red order; -1 stands for the grey
  // conversion.
  for (const auto& [nColor, plane] : std::vector<std::pair<std::int32_t, int>>{
           {0, 2}, {13, 2}, {1, 1}, {14, 1}, {2, 0}, {-1, 0}, {12, -1}}) {
    CProcessState s;
    s.m_pImage8 = image;
    s.m_nColor = nColor;
    ASSERT_EQ(detect::Binarize(s), S_OK);
    cv::Mat channel, binary;
    if (plane < 0) {
      cv::cvtColor(image, channel, cv::COLOR_BGR2GRAY);
    } else {
      cv::extractChannel(image, channel, plane);
    }
    // With THRESH_OTSU the threshold argument 0 is ignored and the level comes from the histogram
    // of the whole channel. Thresholds taken band by band would differ from it.
    cv::threshold(channel, binary, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    EXPECT_EQ(cv::countNonZero(s.m_pChannel != channel), 0) << nColor;
    EXPECT_EQ(cv::countNonZero(s.m_pBinary != binary), 0) << nColor;
  }
}

TEST(Detect, MissingImagesFail) {
  CProcessState s;
  EXPECT_EQ(detect::Binarize(s), E_FAIL);
  EXPECT_EQ(detect::ExtractSpots(s), E_FAIL);
}

// Weights 1, 1, 2 across the three columns put the centroid at x = 11.25;
// the box moves to trunc(10 + 11.25 - 11.5) = 9, not 10 + trunc(-0.25), and
// to trunc(20 + 21 - 21.5) = 19 (the box centre counts from pixel edges, the
// centroid from pixel centres).
TEST(ExtractSpots, CircleTypeCentresTheBoxOnTheIntensityCentroid) {
  CProcessState s = MakeState(30, 30);
  Fill(s, {10, 20, 2, 3}, {0, 0, 100});
  Fill(s, {12, 20, 1, 3}, {0, 0, 200});
  ASSERT_EQ(DetectSteps(s), S_OK);
  ASSERT_EQ(s.m_arrSpots.size(), 1u);
  const SLedPointInfo& p = *s.m_arrSpots[0];
  EXPECT_FLOAT_EQ(p.ptCenter.x, 11.25f);
  EXPECT_FLOAT_EQ(p.ptCenter.y, 21.0f);
  EXPECT_EQ(p.ptPos, p.ptCenter);
  EXPECT_EQ(p.ptBoxCenter, cv::Point2f(11.5f, 21.5f));
  EXPECT_EQ(p.rcBox, cv::Rect(9, 19, 3, 3));
  // Half the diagonal of the 3 x 3 box, sqrt(1.5 * 1.5 + 1.5 * 1.5). The root is taken in single
  // precision and then widened; a double root would fail this exact comparison.
  EXPECT_EQ(p.dRadius, static_cast<double>(std::sqrt(4.5f)));
  EXPECT_EQ(p.pBoundary, nullptr);
  EXPECT_EQ(p.flag, 0);
  // The side of a square of the median box area: sqrt(3 * 3) = 3.
  EXPECT_FLOAT_EQ(s.m_fSpotSize, 3.0f);
}

TEST(ExtractSpots, PolygonTypesTakeTheOutlineAndItsCentroid) {
  for (const std::string& type : {opt::kOuterContour, opt::kConvexHull}) {
    CProcessState s = MakeState(40, 40);
    s.m_optBoundary.Select(type);
    // An L: its outline has a notch, its hull does not.
    Fill(s, {10, 10, 12, 3}, {0, 0, 150});
    Fill(s, {10, 10, 3, 12}, {0, 0, 150});
    ASSERT_EQ(DetectSteps(s), S_OK) << type;
    ASSERT_EQ(s.m_arrSpots.size(), 1u) << type;
    const SLedPointInfo& p = *s.m_arrSpots[0];
    ASSERT_NE(p.pBoundary, nullptr) << type;
    const std::vector<cv::Point>& poly = *p.pBoundary;
    // The box counts pixels, 10 to 21 making 12, while the outline's points lie on pixel centres
    // and span only 11.
    EXPECT_EQ(p.rcBox, cv::Rect(10, 10, 12, 12)) << type;
    cv::Moments m = cv::moments(poly, true);
    EXPECT_EQ(p.ptCenter, cv::Point2f(static_cast<float>(m.m10 / m.m00),
                                      static_cast<float>(m.m01 / m.m00)))
        << type;
    EXPECT_EQ(p.ptPos, p.ptCenter);
    EXPECT_EQ(p.ptBoxCenter, p.ptCenter);
    if (type == opt::kOuterContour) {
      // The inner corner is traced as one diagonal step: two points.
      EXPECT_EQ(poly, (std::vector<cv::Point>{
                          {10, 10}, {10, 21}, {12, 21}, {12, 13}, {13, 12}, {21, 12}, {21, 10}}));
      EXPECT_FALSE(cv::isContourConvex(poly));
    } else {
      // The hull bridges the notch with one edge from (12, 21) to (21, 12), which leaves five of
      // the outline's seven points.
      EXPECT_EQ(poly.size(), 5u);
      EXPECT_TRUE(cv::isContourConvex(poly));
      // Clockwise with the y axis pointing up, as OpenCV counts it: a
      // negative shoelace sum in image coordinates.
      EXPECT_LT(cv::contourArea(poly, true), 0.0);
    }
  }
}

TEST(ExtractSpots, ZeroAreaOutlinesAreDropped) {
  struct SCase {
    const std::string& type;
    size_t spots;
  };
  for (const SCase& c : {SCase{opt::kCircleBoundary, 2}, SCase{opt::kOuterContour, 1},
                         SCase{opt::kConvexHull, 1}}) {
    CProcessState s = MakeState(20, 20);
    s.m_optBoundary.Select(c.type);
    Fill(s, {3, 3, 1, 1}, {0, 0, 255});    // one pixel
    Fill(s, {10, 10, 3, 3}, {0, 0, 255});
    // The filters are left out: with areas 1 and 9 the lower median is 1, and FilterBySize would
    // remove the 3 x 3 blob as more than twice that.
    ASSERT_EQ(detect::Binarize(s), S_OK);
    ASSERT_EQ(detect::ExtractSpots(s), S_OK);
    EXPECT_EQ(s.m_arrSpots.size(), c.spots) << c.type;
    // The list starts with the blob met last, the 3 x 3 one.
    EXPECT_EQ(s.m_arrSpots.front()->rcBox.size(), cv::Size(3, 3)) << c.type;
  }
}

// The contour list runs from the last blob met by a top-down, left-to-right
// scan to the first; the outermost pixel ring is never part of a blob.
TEST(ExtractSpots, SpotsFollowTheContourListAndSkipTheBorderRing) {
  CProcessState s = MakeState(40, 30);
  // The circle type moves its box onto the centroid; the polygon types keep the blob's own box,
  // which is what the list below compares.
  s.m_optBoundary.Select(opt::kOuterContour);
  const std::vector<cv::Rect> blobs = {{30, 2, 3, 3}, {5, 2, 3, 3}, {15, 12, 3, 3},
                                       {2, 20, 3, 3}, {25, 20, 3, 3}};
  for (const cv::Rect& rc : blobs) Fill(s, rc, {0, 0, 200});
  // Covers columns 0 to 3 and rows 26 to 29. Column 0 and row 29 belong to the outer ring, so the
  // box expected is {1, 26, 3, 3}.
  Fill(s, {0, 26, 4, 4}, {0, 0, 200});  // in the bottom-left corner
  ASSERT_EQ(detect::Binarize(s), S_OK);
  ASSERT_EQ(detect::ExtractSpots(s), S_OK);
  std::vector<cv::Rect> boxes;
  for (auto& p : s.m_arrSpots) boxes.push_back(p->rcBox);
  EXPECT_EQ(boxes, (std::vector<cv::Rect>{{1, 26, 3, 3}, {25, 20, 3, 3}, {2, 20, 3, 3},
                                          {15, 12, 3, 3}, {30, 2, 3, 3}, {5, 2, 3, 3}}));
}

TEST(FilterByShape, KeepsRatiosFromAThirdToThree) {
  struct SCase {
    int w, h;
    bool kept;
  };
  // The ratio is width over height. 0.33 and 3.00 stay, 0.32 and 3.01 go, so the lower limit lies
  // slightly below a third: an exact 1/3 would drop 33 x 100. A height of 0 must be dropped too.
  const std::vector<SCase> cases = {{1, 3, true},   {3, 1, true},    {1, 4, false},
                                    {4, 1, false},  {33, 100, true}, {32, 100, false},
                                    {301, 100, false}, {300, 100, true}, {5, 0, false},
                                    {7, 7, true}};
  CProcessState s;
  for (const SCase& c : cases) {
    auto p = testsupport::MakeSpot(0, 0);
    p->rcBox = cv::Rect(0, 0, c.w, c.h);
    s.m_arrSpots.push_back(std::move(p));
  }
  EXPECT_EQ(detect::FilterByShape(s), S_OK);
  std::vector<cv::Size> left, expected;
  for (auto& p : s.m_arrSpots) left.push_back(p->rcBox.size());
  for (const SCase& c : cases) {
    if (c.kept) expected.emplace_back(c.w, c.h);
  }
  EXPECT_EQ(left, expected);

  CProcessState empty;
  EXPECT_EQ(detect::FilterByShape(empty), E_FAIL);
}

// Drawn as blobs: the boxes the contours give go through the same filter.
TEST(FilterByShape, DrawnThinBlobs) {
  CProcessState s = MakeState(40, 20);
  Fill(s, {2, 2, 1, 3}, {0, 0, 200});
  Fill(s, {6, 2, 3, 1}, {0, 0, 200});
  Fill(s, {12, 2, 1, 4}, {0, 0, 200});
  Fill(s, {16, 2, 4, 1}, {0, 0, 200});
  ASSERT_EQ(detect::Binarize(s), S_OK);
  ASSERT_EQ(detect::ExtractSpots(s), S_OK);
  ASSERT_EQ(s.m_arrSpots.size(), 4u);
  EXPECT_EQ(detect::FilterByShape(s), S_OK);
  std::vector<cv::Size> left;
  for (auto& p : s.m_arrSpots) left.push_back(p->rcBox.size());
  EXPECT_EQ(left, (std::vector<cv::Size>{{3, 1}, {1, 3}}));
}

TEST(FilterByShape, CancelLeavesTheVisitedSpotsFiltered) {
  CProcessState s;
  for (cv::Size sz : {cv::Size(9, 1), cv::Size(2, 2), cv::Size(9, 1), cv::Size(9, 1)}) {
    auto p = testsupport::MakeSpot(0, 0);
    p->rcBox = cv::Rect(cv::Point(0, 0), sz);
    s.m_arrSpots.push_back(std::move(p));
  }
  // The list is walked from its end and the question follows each visit, so a yes to the second
  // question comes after two spots have been handled. The 9 x 1 spot at the front stays although
  // its ratio is out of range.
  CCountingCancel cancel(2);
  s.m_pCancel = &cancel;
  EXPECT_EQ(detect::FilterByShape(s), E_FAIL);
  std::vector<cv::Size> left;
  for (auto& p : s.m_arrSpots) left.push_back(p->rcBox.size());
  // The last two were visited and removed; the first two were never looked at.
  EXPECT_EQ(left, (std::vector<cv::Size>{{9, 1}, {2, 2}}));
}

TEST(FilterBySize, RemovesAreasFarFromTheMedianUntilStable) {
  struct SCase {
    const char* name;
    std::vector<cv::Size> boxes;
    std::vector<HRESULT> passes;  // result of each pass
    float spotSize;
    size_t left;
  };
  std::vector<cv::Size> nine(9, cv::Size(10, 10));
  std::vector<cv::Size> mixed = nine;
  mixed.insert(mixed.begin() + 4, cv::Size(4, 5));   // 20
  mixed.push_back(cv::Size(15, 20));                 // 300
  // Areas from a quarter to twice the median stay, limits included: around 100 that is 25 to 200,
  // so 24 and 201 go. For an even count the lower middle value is the median: areas 4 and 8 give
  // 4, hence the spot size sqrt(4) = 2, and 8 is just within the limit.
  const std::vector<SCase> cases = {
      {"100 x 9, 20, 300", mixed, {2, 0}, 10.0f, 9},
      {"4 and 8", {{2, 2}, {2, 4}}, {0}, 2.0f, 2},
      {"bounds are inclusive", {{10, 10}, {10, 10}, {5, 5}, {10, 20}, {10, 10}}, {0}, 10.0f, 5},
      {"just outside", {{10, 10}, {10, 10}, {4, 6}, {67, 3}, {10, 10}}, {2, 0}, 10.0f, 3},
      {"none", {}, {0}, 0.0f, 0},
  };
  for (const SCase& c : cases) {
    CProcessState s;
    for (cv::Size sz : c.boxes) {
      auto p = testsupport::MakeSpot(0, 0);
      p->rcBox = cv::Rect(cv::Point(1, 1), sz);
      s.m_arrSpots.push_back(std::move(p));
    }
    std::vector<HRESULT> passes;
    HRESULT hr;
    // The cap of ten passes ends the test even if a pass kept reporting removals.
    do {
      hr = detect::FilterBySize(s);
      passes.push_back(hr);
    } while (hr > 0 && passes.size() < 10);
    EXPECT_EQ(passes, c.passes) << c.name;
    EXPECT_FLOAT_EQ(s.m_fSpotSize, c.spotSize) << c.name;
    EXPECT_EQ(s.m_arrSpots.size(), c.left) << c.name;
  }
}

TEST(FilterBySize, CancelledPassReportsNothingRemoved) {
  CProcessState s;
  for (cv::Size sz : {cv::Size(10, 10), cv::Size(10, 10), cv::Size(1, 1)}) {
    auto p = testsupport::MakeSpot(0, 0);
    p->rcBox = cv::Rect(cv::Point(0, 0), sz);
    s.m_arrSpots.push_back(std::move(p));
  }
  CCountingCancel cancel(1);
  s.m_pCancel = &cancel;
  // The 1 x 1 spot at the end is removed before the first question is asked. The result is still
  // 0, which ends a caller's repeat loop, so S_OK alone does not prove that the list is stable.
  EXPECT_EQ(detect::FilterBySize(s), S_OK);
  EXPECT_EQ(s.m_arrSpots.size(), 2u);
}

TEST(Detect, CancelChecksInsideTheSteps) {
  struct SCase {
    const char* name;
    HRESULT (*step)(CProcessState&);
    int cancelFrom;
  };
  const std::vector<SCase> cases = {
      {"binarize, on entry", detect::Binarize, 1},
      {"binarize, after the plane", detect::Binarize, 2},
      {"binarize, at the end", detect::Binarize, 3},
  };
  for (const SCase& c : cases) {
    CProcessState s = MakeState(10, 10);
    Fill(s, {3, 3, 3, 3}, {0, 0, 200});
    CCountingCancel cancel(c.cancelFrom);
    s.m_pCancel = &cancel;
    EXPECT_EQ(c.step(s), E_FAIL) << c.name;
    // The count equals the question that was answered with yes, so Binarize asks nothing more once
    // it is cancelled.
    EXPECT_EQ(cancel.m_nAsked, c.cancelFrom) << c.name;
  }
  CProcessState s = MakeState(10, 10);
  Fill(s, {3, 3, 3, 3}, {0, 0, 200});
  // Runs before the hook is set, so the first question asked is one from ExtractSpots.
  ASSERT_EQ(detect::Binarize(s), S_OK);
  CCountingCancel cancel(1);
  s.m_pCancel = &cancel;
  EXPECT_EQ(detect::ExtractSpots(s), E_FAIL);
  EXPECT_TRUE(s.m_arrSpots.empty());
}

// A second detection subtracts the table again and replaces the spots; the
// records of the first stay alive for the cells that still refer to them.
TEST(Detect, SecondDetectionSubtractsAgainAndRetiresTheOldSpots) {
  CProcessState s = MakeState(20, 20);
  Fill(s, {4, 4, 3, 3}, {0, 0, 200});
  Fill(s, {12, 12, 3, 3}, {0, 0, 200});
  SPixelCorrectionTable t = MakeTable({{5, 5, 12.5f, 0, 0}}, 1);
  s.m_pPixelCorrection = &t;
  ASSERT_EQ(DetectSteps(s), S_OK);
  EXPECT_EQ(s.m_pImage8.at<cv::Vec3b>(5, 5)[2], 187);
  ASSERT_EQ(s.m_arrSpots.size(), 2u);
  // A plain pointer, as the cells hold; the record itself is owned by m_arrSpots and later by
  // m_arrRetired.
  SLedPointInfo* first = s.m_arrSpots[0].get();
  s.m_nCols = s.m_nRows = 1;
  s.m_arrCells = {first};

  ASSERT_EQ(DetectSteps(s), S_OK);
  // The second subtraction starts from the stored 187: 187 - 12.5 = 174.5, kept as 174. Taking off
  // 25 at once would have given 175.
  EXPECT_EQ(s.m_pImage8.at<cv::Vec3b>(5, 5)[2], 174);
  EXPECT_EQ(s.m_arrSpots.size(), 2u);
  // The old record is still allocated, so the new one cannot have been given the same address.
  EXPECT_NE(s.m_arrSpots[0].get(), first);
  ASSERT_EQ(s.m_arrRetired.size(), 2u);
  EXPECT_EQ(s.m_arrCells[0], first);
  // Reads through the old pointer, which is valid only because the record was retired and not
  // freed.
  EXPECT_EQ(first->rcBox.size(), cv::Size(3, 3));
}

}  // namespace
