// The background plane of an annulus: least-squares planes through its
// pixels, those far from the luma plane clipped.
#pragma once
#include <cmath>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "measure/Aperture.h"

namespace measure {

// The annulus is clipped once at this many sigmas from its plane.
inline constexpr double kClipSigmas = 3.0;

struct SSample {
  double dx, dy;
  double v[4];  // luma, red, green, blue
};

inline double Value(const SSample& s, int k) { return s.v[k]; }

// The sums of a least-squares plane p0 + p1 dx + p2 dy through samples: of
// their positions, and of up to four values.
struct SPlaneSums {
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0, syy = 0;
  double sv[4] = {}, svx[4] = {}, svy[4] = {};

  template <class Sample>
  void Add(const Sample& q, int nValues) {
    n += 1, sx += q.dx, sy += q.dy, sxx += q.dx * q.dx, sxy += q.dx * q.dy, syy += q.dy * q.dy;
    for (int k = 0; k < nValues; ++k) {
      const double v = Value(q, k);
      sv[k] += v, svx[k] += v * q.dx, svy[k] += v * q.dy;
    }
  }
  // The planes of the first nValues values (at least one sample added); a
  // degenerate spread of positions gives their means, level.
  void Solve(int nValues, double p[4][3]) const {
    const cv::Matx33d m(n, sx, sy, sx, sxx, sxy, sy, sxy, syy);
    const bool bLevel = !(std::fabs(cv::determinant(m)) > 1e-9 * n * n * n);
    const cv::Matx33d inv = bLevel ? cv::Matx33d() : m.inv(cv::DECOMP_LU);
    for (int k = 0; k < nValues; ++k) {
      const cv::Vec3d sol =
          bLevel ? cv::Vec3d(sv[k] / n, 0.0, 0.0) : inv * cv::Vec3d(sv[k], svx[k], svy[k]);
      p[k][0] = sol[0], p[k][1] = sol[1], p[k][2] = sol[2];
    }
  }
};

// The planes of annulus samples (the first nValues values), outliers
// clipped: a luma plane through all of them (whose sums are given), then
// the planes through those within kClipSigmas of it, sigma the residuals'
// spread; all stay when none would. Hot pixels and a stray core fall out,
// a ramp or a halo's slope stays. False for too few samples.
template <class Sample>
bool FitAnnulus(const std::vector<Sample>& s, const SPlaneSums& all, int nValues, double p[4][3]) {
  if (static_cast<std::int32_t>(s.size()) < kMinAnnulusPixels) return false;
  double luma[4][3];
  all.Solve(1, luma);
  auto residual = [&](const Sample& q) { return Value(q, 0) - (luma[0][0] + luma[0][1] * q.dx + luma[0][2] * q.dy); };
  double sum2 = 0.0, n = 0.0;
  for (const Sample& q : s) {
    const double r = residual(q);
    sum2 += r * r, n += 1.0;
  }
  const double dLimit2 = kClipSigmas * kClipSigmas * sum2 / n;
  SPlaneSums kept;
  for (const Sample& q : s) {
    const double r = residual(q);
    if (r * r <= dLimit2) kept.Add(q, nValues);
  }
  (kept.n > 0 ? kept : all).Solve(nValues, p);
  return true;
}

}  // namespace measure
