// ledphoto-analyze-job.so: the analyser's job, everything after the command
// block's check, as a module beside ledphoto-analyze. The program opens it
// only for a block with a job to do, so the runs that end at the block
// never load OpenCV and the job's other libraries.
#include "app/AnalyzeJob.h"

HRESULT AnalyzeCommand(const SAnalyzeCommand* pCommand) {
  try {
    return RunAnalyzeJob(*pCommand);
  } catch (...) {
    // Nothing may leave the module but a result code.
    return E_FAIL;
  }
}
