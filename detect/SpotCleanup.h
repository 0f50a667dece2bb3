// The removal of isolated spots: stray detections far from every other spot
// in both x and y order.
#pragma once
#include <vector>

#include "imageprocess/ProcessState.h"

namespace detect {

// For every position of order, the distance to the nearest spot among the h
// positions before it and the h - 1 after it, rounded to single precision;
// 6.5536e9 where that window holds no other spot. bySpot holds the spots'
// positions by spot index.
std::vector<float> NearestInWindow(const std::vector<cv::Point2f>& bySpot, const IndexList& order,
                                   std::int32_t h);

HRESULT RemoveIsolatedSpots(CProcessState& s);

}  // namespace detect
