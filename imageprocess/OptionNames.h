// The enumerator names of the three option lists, index for index: the
// command block's option indices are checked against them and the tools
// take an option by name. No OpenCV here, so that the analyser's front can
// check a block without loading it.
#pragma once
#include <string>
#include <vector>

namespace opt {
inline const std::vector<std::string> kBoundaryNames = {"CircleBoundary", "OuterContour",
                                                        "ConvexHull"};
inline const std::vector<std::string> kMethodNames = {
    "ThresholdAverage", "Gaussian2DWeighted", "MeanSquareWeighted",
    "KNeighbourOutlierRejection", "FuzzyExtremum", "Modeling", "ParabolaModeling",
    "HyperbolaModel", "ExpHyperbolaModel", "PeakClipping", "YuvLuminance",
    "AperturePhotometry"};
inline const std::vector<std::string> kChannelNames = {"SingleColor", "MultiColor"};
}  // namespace opt
