// The exact area of a circle that covers a pixel or a rectangle: the
// weights of aperture photometry, smooth in the circle's position so that a
// sum over them does not jump with an LED's sub-pixel phase.
#pragma once
#include <cstdint>

namespace measure {

// Half the diagonal of a pixel: a pixel whose centre is this much inside
// the circle lies wholly inside it.
inline constexpr double kPixelHalfDiagonal = 0.70710678118654757;

// The area of the rectangle [x0, x1] x [y0, y1] inside the circle of radius
// r around the origin, exactly.
double CircleRectOverlap(double r, double x0, double y0, double x1, double y1);
// The covered areas of the n pixels of one row, centred at dy and at x0,
// x0 + 1, ... from the circle's centre, into pWeights: the aperture's
// weights.
void RowOverlaps(double r, double dy, double x0, std::int32_t n, double* pWeights);
// The area of the unit pixel centred at (dx, dy) from the circle's centre
// that lies inside the circle.
double PixelOverlap(double dx, double dy, double r);

}  // namespace measure
