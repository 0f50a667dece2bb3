// Whole runs on rendered 160 x 100 tiles seen in perspective: every lit LED
// ends in its own cell with its position in grid units, whichever path the
// driver takes (many dead LEDs force the fallback mapping), and the
// perspective compensation evens out the luminance of a uniformly bright
// tile.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "processor/ImageProcessor.h"
#include "tools/Render.h"

namespace {

class CProcessHolder {
 public:
  ~CProcessHolder() {
    if (p != nullptr) p->Release();
  }
  IImageProcess* p = nullptr;
};

SRenderParams Tile(std::int32_t nDead, double dSpread, std::uint64_t nSeed) {
  SRenderParams p;
  p.nCols = 160;
  p.nRows = 100;
  p.dPerspX = 0.1;
  p.dPerspY = 0.05;
  p.dRotation = 1.5;
  p.dSpread = dSpread;
  p.nDead = nDead;
  p.nSeed = nSeed;
  return p;
}

// Renders the tile and runs a whole processing on it with the YUV
// luminance over the given boundary type (index in its list).
void RenderAndProcess(const SRenderParams& params, std::int32_t nBoundary, SRenderTruth* pTruth,
                      CProcessHolder* pHolder) {
  std::vector<std::uint16_t> samples;
  std::string err;
  ASSERT_TRUE(RenderPhoto(params, pTruth, &samples, &err)) << err;
  const int w = pTruth->nWidth, h = pTruth->nHeight;
  const size_t stride = (static_cast<size_t>(w) * 6 + 3) & ~size_t{3};
  std::vector<std::uint8_t> rows(stride * static_cast<size_t>(h), 0);
  for (int y = 0; y < h; ++y) {
    std::memcpy(rows.data() + stride * static_cast<size_t>(y),
                samples.data() + static_cast<size_t>(y) * w * 3, static_cast<size_t>(w) * 6);
  }
  std::uint8_t options[48] = {};
  const std::int32_t nMethod = 10;  // YUV luminance
  for (int i = 0; i < 3; ++i) options[16 * i] = 16;
  std::memcpy(options + 4, &nBoundary, 4);
  std::memcpy(options + 16 + 4, &nMethod, 4);
  ASSERT_EQ(CreateImageProcess(&pHolder->p, nullptr, rows.data(), w, h, 0, 0, params.nCols,
                               params.nRows, 0, nullptr, 0, options, nullptr),
            S_OK);
  EXPECT_EQ(pHolder->p->Process(), 0);
}

// Every lit cell holds the spot of its own LED (within a third of a pitch
// of the true centre) at a position within a tenth of a cell of (c, r), and
// that spot is in the final spot array (so the perspective step rectified
// it). An unlit cell holds nothing, not even what the chain cycle had put
// there before the fallback.
void ExpectEveryLedInItsCell(const SRenderTruth& t, IImageProcess* p) {
  const CProcessState& s = *dynamic_cast<CImageProcessBase*>(p);
  std::unordered_set<const SLedPointInfo*> current;
  for (const auto& q : s.m_arrSpots) current.insert(q.get());
  int nMissing = 0, nForeign = 0, nOff = 0, nOnDark = 0, nStale = 0;
  double worst = 0.0;
  for (int r = 0; r < t.nRows; ++r) {
    for (int c = 0; c < t.nCols; ++c) {
      const SRenderCell& cell = t.cells[static_cast<size_t>(c + r * t.nCols)];
      const SLedPointInfo* led = p->GetLed(c, r);
      if (!cell.bLit) {
        if (led != nullptr) ++nOnDark;
        continue;
      }
      if (led == nullptr) {
        ++nMissing;
        continue;
      }
      if (current.count(led) == 0) ++nStale;
      const SRenderSpot& truth = cell.spots[0];
      if (std::hypot(led->ptCenter.x - truth.x, led->ptCenter.y - truth.y) > t.dPitch / 3) {
        ++nForeign;
      }
      cv::Point2f pos;
      ASSERT_EQ(p->GetCoordinate(c, r, &pos), S_OK);
      const double err = std::max(std::fabs(pos.x - c), std::fabs(pos.y - r));
      worst = std::max(worst, err);
      nOff += err > 0.1 ? 1 : 0;
    }
  }
  EXPECT_EQ(nMissing, 0);
  EXPECT_EQ(nForeign, 0);
  EXPECT_EQ(nOff, 0) << "worst position error " << worst << " cells";
  EXPECT_EQ(nOnDark, 0) << "unlit cells report an LED";
  EXPECT_EQ(nStale, 0) << "lit cells hold a record outside the spot set";
  std::printf("  %s; worst position error %.4f cells\n",
              s.m_arrCorners.size() == 4 ? "fallback mapping" : "chain cells", worst);
}

// Relative spread (standard deviation over mean) of Y over the lit cells.
double LuminanceSpread(const SRenderTruth& t, IImageProcess* p) {
  double sum = 0.0, sumSq = 0.0;
  int n = 0;
  for (int r = 0; r < t.nRows; ++r) {
    for (int c = 0; c < t.nCols; ++c) {
      const double y = p->GetLuminance(c, r);
      if (y >= kValidLimit) continue;
      sum += y;
      sumSq += y * y;
      ++n;
    }
  }
  const double mean = sum / n;
  return std::sqrt(std::max(0.0, sumSq / n - mean * mean)) / mean;
}

}  // namespace

TEST(LargeGrids, PerspectivePhotoRecordsEveryLedInItsCell) {
  SRenderTruth truth;
  CProcessHolder holder;
  RenderAndProcess(Tile(0, 0.05, 21), 0, &truth, &holder);
  ASSERT_NE(holder.p, nullptr);
  ExpectEveryLedInItsCell(truth, holder.p);
}

// 400 dead LEDs leave fewer spots than the grid needs, so the driver takes
// the fallback: outer lines, rectification and the matrix mapping.
TEST(LargeGrids, FallbackMappingPlacesEveryLedInItsCell) {
  SRenderTruth truth;
  CProcessHolder holder;
  RenderAndProcess(Tile(400, 0.05, 22), 0, &truth, &holder);
  ASSERT_NE(holder.p, nullptr);
  const CProcessState& s = *dynamic_cast<CImageProcessBase*>(holder.p);
  EXPECT_EQ(s.m_arrCorners.size(), 4u) << "the fallback did not rectify";
  ExpectEveryLedInItsCell(truth, holder.p);
}

// All LEDs equally bright: the perspective dims the far side, in total flux
// over each spot's own outline; measuring the same cells again without the
// compensation gives the spread before it.
TEST(LargeGrids, CompensationEvensOutAUniformTile) {
  SRenderTruth truth;
  CProcessHolder holder;
  RenderAndProcess(Tile(0, 0.0, 23), 1, &truth, &holder);  // outer contour
  ASSERT_NE(holder.p, nullptr);
  const double after = LuminanceSpread(truth, holder.p);
  ASSERT_EQ(holder.p->MeasureLeds(), S_OK);
  const double before = LuminanceSpread(truth, holder.p);
  std::printf("  relative luminance spread: %.2f %% before, %.2f %% after compensation\n",
              100 * before, 100 * after);
  EXPECT_LT(after, before);
}
