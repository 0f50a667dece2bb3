// One photo's outcome in ledphoto analyze, and the machine-readable report
// of a run: one JSON object per line (.jsonl) or one CSV row per photo.
#pragma once
#include <fstream>
#include <string>
#include <vector>

#include "platform/Result.h"
#include "tools/AnalyzeChecks.h"
#include "tools/Tools.h"

// Worst last: the run's exit status follows the worst outcome.
enum class EOutcome { Analysed, UpToDate, Warnings, TooLittle, Failed, Interrupted };

const char* OutcomeName(EOutcome o);  // "analysed", "up to date", ...

struct SPhotoResult {
  std::string photo;  // as the child gets it (absolute)
  std::string bri;    // the result file
  EOutcome outcome = EOutcome::Interrupted;
  bool bHr = false;   // the child printed a result line
  HRESULT hr = 0;
  std::string reason;  // why it failed, "" otherwise
  bool bFigures = false;
  SResultFigures figures;
  std::vector<std::string> warnings;
  double dSeconds = 0.0;
};

// The options of the run, written into every report record.
struct SRunOptions {
  SBlockOptions block;
  bool bForce = false;
  SCheckLimits limits;
};

class CReportWriter {
 public:
  // An empty path writes nothing. The format follows the extension
  // (.jsonl or .csv); Open says why it cannot write.
  std::string Open(const std::string& path, const SRunOptions& options);
  // Written and flushed at once, so an interrupted run leaves a report of
  // what finished.
  void Add(const SPhotoResult& r);
  bool Close();

 private:
  std::ofstream m_out;
  bool m_bCsv = false;
  bool m_bOpen = false;
  SRunOptions m_options;
};
