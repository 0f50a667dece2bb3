// The matrix mapper as it was before its cells were stored in one block,
// kept for the tests only, as the standard the product is compared with.
//
// CLedMatrixPos holds the mapper's grid: one separately allocated
// SMatrixCell per (column, row), each listing the spots put there with
// their positions at that moment. CLedToMatrix fills the grid by nearest
// grid point, repairs columns and rows whose spots landed one cell off when
// enough cells collided, and rebuilds the processor's spot and cell arrays.
//
// The cells only point at spot records. Records a repair moves are replaced
// by duplicates, which the mapper owns until they reach the spot array;
// duplicates that do not are freed when MapToMatrix returns. Records that
// leave the spot array go to the caller's retired array, since cells the
// rebuild does not write may still point at them.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "grid/PointToMatrix.h"
#include "platform/RefCounted.h"

namespace gridref {

// One grid cell of the mapper: spots in the order they came, and at the
// same index each spot's position (grid units) when it was put here.
struct SMatrixCell {
  std::vector<SLedPointInfo*> arrSpots;
  std::vector<cv::Point2f> arrPositions;

  size_t Size() const { return arrSpots.size(); }
  bool Empty() const { return arrSpots.empty(); }
  void Add(SLedPointInfo* p, cv::Point2f pos) {
    arrSpots.push_back(p);
    arrPositions.push_back(pos);
  }
  void Clear() {
    arrSpots.clear();
    arrPositions.clear();
  }
};

class CLedMatrixPos {
 public:
  CLedMatrixPos(std::int32_t nCols, std::int32_t nRows);

 protected:
  // A column (bColumn) or a row of the grid.
  struct SLine {
    bool bColumn;
    std::int32_t nIndex;
  };

  SMatrixCell& Cell(std::int32_t c, std::int32_t r) { return *m_ppCells[c][r]; }
  // Cell k of a line: row k of a column, column k of a row.
  SMatrixCell& At(SLine l, std::int32_t k) {
    return l.bColumn ? Cell(l.nIndex, k) : Cell(k, l.nIndex);
  }
  std::int32_t LineLength(bool bColumn) const { return bColumn ? m_nRows : m_nCols; }
  std::int32_t LineCount(bool bColumn) const { return bColumn ? m_nCols : m_nRows; }
  void ClearCells();

  std::int32_t m_nCols;
  std::int32_t m_nRows;
  std::vector<std::vector<std::unique_ptr<SMatrixCell>>> m_ppCells;  // [column][row]
  std::unique_ptr<SMatrixCell[]> m_pScratch;  // one line while it is rebuilt
};

class CLedToMatrix : public CRefCounted<IPointToMatrix>, public CLedMatrixPos {
 public:
  CLedToMatrix(std::int32_t nCols, std::int32_t nRows) : CLedMatrixPos(nCols, nRows) {}

  HRESULT QueryInterface(const GUID& iid, void** ppv) override {
    return QueryFor(IID_IPointToMatrix, iid, ppv);
  }
  // S_OK; E_INVALIDARG (nothing changed) when cells is not cols x rows;
  // E_OUTOFMEMORY (nothing changed) when memory ran out.
  HRESULT MapToMatrix(SpotArray& spots, CellArray& cells, SpotArray& retired) override;

 private:
  struct SContribution {
    SLedPointInfo* p;
    size_t nCell;  // c + r * cols
  };

  std::int32_t PlaceByNearestGridPoint(const SpotArray& spots);
  void RepairLines(bool bColumn);
  void Respread(SLine l);
  void RepairOpenLines(bool bColumn, std::vector<std::int32_t>& fixed,
                       const std::vector<std::int32_t>& open);
  static std::int32_t ReferenceLine(std::int32_t n, const std::vector<std::int32_t>& open,
                                    size_t iFirstOpen);
  std::int32_t TargetBetween(SLine lo, SLine hi, float along);
  std::int32_t TargetAlong(SLine ref, float along);
  void CopyScratchBack(SLine l);
  SLedPointInfo* Duplicate(const SLedPointInfo& src);
  std::vector<SContribution> Contributions();
  void Commit(const std::vector<SContribution>& contrib, SpotArray& spots, CellArray& cells,
              SpotArray& retired);

  std::vector<std::unique_ptr<SLedPointInfo>> m_arrCopies;  // duplicates of this call
};

// The reference mapper for a cols x rows grid, one reference in *ppOut.
HRESULT CreatePointToMatrix(IPointToMatrix** ppOut, std::int32_t nCols, std::int32_t nRows);

}  // namespace gridref
