#include "app/AnalyzeJob.h"

#include <cstdio>
#include <string>

#include "app/PhotoName.h"
#include "app/Recording.h"
#include "app/Staging.h"
#include "camera/CameraModules.h"
#include "platform/Platform.h"

namespace {

constexpr std::uint64_t kMemoryNeeded = 314572800;  // 300 MiB before staging

// The failed step in one line on standard error; the console stays as it is.
HRESULT StepFailed(const std::string& what, HRESULT hr) {
  std::fprintf(stderr, "ledphoto: %s (hr=%d)\n", what.c_str(), static_cast<int>(hr));
  return hr;
}

const char* ModeWords(std::int32_t nMode) {
  switch (nMode) {
    case MODE_ONE_SPOT: return "one spot per cell";
    case MODE_DIAGONAL_UL_LR: return "two spots per cell, upper left with lower right";
    case MODE_DIAGONAL_UR_LL: return "two spots per cell, upper right with lower left";
    default: return "an unknown pattern";
  }
}

// A run that no grid passed says why on standard error, and which mode the
// photo looks like when that is not the run's; false when no check failed.
bool ReportCheckFailure(IImageProcess* pProcess) {
  SProcessInfo info;
  if (FAILED(pProcess->GetProcessInfo(&info)) || info.strCheckFailure.empty()) return false;
  std::fprintf(stderr, "ledphoto: the grid check failed: %s\n", info.strCheckFailure.c_str());
  if (info.nSuggestedMode >= 0) {
    std::fprintf(stderr, "ledphoto: the spots look like mode %d (%s): analyse the photo in mode %d\n",
                 info.nSuggestedMode, ModeWords(info.nSuggestedMode), info.nSuggestedMode);
  }
  return true;
}

}  // namespace

SPluginChoice SelectCameraPlugin(const std::string& photoPath) {
  const std::string ext = platform::ExtensionOf(platform::ToLowerAscii(photoPath));
  // Each plug-in's extensions as it reports them, Canon first; no plug-in
  // is loaded to ask.
  const struct {
    ECameraPlugin plugin;
    const char* const* extensions;
  } kPlugins[] = {{ECameraPlugin::Canon, kCanonExtensions}, {ECameraPlugin::QSI, kQsiExtensions}};
  for (const auto& p : kPlugins) {
    for (int i = 0; i < 2; ++i) {
      if (ext == platform::ToLowerAscii(p.extensions[i])) return {p.plugin, i};
    }
  }
  return {};
}

HRESULT CreateCameraPlugin(const SPluginChoice& choice, ICamera** ppOut) {
  *ppOut = nullptr;
  const std::string dir = platform::GetModuleDirectory();
  switch (choice.plugin) {
    case ECameraPlugin::Canon: return CreateCameraFromModule(dir + kCanonModule, kCanonFactory, ppOut);
    case ECameraPlugin::QSI:
      // Our own raw file needs no decoder: CFITSIO stays unloaded.
      if (choice.nExtension == 1) return CreateCameraQSIRaw48(ppOut);
      return CreateCameraFromModule(dir + kQsiModule, kQsiFactory, ppOut);
    case ECameraPlugin::None: break;
  }
  return S_OK;
}

HRESULT CAnalyzeJob::Execute() {
  const std::string photo = platform::Utf16ToUtf8(m_pCommand->strPhoto);

  platform::FileTime photoTime = 0;
  if (!platform::GetLastWriteTime(photo, &photoTime)) {
    return StepFailed("reading the photo " + photo + " failed: not found, or its last-write time "
                      "not readable", E_PHOTO_NOT_FOUND);
  }

  if (IsResultUpToDate(m_pCommand->strBri, photoTime)) return S_FALSE;

  SPhotoName name;
  if (!ParsePhotoName(platform::FileNameOf(photo), &name))
    return StepFailed("the photo name of " + photo + " does not parse", E_FAIL);

  const STileSize tile = ComputeTileSize(name.nTile, name.nTiles, name.nAreaCols, name.nAreaRows);
  platform::ConsoleLine("side:::" + FormatSide(name.nTiles));
  platform::ConsoleLine("col::::" + std::to_string(tile.nTileCols));
  platform::ConsoleLine("row::::" + std::to_string(tile.nTileRows));

  // Before any work: the save could not put a result there.
  HRESULT hr = CheckResultPath(m_pCommand->strBri);
  if (FAILED(hr)) return hr;

  while (platform::GetAvailablePhysicalMemory() < kMemoryNeeded) platform::SleepMilliseconds(100);

  if (m_pCamera == nullptr) return StepFailed("no camera plug-in reads " + photo, E_NOTSUPPORTED);
  // Released at the end of the run: the processor first, then the
  // pixel-correction table it read during detection.
  SStagedPhoto staged;
  // A decoder that crashes or hangs still gets the parent its answer.
  const SStagingJob job{m_pCommand,      photo,          name.nColor,
                        tile.nTileCols, tile.nTileRows, HrLine(E_FILE_DAMAGED)};
  hr = StagePhoto(m_pCamera, job, &staged);
  if (FAILED(hr)) return hr;
  hr = staged.pProcess->Process();
  if (FAILED(hr) && ReportCheckFailure(staged.pProcess)) return hr;
  // A detection that found no spot at all is the analysis finding nothing.
  if (hr == E_FAIL && staged.pProcess->GetSpotCount() == 0) {
    std::fprintf(stderr,
                 "%sof the %d x %d tile was found in the photo: the detection found no spot "
                 "(hr=%d)\n",
                 kNoLedNote, tile.nTileCols, tile.nTileRows, static_cast<int>(hr));
    return hr;
  }
  if (FAILED(hr)) return StepFailed("processing the photo " + photo + " failed", hr);
  return RecordResults(staged.pProcess, name, tile, photoTime, m_pCommand->strBri,
                       SPhotoFacts{staged.eRowOrder});
}

HRESULT RunAnalyzeJob(const SAnalyzeCommand& cmd) {
  const std::string photo = platform::Utf16ToUtf8(cmd.strPhoto);
  ICamera* pCamera = nullptr;
  HRESULT hr = CreateCameraPlugin(SelectCameraPlugin(photo), &pCamera);
  if (FAILED(hr)) return hr;
  if (pCamera != nullptr && pCamera->GetSourceKind() == 0 && pCamera->Initialize() < 0) {
    platform::MessageBoxLine("初始化佳能相机模块失败！");
    hr = -1;
  } else {
    hr = CAnalyzeJob(&cmd, pCamera).Execute();
  }
  if (pCamera != nullptr) pCamera->Release();
  return hr;
}

int RunChild(int fdIn) { return RunChildFront(fdIn, RunAnalyzeJob); }
