#include "imageprocess/LatticeFit.h"

#include <algorithm>
#include <cmath>
#include <random>

#include <opencv2/imgproc.hpp>

namespace {

// Reweighting rounds at most; the weights settle in two or three.
constexpr int kMaxRounds = 12;
// Tukey's cutoff in robust sigmas, and its floor in pitches: centroids on a
// clean tile scatter by hundredths of a pitch, which must not make LEDs a
// quarter of a pitch off count as strays of the fit.
constexpr double kTukeyC = 4.685;
constexpr double kMinCutoff = 0.25;
// Newton steps of Unmap; the homography's inverse starts within a small
// fraction of a cell.
constexpr int kNewtonSteps = 3;
// The correction is fitted only with this many points per coefficient.
constexpr std::size_t kPointsPerTerm = 3;
// The correction's highest total degree.
constexpr int kMaxDegree = 3;
// A few thousand points fix the lattice's 28 numbers as well as all the
// LEDs of a large tile would: larger sets are fitted on every k-th point.
constexpr std::size_t kMaxFitPoints = 2000;
// The start of the reweighting: of kDraws homographies, each through four
// points from the four quarters of the tile, the one that most of (at most
// kScored) points follow within kConsensus pitches. A grid whose LEDs a
// third or more sit in other cells would otherwise start from a lattice
// between both groups, where every residual looks alike.
constexpr int kDraws = 100;
constexpr std::size_t kScored = 500;
constexpr double kConsensus = 0.25;
// A point starts with weight when the consensus puts it this near.
constexpr double kStartResidual = 0.5;
// The reweighting stops once no point's weight moves by more than this.
constexpr double kSettled = 0.02;

double Median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

// How many distinct values v holds, counted up to kMaxDegree + 1: all the
// fit needs to know for the degrees of its correction.
std::int32_t Distinct(const std::vector<double>& v) {
  double seen[kMaxDegree + 1];
  std::int32_t n = 0;
  for (double x : v) {
    if (std::find(seen, seen + n, x) != seen + n) continue;
    seen[n++] = x;
    if (n == kMaxDegree + 1) break;
  }
  return n;
}

// The 2 x 2 Jacobian of the homography h at gn, row-major.
void HomographyJacobian(const double* h, cv::Point2d gn, double* j) {
  const double X = h[0] * gn.x + h[1] * gn.y + h[2];
  const double Y = h[3] * gn.x + h[4] * gn.y + h[5];
  const double W = h[6] * gn.x + h[7] * gn.y + h[8];
  const double w2 = W * W;
  j[0] = (h[0] * W - X * h[6]) / w2;
  j[1] = (h[1] * W - X * h[7]) / w2;
  j[2] = (h[3] * W - Y * h[6]) / w2;
  j[3] = (h[4] * W - Y * h[7]) / w2;
}

// At most kMaxFitPoints of the points, drawn by a partial Fisher-Yates
// shuffle with a fixed seed, so that a sample never follows the tile's
// rows or columns and the same points always give the same sample.
std::vector<SLatticePoint> Sample(const std::vector<SLatticePoint>& pts) {
  if (pts.size() <= kMaxFitPoints) return pts;
  std::vector<std::size_t> idx(pts.size());
  for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = i;
  std::minstd_rand rng(1);
  for (std::size_t j = 0; j < kMaxFitPoints; ++j) {
    const std::size_t r = j + static_cast<std::size_t>(rng()) % (idx.size() - j);
    std::swap(idx[j], idx[r]);
  }
  idx.resize(kMaxFitPoints);
  std::sort(idx.begin(), idx.end());
  std::vector<SLatticePoint> out;
  out.reserve(idx.size());
  for (std::size_t i : idx) out.push_back(pts[i]);
  return out;
}

// A tile of one row (or column): the same points again one row above and
// below, placed perpendicular to the row at its pitch, so that the fit has
// a second direction.
std::vector<SLatticePoint> WithSecondDirection(const std::vector<SLatticePoint>& pts, bool bAlongX) {
  double sg = 0, sgg = 0;
  cv::Point2d spv, sgp;
  for (const SLatticePoint& q : pts) {
    const double g = bAlongX ? q.ptCell.x : q.ptCell.y;
    sg += g;
    sgg += g * g;
    spv += q.ptImage;
    sgp += g * q.ptImage;
  }
  const double n = static_cast<double>(pts.size());
  // The least-squares step of one cell along the row.
  const cv::Point2d step = (sgp - sg / n * spv) * (1.0 / (sgg - sg * sg / n));
  // Rows run down when columns run right (image y points down).
  const cv::Point2d across = bAlongX ? cv::Point2d(-step.y, step.x) : cv::Point2d(step.y, -step.x);
  std::vector<SLatticePoint> out = pts;
  for (const SLatticePoint& q : pts) {
    for (double d : {-1.0, 1.0}) {
      SLatticePoint v = q;
      (bAlongX ? v.ptCell.y : v.ptCell.x) += d;
      v.ptImage += d * across;
      out.push_back(v);
    }
  }
  return out;
}

// The homography through four pairs, or an empty matrix.
cv::Matx33d Through(const cv::Point2d* g, const cv::Point2d* p, bool* pbOk) {
  cv::Point2f src[4], dst[4];
  for (int k = 0; k < 4; ++k) {
    src[k] = cv::Point2f(g[k]);
    dst[k] = cv::Point2f(p[k]);
  }
  const cv::Mat h = cv::getPerspectiveTransform(src, dst);
  *pbOk = !h.empty() && cv::checkRange(h);
  return *pbOk ? cv::Matx33d(h) : cv::Matx33d();
}

cv::Point2d Apply(const cv::Matx33d& h, cv::Point2d g) {
  const double w = h(2, 0) * g.x + h(2, 1) * g.y + h(2, 2);
  return {(h(0, 0) * g.x + h(0, 1) * g.y + h(0, 2)) / w, (h(1, 0) * g.x + h(1, 1) * g.y + h(1, 2)) / w};
}

// Image units per cell unit at the tile's centre under h.
double CentrePitch(const cv::Matx33d& h, cv::Point2d gScale) {
  double j[4];
  const double hv[9] = {h(0, 0), h(0, 1), h(0, 2), h(1, 0), h(1, 1), h(1, 2), h(2, 0), h(2, 1), h(2, 2)};
  HomographyJacobian(hv, {0.0, 0.0}, j);
  return std::sqrt(std::fabs((j[0] * j[3] - j[1] * j[2]) / (gScale.x * gScale.y)));
}

// Weights 1 for the points the consensus homography puts within
// kStartResidual pitches, 0 for the others; all 1 when no four points span
// the tile's quarters or too few follow it.
std::vector<double> ConsensusWeights(const std::vector<cv::Point2d>& gn,
                                     const std::vector<cv::Point2d>& pn, cv::Point2d gScale) {
  std::vector<double> w(gn.size(), 1.0);
  std::vector<std::size_t> quarter[4];
  for (std::size_t i = 0; i < gn.size(); ++i) quarter[(gn[i].x >= 0 ? 1 : 0) + (gn[i].y >= 0 ? 2 : 0)].push_back(i);
  for (const auto& q : quarter) {
    if (q.empty()) return w;
  }
  const std::size_t nStride = (gn.size() + kScored - 1) / kScored;
  std::minstd_rand rng(1);
  cv::Matx33d best;
  std::size_t nBest = 0;
  for (int draw = 0; draw < kDraws; ++draw) {
    cv::Point2d g[4], p[4];
    for (int k = 0; k < 4; ++k) {
      const std::size_t i = quarter[k][static_cast<std::size_t>(rng()) % quarter[k].size()];
      g[k] = gn[i];
      p[k] = pn[i];
    }
    bool bOk = false;
    const cv::Matx33d h = Through(g, p, &bOk);
    if (!bOk) continue;
    const double limit = kConsensus * CentrePitch(h, gScale);
    std::size_t n = 0;
    for (std::size_t i = 0; i < gn.size(); i += nStride) n += cv::norm(Apply(h, gn[i]) - pn[i]) < limit ? 1 : 0;
    if (n > nBest) {
      nBest = n;
      best = h;
    }
  }
  if (nBest < CLatticeFit::kMinPoints) return w;
  const double limit = kStartResidual * CentrePitch(best, gScale);
  std::size_t nFollow = 0;
  for (std::size_t i = 0; i < gn.size(); ++i) {
    w[i] = cv::norm(Apply(best, gn[i]) - pn[i]) < limit ? 1.0 : 0.0;
    nFollow += w[i] > 0.0 ? 1 : 0;
  }
  if (nFollow < CLatticeFit::kMinPoints) std::fill(w.begin(), w.end(), 1.0);
  return w;
}

}  // namespace

bool CLatticeFit::Fit(const std::vector<SLatticePoint>& input, std::int32_t nCols,
                      std::int32_t nRows) {
  m_bUsable = false;
  if (input.size() < kMinPoints || nCols < 1 || nRows < 1) return false;
  std::vector<double> xs, ys;
  for (const SLatticePoint& q : input) {
    xs.push_back(q.ptCell.x);
    ys.push_back(q.ptCell.y);
  }
  const std::int32_t nDistinctX = Distinct(xs), nDistinctY = Distinct(ys);
  std::vector<SLatticePoint> pts = Sample(input);
  if (nDistinctY == 1 && nDistinctX > 1 && nRows == 1) pts = WithSecondDirection(pts, true);
  else if (nDistinctX == 1 && nDistinctY > 1 && nCols == 1) pts = WithSecondDirection(pts, false);
  else if (nDistinctX == 1 || nDistinctY == 1) return false;

  m_gCentre = {(nCols - 1) / 2.0, (nRows - 1) / 2.0};
  m_gScale = {std::max((nCols - 1) / 2.0, 1.0), std::max((nRows - 1) / 2.0, 1.0)};
  m_pCentre = {};
  for (const SLatticePoint& q : pts) m_pCentre += q.ptImage;
  m_pCentre *= 1.0 / static_cast<double>(pts.size());
  double spread = 0;
  for (const SLatticePoint& q : pts) {
    const cv::Point2d d = q.ptImage - m_pCentre;
    spread += d.dot(d);
  }
  m_pScale = std::sqrt(spread / (2.0 * static_cast<double>(pts.size())));
  if (!(m_pScale > 0.0) || !std::isfinite(m_pScale)) return false;

  std::vector<cv::Point2d> gn(pts.size()), pn(pts.size());
  for (std::size_t i = 0; i < pts.size(); ++i) {
    gn[i] = Normalised(pts[i].ptCell);
    pn[i] = (pts[i].ptImage - m_pCentre) * (1.0 / m_pScale);
  }
  xs.clear();
  ys.clear();
  for (const SLatticePoint& q : pts) {
    xs.push_back(q.ptCell.x);
    ys.push_back(q.ptCell.y);
  }
  SetTerms(std::min(kMaxDegree, Distinct(xs) - 1), std::min(kMaxDegree, Distinct(ys) - 1));

  std::vector<double> w = ConsensusWeights(gn, pn, m_gScale), r(pts.size());
  for (int round = 0; round < kMaxRounds; ++round) {
    if (!FitHomography(gn, pn, w)) return false;
    FitCorrection(gn, pn, w);
    for (std::size_t i = 0; i < pts.size(); ++i) {
      const double pitch = Pitch(pts[i].ptCell) / m_pScale;
      r[i] = cv::norm(pn[i] - MapNormalised(gn[i])) / pitch;
    }
    const double cut = std::max(kTukeyC * 1.4826 * Median(r), kMinCutoff);
    double change = 0;
    for (std::size_t i = 0; i < pts.size(); ++i) {
      const double u = r[i] / cut;
      const double wi = u < 1.0 ? (1.0 - u * u) * (1.0 - u * u) : 0.0;
      change = std::max(change, std::fabs(wi - w[i]));
      w[i] = wi;
    }
    if (change < kSettled) break;
  }
  // The lattice must not fold over anywhere on the tile or a line beyond.
  double sign = 0;
  for (double cx : {-1.0, nCols + 0.0}) {
    for (double cy : {-1.0, nRows + 0.0}) {
      const cv::Point2d g = Normalised({cx, cy});
      const double W = m_h[6] * g.x + m_h[7] * g.y + m_h[8];
      if (!(std::fabs(W) > 0.0) || (sign != 0 && (W > 0) != (sign > 0))) return false;
      sign = W;
    }
  }
  m_bUsable = true;
  return true;
}

bool CLatticeFit::FitHomography(const std::vector<cv::Point2d>& gn,
                                const std::vector<cv::Point2d>& pn, const std::vector<double>& w) {
  // The direct linear transform's rows are (g, 0, -px g) and (0, g, -py g)
  // for g = (gx, gy, 1): their outer products need only the sums of g g'
  // weighted by 1, px, py and px^2 + py^2.
  cv::Matx33d s1 = cv::Matx33d::zeros(), sx = s1, sy = s1, sr = s1;
  for (std::size_t i = 0; i < gn.size(); ++i) {
    if (w[i] <= 0.0) continue;
    const cv::Vec3d g(gn[i].x, gn[i].y, 1.0);
    const double px = pn[i].x, py = pn[i].y;
    for (int j = 0; j < 3; ++j) {
      for (int k = j; k < 3; ++k) {
        const double gg = w[i] * g[j] * g[k];
        s1(j, k) += gg;
        sx(j, k) += px * gg;
        sy(j, k) += py * gg;
        sr(j, k) += (px * px + py * py) * gg;
      }
    }
  }
  for (cv::Matx33d* m : {&s1, &sx, &sy, &sr}) {
    for (int j = 0; j < 3; ++j) {
      for (int k = 0; k < j; ++k) (*m)(j, k) = (*m)(k, j);
    }
  }
  cv::Matx<double, 9, 9> a = cv::Matx<double, 9, 9>::zeros();
  for (int j = 0; j < 3; ++j) {
    for (int k = 0; k < 3; ++k) {
      a(j, k) = a(3 + j, 3 + k) = s1(j, k);
      a(j, 6 + k) = a(6 + k, j) = -sx(j, k);
      a(3 + j, 6 + k) = a(6 + k, 3 + j) = -sy(j, k);
      a(6 + j, 6 + k) = sr(j, k);
    }
  }
  cv::Mat values, vectors;
  if (!cv::eigen(cv::Mat(a), values, vectors)) return false;
  double norm = 0;
  for (int k = 0; k < 9; ++k) {
    m_h[k] = vectors.at<double>(8, k);
    norm += m_h[k] * m_h[k];
  }
  if (!(norm > 0.0) || !std::isfinite(norm)) return false;
  // A positive scale keeps W's sign meaningful.
  if (m_h[8] < 0.0) {
    for (double& h : m_h) h = -h;
  }
  return true;
}

void CLatticeFit::FitCorrection(const std::vector<cv::Point2d>& gn,
                                const std::vector<cv::Point2d>& pn, const std::vector<double>& w) {
  m_nUsedTerms = 0;
  for (double* c : {&m_cx[0][0], &m_cy[0][0]}) std::fill(c, c + 16, 0.0);
  std::size_t nWeighted = 0;
  for (double wi : w) nWeighted += wi > 0.0 ? 1 : 0;
  const int n = m_nTerms;
  if (n == 0 || nWeighted < kPointsPerTerm * static_cast<std::size_t>(n)) return;
  double a[kMaxTerms][kMaxTerms] = {}, bx[kMaxTerms] = {}, by[kMaxTerms] = {}, b[kMaxTerms];
  for (std::size_t i = 0; i < gn.size(); ++i) {
    if (w[i] <= 0.0) continue;
    Basis(gn[i], b);
    const cv::Point2d e = pn[i] - Homography(gn[i]);
    for (int j = 0; j < n; ++j) {
      const double wb = w[i] * b[j];
      for (int k = j; k < n; ++k) a[j][k] += wb * b[k];
      bx[j] += wb * e.x;
      by[j] += wb * e.y;
    }
  }
  cv::Mat m(n, n, CV_64F), vx(n, 1, CV_64F, bx), vy(n, 1, CV_64F, by), cx, cy;
  for (int j = 0; j < n; ++j) {
    for (int k = 0; k < n; ++k) m.at<double>(j, k) = j <= k ? a[j][k] : a[k][j];
  }
  if (!cv::solve(m, vx, cx, cv::DECOMP_SVD) || !cv::solve(m, vy, cy, cv::DECOMP_SVD)) return;
  for (double* c : {&m_cx[0][0], &m_cy[0][0]}) std::fill(c, c + 16, 0.0);
  for (int k = 0; k < n; ++k) {
    m_cx[m_termX[k]][m_termY[k]] = cx.at<double>(k);
    m_cy[m_termX[k]][m_termY[k]] = cy.at<double>(k);
  }
  m_nUsedTerms = n;
}

// Terms gx^i gy^j with i <= nDegX, j <= nDegY and i + j <= kMaxDegree.
void CLatticeFit::SetTerms(std::int32_t nDegX, std::int32_t nDegY) {
  m_nTerms = 0;
  for (int i = 0; i <= nDegX; ++i) {
    for (int j = 0; j <= nDegY && i + j <= kMaxDegree; ++j) {
      m_termX[m_nTerms] = static_cast<std::uint8_t>(i);
      m_termY[m_nTerms] = static_cast<std::uint8_t>(j);
      ++m_nTerms;
    }
  }
}

void CLatticeFit::Basis(cv::Point2d gn, double* b) const {
  const double px[4] = {1.0, gn.x, gn.x * gn.x, gn.x * gn.x * gn.x};
  const double py[4] = {1.0, gn.y, gn.y * gn.y, gn.y * gn.y * gn.y};
  for (int k = 0; k < m_nTerms; ++k) b[k] = px[m_termX[k]] * py[m_termY[k]];
}

cv::Point2d CLatticeFit::Normalised(cv::Point2d g) const {
  return {(g.x - m_gCentre.x) / m_gScale.x, (g.y - m_gCentre.y) / m_gScale.y};
}

cv::Point2d CLatticeFit::Homography(cv::Point2d gn) const {
  const double W = m_h[6] * gn.x + m_h[7] * gn.y + m_h[8];
  return {(m_h[0] * gn.x + m_h[1] * gn.y + m_h[2]) / W, (m_h[3] * gn.x + m_h[4] * gn.y + m_h[5]) / W};
}

// The correction by Horner's rule over both variables; terms that are not
// fitted hold 0.
cv::Point2d CLatticeFit::MapNormalised(cv::Point2d gn) const {
  double sx = 0, sy = 0;
  for (int i = kMaxDegree; i >= 0; --i) {
    const double* cx = m_cx[i];
    const double* cy = m_cy[i];
    sx = sx * gn.x + (((cx[3] * gn.y + cx[2]) * gn.y + cx[1]) * gn.y + cx[0]);
    sy = sy * gn.x + (((cy[3] * gn.y + cy[2]) * gn.y + cy[1]) * gn.y + cy[0]);
  }
  return Homography(gn) + cv::Point2d(sx, sy);
}

cv::Point2d CLatticeFit::Map(cv::Point2d g) const {
  return m_pCentre + m_pScale * MapNormalised(Normalised(g));
}

cv::Point2d CLatticeFit::Unmap(cv::Point2d p) const {
  const cv::Point2d pn = (p - m_pCentre) * (1.0 / m_pScale);
  const cv::Matx33d h(m_h[0], m_h[1], m_h[2], m_h[3], m_h[4], m_h[5], m_h[6], m_h[7], m_h[8]);
  const cv::Vec3d v = h.inv() * cv::Vec3d(pn.x, pn.y, 1.0);
  cv::Point2d gn(v[0] / v[2], v[1] / v[2]);
  for (int k = 0; k < kNewtonSteps; ++k) {
    double j[4];
    HomographyJacobian(m_h, gn, j);
    const cv::Point2d e = pn - MapNormalised(gn);
    const double det = j[0] * j[3] - j[1] * j[2];
    if (!(std::fabs(det) > 0.0)) break;
    gn += cv::Point2d((j[3] * e.x - j[1] * e.y) / det, (j[0] * e.y - j[2] * e.x) / det);
  }
  return {gn.x * m_gScale.x + m_gCentre.x, gn.y * m_gScale.y + m_gCentre.y};
}

double CLatticeFit::Pitch(cv::Point2d g) const {
  double j[4];
  HomographyJacobian(m_h, Normalised(g), j);
  const double det = (j[0] * j[3] - j[1] * j[2]) * m_pScale * m_pScale / (m_gScale.x * m_gScale.y);
  return std::sqrt(std::fabs(det));
}

double CLatticeFit::Residual(cv::Point2d g, cv::Point2d p) const {
  return cv::norm(p - Map(g)) / Pitch(g);
}

cv::Point2d CLatticeFit::MapWithPitch(cv::Point2d g, double* pPitch) const {
  const cv::Point2d gn = Normalised(g);
  double j[4];
  HomographyJacobian(m_h, gn, j);
  *pPitch = std::sqrt(std::fabs((j[0] * j[3] - j[1] * j[2]) * m_pScale * m_pScale /
                                (m_gScale.x * m_gScale.y)));
  return m_pCentre + m_pScale * MapNormalised(gn);
}

cv::Point2d CLatticeFit::ColumnStep(cv::Point2d g) const {
  double j[4];
  HomographyJacobian(m_h, Normalised(g), j);
  return cv::Point2d(j[0], j[2]) * (m_pScale / m_gScale.x);
}

cv::Point2d CLatticeFit::RowStep(cv::Point2d g) const {
  double j[4];
  HomographyJacobian(m_h, Normalised(g), j);
  return cv::Point2d(j[1], j[3]) * (m_pScale / m_gScale.y);
}
