// The up-to-date test and the recording of a processed tile into its
// result file.
#pragma once
#include <string>

#include "app/PhotoName.h"
#include "imageprocess/ImageProcess.h"
#include "platform/Platform.h"

// True when the result file exists, is not a directory, reads as an intact
// result file and records exactly this photo time.
bool IsResultUpToDate(const std::u16string& bri, platform::FileTime photoTime);

// Records every cell of the tile, columns outer and rows inner: X, Y, Z
// when GetXYZ succeeds, the position when GetCoordinate succeeds; cells
// without an LED are passed over. With them go what the processor did to
// the numbers (units, compensation, colour pass, pitch) and per LED its
// image position and clipped count. Then saves the result file. S_OK, or
// E_FAIL when the result object refuses the tile or the file cannot be
// saved (an existing file is then left as it was).
HRESULT RecordResults(IImageProcess* pProcess, const SPhotoName& name, const STileSize& tile,
                      platform::FileTime photoTime, const std::u16string& bri);
