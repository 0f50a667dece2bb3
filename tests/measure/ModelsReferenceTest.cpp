// The hyperbola and exponential-hyperbola fits and the matrix inversion
// against the routines as they were, kept here as the reference: every
// entry of the normal equations summed on its own, the whole matrix, in
// sample order; every exponential computed; the inversion for any size.
// On many sample sets, walk-like and arbitrary, and many matrices, they
// must agree bit for bit in result, coefficients, figure and inverse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "imageprocess/DiscOffsetTable.h"
#include "measure/Models.h"

namespace {

using measure::InvertMatrix;

std::int32_t ReferenceInvertMatrix(const double* a, double* inv, std::int32_t n) {
  if (n > 50) return 0;
  double w[50 * 50];
  for (std::int32_t i = 0; i < n; ++i) {
    for (std::int32_t j = 0; j < n; ++j) {
      w[i * n + j] = a[i * n + j];
      inv[i * n + j] = i == j ? 1.0 : 0.0;
    }
  }
  for (std::int32_t k = 0; k < n; ++k) {
    std::int32_t p = k;
    for (std::int32_t i = k + 1; i < n; ++i) {
      if (std::fabs(w[i * n + k]) > std::fabs(w[p * n + k])) p = i;
    }
    if (p != k) {
      for (std::int32_t j = 0; j < n; ++j) {
        std::swap(w[p * n + j], w[k * n + j]);
        std::swap(inv[p * n + j], inv[k * n + j]);
      }
    }
    const double dPivot = w[k * n + k];
    if (dPivot == 0.0) return 0;
    for (std::int32_t j = 0; j < n; ++j) {
      w[k * n + j] /= dPivot;
      inv[k * n + j] /= dPivot;
    }
    for (std::int32_t i = 0; i < n; ++i) {
      if (i == k) continue;
      const double f = w[i * n + k];
      for (std::int32_t j = 0; j < n; ++j) {
        w[i * n + j] -= f * w[k * n + j];
        inv[i * n + j] -= f * inv[k * n + j];
      }
    }
  }
  return 1;
}

class CReferenceHyperbola : public measure::ChyperbolaFit {
 public:
  using ChyperbolaFit::ChyperbolaFit;
  std::int32_t Fit() override {
    double m[16] = {}, rhs[4] = {}, inv[16];
    for (const cv::Point3f& p : m_pSamples) {
      const long double x = p.x, y = p.y;
      const long double u = x * x + y * y, g = x + x * y;
      const long double row[4] = {1.0L, y, g, u};
      const long double col[4] = {u, g, y, 1.0L};
      for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
          m[r * 4 + c] = static_cast<double>(m[r * 4 + c] + row[r] * col[c]);
        }
        rhs[r] = static_cast<double>(rhs[r] + p.z * row[r]);
      }
    }
    if (InvertMatrix(m, inv, 4) == 0) return 0;
    for (int c = 0; c < 4; ++c) {
      double d = 0.0;
      for (int k = 0; k < 4; ++k) d += inv[c * 4 + k] * rhs[k];
      m_fCoef[c] = static_cast<float>(d);
    }
    ComputeVolume();
    return 1;
  }
};

class CReferenceExpHyperbola : public measure::CExpAndHyperbola {
 public:
  using CExpAndHyperbola::CExpAndHyperbola;
  std::int32_t Fit() override {
    double m[49] = {}, rhs[7] = {}, inv[49];
    for (const cv::Point3f& p : m_pSamples) {
      const float x = p.x, y = p.y;
      const float e = std::exp(std::sqrt(x * x + y * y));
      const float f[7] = {x * x, x * y, y * y, x, y, e, 1.0f};
      for (int i = 0; i < 7; ++i) {
        for (int j = 0; j < 7; ++j) m[i * 7 + j] += static_cast<double>(f[i]) * f[j];
        rhs[i] += static_cast<double>(p.z) * f[i];
      }
    }
    if (InvertMatrix(m, inv, 7) == 0) return 0;
    for (int c = 0; c < 7; ++c) {
      double d = 0.0;
      for (int k = 0; k < 7; ++k) d += inv[c * 7 + k] * rhs[k];
      m_fExpCoef[c] = static_cast<float>(d);
    }
    ComputeVolume();
    return 1;
  }
  void ComputeVolume() override {
    std::int32_t xmin = 2147483647, xmax = -2147483647 - 1, ymin = xmin, ymax = xmax;
    for (const cv::Point3f& p : m_pSamples) {
      if (p.x < xmin) xmin = static_cast<std::int32_t>(p.x);
      if (p.x > xmax) xmax = static_cast<std::int32_t>(p.x);
      if (p.y < ymin) ymin = static_cast<std::int32_t>(p.y);
      if (p.y > ymax) ymax = static_cast<std::int32_t>(p.y);
    }
    float fS = 0.0f;
    for (std::int32_t i = xmin; i < xmax; ++i) {
      for (std::int32_t j = ymin; j < ymax; ++j) {
        const float px = static_cast<float>(i + 0.5), py = static_cast<float>(j + 0.5);
        const float fE = std::exp(std::sqrt(px * px + py * py));
        fS += fE * m_fExpCoef[5];
      }
    }
    auto sq = [](std::int64_t v) { return v * v; };
    auto cube = [](std::int64_t v) { return v * v * v; };
    const std::int64_t dx = static_cast<std::int64_t>(xmax) - xmin,
                       dy = static_cast<std::int64_t>(ymax) - ymin;
    const std::int64_t x2 = sq(xmax) - sq(xmin), y2 = sq(ymax) - sq(ymin);
    const std::int64_t x3 = cube(xmax) - cube(xmin), y3 = cube(ymax) - cube(ymin);
    const double dArea = static_cast<double>(dx * dy);
    const float f = static_cast<float>(fS + m_fExpCoef[6] * dArea +
                                       m_fExpCoef[0] / 3.0 * static_cast<double>(x3 * dy) +
                                       m_fExpCoef[1] / 4.0 * static_cast<double>(x2 * y2) +
                                       m_fExpCoef[2] / 3.0 * static_cast<double>(y3 * dx) +
                                       m_fExpCoef[3] / 2.0 * static_cast<double>(x2 * dy) +
                                       m_fExpCoef[4] / 2.0 * static_cast<double>(y2 * dx));
    m_fValue = std::isfinite(f) ? f : 0.0f;
  }
};

template <size_t N>
bool SameBits(const float (&a)[N], const float (&b)[N]) {
  return std::memcmp(a, b, sizeof a) == 0;
}

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Sample sets of the kinds the fits meet and some they should survive:
// the lit part of a walk (integer offsets in table order, a spot profile
// with noise, dark pixels left out), arbitrary fractional offsets and
// values, all samples at one place, samples nearly on a line, and far
// offsets whose exponential overflows.
std::vector<cv::Point3f> RandomSamples(std::mt19937& rng, int kind) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<cv::Point3f> s;
  if (kind == 0 || kind == 1) {
    static const CDiscOffsetTable table;
    const double radius = 1.0 + 12.0 * unit(rng), sigma = 0.5 + 4.0 * unit(rng);
    const double peak = kind == 0 ? 70000.0 * unit(rng) : 255.0 * unit(rng);
    const double cx = unit(rng) - 0.5, cy = unit(rng) - 0.5;
    for (const SDiscOffset& e : table.Entries()) {
      if (e.fDist > radius) break;
      const double dx = e.dx - cx, dy = e.dy - cy;
      const double v =
          peak * std::exp(-(dx * dx + dy * dy) / (2.0 * sigma * sigma)) + 30.0 * unit(rng);
      const double z = std::floor(std::min(v, kind == 0 ? 65535.0 : 255.0));
      if (z < (kind == 0 ? 1285.0 : 5.0)) continue;
      s.emplace_back(static_cast<float>(e.dx), static_cast<float>(e.dy), static_cast<float>(z));
    }
  } else if (kind == 2) {
    // Fractional offsets, now and then of far apart sizes, so that the
    // basis values round differently in double and extended precision.
    const int n = static_cast<int>(rng() % 200u);
    const double ySpan = rng() % 2u == 0 ? 40.0 : 3e-3;
    for (int i = 0; i < n; ++i) {
      s.emplace_back(static_cast<float>(40.0 * unit(rng) - 20.0),
                     static_cast<float>(ySpan * (unit(rng) - 0.5)),
                     static_cast<float>(1e5 * unit(rng) - 1e3));
    }
  } else if (kind == 3) {
    const int n = 1 + static_cast<int>(rng() % 5u);
    for (int i = 0; i < n; ++i) s.emplace_back(0.0f, 0.0f, static_cast<float>(rng() % 1000u));
  } else if (kind == 4) {
    // Nearly on a line: an ill-conditioned system that magnifies any
    // difference in the sums into the coefficients.
    const int n = 6 + static_cast<int>(rng() % 60u);
    for (int i = 0; i < n; ++i) {
      const double t = 20.0 * unit(rng) - 10.0;
      s.emplace_back(static_cast<float>(t + 1e-3 * unit(rng)),
                     static_cast<float>(0.5 * t + 1e-3 * unit(rng)),
                     static_cast<float>(1000.0 * unit(rng)));
    }
  } else {
    const int n = 5 + static_cast<int>(rng() % 40u);
    for (int i = 0; i < n; ++i) {
      s.emplace_back(static_cast<float>(static_cast<int>(rng() % 199u) - 99),
                     static_cast<float>(static_cast<int>(rng() % 199u) - 99),
                     static_cast<float>(rng() % 65536u));
    }
  }
  return s;
}

TEST(ModelsReference, FitsMatchTheWholeMatrixRoutinesBitForBit) {
  std::mt19937 rng(5);
  int nFitted = 0;
  for (int n = 0; n < 1500; ++n) {
    const int kind = n % 6;
    const std::vector<cv::Point3f> s = RandomSamples(rng, kind);
    const std::int32_t ns = static_cast<std::int32_t>(s.size());
    const std::string what = "set " + std::to_string(n) + ", kind " + std::to_string(kind);

    CReferenceHyperbola hRef(s.data(), ns);
    measure::ChyperbolaFit hGot(s.data(), ns);
    const std::int32_t hWant = hRef.Run();
    ASSERT_EQ(hGot.Run(), hWant) << what;
    ASSERT_TRUE(SameBits(hGot.m_fCoef, hRef.m_fCoef)) << what;
    ASSERT_TRUE(SameBits(hGot.m_fValue, hRef.m_fValue)) << what;

    CReferenceExpHyperbola eRef(s.data(), ns);
    measure::CExpAndHyperbola eGot(s.data(), ns);
    const std::int32_t eWant = eRef.Run();
    ASSERT_EQ(eGot.Run(), eWant) << what;
    ASSERT_TRUE(SameBits(eGot.m_fExpCoef, eRef.m_fExpCoef)) << what;
    ASSERT_TRUE(SameBits(eGot.m_fValue, eRef.m_fValue)) << what;
    nFitted += (hWant == 1 && hRef.m_fValue != 0.0f ? 1 : 0) +
               (eWant == 1 && eRef.m_fValue != 0.0f ? 1 : 0);
  }
  // Most sets fit, so the comparisons are of real figures.
  EXPECT_GT(nFitted, 1800);
}

// Random matrices of every size to 9, the fits' sizes most: dense,
// small integers (pivot ties and exact zeros), rows that repeat
// (singular), and symmetric ones like the normal equations.
TEST(ModelsReference, InversionMatchesTheRoutineAsItWasBitForBit) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  int nInverted = 0, nSingular = 0;
  for (int t = 0; t < 6000; ++t) {
    const std::int32_t n = t % 3 == 0 ? 4 : t % 3 == 1 ? 7 : 1 + t % 9;
    const int kind = (t / 3) % 4;
    std::vector<double> a(static_cast<size_t>(n * n));
    for (double& x : a) {
      x = kind == 1 ? static_cast<double>(static_cast<int>(rng() % 5u) - 2)
                    : unit(rng) * std::pow(10.0, 6.0 * unit(rng));
    }
    if (kind == 2 && n > 1) std::copy(a.begin(), a.begin() + n, a.begin() + n);
    if (kind == 3) {
      for (std::int32_t i = 0; i < n; ++i) {
        for (std::int32_t j = 0; j < i; ++j) {
          a[static_cast<size_t>(i * n + j)] = a[static_cast<size_t>(j * n + i)];
        }
      }
    }
    std::vector<double> got(a.size(), -3.0), want(a.size(), -3.0);
    const std::int32_t nWant = ReferenceInvertMatrix(a.data(), want.data(), n);
    ASSERT_EQ(InvertMatrix(a.data(), got.data(), n), nWant) << "matrix " << t;
    ASSERT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(double)), 0)
        << "matrix " << t;
    (nWant == 1 ? nInverted : nSingular) += 1;
  }
  EXPECT_GT(nInverted, 3000);
  EXPECT_GT(nSingular, 500);
}

}  // namespace
