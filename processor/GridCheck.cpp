#include "processor/GridCheck.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <bit>

namespace gridcheck {
namespace {

constexpr double kPi = 3.14159265358979323846;

// A spot is the same record (or a copy of it) exactly when its centre is.
std::uint64_t CentreKey(cv::Point2f p) {
  std::uint32_t x = 0, y = 0;
  std::memcpy(&x, &p.x, sizeof x);
  std::memcpy(&y, &p.y, sizeof y);
  return (static_cast<std::uint64_t>(x) << 32) | y;
}

// The centres of the spots the cells hold, in one open-addressed table:
// tens of thousands of them are looked up once each.
class CCentreSet {
 public:
  explicit CCentreSet(std::size_t n) : m_keys(std::bit_ceil(std::max<std::size_t>(16, 2 * n)), kEmpty) {
    m_nShift = 64 - std::countr_zero(m_keys.size());
  }
  void Insert(cv::Point2f p) {
    const std::uint64_t key = CentreKey(p);
    std::uint64_t& slot = m_keys[Slot(key)];
    slot = key;
  }
  bool Contains(cv::Point2f p) const {
    const std::uint64_t key = CentreKey(p);
    return m_keys[Slot(key)] == key;
  }

 private:
  // All bits set: a NaN, which no centre is.
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
  std::size_t Slot(std::uint64_t key) const {
    const std::size_t mask = m_keys.size() - 1;
    std::size_t i = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> m_nShift);
    while (m_keys[i] != kEmpty && m_keys[i] != key) i = (i + 1) & mask;
    return i;
  }
  std::vector<std::uint64_t> m_keys;
  int m_nShift = 0;
};

struct SPlaced {
  cv::Point2d g;  // cell coordinates of the nearest point of the pattern
  double d;       // distance from it in cells
};

// The nearest point of {integer cell} + offset.
SPlaced Nearest(cv::Point2d g, cv::Point2d offset) {
  const cv::Point2d q(std::round(g.x - offset.x) + offset.x, std::round(g.y - offset.y) + offset.y);
  return {q, cv::norm(g - q)};
}

// The points where another mode's spots lie, as offsets from a cell centre.
std::vector<cv::Point2d> OtherPattern(std::int32_t nMode) {
  if (nMode == 0) return {{0.5, 0.5}};
  std::vector<cv::Point2d> other = SpotOffsets(nMode == 1 ? 2 : 1);
  other.push_back({0.0, 0.0});
  return other;
}

// Cell (c, r) lies on the ring of cells just outside the grid.
bool OnOuterRing(double c, double r, std::int32_t nCols, std::int32_t nRows) {
  const bool bInX = c >= -1.0 && c <= nCols, bInY = r >= -1.0 && r <= nRows;
  return bInX && bInY && (c == -1.0 || c == nCols || r == -1.0 || r == nRows);
}

bool NearTile(cv::Point2d g, std::int32_t nCols, std::int32_t nRows) {
  return g.x >= -1.0 && g.x <= nCols && g.y >= -1.0 && g.y <= nRows;
}

double AngleDegrees(cv::Point2d v) { return std::atan2(v.y, v.x) * 180.0 / kPi; }

void Fail(SGridCheck& out, std::uint32_t bit, const std::string& why) {
  out.dwFailed |= bit;
  if (!out.strWhy.empty()) out.strWhy += "; ";
  out.strWhy += why;
}

std::string Fixed(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

// The fitted lattice's columns must run right and its rows down, as the
// grid's cell numbering does, without a mirror.
bool Upright(const CLatticeFit& fit, std::int32_t nCols, std::int32_t nRows) {
  const cv::Point2d g((nCols - 1) / 2.0, (nRows - 1) / 2.0);
  const cv::Point2d col = fit.ColumnStep(g), row = fit.RowStep(g);
  const double turnCol = AngleDegrees(col), turnRow = AngleDegrees(row) - 90.0;
  return col.x * row.y - col.y * row.x > 0.0 && std::fabs(turnCol) <= kMaxTurn &&
         std::fabs(turnRow) <= kMaxTurn;
}

// The LEDs of a row or column whose spot lies more than kMaxBend pitches
// from the midpoint of the same spots of the LEDs on both sides. A lattice
// bends smoothly; at the edge of a block of cells shifted as a whole the
// middle one of three sits half the shift off, whatever lattice the fit
// settled on.
std::int64_t CountBends(const CProcessState& s, const CLatticeFit& fit) {
  const std::int32_t nCols = s.m_nCols, nRows = s.m_nRows;
  std::int64_t n = 0;
  for (int slot = 0; slot < (s.TwoSpot() ? 2 : 1); ++slot) {
    const CellArray& cells = slot == 0 ? s.m_arrCells : s.m_arrLowerCells;
    auto at = [&](std::int32_t c, std::int32_t r) -> const SLedPointInfo* {
      if (c < 0 || r < 0 || c >= nCols || r >= nRows || s.LedAt(c, r) == nullptr) return nullptr;
      return cells[static_cast<std::size_t>(c) + static_cast<std::size_t>(r) * nCols];
    };
    for (std::int32_t r = 0; r < nRows; ++r) {
      for (std::int32_t c = 0; c < nCols; ++c) {
        const SLedPointInfo* p = at(c, r);
        if (p == nullptr) continue;
        bool bBent = false;
        for (const cv::Point step : {cv::Point(1, 0), cv::Point(0, 1)}) {
          const SLedPointInfo* a = at(c - step.x, r - step.y);
          const SLedPointInfo* b = at(c + step.x, r + step.y);
          if (a == nullptr || b == nullptr) continue;
          const cv::Point2d mid = (cv::Point2d(a->ptCenter) + cv::Point2d(b->ptCenter)) * 0.5;
          bBent = bBent || cv::norm(cv::Point2d(p->ptCenter) - mid) > kMaxBend * fit.Pitch({double(c), double(r)});
        }
        n += bBent ? 1 : 0;
      }
    }
  }
  return n;
}

}  // namespace

std::vector<cv::Point2f> UnheldCentres(const CProcessState& s,
                                       const std::vector<cv::Point2f>& detected) {
  CCentreSet held(s.m_arrCells.size() + s.m_arrLowerCells.size());
  for (const auto* cells : {&s.m_arrCells, &s.m_arrLowerCells}) {
    for (const SLedPointInfo* p : *cells) {
      if (p != nullptr) held.Insert(p->ptCenter);
    }
  }
  std::vector<cv::Point2f> out;
  for (const cv::Point2f& p : detected) {
    if (!held.Contains(p)) out.push_back(p);
  }
  return out;
}

std::vector<cv::Point2d> SpotOffsets(std::int32_t nMode) {
  if (nMode == MODE_DIAGONAL_UL_LR) return {{-0.25, -0.25}, {0.25, 0.25}};
  if (nMode == MODE_DIAGONAL_UR_LL) return {{0.25, -0.25}, {-0.25, 0.25}};
  return {{0.0, 0.0}};
}

SGridCheck CheckGrid(const CProcessState& s, const std::vector<cv::Point2f>& detected) {
  SGridCheck out;
  const std::int32_t nCols = s.m_nCols, nRows = s.m_nRows;
  const std::size_t nCells = static_cast<std::size_t>(nCols) * static_cast<std::size_t>(nRows);
  const std::vector<cv::Point2d> offsets = SpotOffsets(s.m_nMode);
  out.cells.assign(nCells, SCellCheck{});
  // A tile too small for a lattice, or a photo without spots enough to
  // show one, has nothing to check.
  if (nCells * offsets.size() < CLatticeFit::kMinPoints || s.m_arrCells.size() != nCells ||
      detected.size() < CLatticeFit::kMinPoints) {
    return out;
  }
  out.bRan = true;

  std::vector<SLatticePoint> points;
  CCentreSet held(s.TwoSpot() ? 2 * nCells : nCells);
  std::int64_t nLeds = 0;
  for (std::int32_t r = 0; r < nRows; ++r) {
    for (std::int32_t c = 0; c < nCols; ++c) {
      const std::size_t k = static_cast<std::size_t>(c) + static_cast<std::size_t>(r) * nCols;
      const SLedPointInfo* spots[2] = {s.m_arrCells[k], s.TwoSpot() && k < s.m_arrLowerCells.size()
                                                            ? s.m_arrLowerCells[k]
                                                            : nullptr};
      for (const SLedPointInfo* p : spots) {
        if (p != nullptr) held.Insert(p->ptCenter);
      }
      if (s.LedAt(c, r) == nullptr) continue;
      ++nLeds;
      out.cells[k].source = ELedSource::Detected;
      for (std::size_t i = 0; i < offsets.size(); ++i) {
        points.push_back({cv::Point2d(c, r) + offsets[i], cv::Point2d(spots[i]->ptCenter)});
      }
    }
  }
  if (points.size() < CLatticeFit::kMinPoints) {
    Fail(out, CHECK_FIT,
         "the grid holds " + std::to_string(nLeds) + " LEDs, too few to fit the tile's lattice");
    return out;
  }
  if (!out.fit.Fit(points, nCols, nRows) || !Upright(out.fit, nCols, nRows)) {
    Fail(out, CHECK_FIT, "no upright lattice fits the grid's LEDs");
    return out;
  }

  // Residuals: per LED the larger of its spots'.
  double sumSquares = 0, largest = 0;
  std::int64_t nOff = 0;
  std::size_t next = 0;  // the first point of the next LED
  for (std::int32_t r = 0; r < nRows; ++r) {
    for (std::int32_t c = 0; c < nCols; ++c) {
      SCellCheck& cell = out.cells[static_cast<std::size_t>(c) + static_cast<std::size_t>(r) * nCols];
      double pitch = 0;
      const cv::Point2d first = out.fit.MapWithPitch(cv::Point2d(c, r) + offsets[0], &pitch);
      cell.bLattice = true;
      cell.ptLattice = cv::Point2f(first);
      if (cell.source == ELedSource::None) continue;
      double worst = cv::norm(points[next].ptImage - first) / pitch;
      for (std::size_t j = 1; j < offsets.size(); ++j) {
        const cv::Point2d q = out.fit.Map(points[next + j].ptCell);
        worst = std::max(worst, cv::norm(points[next + j].ptImage - q) / pitch);
      }
      next += offsets.size();
      cell.fResidual = static_cast<float>(worst);
      sumSquares += worst * worst;
      largest = std::max(largest, worst);
      nOff += worst > kMaxResidual ? 1 : 0;
    }
  }
  out.fRms = static_cast<float>(std::sqrt(sumSquares / static_cast<double>(nLeds)));
  out.fMax = static_cast<float>(largest);
  if (nOff > 0) {
    Fail(out, CHECK_RESIDUAL,
         std::to_string(nOff) + " of " + std::to_string(nLeds) +
             " LEDs lie more than half a pitch from their cells' lattice points (up to " +
             Fixed(largest) + " pitches)");
  }
  // A two-spot cell that holds one spot is no LED, but a spot far from its
  // place shows the grid wrong all the same.
  std::int64_t nLoneOff = 0;
  if (s.TwoSpot()) {
    for (std::size_t k = 0; k < nCells; ++k) {
      const SLedPointInfo* spots[2] = {s.m_arrCells[k], s.m_arrLowerCells[k]};
      if ((spots[0] == nullptr) == (spots[1] == nullptr)) continue;
      const int j = spots[0] != nullptr ? 0 : 1;
      const cv::Point2d g(static_cast<double>(k % static_cast<std::size_t>(nCols)),
                          static_cast<double>(k / static_cast<std::size_t>(nCols)));
      const double d = out.fit.Residual(g + offsets[static_cast<std::size_t>(j)],
                                        cv::Point2d(spots[j]->ptCenter));
      nLoneOff += d > kMaxResidual ? 1 : 0;
    }
  }
  if (nLoneOff > 0) {
    Fail(out, CHECK_RESIDUAL,
         std::to_string(nLoneOff) +
             " spots of cells without their second spot lie more than half a pitch from their "
             "lattice points");
  }
  const std::int64_t nBent = CountBends(s, out.fit);
  if (nBent > 0) {
    Fail(out, CHECK_RESIDUAL,
         std::to_string(nBent) + " LEDs lie more than a quarter pitch off the midpoint of their "
                                 "neighbours in their row or column (a block of cells shifted)");
  }

  // The spots no cell holds.
  const std::vector<cv::Point2d> other = OtherPattern(s.m_nMode);
  std::int64_t nOutside = 0, nOther = 0;
  for (const cv::Point2f& p : detected) {
    if (held.Contains(p)) continue;
    const cv::Point2d g = out.fit.Unmap(cv::Point2d(p));
    if (!NearTile(g, nCols, nRows)) continue;
    bool bOwn = false;
    for (const cv::Point2d& o : offsets) {
      const SPlaced q = Nearest(g, o);
      if (q.d > kOnPoint) continue;
      bOwn = true;
      nOutside += OnOuterRing(q.g.x - o.x, q.g.y - o.y, nCols, nRows) ? 1 : 0;
    }
    if (bOwn) continue;
    for (const cv::Point2d& o : other) {
      if (Nearest(g, o).d <= kOnPoint) {
        ++nOther;
        break;
      }
    }
  }
  const double outsideLimit =
      std::max<double>(kMinSignature, kOutsideShare * std::min(nCols, nRows));
  if (nOutside >= outsideLimit) {
    Fail(out, CHECK_OUTSIDE,
         std::to_string(nOutside) +
             " detected spots that no cell holds sit on lattice points just outside the grid "
             "(the grid is shifted by whole columns or rows, or the photo shows more than " +
             std::to_string(nCols) + " x " + std::to_string(nRows) + " LEDs)");
  }
  const double otherLimit = std::max<double>(kMinSignature, kModeShare * static_cast<double>(nLeds));
  if (nOther >= otherLimit) {
    Fail(out, CHECK_MODE,
         std::to_string(nOther) + " detected spots that no cell holds sit where " +
             (s.m_nMode == 0 ? std::string("a two-spot photo's second spots")
                             : std::string("another mode's spots")) +
             " would lie");
  }
  return out;
}

}  // namespace gridcheck
