// Hand-built spot sets for the chain and cell tests: a processor state sized
// as initialisation leaves it, spots at given positions with a label each
// (the spot line and column they truly belong to), and views of the chains
// and cells in those labels.
#pragma once
#include <cmath>
#include <memory>
#include <vector>

#include "imageprocess/ProcessState.h"
#include "support/CountingCancel.h"

namespace gridtest {

struct SLabel {
  int col = -1, row = -1;  // spot column and spot row; -1 for a stray
  bool operator==(const SLabel&) const = default;
};

// A state for a cols x rows tile, cells null as after initialisation. The
// labels stay parallel to m_arrSpots as long as nothing is deleted.
struct SGridState {
  CProcessState s;
  std::vector<SLabel> labels;

  SGridState(int mode, int cols, int rows, std::uint32_t steps = 63) {
    s.m_nMode = mode;
    s.m_nCols = cols;
    s.m_nRows = rows;
    s.m_dwSteps = steps;
    const size_t n = static_cast<size_t>(cols) * static_cast<size_t>(rows);
    s.m_arrCells.assign(n, nullptr);
    if (mode != 0) s.m_arrLowerCells.assign(n, nullptr);
  }

  std::int32_t Add(float x, float y, SLabel label = {}) {
    auto p = std::make_unique<SLedPointInfo>();
    p->ptCenter = p->ptPos = p->ptBoxCenter = cv::Point2f(x, y);
    s.m_arrSpots.push_back(std::move(p));
    labels.push_back(label);
    return static_cast<std::int32_t>(s.m_arrSpots.size() - 1);
  }

  cv::Point2f Pos(std::int32_t spot) const { return s.m_arrSpots[static_cast<size_t>(spot)]->ptPos; }

  std::vector<SLabel> Labels(const IndexList& chain) const {
    std::vector<SLabel> v;
    for (std::int32_t spot : chain) v.push_back(labels[static_cast<size_t>(spot)]);
    return v;
  }

  // The label of the spot a cell holds, found by record; {-1, -1} for null.
  SLabel CellLabel(const CellArray& cells, int c, int r) const {
    const SLedPointInfo* p = cells[static_cast<size_t>(c + r * s.m_nCols)];
    for (size_t i = 0; i < s.m_arrSpots.size(); ++i) {
      if (s.m_arrSpots[i].get() == p) return labels[i];
    }
    return {};
  }
};

// Grid geometry: a cell pitch, a rotation about the origin in degrees and a
// small position jitter that repeats every few spots.
struct SLayout {
  float pitch = 10.0f;
  double degrees = 0.0;
  float jitter = 0.0f;
};

inline cv::Point2f Place(const SLayout& g, double u, double v, int n) {
  const double a = g.degrees * 3.14159265358979323846 / 180.0;
  const double j = g.jitter * (static_cast<double>((n * 7) % 5) - 2.0) / 2.0;
  const double x = u * g.pitch + j, y = v * g.pitch - j;
  return cv::Point2f(static_cast<float>(100.0 + x * std::cos(a) - y * std::sin(a)),
                     static_cast<float>(100.0 + x * std::sin(a) + y * std::cos(a)));
}

// One spot per cell (mode 0), labelled by cell. Spots are added column by
// column from the right so that spot numbers follow no order of the grid.
inline void AddOneSpotGrid(SGridState& g, const SLayout& lay) {
  int n = 0;
  for (int c = g.s.m_nCols - 1; c >= 0; --c) {
    for (int r = 0; r < g.s.m_nRows; ++r, ++n) {
      cv::Point2f p = Place(lay, c, r, n);
      g.Add(p.x, p.y, {c, r});
    }
  }
}

// Two spots per cell on the diagonal the mode names: mode 1 upper left and
// lower right, mode 2 upper right and lower left, half a pitch apart each
// way. Labelled by spot column and spot row.
inline void AddTwoSpotGrid(SGridState& g, const SLayout& lay, int layoutMode) {
  int n = 0;
  for (int c = g.s.m_nCols - 1; c >= 0; --c) {
    for (int r = 0; r < g.s.m_nRows; ++r) {
      for (int half = 0; half < 2; ++half, ++n) {
        const int side = (layoutMode == 1) ? half : 1 - half;
        cv::Point2f p = Place(lay, c + 0.5 * side, r + 0.5 * half, n);
        g.Add(p.x, p.y, {2 * c + side, 2 * r + half});
      }
    }
  }
}

// The labels a complete row chain (byRow) or column chain should hold.
inline std::vector<SLabel> Line(int index, int length, bool byRow) {
  std::vector<SLabel> v;
  for (int i = 0; i < length; ++i) v.push_back(byRow ? SLabel{i, index} : SLabel{index, i});
  return v;
}

using CCancelFrom = testsupport::CCountingCancel;

}  // namespace gridtest
