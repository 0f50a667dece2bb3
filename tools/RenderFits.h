// Rendered photos as a monochrome camera records them: one 16-bit sample
// per pixel in a FITS file, as the QSI plug-in reads it.
#pragma once
#include <string>

#include "tools/Render.h"

// Renders p and writes each pixel's Rec. 601 luma (0.299 red + 0.587 green
// + 0.114 blue, rounded to the nearest unit) as a FITS photo at path; the
// truth is filled as by RenderPhoto. False with *pError on failure.
bool RenderFitsFile(const SRenderParams& p, const std::string& path, SRenderTruth* pTruth,
                    std::string* pError);
