// Outer line fitting of large grids and rectification into grid units.
//
// FitOuterLines takes the convex hull of all spot positions, merges hull
// sides that run in nearly the same direction, pairs every side with its
// most parallel side of similar length, and intersects the two pairs of
// opposite sides into the four grid corners. RectifyToGrid then carries the
// corners onto (0, 0), (cols - 1, 0), (0, rows - 1), (cols - 1, rows - 1),
// so that afterwards the LED of column c, row r has ptPos near (c, r).
//
// The geometry below is held in single precision at the points noted; the
// corners depend on those roundings.
#pragma once
#include <vector>

#include <opencv2/core.hpp>

#include "imageprocess/ProcessState.h"

namespace detect {

// The line a*x + b*y + c = 0.
struct CLine {
  float a = 0.0f, b = 0.0f, c = 0.0f;
};

// A hull side from A to B.
struct CSegment {
  CLine line;
  cv::Point A, B;

  static CSegment From(cv::Point A, cv::Point B);
};

// -a/b in single precision; the largest float for a vertical line (b == 0).
float Slope(const CLine& l);
// Degrees in [0, 90]; exactly equal slopes give 1, never 0.
double Angle(const CLine& l1, const CLine& l2);
// Euclidean length in single precision.
float Length(const CSegment& s);
// False (and *pt untouched) when the lines are parallel.
bool Intersect(const CLine& l1, const CLine& l2, cv::Point2f* pt);

// Joins consecutive hull sides whose directions differ by at most 5
// degrees, wrapping around the hull. Empty when the sides merge into fewer
// than two sides (no grid outline can be read from them).
std::vector<CSegment> MergeHullSides(const std::vector<CSegment>& sides);

// The hull processing: from the hull points (in hull order) to the four
// corners, appended to corners in the order Q^I, Q^I+1, Q+1^I, Q+1^I+1 of
// the two chosen pairs. False, with nothing appended, when the hull does
// not yield two pairs of opposite sides.
bool FindCorners(const std::vector<cv::Point>& hull, std::vector<cv::Point2f>& corners);

// Clears s.m_arrCorners, then: 1 when there are 1000 spots or fewer
// (nothing done); else 0, whether or not corners were found. m_arrCorners
// holds exactly four corners afterwards only when the positions were
// rectified; otherwise it is empty and every ptPos is untouched.
HRESULT FitOuterLines(CProcessState& s);

// The transform from the four corners in s.m_arrCorners to the grid
// corners, the one RectifyToGrid applies; empty when there are not four
// corners or they do not span a quadrilateral (a corner far outside any
// image, one corner claimed by two grid corners). It may still be singular
// (see IsUsableTransform).
cv::Mat GridTransform(const CProcessState& s);

// Maps every ptPos through the transform from the four corners in
// s.m_arrCorners to the grid corners: 0. S_FALSE, with nothing changed, when
// there are not four corners or they do not span a quadrilateral (a corner
// far outside any image, one corner claimed by two grid corners, a singular
// transform).
HRESULT RectifyToGrid(CProcessState& s);

}  // namespace detect
