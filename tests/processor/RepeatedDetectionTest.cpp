// The fallback's second detection taken from the first: whole runs that fall
// back report, without a cancel hook (the kept first detection stands in
// for the second), exactly what they report with a hook that never stops
// (the hook rules the shortcut out, and the second detection runs). Also
// with a pixel correction, which each detection applies again: one that
// changes nothing the second time, and one that erases an LED the second
// time, so that only a real second detection sees it gone.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ProcessorFixtures.h"
#include "processor/ImageProcessor.h"
#include "tools/Render.h"

namespace {

struct SPhoto {
  SRenderTruth truth;
  std::vector<std::uint8_t> rows;  // padded 48-bit rows
};

SPhoto Render(const SRenderParams& params) {
  SPhoto photo;
  std::vector<std::uint16_t> samples;
  std::string err;
  EXPECT_TRUE(RenderPhoto(params, &photo.truth, &samples, &err)) << err;
  const int w = photo.truth.nWidth, h = photo.truth.nHeight;
  photo.rows.assign(Stride48(w) * static_cast<size_t>(h), 0);
  for (int y = 0; y < h; ++y) {
    std::memcpy(photo.rows.data() + Stride48(w) * static_cast<size_t>(y),
                samples.data() + static_cast<size_t>(y) * w * 3, static_cast<size_t>(w) * 6);
  }
  return photo;
}

// Entries over a square around the spot of cell (c, r), each subtracting
// half the red sample there plus one: the first correction halves the LED,
// the second erases it.
SPixelCorrectionTable HalvingTable(const SPhoto& photo, int c, int r) {
  const SRenderCell& cell = photo.truth.cells[static_cast<size_t>(c + r * photo.truth.nCols)];
  const SRenderSpot& spot = cell.spots[0];
  SPixelCorrectionTable t;
  t.bytes.assign(56, 0);
  std::int32_t n = 0;
  for (int y = static_cast<int>(spot.y) - 6; y <= static_cast<int>(spot.y) + 6; ++y) {
    for (int x = static_cast<int>(spot.x) - 6; x <= static_cast<int>(spot.x) + 6; ++x) {
      const std::uint8_t red = photo.rows[Stride48(photo.truth.nWidth) * y + 6 * x + 1];
      const float entry[5] = {0, 0, red * 0.5f + 1.0f, 0.0f, 0.0f};
      t.bytes.insert(t.bytes.end(), reinterpret_cast<const std::uint8_t*>(entry),
                     reinterpret_cast<const std::uint8_t*>(entry) + 20);
      std::memcpy(t.bytes.data() + t.bytes.size() - 20, &x, 4);
      std::memcpy(t.bytes.data() + t.bytes.size() - 16, &y, 4);
      ++n;
    }
  }
  std::memcpy(t.bytes.data() + 52, &n, 4);
  return t;
}

// The same table with amounts of 255: the first correction zeroes the
// pixels, the second finds nothing left to change.
SPixelCorrectionTable ZeroingTable(SPixelCorrectionTable t) {
  std::int32_t n = 0;
  std::memcpy(&n, t.bytes.data() + 52, 4);
  const float k255 = 255.0f;
  for (std::int32_t i = 0; i < n; ++i) std::memcpy(t.bytes.data() + 56 + 20 * i + 8, &k255, 4);
  return t;
}

struct SResult {
  HRESULT hr = E_FAIL;
  SProcessInfo info;
  std::int32_t nSpots = 0;
  std::vector<double> xyz;
  std::vector<float> positions;
  std::vector<float> centres;
  std::vector<std::int32_t> clipped;
};

SResult Run(const SPhoto& photo, std::int32_t nBoundary, const SPixelCorrectionTable* pTable,
            ICancelCheck* pHook) {
  SResult out;
  const SRenderTruth& t = photo.truth;
  IImageProcess* p = nullptr;
  const auto options = fixtures::Options(nBoundary);
  EXPECT_EQ(CreateImageProcess(&p, nullptr, photo.rows.data(), t.nWidth, t.nHeight, 0, t.nMode,
                               t.nCols, t.nRows, 0, pHook, 0, options.data(), pTable),
            S_OK);
  if (p == nullptr) return out;
  out.hr = p->Process();
  p->GetProcessInfo(&out.info);
  out.nSpots = p->GetSpotCount();
  for (std::int32_t c = 0; c < t.nCols; ++c) {
    for (std::int32_t r = 0; r < t.nRows; ++r) {
      double X = 0, Y = 0, Z = 0;
      cv::Point2f pt(-1, -1);
      out.xyz.insert(out.xyz.end(), {static_cast<double>(p->GetXYZ(c, r, &X, &Y, &Z)), X, Y, Z});
      const HRESULT hrPos = p->GetCoordinate(c, r, &pt);
      out.positions.insert(out.positions.end(), {static_cast<float>(hrPos), pt.x, pt.y});
      const SLedPointInfo* led = p->GetLed(c, r);
      const cv::Point2f centre = led != nullptr ? led->ptCenter : cv::Point2f(-1.0f, -1.0f);
      out.centres.insert(out.centres.end(), {centre.x, centre.y});
      out.clipped.push_back(led ? led->nClipped : -2);
    }
  }
  p->Release();
  return out;
}

template <class T>
bool SameBits(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

void ExpectSameRun(const SPhoto& photo, std::int32_t nBoundary, const SPixelCorrectionTable* pTable,
                   const std::string& what) {
  fixtures::CCountingHook hook;
  const SResult kept = Run(photo, nBoundary, pTable, nullptr);
  const SResult redetected = Run(photo, nBoundary, pTable, &hook);
  EXPECT_TRUE(kept.info.bFallback) << what << ": the photo does not take the fallback";
  EXPECT_EQ(kept.hr, redetected.hr) << what;
  EXPECT_EQ(kept.info.bFallback, redetected.info.bFallback) << what;
  EXPECT_EQ(kept.info.bGridUnits, redetected.info.bGridUnits) << what;
  EXPECT_EQ(kept.info.bCompensated, redetected.info.bCompensated) << what;
  EXPECT_EQ(kept.info.fPitchPixels, redetected.info.fPitchPixels) << what;
  EXPECT_EQ(kept.nSpots, redetected.nSpots) << what;
  EXPECT_TRUE(SameBits(kept.xyz, redetected.xyz)) << what;
  EXPECT_TRUE(SameBits(kept.positions, redetected.positions)) << what;
  EXPECT_TRUE(SameBits(kept.centres, redetected.centres)) << what;
  EXPECT_EQ(kept.clipped, redetected.clipped) << what;
}

// 48 x 32 LEDs, 200 of them dead: fewer spots than the grid less 100, so
// the fallback follows the first chain cycle.
SRenderParams DeadLeds() {
  SRenderParams p;
  p.nCols = 48;
  p.nRows = 32;
  p.nDead = 200;
  p.dRotation = 1.0;
  p.dPerspX = 0.05;
  p.nSeed = 5;
  return p;
}

TEST(RepeatedDetection, FallbackRunsReportTheSameAsWithASecondDetection) {
  const SPhoto photo = Render(DeadLeds());
  for (std::int32_t nBoundary : {0, 1, 2}) {
    ExpectSameRun(photo, nBoundary, nullptr, "boundary type " + std::to_string(nBoundary));
  }
  // Two spots per cell, so steeply tilted that the second chain cycle falls short.
  SRenderParams two;
  two.nCols = 40;
  two.nRows = 30;
  two.nMode = 1;
  two.dPitch = 32.0;
  two.dRotation = 10.0;
  two.nSeed = 3;
  ExpectSameRun(Render(two), 0, nullptr, "mode 1");
}

// The halving table sits on the lit LED nearest the top-left corner, so
// that the spot a second detection no longer finds moves the grid corners.
TEST(RepeatedDetection, APixelCorrectionThatChangesTheImageAgainMakesItDetectAgain) {
  const SPhoto photo = Render(DeadLeds());
  const SRenderTruth& t = photo.truth;
  size_t corner = 0;
  for (size_t k = 0; k < t.cells.size(); ++k) {
    const SRenderSpot& a = t.cells[k].spots[0];
    const SRenderSpot& b = t.cells[corner].spots[0];
    if (t.cells[k].bLit && (!t.cells[corner].bLit || a.x + a.y < b.x + b.y)) corner = k;
  }
  const SPixelCorrectionTable halving =
      HalvingTable(photo, static_cast<int>(corner) % t.nCols, static_cast<int>(corner) / t.nCols);
  IImageProcess* p = nullptr;
  const auto options = fixtures::Options();
  ASSERT_EQ(CreateImageProcess(&p, nullptr, photo.rows.data(), t.nWidth, t.nHeight, 0, 0, t.nCols,
                               t.nRows, 0, nullptr, 0, options.data(), &halving),
            S_OK);
  ASSERT_EQ(p->Detect(), S_OK);
  const std::int32_t nFirst = p->GetSpotCount();
  ASSERT_EQ(p->Detect(), S_OK);
  EXPECT_EQ(p->GetSpotCount(), nFirst - 1) << "the second correction does not erase the LED";
  p->Release();
  ExpectSameRun(photo, 0, &halving, "halving");
  const SPixelCorrectionTable zeroing = ZeroingTable(halving);
  ExpectSameRun(photo, 0, &zeroing, "zeroing");
}

}  // namespace
