// Rendered photos as a monochrome camera records them: one 16-bit sample
// per pixel in a FITS file, as the QSI plug-in reads it.
#pragma once
#include <string>

#include "camera/Camera.h"
#include "tools/Render.h"

// How RenderFitsFile stores the photo: the FITS row order (as
// WriteFitsImage takes it) and, when strTwin is not empty, the path of a
// 48-bit raw file whose three channels all hold the FITS file's samples,
// the same photo by the other route.
struct SFitsRendering {
  ERowOrder eRowOrder = ERowOrder::BottomUpDefault;
  std::string strTwin;
};

// Renders p and writes each pixel's Rec. 601 luma (0.299 red + 0.587 green
// + 0.114 blue, rounded to the nearest unit) as a FITS photo at path, and
// its twin when asked; the truth is filled as by RenderPhoto. False with
// *pError on failure.
bool RenderFitsFile(const SRenderParams& p, const std::string& path, const SFitsRendering& how,
                    SRenderTruth* pTruth, std::string* pError);
