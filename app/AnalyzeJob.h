// One run of the analyser: from the command block to the saved result file.
#pragma once
#include <string>

#include "app/ChildFront.h"
#include "app/CommandBlock.h"
#include "camera/Camera.h"
#include "platform/Result.h"

enum class ECameraPlugin { None, Canon, QSI };

struct SPluginChoice {
  ECameraPlugin plugin = ECameraPlugin::None;
  int nExtension = 0;
};

// The plug-in that claims the photo's extension (lower-cased, compared with
// each plug-in's extensions lower-cased); Canon is asked first.
SPluginChoice SelectCameraPlugin(const std::string& photoPath);
// A new object of the chosen plug-in into *ppOut (null for none, with
// S_OK). Canon and QSI for "fit" come from their plug-in modules beside the
// program; a module that cannot be loaded gives E_PLUGIN_MODULE.
HRESULT CreateCameraPlugin(const SPluginChoice& choice, ICamera** ppOut);

class CAnalyzeJob {
 public:
  CAnalyzeJob(const SAnalyzeCommand* pCommand, ICamera* pCamera)
      : m_pCommand(pCommand), m_pCamera(pCamera) {}
  HRESULT Execute();

 private:
  const SAnalyzeCommand* m_pCommand;  // not owned
  ICamera* m_pCamera;                 // not owned here; the entry releases it
};

// The job of a command that ValidateCommand accepts: the camera plug-in
// its photo's extension chooses, then CAnalyzeJob. The job module's entry
// runs it, and so does RunChild.
HRESULT RunAnalyzeJob(const SAnalyzeCommand& cmd);

// The child process in this process: RunChildFront with RunAnalyzeJob, so
// the job's libraries are this program's own.
int RunChild(int fdIn);
