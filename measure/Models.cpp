#include "measure/Models.h"

#include <cmath>
#include <utility>
#include <vector>

namespace measure {

namespace {

constexpr std::int32_t kMaxInvert = 50;

// Two doubles side by side (GCC and Clang vectors); each lane rounds as a
// scalar would.
typedef double D2 __attribute__((vector_size(16)));

float FiniteOrZero(double v) {
  const float f = static_cast<float>(v);
  return std::isfinite(f) ? f : 0.0f;
}

// Integer parts of the exact integrals over the bounding rectangle:
// x3 = xmax³ - xmin³, x2 = xmax² - xmin², likewise for y. The table's
// offsets stay below 100, so every figure fits 32 bits as well.
struct SEdgePowers {
  std::int64_t dx, dy, x2, y2, x3, y3;
  explicit SEdgePowers(const SSampleBounds& b)
      : dx(b.Dx()),
        dy(b.Dy()),
        x2(Sq(b.xmax) - Sq(b.xmin)),
        y2(Sq(b.ymax) - Sq(b.ymin)),
        x3(Cube(b.xmax) - Cube(b.xmin)),
        y3(Cube(b.ymax) - Cube(b.ymin)) {}
  static std::int64_t Sq(std::int64_t v) { return v * v; }
  static std::int64_t Cube(std::int64_t v) { return v * v * v; }
};

// expf(sqrtf(s)) in single precision. Sums of squares of whole or
// half-whole offsets below 100, the walk's and the cell centres', are
// multiples of one half below 20000; their values are made once, so that a
// fit reads what it would compute.
class CExpOfRoot {
 public:
  CExpOfRoot() : m_pTable(Table().data()) {}
  float operator()(float s) const {
    const float fTwice = s * 2.0f;
    if (fTwice >= 0.0f && fTwice < static_cast<float>(kHalves)) {
      const int k = static_cast<int>(fTwice);
      if (static_cast<float>(k) == fTwice) return m_pTable[k];
    }
    return std::exp(std::sqrt(s));
  }

 private:
  static constexpr int kHalves = 40000;
  static const std::vector<float>& Table() {
    static const std::vector<float> table = [] {
      std::vector<float> t(kHalves);
      for (int k = 0; k < kHalves; ++k) t[k] = std::exp(std::sqrt(static_cast<float>(k) * 0.5f));
      return t;
    }();
    return table;
  }
  const float* m_pTable;
};

// Gauss-Jordan elimination of n x n, the size fixed at compile time (kN > 0)
// or given (kN = 0); the same operations either way, a fixed size letting
// the compiler lay out the row loops.
template <std::int32_t kN>
std::int32_t GaussJordan(const double* a, double* inv, std::int32_t nGiven) {
  const std::int32_t n = kN > 0 ? kN : nGiven;
  double w[(kN > 0 ? kN : kMaxInvert) * (kN > 0 ? kN : kMaxInvert)];
  for (std::int32_t i = 0; i < n; ++i) {
    for (std::int32_t j = 0; j < n; ++j) {
      w[i * n + j] = a[i * n + j];
      inv[i * n + j] = i == j ? 1.0 : 0.0;
    }
  }
  for (std::int32_t k = 0; k < n; ++k) {
    // Row k keeps the pivot place unless a later row is strictly larger;
    // among equal larger values the first found wins.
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

// Index of the pair {a, b} of n bases among the pairs (i, j), i <= j, in
// the order i, then j.
int PairIndex(int a, int b, int n) {
  const int i = a < b ? a : b, j = a < b ? b : a;
  return i * n - i * (i - 1) / 2 + (j - i);
}

}  // namespace

CConeModel::CConeModel(const cv::Point3f* pSamples, std::int32_t n) {
  if (n <= 0) return;  // no sample: 0
  double dSr = 0.0, dSz = 0.0, dSrr = 0.0, dSrz = 0.0;
  float fFirst = 0.0f;
  bool bDistinct = false;
  for (std::int32_t i = 0; i < n; ++i) {
    const cv::Point3f& p = pSamples[i];
    const float r = std::sqrt(p.x * p.x + p.y * p.y);  // single precision
    dSr += r;
    dSz += p.z;
    dSrr += static_cast<double>(r) * r;
    dSrz += static_cast<double>(r) * p.z;
    if (i == 0) fFirst = r;
    bDistinct = bDistinct || r != fFirst;
  }
  // One distinct radius leaves the slope undetermined (the denominator is
  // zero up to rounding): the centre brightness is the mean value then.
  if (!bDistinct) {
    m_fValue = FiniteOrZero(dSz / n);
    return;
  }
  m_fValue = FiniteOrZero((dSz * dSrr - dSr * dSrz) / (n * dSrr - dSr * dSr));
}

SSampleBounds::SSampleBounds(const std::vector<cv::Point3f>& samples) {
  // A coordinate beyond the current extreme replaces it, truncated toward zero.
  for (const cv::Point3f& p : samples) {
    if (p.x < xmin) xmin = static_cast<std::int32_t>(p.x);
    if (p.x > xmax) xmax = static_cast<std::int32_t>(p.x);
    if (p.y < ymin) ymin = static_cast<std::int32_t>(p.y);
    if (p.y > ymax) ymax = static_cast<std::int32_t>(p.y);
  }
}

CSurfaceFit::CSurfaceFit(const cv::Point3f* pSamples, std::int32_t n)
    : m_pSamples(pSamples, pSamples + (n > 0 ? n : 0)), m_nSamples(n > 0 ? n : 0) {}

std::int32_t CSurfaceFit::Fit(std::int32_t nType) {
  m_nFitType = nType;
  if (nType == 2) return FitParaboloid();
  return (nType == 0 || nType == 1) ? 1 : 0;
}

std::int32_t CSurfaceFit::FitParaboloid() {
  const std::int32_t n = m_nSamples;
  if (n == 0) return 1;  // no sample: 0
  auto fnU = [](const cv::Point3f& p) {
    return static_cast<double>(p.x) * p.x + static_cast<double>(p.y) * p.y;
  };
  const double dFirst = fnU(m_pSamples[0]);
  double dSu = 0.0, dSz = 0.0, dSuu = 0.0, dSuz = 0.0;
  bool bDistinct = false;
  for (const cv::Point3f& p : m_pSamples) {
    const double u = fnU(p);
    dSu += u;
    dSz += p.z;
    dSuu += u * u;
    dSuz += u * p.z;
    bDistinct = bDistinct || u != dFirst;
  }
  // One distinct radius: the surface is flat at the mean value, and the
  // figure is that mean.
  if (!bDistinct) {
    m_fA = FiniteOrZero(dSz / n);
    m_fB = 0.0f;
    m_fValue = m_fA;
    return 1;
  }
  const double dD = n * dSuu - dSu * dSu;
  m_fA = static_cast<float>((dSz * dSuu - dSu * dSuz) / dD);
  m_fB = static_cast<float>((n * dSuz - dSu * dSz) / dD);
  ComputeVolume();
  return 1;
}

void CSurfaceFit::ComputeVolume() {
  // The integral of A + B * (x² + y²) over the samples' bounding rectangle.
  const SEdgePowers e{SSampleBounds(m_pSamples)};
  const std::int64_t nBracket = e.x3 * e.dy + e.y3 * e.dx;
  m_fValue = FiniteOrZero(static_cast<double>(m_fA) * e.dx * e.dy +
                          static_cast<double>(m_fB) / 3.0 * static_cast<double>(nBracket));
}

ChyperbolaFit::ChyperbolaFit(const cv::Point3f* pSamples, std::int32_t n)
    : m_pSamples(pSamples, pSamples + (n > 0 ? n : 0)), m_nSamples(n > 0 ? n : 0) {}

std::int32_t ChyperbolaFit::Fit() {
  // Rows belong to the basis 1, y, g, u; columns to u, g, y, 1, the order of
  // the coefficients. Products are formed in extended precision. Entry
  // (r, c) sums basis r times basis 3 - c, so the entries of one pair of
  // bases are the same sums bit for bit: each of the ten pairs is summed
  // once, in sample order.
  double pairs[10] = {}, rhs[4] = {}, m[16], inv[16];
  for (const cv::Point3f& p : m_pSamples) {
    const long double x = p.x, y = p.y;
    const long double u = x * x + y * y, g = x + x * y;
    const long double b[4] = {1.0L, y, g, u};
#pragma GCC unroll 4
    for (int i = 0, k = 0; i < 4; ++i) {
#pragma GCC unroll 4
      for (int j = i; j < 4; ++j, ++k) pairs[k] = static_cast<double>(pairs[k] + b[i] * b[j]);
      rhs[i] = static_cast<double>(rhs[i] + p.z * b[i]);
    }
  }
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) m[r * 4 + c] = pairs[PairIndex(r, 3 - c, 4)];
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

void ChyperbolaFit::ComputeVolume() {
  // Exact integrals over the bounding rectangle: u gives (x3 dy + y3 dx)/3,
  // g = x + xy gives x2 dy / 2 + x2 y2 / 4, y gives y2 dx / 2.
  const SEdgePowers e{SSampleBounds(m_pSamples)};
  const double dArea = static_cast<double>(e.dx * e.dy);
  m_fValue = FiniteOrZero(m_fCoef[3] * dArea +
                          m_fCoef[0] / 3.0 * static_cast<double>(e.x3 * e.dy + e.y3 * e.dx) +
                          m_fCoef[1] / 2.0 * static_cast<double>(e.x2 * e.dy) +
                          m_fCoef[1] / 4.0 * static_cast<double>(e.x2 * e.y2) +
                          m_fCoef[2] / 2.0 * static_cast<double>(e.y2 * e.dx));
}

std::int32_t CExpAndHyperbola::Fit() {
  // Row i of the matrix two entries to a vector, the eighth column padding.
  // Entry (j, i) adds the same products as (i, j) in the same order, so a
  // row is summed only from the block of its diagonal on, and mirrored.
  D2 rows[7][4] = {}, rhs[4] = {};
  const CExpOfRoot expOfRoot;
  for (const cv::Point3f& p : m_pSamples) {
    const float x = p.x, y = p.y;
    // Sum of squares, root and exponential each in single precision.
    const float e = expOfRoot(x * x + y * y);
    const float f[7] = {x * x, x * y, y * y, x, y, e, 1.0f};
    const D2 col[4] = {D2{f[0], f[1]}, D2{f[2], f[3]}, D2{f[4], f[5]}, D2{f[6], 0.0}};
#pragma GCC unroll 7
    for (int i = 0; i < 7; ++i) {
#pragma GCC unroll 4
      for (int q = i / 2; q < 4; ++q) rows[i][q] += static_cast<double>(f[i]) * col[q];
    }
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) rhs[q] += static_cast<double>(p.z) * col[q];
  }
  double m[49], b[7], inv[49];
  for (int i = 0; i < 7; ++i) {
    for (int j = 0; j < 7; ++j) {
      const int r = i < j ? i : j, c = i < j ? j : i;
      m[i * 7 + j] = rows[r][c / 2][c % 2];
    }
    b[i] = rhs[i / 2][i % 2];
  }
  if (InvertMatrix(m, inv, 7) == 0) return 0;
  for (int c = 0; c < 7; ++c) {
    double d = 0.0;
    for (int k = 0; k < 7; ++k) d += inv[c * 7 + k] * b[k];
    m_fExpCoef[c] = static_cast<float>(d);
  }
  ComputeVolume();
  return 1;
}

void CExpAndHyperbola::ComputeVolume() {
  const SSampleBounds b(m_pSamples);
  const SEdgePowers e{b};
  // The exponential term as a single-precision sum over the rectangle's unit
  // cells, sampled at their centres.
  float fS = 0.0f;
  const CExpOfRoot expOfRoot;
  for (std::int32_t i = b.xmin; i < b.xmax; ++i) {
    for (std::int32_t j = b.ymin; j < b.ymax; ++j) {
      const float px = static_cast<float>(i + 0.5), py = static_cast<float>(j + 0.5);
      const float fE = expOfRoot(px * px + py * py);
      fS += fE * m_fExpCoef[5];
    }
  }
  const double dArea = static_cast<double>(e.dx * e.dy);
  // The polynomial terms by their exact integrals: x² and y² give x3 dy / 3
  // and y3 dx / 3, xy gives x2 y2 / 4, x and y give x2 dy / 2 and y2 dx / 2.
  m_fValue = FiniteOrZero(fS + m_fExpCoef[6] * dArea +
                          m_fExpCoef[0] / 3.0 * static_cast<double>(e.x3 * e.dy) +
                          m_fExpCoef[1] / 4.0 * static_cast<double>(e.x2 * e.y2) +
                          m_fExpCoef[2] / 3.0 * static_cast<double>(e.y3 * e.dx) +
                          m_fExpCoef[3] / 2.0 * static_cast<double>(e.x2 * e.dy) +
                          m_fExpCoef[4] / 2.0 * static_cast<double>(e.y2 * e.dx));
}

std::int32_t InvertMatrix(const double* a, double* inv, std::int32_t n) {
  if (n > kMaxInvert) return 0;
  // The sizes of the hyperbola and exponential-hyperbola fits.
  if (n == 4) return GaussJordan<4>(a, inv, n);
  if (n == 7) return GaussJordan<7>(a, inv, n);
  return GaussJordan<0>(a, inv, n);
}

}  // namespace measure
