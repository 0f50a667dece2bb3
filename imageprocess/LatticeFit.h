// The tile's lattice: a smooth map from cell coordinates (column, row; a
// spot's offset within its cell included) to image pixels, fitted robustly
// to the LEDs of a grid.
//
// The map is a homography, which a flat tile seen by an ideal camera
// follows exactly, plus a cubic correction in the cell coordinates, which
// takes up a lens's distortion. The fit reweights the LEDs (Tukey's
// biweight on residuals scaled by their median), so LEDs that sit in
// another LED's cell get no weight and show as large residuals instead of
// bending the lattice towards them.
//
// A tile of one row or one column has no second direction to fit; its
// lattice runs perpendicular to the row (or column) at the same pitch.
#pragma once
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

struct SLatticePoint {
  cv::Point2d ptCell;   // column, row (with the spot's offset in its cell)
  cv::Point2d ptImage;  // image pixels
};

class CLatticeFit {
 public:
  // Fits the lattice of an nCols x nRows tile to points. False, with the
  // fit unusable, when the points do not determine a lattice: fewer than
  // kMinPoints, or all on one line of a tile that has several, or a map
  // that folds over.
  bool Fit(const std::vector<SLatticePoint>& points, std::int32_t nCols, std::int32_t nRows);

  bool Usable() const { return m_bUsable; }
  // Image position of cell coordinates g.
  cv::Point2d Map(cv::Point2d g) const;
  // Cell coordinates of image position p: the inverse of Map, refined by
  // Newton steps from the homography's inverse.
  cv::Point2d Unmap(cv::Point2d p) const;
  // Image pixels per cell near g: the square root of the homography's
  // Jacobian determinant there.
  double Pitch(cv::Point2d g) const;
  // Distance of p from Map(g) in pitches at g.
  double Residual(cv::Point2d g, cv::Point2d p) const;
  // Map(g), with Pitch(g) into *pPitch.
  cv::Point2d MapWithPitch(cv::Point2d g, double* pPitch) const;
  // Image displacement of one column and one row at g.
  cv::Point2d ColumnStep(cv::Point2d g) const;
  cv::Point2d RowStep(cv::Point2d g) const;

  static constexpr std::size_t kMinPoints = 4;

 private:
  bool FitHomography(const std::vector<cv::Point2d>& gn, const std::vector<cv::Point2d>& pn,
                     const std::vector<double>& w);
  void FitCorrection(const std::vector<cv::Point2d>& gn, const std::vector<cv::Point2d>& pn,
                     const std::vector<double>& w);
  cv::Point2d Normalised(cv::Point2d g) const;
  cv::Point2d MapNormalised(cv::Point2d gn) const;
  cv::Point2d Homography(cv::Point2d gn) const;
  void SetTerms(std::int32_t nDegX, std::int32_t nDegY);
  void Basis(cv::Point2d gn, double* b) const;

  // Terms of a cubic in two variables.
  static constexpr int kMaxTerms = 10;

  bool m_bUsable = false;
  cv::Point2d m_gCentre, m_gScale;  // cell coordinates to [-1, 1]
  cv::Point2d m_pCentre;            // image pixels to about unit spread
  double m_pScale = 1.0;
  double m_h[9] = {};               // normalised homography, row-major
  // The correction's terms: term k is gx^m_termX[k] gy^m_termY[k];
  // m_nUsedTerms is 0 when they could not be fitted. Its coefficients by
  // powers of gx and gy, 0 for the terms not fitted.
  std::int32_t m_nTerms = 0, m_nUsedTerms = 0;
  std::uint8_t m_termX[kMaxTerms] = {}, m_termY[kMaxTerms] = {};
  double m_cx[4][4] = {}, m_cy[4][4] = {};
};
