/*
 * Runs one photo's staging inside the bench process. The constructor creates the camera plug-in,
 * then the processor, and stops at the first failure with its code in hr, so callers test hr and
 * pProcess before use. TakesFallback joins the two helpers: name to tile, tile to staged run, then
 * Process and its info.
 */
#include "bench/StagedRun.h"

#include "app/AnalyzeJob.h"
#include "bench/BenchSupport.h"
#include "platform/Platform.h"

SStagedRun::SStagedRun(const SAnalyzeCommand& cmd, const std::string& photo,
                       const SPhotoName& name, const STileSize& tile, ProcessFactory factory) {
  hr = CreateCameraPlugin(SelectCameraPlugin(photo), &pCamera);
  if (FAILED(hr)) return;
  hr = StagePhoto(pCamera, {&cmd, photo, name.nColor, tile.nTileCols, tile.nTileRows, {}}, &staged,
                  factory);
}

SStagedRun::~SStagedRun() {
  // Either pointer is null when the constructor stopped early. The processor goes first, the
  // reverse of creation.
  if (staged.pProcess != nullptr) staged.pProcess->Release();
  staged.pProcess = nullptr;
  if (pCamera != nullptr) pCamera->Release();
}

bool TileOfPhoto(const std::string& photo, SPhotoName* pName, STileSize* pTile) {
  if (!ParsePhotoName(platform::FileNameOf(photo), pName)) return false;
  *pTile = ComputeTileSize(pName->nTile, pName->nTiles, pName->nAreaCols, pName->nAreaRows);
  return true;
}

// *pbFallback is written only on success.
bool TakesFallback(const std::string& photo, int nMode, bool* pbFallback) {
  SPhotoName name;
  STileSize tile;
  if (!TileOfPhoto(photo, &name, &tile)) return false;
  const SAnalyzeCommand cmd = ParseCommandBlock(BuildCommandBlock(u"", u"", nMode, 0, 0, kDefaultMethod, 0));
  SStagedRun run(cmd, photo, name, tile);
  SProcessInfo info;
  if (FAILED(run.hr) || run.staged.pProcess == nullptr || FAILED(run.staged.pProcess->Process()) ||
      FAILED(run.staged.pProcess->GetProcessInfo(&info))) {
    return false;
  }
  *pbFallback = info.bFallback;
  return true;
}
