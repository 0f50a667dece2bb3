// End-of-run perspective compensation of large grids.
//
// The LEDs nearest to the four grid corners give, for each side of the
// grid, the grid steps one image pixel spans along it. A plane through
// these four ratios over the grid scales X, Y and Z of every LED in the
// cell array by the plane's value at its cell raised to 2.236, so LEDs that
// look closer together get the larger factor. The same four LEDs then carry
// every ptPos into grid units.
#pragma once
#include <vector>

#include <opencv2/core.hpp>

#include "imageprocess/ProcessState.h"

namespace detect {

// 1 when there are 1000 spots or fewer (nothing done), else 0. Without four
// different corner LEDs in the cell array nothing is changed either (0). A
// cell whose plane value is not a positive finite number keeps its values;
// a transform that spans no quadrilateral leaves ptPos as it is.
HRESULT CompensatePerspective(CProcessState& s);

// Total least squares plane n . x = e through the rows of M (CV_32F, one
// point per row, d columns). out receives n[0..d-1], then e. False, with out
// untouched, for an M that is empty or not single precision.
bool FitPlane(const cv::Mat& M, std::vector<float>& out);

}  // namespace detect
