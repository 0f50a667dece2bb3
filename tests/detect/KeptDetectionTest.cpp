// The kept detection against the detection it stands in for: on a rendered
// photo, for every boundary type, restoring the kept spots after a chain
// cycle has moved and deleted spots leaves the state a second detection of
// the same image leaves, record for record and bit for bit.
#include "detect/KeptDetection.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "detect/Detect.h"
#include "tools/Render.h"

namespace {

void DetectSteps(CProcessState& s) {
  ASSERT_EQ(detect::ApplyPixelCorrection(s), S_OK);
  ASSERT_EQ(detect::Binarize(s), S_OK);
  ASSERT_EQ(detect::ExtractSpots(s), S_OK);
  detect::FilterByShape(s);
  HRESULT hr = S_OK;
  do {
    hr = detect::FilterBySize(s);
  } while (hr > 0);
  ASSERT_EQ(hr, S_OK);
}

// A tilted, unevenly lit tile with dead LEDs, as 8-bit blue-green-red.
cv::Mat RenderedImage() {
  SRenderParams p;
  p.nCols = 24;
  p.nRows = 16;
  p.dRotation = 3.0;
  p.dPerspX = 0.1;
  p.dVignetting = 0.2;
  p.nDead = 20;
  p.nStrays = 5;
  SRenderTruth truth;
  std::vector<std::uint16_t> samples;
  std::string err;
  EXPECT_TRUE(RenderPhoto(p, &truth, &samples, &err)) << err;
  cv::Mat image(truth.nHeight, truth.nWidth, CV_8UC3);
  for (int i = 0; i < truth.nWidth * truth.nHeight; ++i) {
    for (int c = 0; c < 3; ++c) {
      image.data[3 * i + c] = static_cast<std::uint8_t>(samples[3 * i + 2 - c] >> 8);
    }
  }
  return image;
}

CProcessState MakeState(const cv::Mat& image, std::int32_t nBoundary) {
  CProcessState s;
  s.m_pImage8 = image.clone();
  s.m_nColor = 0;
  s.m_nCols = 24;
  s.m_nRows = 16;
  s.m_optBoundary.nCurrent = nBoundary;
  return s;
}

// What a chain cycle does to the spot set: positions moved, spots deleted.
void DisturbSpots(CProcessState& s) {
  for (auto& p : s.m_arrSpots) p->ptPos.x += 3.0f;
  s.m_arrSpots.erase(s.m_arrSpots.begin(), s.m_arrSpots.begin() + s.m_arrSpots.size() / 3);
  s.m_bGridUnits = true;
  s.m_fSpotSize = 0.0f;
}

bool SameBits(const void* a, const void* b, size_t n) { return std::memcmp(a, b, n) == 0; }

void ExpectSameRecord(const SLedPointInfo& a, const SLedPointInfo& b, size_t i) {
  EXPECT_TRUE(SameBits(&a.ptCenter, &b.ptCenter, sizeof a.ptCenter)) << i;
  EXPECT_TRUE(SameBits(&a.ptPos, &b.ptPos, sizeof a.ptPos)) << i;
  EXPECT_TRUE(SameBits(&a.ptBoxCenter, &b.ptBoxCenter, sizeof a.ptBoxCenter)) << i;
  EXPECT_EQ(a.rcBox, b.rcBox) << i;
  EXPECT_EQ(a.flag, b.flag) << i;
  EXPECT_TRUE(SameBits(&a.dRadius, &b.dRadius, sizeof a.dRadius)) << i;
  EXPECT_EQ(a.nClipped, b.nClipped) << i;
  ASSERT_EQ(a.pBoundary == nullptr, b.pBoundary == nullptr) << i;
  if (a.pBoundary) {
    EXPECT_EQ(*a.pBoundary, *b.pBoundary) << i;
  }
}

TEST(KeptDetection, RestoresWhatASecondDetectionOfTheImageFinds) {
  const cv::Mat image = RenderedImage();
  for (std::int32_t nBoundary : {0, 1, 2}) {
    SCOPED_TRACE("boundary type " + std::to_string(nBoundary));
    CProcessState kept = MakeState(image, nBoundary), again = MakeState(image, nBoundary);
    DetectSteps(kept);
    DetectSteps(again);
    ASSERT_GT(kept.m_arrSpots.size(), 300u);
    detect::CKeptDetection copy;
    copy.Keep(kept);
    DisturbSpots(kept);
    DisturbSpots(again);
    const std::vector<const SLedPointInfo*> cycle = {kept.m_arrSpots.front().get(),
                                                     kept.m_arrSpots.back().get()};
    copy.Restore(kept);
    DetectSteps(again);

    ASSERT_EQ(kept.m_arrSpots.size(), again.m_arrSpots.size());
    for (size_t i = 0; i < kept.m_arrSpots.size(); ++i) {
      ExpectSameRecord(*kept.m_arrSpots[i], *again.m_arrSpots[i], i);
    }
    EXPECT_EQ(kept.m_fSpotSize, again.m_fSpotSize);
    EXPECT_FALSE(kept.m_bGridUnits);
    EXPECT_EQ(kept.m_arrRetired.size(), again.m_arrRetired.size());
    // The chain cycle's records stay alive for the cells that refer to them.
    EXPECT_EQ(kept.m_arrRetired.front().get(), cycle.front());
    EXPECT_EQ(kept.m_arrRetired.back().get(), cycle.back());
    EXPECT_EQ(cv::countNonZero(kept.m_pBinary != again.m_pBinary), 0);
    EXPECT_EQ(cv::countNonZero(kept.m_pChannel != again.m_pChannel), 0);
  }
}

// The restored records are copies: a restored outline changed does not
// change what a second restore gives.
TEST(KeptDetection, RestoresCopiesOfItsOwn) {
  CProcessState s = MakeState(RenderedImage(), 1);
  DetectSteps(s);
  detect::CKeptDetection copy;
  copy.Keep(s);
  copy.Restore(s);
  const std::vector<cv::Point> outline = *s.m_arrSpots[0]->pBoundary;
  s.m_arrSpots[0]->pBoundary->clear();
  s.m_arrSpots[0]->ptPos = {-1.0f, -1.0f};
  copy.Restore(s);
  EXPECT_EQ(*s.m_arrSpots[0]->pBoundary, outline);
  EXPECT_NE(s.m_arrSpots[0]->ptPos.x, -1.0f);
  copy.Clear();
  EXPECT_TRUE(copy.Empty());
}

}  // namespace
