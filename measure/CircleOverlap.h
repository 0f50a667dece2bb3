// The exact area of a circle that covers a pixel or a rectangle: the
// weights of aperture photometry, smooth in the circle's position so that a
// sum over them does not jump with an LED's sub-pixel phase.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace measure {

// Half the diagonal of a pixel: a pixel whose centre is this much inside
// the circle lies wholly inside it.
inline constexpr double kPixelHalfDiagonal = 0.70710678118654757;

// The area of the rectangle [x0, x1] x [y0, y1] inside the circle of radius
// r around the origin, exactly.
double CircleRectOverlap(double r, double x0, double y0, double x1, double y1);
// The area of the unit pixel centred at (dx, dy) from the circle's centre
// that lies inside the circle.
double PixelOverlap(double dx, double dy, double r);

// Where the horizontal line at y cuts a circle around the origin (at -x and
// x), with the arc primitives there.
struct SCircleCut {
  double y = 0.0;
  bool bCuts = false;
  double x = 0.0, primLeft = 0.0, primRight = 0.0;
};

// A corner of a polygon, relative to a circle's centre.
struct SVertex {
  double x = 0.0, y = 0.0;
};

// The area of the convex polygon v[0 .. n - 1] (either orientation) inside
// the circle of radius r around the origin, exactly.
double CirclePolygonOverlap(double r, const SVertex* v, std::int32_t n);
// The part of the convex polygon v[0 .. n - 1] where a x + b y < c, into
// pOut (room for n + 1 corners); returns its corner count.
std::int32_t ClipToHalfPlane(const SVertex* v, std::int32_t n, double a, double b, double c,
                             SVertex* pOut);

// The covered areas of a circle's pixels row by row, the aperture's
// weights. The arc primitives at the columns' lines are computed once per
// circle and those at a row's lines once per row (adjacent rows share one).
class CCircleRows {
 public:
  // The circle of radius r; every row's n pixels are centred at x0, x0 + 1,
  // ... from the circle's centre.
  void Reset(double r, double x0, std::int32_t n);
  // Begins the row whose pixels are centred at dy from the circle's centre.
  void Row(double dy);
  // Pixel k (0 <= k < n) of the row begun has its square wholly inside the
  // circle (area 1), or wholly outside it (area 0).
  bool Inside(std::int32_t k) const;
  bool Outside(std::int32_t k) const;
  // The areas of pixels k0 to k1 - 1 of the row begun, into pAreas.
  void Areas(std::int32_t k0, std::int32_t k1, double* pAreas);

 private:
  double Line(std::int32_t k);  // the arc primitive at column line k, left of pixel k
  // The circle's area left of column line k between the row's lines.
  double Corners(std::int32_t k);

  double m_r = 0.0, m_x0 = 0.0, m_dy = 0.0;
  std::int32_t m_n = 0;
  double m_primLeft = 0.0;  // at -r
  std::vector<double> m_lines;  // NaN until needed
  SCircleCut m_bottom, m_top;
  bool m_bRow = false;
  // Per column line, the area left of it below the upper side of row nRow
  // (rows counted up, a gap where they do not share a side).
  struct SCorner {
    std::int32_t nRow;
    double area;
  };
  std::vector<SCorner> m_topArea;
  std::int32_t m_nRow = 0;
};

}  // namespace measure
