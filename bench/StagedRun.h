// A photo staged in-process as the job stages it: the camera plug-in its
// extension chooses, the photo's pixels and a processor initialised with
// them.
#pragma once
#include <string>

#include "app/CommandBlock.h"
#include "app/PhotoName.h"
#include "app/Staging.h"
#include "camera/Camera.h"

struct SStagedRun {
  SStagedRun(const SAnalyzeCommand& cmd, const std::string& photo, const SPhotoName& name,
             const STileSize& tile, ProcessFactory factory = CreateImageProcess);
  ~SStagedRun();
  SStagedRun(const SStagedRun&) = delete;
  SStagedRun& operator=(const SStagedRun&) = delete;

  ICamera* pCamera = nullptr;
  SStagedPhoto staged;
  HRESULT hr = E_FAIL;
};

// The photo's tile, from its name; false when the name does not parse.
bool TileOfPhoto(const std::string& photo, SPhotoName* pName, STileSize* pTile);

// Processes photo in-process with the default method in nMode and reports
// whether the run took the fallback; false when it could not run.
bool TakesFallback(const std::string& photo, int nMode, bool* pbFallback);
