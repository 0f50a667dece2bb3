// The fallback's bookkeeping on an 11 x 10 tile at 10 pixels per cell
// (origin (100, 100)), with scripted detection and chain steps, the real
// rectification and the real mapper: whichever way the fallback ends, the
// spot set holds exactly the records the cells refer to, and a cell the
// mapper leaves empty keeps its chain-cycle record only when that record
// lies in the cell.
#include <algorithm>
#include <cmath>
#include <memory>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "detect/OuterLines.h"
#include "processor/ImageProcessor.h"
#include "ProcessorFixtures.h"

namespace {

constexpr int kCols = 11, kRows = 10;
constexpr float kPitch = 10.0f, kOrigin = 100.0f;

cv::Point2f Pixel(float c, float r) { return {kOrigin + c * kPitch, kOrigin + r * kPitch}; }

std::unique_ptr<SLedPointInfo> Record(cv::Point2f centre, cv::Point2f pos) {
  auto p = std::make_unique<SLedPointInfo>();
  p->ptCenter = p->ptBoxCenter = centre;
  p->ptPos = pos;
  p->dRadius = 2.0;
  return p;
}

struct SChainRecord {
  float c, r;            // where the LED is, in cells
  int cellC, cellR;      // the cell the chain cycle put it into
  float shift;           // how far the chain alignment moved ptPos.x, pixels
};

// Detection yields the second detection's spots; the chain cycle leaves its
// own records in its cells with too few spots for the grid, so the driver
// takes the fallback. Outer line fitting takes the pixel corners of the
// grid (or none) and rectifies with them.
class CFallbackProcess : public CImageProcess {
 public:
  std::vector<SChainRecord> chain;
  std::vector<cv::Point2f> detected;  // in cells
  bool bCorners = true;
  std::vector<SLedPointInfo*> chainRecords;  // as the chain cycle left them
  std::vector<SLedPointInfo*> detectedRecords;

  void Prepare() {
    ASSERT_EQ(Init(nullptr, nullptr, 1, 1, 0, 0, kCols, kRows, 0, nullptr, 0,
                   fixtures::Options().data(), nullptr),
              S_OK);
  }

 protected:
  HRESULT ApplyPixelCorrection() override { return S_OK; }
  HRESULT Binarize() override { return S_OK; }
  HRESULT ExtractSpots() override {
    RetireAllSpots();
    detectedRecords.clear();
    if (++m_nDetections < 2) return S_OK;  // the first detection finds nothing here
    for (cv::Point2f d : detected) {
      const cv::Point2f px = Pixel(d.x, d.y);
      m_arrSpots.push_back(Record(px, px));
      detectedRecords.push_back(m_arrSpots.back().get());
    }
    return S_OK;
  }
  HRESULT FilterByShape() override { return S_OK; }
  HRESULT FilterBySize() override { return S_OK; }
  HRESULT RemoveIsolatedSpots() override { return S_OK; }
  HRESULT FitOuterLines() override {
    m_arrCorners.clear();
    if (!bCorners) return S_OK;
    m_arrCorners = {Pixel(0, 0), Pixel(kCols - 1, 0), Pixel(0, kRows - 1),
                    Pixel(kCols - 1, kRows - 1)};
    EXPECT_EQ(detect::RectifyToGrid(*this), S_OK);
    return S_OK;
  }
  HRESULT CompensatePerspective() override { return S_FALSE; }
  HRESULT MeasureLeds() override { return S_OK; }
  std::int32_t BuildChains(std::int32_t) override { return 0; }
  std::int32_t AssignCells() override {
    m_arrSpots.clear();
    chainRecords.clear();
    for (const SChainRecord& k : chain) {
      const cv::Point2f px = Pixel(k.c, k.r);
      m_arrSpots.push_back(Record(px, {px.x + k.shift, px.y}));
      chainRecords.push_back(m_arrSpots.back().get());
      m_arrCells[static_cast<size_t>(k.cellC + k.cellR * kCols)] = m_arrSpots.back().get();
    }
    return static_cast<std::int32_t>(chain.size());
  }

 private:
  int m_nDetections = 0;
};

// Every cell's record is in the spot set, and the spot set holds nothing else.
void ExpectSpotSetIsTheCells(const CProcessState& s) {
  std::unordered_set<const SLedPointInfo*> spots, cells;
  for (const auto& p : s.m_arrSpots) spots.insert(p.get());
  for (const SLedPointInfo* p : s.m_arrCells) {
    if (p == nullptr) continue;
    cells.insert(p);
    EXPECT_EQ(spots.count(p), 1u) << "a cell refers to a record outside the spot set";
  }
  EXPECT_EQ(cells, spots);
}

SLedPointInfo* CellOf(const CProcessState& s, int c, int r) {
  return s.m_arrCells[static_cast<size_t>(c + r * kCols)];
}

TEST(Fallback, CellsTheMapperLeavesEmptyKeepOnlyRecordsThatLieInThem) {
  CFallbackProcess p;
  p.Prepare();
  p.chain = {
      {1, 1, 1, 1, 0.0f},     // found again: the mapper fills its cell
      {2, 3, 5, 3, 4.0f},     // a live LED that the chain cycle moved three cells on
      {7, 7, 7, 7, 30.0f},    // missing from the second detection, but in its cell
      {9.6f, 2, 9, 2, 0.0f},  // more than half a cell from the cell it was put into
      {3.4f, 5.4f, 3, 5, -12.0f},  // less than half a cell each way
  };
  p.detected = {{0, 0}, {1, 1}, {2, 3}, {10, 9}};
  ASSERT_EQ(p.Process(), S_FALSE);
  const CProcessState& s = p;
  ASSERT_EQ(s.m_arrCorners.size(), 4u) << "the fallback did not rectify";

  EXPECT_EQ(CellOf(s, 1, 1), p.detectedRecords[1]);
  EXPECT_EQ(CellOf(s, 2, 3), p.detectedRecords[2]);
  EXPECT_EQ(CellOf(s, 5, 3), nullptr) << "a dead cell reports another LED";
  EXPECT_EQ(CellOf(s, 9, 2), nullptr);
  ASSERT_EQ(CellOf(s, 7, 7), p.chainRecords[2]);
  ASSERT_EQ(CellOf(s, 3, 5), p.chainRecords[4]);
  // Taken back in grid units, rectified from the image position like the
  // mapped spots, the alignment shift of ptPos notwithstanding.
  EXPECT_NEAR(CellOf(s, 7, 7)->ptPos.x, 7.0, 1e-4);
  EXPECT_NEAR(CellOf(s, 7, 7)->ptPos.y, 7.0, 1e-4);
  EXPECT_NEAR(CellOf(s, 3, 5)->ptPos.x, 3.4, 1e-4);
  EXPECT_NEAR(CellOf(s, 3, 5)->ptPos.y, 5.4, 1e-4);
  ExpectSpotSetIsTheCells(s);
  // The spot set stays in row-major cell order.
  std::vector<const SLedPointInfo*> order;
  for (const auto& q : s.m_arrSpots) order.push_back(q.get());
  const std::vector<const SLedPointInfo*> expected = {
      p.detectedRecords[0], p.detectedRecords[1], p.detectedRecords[2], p.chainRecords[4],
      p.chainRecords[2],    p.detectedRecords[3]};
  EXPECT_EQ(order, expected);
  EXPECT_EQ(p.GetSpotCount(), 6);
}

TEST(Fallback, WithoutTheMappingTheChainCycleKeepsItsSpots) {
  CFallbackProcess p;
  p.Prepare();
  p.bCorners = false;
  p.chain = {{1, 1, 1, 1, 0.0f}, {2, 3, 5, 3, 4.0f}, {7, 7, 7, 7, 0.0f}};
  p.detected = {{0, 0}, {1, 1}, {2, 3}, {10, 9}, {4, 4}};
  ASSERT_EQ(p.Process(), S_FALSE);
  const CProcessState& s = p;
  EXPECT_TRUE(s.m_arrCorners.empty());
  // The cells keep what the chain cycle put there, positions and all.
  EXPECT_EQ(CellOf(s, 1, 1), p.chainRecords[0]);
  EXPECT_EQ(CellOf(s, 5, 3), p.chainRecords[1]);
  EXPECT_EQ(CellOf(s, 5, 3)->ptPos.x, Pixel(2, 3).x + 4.0f);
  ExpectSpotSetIsTheCells(s);
  EXPECT_EQ(p.GetSpotCount(), 3);
}

}  // namespace
