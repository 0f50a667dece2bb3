#include "imageprocess/LatticeFit.h"

#include <algorithm>
#include <cmath>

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

double Median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

std::int32_t Distinct(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return static_cast<std::int32_t>(std::unique(v.begin(), v.end()) - v.begin());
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
  std::vector<SLatticePoint> pts = input;
  if (nDistinctY == 1 && nDistinctX > 1 && nRows == 1) pts = WithSecondDirection(input, true);
  else if (nDistinctX == 1 && nDistinctY > 1 && nCols == 1) pts = WithSecondDirection(input, false);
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
  m_nDegX = std::min(3, Distinct(xs) - 1);
  m_nDegY = std::min(3, Distinct(ys) - 1);

  std::vector<double> w(pts.size(), 1.0), r(pts.size());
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
    if (change < 1e-3) break;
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
  cv::Matx<double, 9, 9> a = cv::Matx<double, 9, 9>::zeros();
  for (std::size_t i = 0; i < gn.size(); ++i) {
    if (w[i] <= 0.0) continue;
    const double gx = gn[i].x, gy = gn[i].y, px = pn[i].x, py = pn[i].y;
    const double rx[9] = {gx, gy, 1, 0, 0, 0, -px * gx, -px * gy, -px};
    const double ry[9] = {0, 0, 0, gx, gy, 1, -py * gx, -py * gy, -py};
    for (int j = 0; j < 9; ++j) {
      for (int k = j; k < 9; ++k) a(j, k) += w[i] * (rx[j] * rx[k] + ry[j] * ry[k]);
    }
  }
  for (int j = 0; j < 9; ++j) {
    for (int k = 0; k < j; ++k) a(j, k) = a(k, j);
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
  m_cx.clear();
  m_cy.clear();
  double b[16];
  std::size_t nTerms = 0;
  for (int i = 0; i <= m_nDegX; ++i) {
    for (int j = 0; j <= m_nDegY && i + j <= 3; ++j) ++nTerms;
  }
  std::size_t nWeighted = 0;
  for (double wi : w) nWeighted += wi > 0.0 ? 1 : 0;
  if (nWeighted < kPointsPerTerm * nTerms) return;
  cv::Mat a = cv::Mat::zeros(static_cast<int>(nTerms), static_cast<int>(nTerms), CV_64F);
  cv::Mat bx = cv::Mat::zeros(static_cast<int>(nTerms), 1, CV_64F), by = bx.clone();
  for (std::size_t i = 0; i < gn.size(); ++i) {
    if (w[i] <= 0.0) continue;
    Basis(gn[i], b);
    const cv::Point2d e = pn[i] - Homography(gn[i]);
    for (std::size_t j = 0; j < nTerms; ++j) {
      for (std::size_t k = 0; k < nTerms; ++k) a.at<double>(static_cast<int>(j), static_cast<int>(k)) += w[i] * b[j] * b[k];
      bx.at<double>(static_cast<int>(j)) += w[i] * b[j] * e.x;
      by.at<double>(static_cast<int>(j)) += w[i] * b[j] * e.y;
    }
  }
  cv::Mat cx, cy;
  if (!cv::solve(a, bx, cx, cv::DECOMP_SVD) || !cv::solve(a, by, cy, cv::DECOMP_SVD)) return;
  m_cx.assign(cx.begin<double>(), cx.end<double>());
  m_cy.assign(cy.begin<double>(), cy.end<double>());
}

// Terms gx^i gy^j with i <= m_nDegX, j <= m_nDegY and i + j <= 3.
void CLatticeFit::Basis(cv::Point2d gn, double* b) const {
  std::size_t n = 0;
  double px = 1.0;
  for (int i = 0; i <= m_nDegX; ++i, px *= gn.x) {
    double py = 1.0;
    for (int j = 0; j <= m_nDegY && i + j <= 3; ++j, py *= gn.y) b[n++] = px * py;
  }
}

cv::Point2d CLatticeFit::Normalised(cv::Point2d g) const {
  return {(g.x - m_gCentre.x) / m_gScale.x, (g.y - m_gCentre.y) / m_gScale.y};
}

cv::Point2d CLatticeFit::Homography(cv::Point2d gn) const {
  const double W = m_h[6] * gn.x + m_h[7] * gn.y + m_h[8];
  return {(m_h[0] * gn.x + m_h[1] * gn.y + m_h[2]) / W, (m_h[3] * gn.x + m_h[4] * gn.y + m_h[5]) / W};
}

cv::Point2d CLatticeFit::MapNormalised(cv::Point2d gn) const {
  cv::Point2d p = Homography(gn);
  if (!m_cx.empty()) {
    double b[16];
    Basis(gn, b);
    for (std::size_t k = 0; k < m_cx.size(); ++k) {
      p.x += m_cx[k] * b[k];
      p.y += m_cy[k] * b[k];
    }
  }
  return p;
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
