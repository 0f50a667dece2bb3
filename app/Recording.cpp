#include "app/Recording.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "caldata/PhotoLuminate.h"

namespace {

ETriState TriState(bool b) { return b ? ETriState::Yes : ETriState::No; }

EAssembly Assembly(EGridAssembly a) {
  switch (a) {
    case EGridAssembly::Chains: return EAssembly::Chains;
    case EGridAssembly::MatrixMapping: return EAssembly::MatrixMapping;
    case EGridAssembly::Lattice: return EAssembly::Lattice;
    case EGridAssembly::Unknown: break;
  }
  return EAssembly::Unknown;
}

// The checks' word of the file: whether they ran, then what they found.
std::uint32_t Checks(const SProcessInfo& facts) {
  if (!facts.bVerified) return 0;
  const std::uint32_t found = facts.dwFailedChecks;
  return kChecksRan | ((found & CHECK_FIT) ? kCheckFit : 0) |
         ((found & CHECK_RESIDUAL) ? kCheckResidual : 0) |
         ((found & CHECK_OUTSIDE) ? kCheckOutside : 0) | ((found & CHECK_MODE) ? kCheckMode : 0);
}

EPhotoRowOrder RowOrder(ERowOrder order) {
  switch (order) {
    case ERowOrder::BottomUpDefault: return EPhotoRowOrder::BottomUpDefault;
    case ERowOrder::BottomUp: return EPhotoRowOrder::BottomUp;
    case ERowOrder::TopDown: return EPhotoRowOrder::TopDown;
    case ERowOrder::Unknown: break;
  }
  return EPhotoRowOrder::Unknown;
}

ECellSource Source(ELedSource source) {
  switch (source) {
    case ELedSource::Detected: return ECellSource::Detected;
    case ELedSource::Recovered: return ECellSource::Recovered;
    case ELedSource::None: break;
  }
  return ECellSource::None;
}

// What the processor did, in the result file's terms; all unknown when it
// cannot say.
SPhotoLuminateInfo RunInfo(IImageProcess* pProcess) {
  SProcessInfo facts;
  if (FAILED(pProcess->GetProcessInfo(&facts))) return {};
  SPhotoLuminateInfo info;
  info.units = facts.bGridUnits ? EPositionUnits::GridUnits : EPositionUnits::ImagePixels;
  info.compensated = TriState(facts.bCompensated);
  info.colourPass = TriState(facts.bColourPass);
  info.fPitchPixels = facts.fPitchPixels;
  info.assembly = Assembly(facts.assembly);
  info.dwChecks = Checks(facts);
  info.fLatticeRms = facts.fLatticeRms;
  info.fLatticeMax = facts.fLatticeMax;
  info.nSuggestedMode = facts.nSuggestedMode;
  return info;
}

// How the cell's LED was found and where the lattice puts it; a processor
// that cannot say leaves the source to the file (detected for an LED).
void RecordCellCheck(IImageProcess* pProcess, std::int32_t col, std::int32_t row,
                     CPhotoLuminate* pResult) {
  SCellCheck check;
  if (FAILED(pProcess->GetCellCheck(col, row, &check))) return;
  pResult->SetSource(col, row, Source(check.source));
  if (check.bLattice) {
    pResult->SetLattice(col, row, check.ptLattice.x, check.ptLattice.y, check.fResidual);
  }
}

}  // namespace

bool IsResultUpToDate(const std::u16string& bri, platform::FileTime photoTime) {
  const std::string path = platform::Utf16ToUtf8(bri);
  if (!platform::Exists(path) || platform::IsDirectory(path)) return false;
  SPhotoLuminateHeader header;
  if (CPhotoLuminate::ReadHeader(bri, &header) == 0) return false;
  return header.LastModifyTime() == photoTime;
}

HRESULT CheckResultPath(const std::u16string& bri) {
  const std::string path = platform::Utf16ToUtf8(bri);
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return S_OK;
  std::fprintf(stderr, "ledphoto: result path %s is not a regular file; nothing is analysed\n",
               path.c_str());
  return E_FAIL;
}

HRESULT RecordResults(IImageProcess* pProcess, const SPhotoName& name, const STileSize& tile,
                      platform::FileTime photoTime, const std::u16string& bri,
                      const SPhotoFacts& facts) {
  CPhotoLuminate result;
  if (result.Init(name.nSeq1 - 1, name.nSeq2 - 1, name.nAreaX, name.nAreaY, tile.nTileCols,
                  tile.nTileRows, name.nPairA, name.nPairB, name.nColor) == 0) {
    std::fprintf(stderr, "ledphoto: the result of a %d x %d tile cannot be held; nothing is saved\n",
                 tile.nTileCols, tile.nTileRows);
    return E_FAIL;
  }
  result.SetLastModifyTime(static_cast<std::uint32_t>(photoTime),
                           static_cast<std::uint32_t>(photoTime >> 32));
  SPhotoLuminateInfo info = RunInfo(pProcess);
  info.rowOrder = RowOrder(facts.eRowOrder);
  result.SetInfo(info);
  std::int64_t nRecorded = 0;  // cells that got an LED
  for (std::int32_t i = 0; i < tile.nTileCols; ++i) {
    for (std::int32_t j = 0; j < tile.nTileRows; ++j) {
      double X = 0, Y = 0, Z = 0;
      bool bLed = false;
      // The file holds single precision.
      if (SUCCEEDED(pProcess->GetXYZ(i, j, &X, &Y, &Z))) {
        result.SetCIE1931_3T(i, j, static_cast<float>(X), static_cast<float>(Y),
                             static_cast<float>(Z));
        bLed = true;
      }
      cv::Point2f pt;
      if (SUCCEEDED(pProcess->GetCoordinate(i, j, &pt))) {
        result.SetCoordinate(i, j, pt.x, pt.y);
        bLed = true;
      }
      nRecorded += bLed ? 1 : 0;
      // Beside the reported values: where the LED lies in the photo (even
      // when the position is in grid units) and how much of it was clipped.
      if (const SLedPointInfo* led = pProcess->GetLed(i, j)) {
        // The centre the measurement refined, where it refined one.
        const bool bRefined = std::isfinite(led->ptRefined.x) && std::isfinite(led->ptRefined.y);
        const cv::Point2f at = bRefined ? led->ptRefined : led->ptCenter;
        result.SetPixelPosition(i, j, at.x, at.y);
        if (led->bCutByEdge) result.SetCutByEdge(i, j);
        result.SetClipped(i, j, led->nClipped);
      }
      RecordCellCheck(pProcess, i, j, &result);
    }
  }
  // An empty result would replace a good one and pass for a measurement.
  if (nRecorded == 0) {
    std::fprintf(stderr,
                 "%sof the %d x %d tile was found in the photo; the result file is not written\n",
                 kNoLedNote, tile.nTileCols, tile.nTileRows);
    return E_FAIL;
  }
  // Reporting success for an unsaved result would lose the run silently.
  errno = 0;
  if (result.Save(bri)) return S_OK;
  // The save's last failing system call left its reason.
  const int error = errno;
  const std::string why = error ? std::string(" (") + std::strerror(error) + ")" : std::string();
  std::fprintf(stderr,
               "ledphoto: saving the result file %s failed%s; an existing file is left as it was\n",
               platform::Utf16ToUtf8(bri).c_str(), why.c_str());
  return E_FAIL;
}
