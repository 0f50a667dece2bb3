// Brightness-profile models of one LED spot. Samples are (dx, dy, value):
// the walk offset from the spot centre and the pixel's value. Each model
// fits once and leaves its figure in m_fValue (0 until a fit succeeds).
//
//   CSurfaceFit fit(samples.data(), n);
//   fit.Fit(2);                // paraboloid; m_fValue = its volume figure
//
// A model with no sample keeps m_fValue = 0. A figure that comes out NaN or
// infinite (an overflowing exponential, an ill-conditioned system) is
// replaced by 0, so no model hands on a non-finite value.
#pragma once
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace measure {

class CLEDModel {
 public:
  virtual ~CLEDModel() = default;
  float m_fValue = 0.0f;
};

// value = a + b * r, r the distance from the centre; m_fValue = a, the
// fitted brightness at the centre. Fits in the constructor.
class CConeModel : public CLEDModel {
 public:
  CConeModel(const cv::Point3f* pSamples, std::int32_t n);
};

// Integer bounding rectangle of the samples' offsets.
struct SSampleBounds {
  std::int32_t xmin = 2147483647, xmax = -2147483647 - 1;
  std::int32_t ymin = 2147483647, ymax = -2147483647 - 1;
  explicit SSampleBounds(const std::vector<cv::Point3f>& samples);
  std::int64_t Dx() const { return static_cast<std::int64_t>(xmax) - xmin; }
  std::int64_t Dy() const { return static_cast<std::int64_t>(ymax) - ymin; }
};

// value = A + B * u with u = x * x + y * y (type 2, a paraboloid).
class CSurfaceFit : public CLEDModel {
 public:
  CSurfaceFit(const cv::Point3f* pSamples, std::int32_t n);
  // Type 2 fits the paraboloid; 0 and 1 fit nothing; all return 1. Any
  // other type returns 0.
  virtual std::int32_t Fit(std::int32_t nType);
  virtual std::int32_t FitParaboloid();

  std::vector<cv::Point3f> m_pSamples;
  std::int32_t m_nSamples = 0;
  std::int32_t m_nFitType = 0;
  float m_fA = 0.0f;
  float m_fB = 0.0f;

 private:
  void ComputeVolume();
};

// value = C0 * u + C1 * g + C2 * y + C3, u = x * x + y * y, g = x + x * y.
class ChyperbolaFit : public CLEDModel {
 public:
  ChyperbolaFit(const cv::Point3f* pSamples, std::int32_t n);
  // 0 when the normal equations are singular (coefficients and m_fValue
  // untouched), else 1.
  virtual std::int32_t Fit();
  virtual void ComputeVolume();
  virtual std::int32_t Run() { return Fit(); }

  std::vector<cv::Point3f> m_pSamples;
  std::int32_t m_nSamples = 0;
  float m_fCoef[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

// value = E0 x² + E1 xy + E2 y² + E3 x + E4 y + E5 exp(r) + E6.
class CExpAndHyperbola : public ChyperbolaFit {
 public:
  CExpAndHyperbola(const cv::Point3f* pSamples, std::int32_t n) : ChyperbolaFit(pSamples, n) {}
  std::int32_t Fit() override;
  void ComputeVolume() override;

  float m_fExpCoef[7] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
};

// Gauss-Jordan inversion with partial pivoting of the n x n row-order
// matrix a into inv. Returns 0 for n > 50 (inv untouched) or an exactly
// zero pivot, else 1.
std::int32_t InvertMatrix(const double* a, double* inv, std::int32_t n);

}  // namespace measure
