// The up-to-date test and the recording of a processed tile into its
// result file.
#pragma once
#include <string>

#include "app/PhotoName.h"
#include "camera/Camera.h"
#include "imageprocess/ImageProcess.h"
#include "platform/Platform.h"

// True when the result file exists, is not a directory, reads as an intact
// result file and records exactly this photo time.
bool IsResultUpToDate(const std::u16string& bri, platform::FileTime photoTime);

// S_OK when the result path names nothing yet or a regular file (a link to
// one counts); E_FAIL, with the reason on standard error, for anything else
// standing there (a folder, a pipe, a device node), which the final rename
// of the save would replace or could not replace. Checked before any work.
HRESULT CheckResultPath(const std::u16string& bri);

// The start of the line on standard error that says a run found no LED of
// its tile; ledphoto analyze tells "too little found" by it from the
// failures of the run's other steps.
inline constexpr char kNoLedNote[] = "ledphoto: no LED ";

// What the job knows of the photo beyond the processor's answers.
struct SPhotoFacts {
  ERowOrder eRowOrder = ERowOrder::Unknown;
};

// Records every cell of the tile, columns outer and rows inner: X, Y, Z
// when GetXYZ succeeds, the position when GetCoordinate succeeds; cells
// without an LED are passed over. With them go what the processor did to
// the numbers (units, compensation, colour pass, pitch), how it assembled
// the grid and what the grid checks found (GetProcessInfo), the photo's
// row order from facts, per LED its image position and clipped count, and
// per cell how its LED was found and where the lattice puts it
// (GetCellCheck). Then saves the result file. S_OK, or E_FAIL when the
// result object refuses the tile, when no cell got an LED (nothing
// measured: the file is not written; the line starting with kNoLedNote)
// or when the file cannot be saved; an existing file is then left as it
// was. Each failure is told in one line on standard error.
HRESULT RecordResults(IImageProcess* pProcess, const SPhotoName& name, const STileSize& tile,
                      platform::FileTime photoTime, const std::u16string& bri,
                      const SPhotoFacts& facts = {});
