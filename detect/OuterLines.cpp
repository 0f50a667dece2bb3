#include "detect/OuterLines.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <new>

#include <opencv2/imgproc.hpp>

#include "detect/Homography.h"

namespace detect {
namespace {

constexpr double kPi = 3.141592653589793;
// Hull sides turning by no more than this many degrees are one side.
constexpr double kMergeDegrees = 5.0;
// Corner coordinates beyond this cannot be classified without overflow.
constexpr int kCoordLimit = 1073741823;

// Scores every merged side against all others and keeps, per side, the
// score of its best partner: nearly parallel and of about the same length.
std::vector<std::vector<double>> ScorePartners(const std::vector<CSegment>& merged) {
  const size_t K = merged.size();
  std::vector<std::vector<double>> table(K, std::vector<double>(K, 0.0));
  for (size_t h = 0; h < K; ++h) {
    const float lh = Length(merged[h]);
    size_t best = K;
    double bestScore = std::numeric_limits<double>::infinity();
    for (size_t b = 0; b < K; ++b) {
      if (b == h) continue;
      const float lb = Length(merged[b]);
      double f = static_cast<double>(lh) / lb;
      if (!(f > 1.0)) f = static_cast<double>(lb) / lh;
      const double score = Angle(merged[h].line, merged[b].line) * f;
      // Strictly smaller: the first of equal scores stays.
      if (score < bestScore) {
        bestScore = score;
        best = b;
      }
    }
    if (best < K) table[h][best] = bestScore;
  }
  return table;
}

// Lines of the accepted pairs, each pair on two consecutive places.
std::vector<CLine> PairOppositeSides(const std::vector<CSegment>& merged) {
  const std::vector<std::vector<double>> table = ScorePartners(merged);
  const size_t K = merged.size();
  std::vector<CLine> lines;
  for (size_t c = 0; c < K; ++c) {
    size_t r = K;
    for (size_t row = 0; row < K; ++row) {
      const double v = table[row][c];
      if (v != 0.0 && (r == K || v < table[r][c])) r = row;
    }
    if (r < c) {
      lines.push_back(merged[r].line);
      lines.push_back(merged[c].line);
    }
  }
  return lines;
}

// Sum of the angles of pair (i, i + 1) against every line but i + 1.
double PairSpread(const std::vector<CLine>& lines, size_t i) {
  double sum = 0.0;
  for (size_t j = 0; j < lines.size(); ++j) {
    if (j == i + 1) continue;
    sum += Angle(lines[i], lines[j]) + Angle(lines[i + 1], lines[j]);
  }
  return sum;
}

// Starts of the two pairs that bound the grid. Of three pairs, the two that
// stand most across the others win; a sum must be strictly larger to
// displace an earlier pair.
bool ChoosePairs(const std::vector<CLine>& lines, size_t* pQ, size_t* pI) {
  if (lines.size() == 4) {
    *pQ = 0;
    *pI = 2;
    return true;
  }
  if (lines.size() != 6) return false;
  double first = DBL_MIN, second = DBL_MIN;
  size_t q = 0, k = 0;
  for (size_t i = 0; i < 6; i += 2) {
    const double sum = PairSpread(lines, i);
    if (sum > first) {
      second = first;
      k = q;
      first = sum;
      q = i;
    } else if (sum > second) {
      second = sum;
      k = i;
    }
  }
  *pQ = q;
  *pI = k;
  return true;
}

cv::Point2f CornerOf(const CLine& l1, const CLine& l2) {
  cv::Point2f pt(0.0f, 0.0f);  // parallel lines give (0, 0)
  Intersect(l1, l2, &pt);
  return pt;
}

// Nearest integer, halves to the even neighbour, whatever the rounding mode.
double RoundHalfEven(double v) {
  double f = std::floor(v);
  const double d = v - f;
  if (d > 0.5 || (d == 0.5 && std::fmod(f, 2.0) != 0.0)) f += 1.0;
  return f;
}

}  // namespace

CSegment CSegment::From(cv::Point A, cv::Point B) {
  CSegment s;
  s.A = A;
  s.B = B;
  const float xA = static_cast<float>(A.x), yA = static_cast<float>(A.y);
  const float xB = static_cast<float>(B.x), yB = static_cast<float>(B.y);
  s.line.a = static_cast<float>(static_cast<double>(yB) - yA);
  s.line.b = static_cast<float>(static_cast<double>(xA) - xB);
  s.line.c = static_cast<float>(static_cast<double>(yA) * xB - static_cast<double>(xA) * yB);
  return s;
}

float Slope(const CLine& l) {
  if (l.b == 0.0f) return FLT_MAX;
  return static_cast<float>(-static_cast<double>(l.a) / l.b);
}

double Angle(const CLine& l1, const CLine& l2) {
  const float s1 = Slope(l1), s2 = Slope(l2);
  // Equal slopes count as one degree so that a score built on the angle
  // never reads as "no partner".
  if (s1 == s2) return 1.0;
  const double s1d = s1, s2d = s2;
  const float t = static_cast<float>((s2d - s1d) / (1.0 + s1d * s2d));
  const float a = static_cast<float>(std::atan(std::fabs(static_cast<double>(t))));
  return static_cast<double>(a) * 180.0 / kPi;
}

float Length(const CSegment& s) {
  const float dx = static_cast<float>(s.A.x - s.B.x);
  const float dy = static_cast<float>(s.A.y - s.B.y);
  const float sq = static_cast<float>(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy);
  return static_cast<float>(std::sqrt(static_cast<double>(sq)));
}

bool Intersect(const CLine& l1, const CLine& l2, cv::Point2f* pt) {
  const double a1 = l1.a, b1 = l1.b, c1 = l1.c;
  const double a2 = l2.a, b2 = l2.b, c2 = l2.c;
  const double D = a1 * b2 - a2 * b1;
  // Two horizontal (or vertical) lines divide 0 by 0 in the ratio test, so
  // a zero determinant counts as parallel as well.
  if (a2 / a1 == b2 / b1 || D == 0.0) return false;
  pt->x = static_cast<float>((b1 * c2 - b2 * c1) / D);
  pt->y = static_cast<float>((a2 * c1 - a1 * c2) / D);
  return true;
}

std::vector<CSegment> MergeHullSides(const std::vector<CSegment>& sides) {
  const size_t n = sides.size();
  std::vector<CSegment> merged;
  cv::Point P;  // start of the current run
  bool bOpen = false;
  for (size_t i = 0; i < n; ++i) {
    const CSegment& g = sides[i];
    const CSegment& h = sides[(i + 1) % n];
    if (!bOpen) P = g.A;
    if (Angle(g.line, h.line) <= kMergeDegrees) {
      bOpen = true;
      if (i + 1 == n) {
        // The run still open at the wrap continues into the first merged
        // side, which began at hull point 0 in the middle of this run.
        if (merged.empty()) return {};
        CSegment joined = CSegment::From(P, merged.front().B);
        merged.erase(merged.begin());
        merged.push_back(joined);
      }
    } else {
      merged.push_back(CSegment::From(P, h.A));
      bOpen = false;
    }
  }
  if (merged.size() < 2) return {};
  return merged;
}

bool FindCorners(const std::vector<cv::Point>& hull, std::vector<cv::Point2f>& corners) {
  const size_t n = hull.size();
  if (n < 4) return false;
  std::vector<CSegment> sides;
  sides.reserve(n);
  for (size_t i = 0; i < n; ++i) sides.push_back(CSegment::From(hull[i], hull[(i + 1) % n]));
  const std::vector<CSegment> merged = MergeHullSides(sides);
  if (merged.empty()) return false;
  const std::vector<CLine> lines = PairOppositeSides(merged);
  size_t Q = 0, I = 0;
  if (!ChoosePairs(lines, &Q, &I)) return false;
  corners.push_back(CornerOf(lines[Q], lines[I]));
  corners.push_back(CornerOf(lines[Q], lines[I + 1]));
  corners.push_back(CornerOf(lines[Q + 1], lines[I]));
  corners.push_back(CornerOf(lines[Q + 1], lines[I + 1]));
  return true;
}

cv::Mat GridTransform(const CProcessState& s) {
  if (s.m_arrCorners.size() != 4) return cv::Mat();
  cv::Point q[4];
  for (int k = 0; k < 4; ++k) {
    const double x = RoundHalfEven(s.m_arrCorners[k].x);
    const double y = RoundHalfEven(s.m_arrCorners[k].y);
    if (!(std::fabs(x) <= kCoordLimit && std::fabs(y) <= kCoordLimit)) return cv::Mat();
    q[k] = cv::Point(static_cast<int>(x), static_cast<int>(y));
  }
  // Visiting the corners in order, a choice is replaced only by a strictly
  // better value.
  int tl = -1, tr = -1, bl = -1, br = -1;
  int tlv = 2 * kCoordLimit, trv = -kCoordLimit, blv = kCoordLimit, brv = 0;
  for (int k = 0; k < 4; ++k) {
    const int sum = q[k].x + q[k].y, diff = q[k].x - q[k].y;
    if (sum < tlv) tlv = sum, tl = k;
    if (diff > trv) trv = diff, tr = k;
    if (diff < blv) blv = diff, bl = k;
    if (sum > brv) brv = sum, br = k;
  }
  // Each grid corner needs a corner of its own (far-off corners may beat no
  // starting value); otherwise the transform would fold the grid.
  if (tl < 0 || tr < 0 || bl < 0 || br < 0 || tl == tr || tl == bl || tl == br || tr == bl ||
      tr == br || bl == br) {
    return cv::Mat();
  }
  const cv::Point2f src[4] = {cv::Point2f(q[tl]), cv::Point2f(q[tr]), cv::Point2f(q[bl]),
                              cv::Point2f(q[br])};
  const float cMax = static_cast<float>(s.m_nCols - 1), rMax = static_cast<float>(s.m_nRows - 1);
  const cv::Point2f dst[4] = {{0.0f, 0.0f}, {cMax, 0.0f}, {0.0f, rMax}, {cMax, rMax}};
  return PerspectiveTransform(src, dst);
}

HRESULT RectifyToGrid(CProcessState& s) {
  if (!ApplyHomography(GridTransform(s), s.m_arrSpots)) return S_FALSE;
  s.m_bGridUnits = true;
  return S_OK;
}

HRESULT FitOuterLines(CProcessState& s) {
  s.m_arrCorners.clear();
  if (s.m_arrSpots.size() <= 1000) return S_FALSE;
  try {
    std::vector<cv::Point> pts;
    pts.reserve(s.m_arrSpots.size());
    for (const auto& p : s.m_arrSpots) {
      if (p) pts.emplace_back(static_cast<int>(p->ptPos.x), static_cast<int>(p->ptPos.y));
    }
    std::vector<int> idx;
    cv::convexHull(pts, idx, /*clockwise=*/true, /*returnPoints=*/false);
    std::vector<cv::Point> hull;
    hull.reserve(idx.size());
    for (int i : idx) hull.push_back(pts[static_cast<size_t>(i)]);
    if (FindCorners(hull, s.m_arrCorners) && RectifyToGrid(s) == S_OK) return S_OK;
  } catch (const std::bad_alloc&) {
    s.m_arrCorners.clear();
    return E_OUTOFMEMORY;
  } catch (const cv::Exception&) {
    s.m_arrCorners.clear();
    return E_FAIL;
  }
  s.m_arrCorners.clear();
  return S_OK;
}

}  // namespace detect
