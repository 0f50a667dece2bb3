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
// weights. Adjacent rows share a grid line and all rows share the columns'
// lines, so the arc there is computed once per circle, not once per row.
class CCircleRows {
 public:
  // The circle of radius r; every row's n pixels are centred at x0, x0 + 1,
  // ... from the circle's centre.
  void Reset(double r, double x0, std::int32_t n);
  // The covered areas of the row whose pixels are centred at dy from the
  // circle's centre, into pWeights[0 .. n - 1].
  void Row(double dy, double* pWeights);

 private:
  struct SLinePrim {
    double x, prim;
  };
  double Prim(size_t nSlot, double x);

  double m_r = 0.0, m_x0 = 0.0;
  std::int32_t m_n = 0;
  double m_primLeft = 0.0, m_primRight = 0.0;
  std::vector<SLinePrim> m_lines;
  SCircleCut m_lastTop;
  bool m_bLastTop = false;
};

}  // namespace measure
