// Points sorted into the cells of a regular grid, so that a search visits the
// points near a place cell by cell instead of walking all of them. Cell
// numbers never fall as a coordinate rises: every point of a lower column
// (row) has a smaller x (y) than every point of a higher one, which lets a
// search pass over whole columns or rows. The grid spans the bulk of the
// points, about one point per cell; points far outside go into the border
// cells.
#pragma once
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include <opencv2/core.hpp>

class CPointBuckets {
 public:
  // Point i of pts is named i.
  explicit CPointBuckets(const std::vector<cv::Point2f>& pts);

  std::int32_t Cols() const { return m_x.nCells; }
  std::int32_t Rows() const { return m_y.nCells; }
  std::int32_t Col(double x) const { return m_x.Cell(x); }
  std::int32_t Row(double y) const { return m_y.Cell(y); }
  // Width and height of a cell; 0 along an axis of one cell.
  double CellWidth() const { return m_x.dSize; }
  double CellHeight() const { return m_y.dSize; }

  // The points of one cell, in no particular order.
  std::span<const std::int32_t> Points(std::int32_t col, std::int32_t row) const {
    const size_t cell = static_cast<size_t>(row) * static_cast<size_t>(Cols()) + static_cast<size_t>(col);
    return {m_ids.data() + m_first[cell], static_cast<size_t>(m_count[cell])};
  }

  // Takes point id out of its cell.
  void Remove(std::int32_t id);

  // Calls visit(col, row) for every cell of the grid whose column and row
  // both lie within r of (c0, r0) and one of them exactly r away.
  template <class F>
  void ForRing(std::int32_t c0, std::int32_t r0, std::int32_t r, F&& visit) const {
    const std::int32_t cLo = std::max(0, c0 - r), cHi = std::min(Cols() - 1, c0 + r);
    for (std::int32_t row : {r0 - r, r0 + r}) {
      if (row < 0 || row >= Rows()) continue;
      for (std::int32_t c = cLo; c <= cHi; ++c) visit(c, row);
      if (r == 0) return;
    }
    const std::int32_t rLo = std::max(0, r0 - r + 1), rHi = std::min(Rows() - 1, r0 + r - 1);
    for (std::int32_t col : {c0 - r, c0 + r}) {
      if (col < 0 || col >= Cols()) continue;
      for (std::int32_t row = rLo; row <= rHi; ++row) visit(col, row);
    }
  }

  // How near a point outside the cells within r of (c0, r0) can come to a
  // point in cell (c0, r0): infinity once those cells cover the grid.
  double Reach(std::int32_t c0, std::int32_t r0, std::int32_t r) const;

 private:
  struct SAxis {
    double dOrigin = 0.0, dScale = 0.0, dSize = 0.0;
    std::int32_t nCells = 1;
    // Clamped into the grid; NaN goes to cell 0.
    std::int32_t Cell(double v) const {
      const double t = (v - dOrigin) * dScale;
      if (!(t > 0.0)) return 0;
      return t < nCells ? static_cast<std::int32_t>(t) : nCells - 1;
    }
  };

  static void Span(SAxis& axis, double dLow, double dHigh, std::int32_t nCells);

  SAxis m_x, m_y;
  std::vector<std::int32_t> m_first, m_count;  // per cell, into m_ids
  std::vector<std::int32_t> m_ids;
  std::vector<std::int32_t> m_cell, m_slot;    // per point: its cell and its place in m_ids
};
