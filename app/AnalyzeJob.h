// One run of the analyser: from the command block to the saved result file.
#pragma once
#include <string>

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

// How long the child waits for the next byte of the command block, from
// its start and after each byte: a parent that keeps standard input open
// without sending the whole block gets the read failure.
inline constexpr int kBlockIdleMs = 5000;

// The console's last line for a result, as GBK bytes with its line end.
std::string HrLine(HRESULT hr);

// The child process: reads the block from fd, prints the console lines and
// returns the exit status.
int RunChild(int fdIn);
