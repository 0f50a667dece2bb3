#include "grid/LedToMatrix.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "imageprocess/PointerTable.h"
#include "imageprocess/SpotSet.h"

namespace {

// Fewer collisions than this leave the lines as the nearest grid point put
// them.
constexpr std::int32_t kRepairCollisions = 4;
// Two spots of one cell form a pair along the line when they differ by
// more than this along it and by less across it.
constexpr double kPairSpread = 0.5;
// A spot matches a neighbour line's cell within this distance along it.
constexpr double kMatchTolerance = 0.3;

float Along(cv::Point2f p, bool bColumn) { return bColumn ? p.y : p.x; }
float Across(cv::Point2f p, bool bColumn) { return bColumn ? p.x : p.y; }
double Gap(float a, float b) { return std::fabs(static_cast<double>(a) - b); }

// Floor and ceiling of v; a value within 1e-30 of its truncation counts as
// that whole number.
void Bracket(double v, double* pLo, double* pHi) {
  const double t = std::trunc(v);
  if (std::fabs(v - t) <= 1e-30) {
    *pLo = *pHi = t;
    return;
  }
  *pLo = std::floor(v);
  *pHi = std::ceil(v);
}

float GridDistance(double gx, double gy, cv::Point2f pos) {
  const float dx = static_cast<float>(gx) - pos.x;
  const float dy = static_cast<float>(gy) - pos.y;
  return std::sqrt(dx * dx + dy * dy);
}

// Clamps v (NaN to 0) to 0 .. n - 1.
std::int32_t ClampIndex(double v, std::int32_t n) {
  if (!(v >= 0.0)) return 0;
  if (v > n - 1) return n - 1;
  return static_cast<std::int32_t>(v);
}

bool Contains(const std::vector<std::int32_t>& list, std::int32_t v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

}  // namespace

CLedMatrixPos::CLedMatrixPos(std::int32_t nCols, std::int32_t nRows)
    : m_nCols(nCols), m_nRows(nRows),
      m_cells(static_cast<size_t>(nCols) * static_cast<size_t>(nRows)) {}

void CLedMatrixPos::ClearCells() {
  for (SMatrixCell& cell : m_cells) cell.Clear();
  m_pScratch.reset();
}

HRESULT CLedToMatrix::MapToMatrix(SpotArray& spots, CellArray& cells, SpotArray& retired) {
  if (cells.size() != static_cast<size_t>(m_nCols) * m_nRows) return E_INVALIDARG;
  try {
    ClearCells();
    m_arrCopies.clear();
    if (PlaceByNearestGridPoint(spots) >= kRepairCollisions) {
      RepairLines(/*bColumn=*/true);
      RepairLines(/*bColumn=*/false);
    }
    Commit(Contributions(), spots, cells, retired);
  } catch (const std::bad_alloc&) {
    ClearCells();
    m_arrCopies.clear();
    return E_OUTOFMEMORY;
  }
  ClearCells();
  return S_OK;
}

// Puts every spot into the cell of its nearest grid point and returns the
// number of spots that found their cell occupied.
std::int32_t CLedToMatrix::PlaceByNearestGridPoint(const SpotArray& spots) {
  std::int32_t nCollisions = 0;
  for (const auto& p : spots) {
    if (!p) continue;
    const cv::Point2f pos = p->ptPos;
    double x0, x1, y0, y1;
    Bracket(pos.x, &x0, &x1);
    Bracket(pos.y, &y0, &y1);
    const double cand[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    int best = 0;
    float bestDist = GridDistance(cand[0][0], cand[0][1], pos);
    for (int k = 1; k < 4; ++k) {
      // Strictly nearer only: ties go to the earlier candidate.
      const float d = GridDistance(cand[k][0], cand[k][1], pos);
      if (d < bestDist) {
        bestDist = d;
        best = k;
      }
    }
    SMatrixCell& cell =
        Cell(ClampIndex(cand[best][0], m_nCols), ClampIndex(cand[best][1], m_nRows));
    if (!cell.Empty()) ++nCollisions;
    cell.Add(p.get(), pos);
  }
  return nCollisions;
}

// Re-spreads every problem line whose count equals its length (it becomes
// fixed) and then repairs the other problem lines against the fixed ones.
void CLedToMatrix::RepairLines(bool bColumn) {
  const std::int32_t n = LineCount(bColumn), len = LineLength(bColumn);
  std::vector<std::int32_t> fixed, open;
  for (std::int32_t i = 0; i < n; ++i) {
    const SLine l{bColumn, i};
    std::int32_t count = 0;
    bool bProblem = false;
    for (std::int32_t k = 0; k < len; ++k) {
      const SMatrixCell& cell = At(l, k);
      if (cell.Size() == 1) {
        count += 1;
      } else if (cell.Size() == 2) {
        const cv::Point2f a = cell.Position(0), b = cell.Position(1);
        // A pair lying along the line: two LEDs of the line in one cell.
        const bool bPair = Gap(Across(a, bColumn), Across(b, bColumn)) < kPairSpread &&
                           Gap(Along(a, bColumn), Along(b, bColumn)) > kPairSpread;
        count += bPair ? 2 : 1;
        bProblem = bProblem || bPair;
      }
    }
    if (!bProblem) continue;
    if (count == len) {
      Respread(l);
      fixed.push_back(i);
    } else {
      open.push_back(i);
    }
  }
  RepairOpenLines(bColumn, fixed, open);
}

// Places the line's spots one per cell in walking order, a pair in
// ascending order along the line. A cell of three or more spots, or more
// spots than cells, leaves the line as it was.
void CLedToMatrix::Respread(SLine l) {
  const std::int32_t len = LineLength(l.bColumn);
  m_pScratch = std::make_unique<SMatrixCell[]>(static_cast<size_t>(len));
  std::int32_t next = 0;
  for (std::int32_t k = 0; k < len; ++k) {
    const SMatrixCell& cell = At(l, k);
    if (cell.Empty()) continue;
    if (cell.Size() >= 3 || next + static_cast<std::int32_t>(cell.Size()) > len) {
      m_pScratch.reset();
      return;
    }
    if (cell.Size() == 1) {
      m_pScratch[next++].Add(cell.Spot(0), cell.Position(0));
      continue;
    }
    // Equal positions put the second-listed spot first.
    const bool bInOrder =
        Along(cell.Position(0), l.bColumn) < Along(cell.Position(1), l.bColumn);
    const size_t i0 = bInOrder ? 0 : 1, i1 = 1 - i0;
    m_pScratch[next++].Add(cell.Spot(i0), cell.Position(i0));
    m_pScratch[next++].Add(cell.Spot(i1), cell.Position(i1));
  }
  CopyScratchBack(l);
}

// Moves each spot of an open line to the cell whose neighbour-line cell it
// matches along the line; spots that match nothing leave the line. A line
// that changed joins the fixed list and may then serve the lines after it.
void CLedToMatrix::RepairOpenLines(bool bColumn, std::vector<std::int32_t>& fixed,
                                   const std::vector<std::int32_t>& open) {
  const std::int32_t n = LineCount(bColumn), len = LineLength(bColumn);
  for (size_t i = 0; i < open.size(); ++i) {
    const std::int32_t c = open[i];
    const bool bLow = c > 0 && Contains(fixed, c - 1);
    const bool bHigh = Contains(fixed, c + 1);
    std::int32_t ref = bLow ? c - 1 : c + 1;
    if (!bLow && !bHigh) ref = ReferenceLine(n, open, i);
    if (ref < 0) continue;  // every line is open: nothing to align with
    m_pScratch = std::make_unique<SMatrixCell[]>(static_cast<size_t>(len));
    bool bChanged = false;
    for (std::int32_t k = 0; k < len; ++k) {
      const SMatrixCell& cell = At({bColumn, c}, k);
      for (size_t j = 0; j < cell.Size(); ++j) {
        const float along = Along(cell.Position(j), bColumn);
        const std::int32_t m = (bLow && bHigh)
                                   ? TargetBetween({bColumn, c - 1}, {bColumn, c + 1}, along)
                                   : TargetAlong({bColumn, ref}, along);
        if (m < 0) continue;
        m_pScratch[m].Add(cell.Spot(j), cell.Position(j));
        bChanged = true;
      }
    }
    if (bChanged) {
      CopyScratchBack({bColumn, c});
      fixed.push_back(c);
    } else {
      m_pScratch.reset();
    }
  }
}

// The nearest line, lower index first on equal distance, that is not open:
// open[iFirstOpen..] are still open, the earlier ones were taken off.
std::int32_t CLedToMatrix::ReferenceLine(std::int32_t n, const std::vector<std::int32_t>& open,
                                         size_t iFirstOpen) {
  const std::int32_t c = open[iFirstOpen];
  auto isOpen = [&](std::int32_t k) {
    return std::find(open.begin() + static_cast<std::ptrdiff_t>(iFirstOpen), open.end(), k) !=
           open.end();
  };
  for (std::int32_t d = 1; d < n; ++d) {
    if (c - d >= 0 && !isOpen(c - d)) return c - d;
    if (c + d < n && !isOpen(c + d)) return c + d;
  }
  return -1;
}

// Both neighbours fixed: the first position along the lines where either
// neighbour's cell (lower one first) matches; empty cells are passed over.
std::int32_t CLedToMatrix::TargetBetween(SLine lo, SLine hi, float along) {
  const std::int32_t len = LineLength(lo.bColumn);
  for (std::int32_t m = 0; m < len; ++m) {
    for (SLine l : {lo, hi}) {
      const SMatrixCell& cell = At(l, m);
      if (!cell.Empty() && Gap(Along(cell.Position(0), l.bColumn), along) < kMatchTolerance) {
        return m;
      }
    }
  }
  return -1;
}

// One reference line: its cells are scanned up to the first empty one.
std::int32_t CLedToMatrix::TargetAlong(SLine ref, float along) {
  const std::int32_t len = LineLength(ref.bColumn);
  for (std::int32_t m = 0; m < len; ++m) {
    const SMatrixCell& cell = At(ref, m);
    if (cell.Empty()) return -1;
    if (Gap(Along(cell.Position(0), ref.bColumn), along) < kMatchTolerance) return m;
  }
  return -1;
}

// Empties the line and fills it from the scratch line with duplicates of
// the records, keeping each spot's position value.
void CLedToMatrix::CopyScratchBack(SLine l) {
  const std::int32_t len = LineLength(l.bColumn);
  for (std::int32_t k = 0; k < len; ++k) At(l, k).Clear();
  for (std::int32_t k = 0; k < len; ++k) {
    const SMatrixCell& src = m_pScratch[k];
    for (size_t j = 0; j < src.Size(); ++j) {
      At(l, k).Add(Duplicate(*src.Spot(j)), src.Position(j));
    }
  }
  m_pScratch.reset();
}

SLedPointInfo* CLedToMatrix::Duplicate(const SLedPointInfo& src) {
  m_arrCopies.push_back(std::make_unique<SLedPointInfo>(spotset::CopyOfSpot(src)));
  return m_arrCopies.back().get();
}

// Row by row, column by column: a one-spot cell gives its spot, a two-spot
// cell the one of larger radius (the second-listed on equal radii); other
// cells give nothing.
std::vector<CLedToMatrix::SContribution> CLedToMatrix::Contributions() {
  std::vector<SContribution> contrib;
  for (std::int32_t r = 0; r < m_nRows; ++r) {
    for (std::int32_t c = 0; c < m_nCols; ++c) {
      const SMatrixCell& cell = Cell(c, r);
      SLedPointInfo* p = nullptr;
      if (cell.Size() == 1) {
        p = cell.Spot(0);
      } else if (cell.Size() == 2) {
        SLedPointInfo* a = cell.Spot(0);
        SLedPointInfo* b = cell.Spot(1);
        p = a->dRadius > b->dRadius ? a : b;
      }
      if (p != nullptr) {
        contrib.push_back({p, static_cast<size_t>(c) + static_cast<size_t>(r) * m_nCols});
      }
    }
  }
  return contrib;
}

// Rebuilds spots from the contributions and writes their cells. Every
// allocation happens first, so the arrays change all at once or not at all.
void CLedToMatrix::Commit(const std::vector<SContribution>& contrib, SpotArray& spots,
                          CellArray& cells, SpotArray& retired) {
  CPointerMap<size_t> slot(contrib.size());
  for (size_t i = 0; i < contrib.size(); ++i) slot.Insert(contrib[i].p, i);
  SpotArray rebuilt(contrib.size());
  retired.reserve(retired.size() + spots.size());
  for (auto& p : spots) {
    if (!p) continue;
    if (const size_t* pSlot = slot.Find(p.get())) {
      rebuilt[*pSlot] = std::move(p);
    } else {
      retired.push_back(std::move(p));  // cells may still point at it
    }
  }
  for (auto& p : m_arrCopies) {
    if (const size_t* pSlot = slot.Find(p.get())) rebuilt[*pSlot] = std::move(p);
  }
  m_arrCopies.clear();  // the duplicates left here were never in a cell
  spots = std::move(rebuilt);
  for (const SContribution& k : contrib) cells[k.nCell] = k.p;
}

HRESULT CreatePointToMatrix(IPointToMatrix** ppOut, std::int32_t nCols, std::int32_t nRows) {
  if (ppOut == nullptr) return E_NULL_OUT;
  *ppOut = nullptr;
  if (nCols <= 0 || nRows <= 0) return E_INVALIDARG;
  CLedToMatrix* p = nullptr;
  try {
    p = new CLedToMatrix(nCols, nRows);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // Hold a reference across the query so that a refusal destroys the object.
  p->AddRef();
  const HRESULT hr = p->QueryInterface(IID_IPointToMatrix, reinterpret_cast<void**>(ppOut));
  p->Release();
  return hr;
}
