// Per-spot measurement. Every function reads the pixels of one spot through
// the spot walk and writes the spot's dX, dY, dZ; roi is the rectangle
// around the spot (already clipped to the image) whose area sets the
// polygon walk radius. No function fails: a spot that yields nothing gets
// the value its method gives for no pixels, and no value written is NaN or
// infinite.
#pragma once
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "imageprocess/ProcessState.h"

namespace measure {

class CSpotWalk;
struct SAperturePlan;

// Luminance by the extraction method, then with STEP_COLOUR_PASS the colour
// pass rescaled to that luminance. The aperture method measures both in one
// pass over its own pixels, by the photo's plan (made here when null).
void MeasureSpot(CProcessState& s, const cv::Mat& image, const cv::Rect& roi, SLedPointInfo& spot,
                 const SAperturePlan* pPlan = nullptr);
// dX = dZ = 0, dY = the luminance by the chosen extraction method (the
// aperture method plans the photo's apertures for this one spot).
void MeasureLuminance(CProcessState& s, const cv::Mat& image, const cv::Rect& roi,
                      SLedPointInfo& spot);
// dX, dY, dZ = mean CIE X, Y, Z of the spot's lit pixels; returns how many
// pixels counted (0 leaves all three at 0).
std::int32_t MeasureColour(CProcessState& s, const cv::Mat& image, const cv::Rect& roi,
                           SLedPointInfo& spot);

// Adobe RGB (1998) with D65 white to CIE 1931 X, Y, Z; rgb normalised to 0..1.
void AdobeRgbToXyz(const float rgb[3], float xyz[3]);

// The eleven walk methods, each on a prepared walk; each sets spot.dY.
void ThresholdAverage(CSpotWalk& walk, SLedPointInfo& spot);
void Gaussian2DWeighted(CSpotWalk& walk, SLedPointInfo& spot);
void MeanSquareWeighted(CSpotWalk& walk, SLedPointInfo& spot);
void FuzzyExtremum(CSpotWalk& walk, SLedPointInfo& spot);
void PeakClipping(CSpotWalk& walk, SLedPointInfo& spot);
void YuvLuminance(CSpotWalk& walk, SLedPointInfo& spot);
void KNeighbourOutlierRejection(CProcessState& s, CSpotWalk& walk, SLedPointInfo& spot);
void Modeling(CSpotWalk& walk, SLedPointInfo& spot);
void ParabolaModeling(CSpotWalk& walk, SLedPointInfo& spot);
void HyperbolaModel(CSpotWalk& walk, SLedPointInfo& spot);
void ExpHyperbolaModel(CSpotWalk& walk, SLedPointInfo& spot);

// The k-neighbour reduction of a spot's values in walk order (values is
// shortened in place); uses and grows the processor's distance cache.
double KNeighbourValue(CProcessState& s, std::vector<float>& values);

}  // namespace measure
