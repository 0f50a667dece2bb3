#include "detect/Perspective.h"

#include <algorithm>
#include <cmath>
#include <new>

#include <opencv2/imgproc.hpp>

#include "detect/Homography.h"

namespace detect {
namespace {

// 2.236 as the single-precision constant it is, used as a double.
constexpr double kCompensationExponent = static_cast<double>(2.236f);

enum Corner { kTopLeft, kTopRight, kBottomLeft, kBottomRight };

struct SCornerLed {
  cv::Point2f G;  // cell (column, row)
  cv::Point2f P;  // ptPos
  cv::Point2f U;  // ptCenter
};

// Visits the anti-diagonals from each grid corner inwards, cells in order
// of increasing column, and takes for each corner the first occupied cell.
// True when all four corners were found. One cell may serve two corners (a
// nearly empty grid); its side then has a 0/0 ratio and the transform is
// singular, and both are refused further on.
bool FindCornerLeds(const CProcessState& s, SCornerLed led[4]) {
  const int C = s.m_nCols, R = s.m_nRows;
  if (C <= 0 || R <= 0 || s.m_arrCells.size() != static_cast<size_t>(C) * R) return false;
  unsigned flags = 0;
  for (int d = 0; d <= C + R - 2 && flags != 15; ++d) {
    for (int c = std::max(0, d - (R - 1)); c <= std::min(d, C - 1) && flags != 15; ++c) {
      const int r = d - c;
      const int cc[4] = {c, C - 1 - c, c, C - 1 - c};
      const int rr[4] = {r, r, R - 1 - r, R - 1 - r};
      for (int k = 0; k < 4; ++k) {
        if (flags & (1u << k)) continue;
        const SLedPointInfo* p = s.m_arrCells[static_cast<size_t>(cc[k] + rr[k] * C)];
        if (p == nullptr) continue;
        led[k] = {cv::Point2f(static_cast<float>(cc[k]), static_cast<float>(rr[k])), p->ptPos,
                  p->ptCenter};
        flags |= 1u << k;
      }
    }
  }
  return flags == 15;
}

float Distance(cv::Point2f a, cv::Point2f b) {
  const float dx = a.x - b.x, dy = a.y - b.y;
  const float sq = static_cast<float>(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy);
  return static_cast<float>(std::sqrt(static_cast<double>(sq)));
}

// Grid steps per image pixel along the side from corner i to corner j.
float SideRatio(const SCornerLed led[4], int i, int j) {
  return static_cast<float>(static_cast<double>(Distance(led[i].G, led[j].G)) /
                            Distance(led[i].U, led[j].U));
}

cv::Point2f Midpoint(cv::Point2f a, cv::Point2f b) {
  return cv::Point2f(static_cast<float>((a.x + b.x) * 0.5), static_cast<float>((a.y + b.y) * 0.5));
}

// The plane through (midpoint x, midpoint y, ratio) of the four sides, in
// the order top, bottom, left, right. False when a side has no usable ratio.
bool FitSidePlane(const SCornerLed led[4], std::vector<float>& plane) {
  const int ends[4][2] = {{kTopLeft, kTopRight},
                          {kBottomLeft, kBottomRight},
                          {kTopLeft, kBottomLeft},
                          {kTopRight, kBottomRight}};
  cv::Mat M(4, 3, CV_32F);
  for (int k = 0; k < 4; ++k) {
    const SCornerLed& a = led[ends[k][0]];
    const SCornerLed& b = led[ends[k][1]];
    const cv::Point2f mid = Midpoint(a.G, b.G);
    const float ratio = SideRatio(led, ends[k][0], ends[k][1]);
    if (!std::isfinite(ratio)) return false;
    M.at<float>(k, 0) = mid.x;
    M.at<float>(k, 1) = mid.y;
    M.at<float>(k, 2) = ratio;
  }
  return FitPlane(M, plane);
}

// Scales X, Y, Z of every LED in the cell array by z^2.236, z the plane's
// value at its cell. A cell with z <= 0 (or no finite factor) keeps its
// values: far outside the corner LEDs the plane gives no usable scale.
void ScaleByPlane(CProcessState& s, const std::vector<float>& plane) {
  const double n0 = plane[0], n1 = plane[1], n2 = plane[2], e = plane[3];
  for (int r = 0; r < s.m_nRows; ++r) {
    for (int c = 0; c < s.m_nCols; ++c) {
      SLedPointInfo* p = s.m_arrCells[static_cast<size_t>(c + r * s.m_nCols)];
      if (p == nullptr) continue;
      const float z = static_cast<float>((e - c * n0 - r * n1) / n2);
      if (!(z > 0.0f) || !std::isfinite(z)) continue;
      const float f = static_cast<float>(std::pow(static_cast<double>(z), kCompensationExponent));
      if (!std::isfinite(f)) continue;
      p->dX *= f;
      p->dY *= f;
      p->dZ *= f;
    }
  }
}

}  // namespace

bool FitPlane(const cv::Mat& M, std::vector<float>& out) {
  if (M.empty() || M.type() != CV_32F) return false;
  const int r = M.rows, d = M.cols;
  cv::Mat mu = cv::Mat::zeros(1, d, CV_32F);
  for (int j = 0; j < d; ++j) {
    double sum = 0.0;
    for (int i = 0; i < r; ++i) sum += M.at<float>(i, j);
    mu.at<float>(0, j) = static_cast<float>(sum / r);
  }
  cv::Mat A(r, d, CV_32F);
  for (int i = 0; i < r; ++i) {
    for (int j = 0; j < d; ++j) A.at<float>(i, j) = M.at<float>(i, j) - mu.at<float>(0, j);
  }
  // A^T * M equals A^T * A, since the columns of A sum to zero.
  cv::Mat S;
  cv::gemm(A, M, 1.0, cv::noArray(), 0.0, S, cv::GEMM_1_T);
  cv::Mat w, u, vt;
  cv::SVD::compute(S, w, u, vt);
  // The right singular vector of the smallest singular value is the normal.
  out.assign(static_cast<size_t>(d) + 1, 0.0f);
  float e = 0.0f;
  for (int j = 0; j < d; ++j) {
    out[static_cast<size_t>(j)] = vt.at<float>(d - 1, j);
    const double term = static_cast<double>(out[static_cast<size_t>(j)]) * mu.at<float>(0, j);
    e = static_cast<float>(e + term);
  }
  out[static_cast<size_t>(d)] = e;
  return true;
}

HRESULT CompensatePerspective(CProcessState& s) {
  if (s.m_arrSpots.size() <= 1000) return S_FALSE;
  try {
    SCornerLed led[4];
    if (!FindCornerLeds(s, led)) return S_OK;
    std::vector<float> plane;
    if (FitSidePlane(led, plane)) {
      ScaleByPlane(s, plane);
      s.m_bCompensated = true;
    }
    const cv::Point2f src[4] = {led[0].P, led[1].P, led[2].P, led[3].P};
    const cv::Point2f dst[4] = {led[0].G, led[1].G, led[2].G, led[3].G};
    if (ApplyHomography(PerspectiveTransform(src, dst), s.m_arrSpots)) s.m_bGridUnits = true;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const cv::Exception&) {
    return E_FAIL;
  }
  return S_OK;
}

}  // namespace detect
