// Spot detection: the five steps Detect runs on the working image.
#pragma once
#include "imageprocess/ProcessState.h"

namespace detect {

// Entries naming pixels outside the image are skipped; results stay in
// 0..255. *pbChanged, when given, tells whether any sample changed.
HRESULT ApplyPixelCorrection(CProcessState& s, bool* pbChanged = nullptr);
HRESULT Binarize(CProcessState& s);
// Replaces the spot set (the old records move to m_arrRetired). The contour
// search runs in the binary image, which it leaves altered: its outermost
// pixel ring, which never holds a spot, cleared, every sample 0 or a mark.
HRESULT ExtractSpots(CProcessState& s);
HRESULT FilterByShape(CProcessState& s);
// Number of spots removed (> 0), 0 when none was, or a negative status.
HRESULT FilterBySize(CProcessState& s);

// The plane of the 8-bit working image (blue 0, green 1, red 2) that
// Binarize takes for a colour code; -1 for grey (the multi-colour code).
int DetectionPlane(std::int32_t nColor);
// Half the diagonal of a w x h box, as detection sets a spot's dRadius.
double HalfDiagonal(int w, int h);

}  // namespace detect
