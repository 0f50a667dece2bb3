// One photo's outcome in ledphoto analyze, and the machine-readable report
// of a run: one JSON object per line (.jsonl) or one CSV row per photo.
//
// A JSON-lines report opens with a header record (the tool, its version,
// the options, the photo count) and closes with an end record (complete or
// interrupted, the photos not started); between them one record per photo.
// "record" tells them apart: "header", "photo", "end". A report without
// its end record was cut: the tool was killed. A CSV report holds the
// photos' rows only; its header and end records go, as JSON lines, into
// the sidecar FILE.csv.run.jsonl.
#pragma once
#include <cstdio>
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
  std::string reason;  // why it failed, or what the analyser said; "" otherwise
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
  unsigned nTimeoutSeconds = 600;  // per photo
};

// How a run ended, for the end record.
struct SRunEnd {
  bool bInterrupted = false;
  std::vector<std::string> notStarted;  // photos never handed to a child
  int nExitStatus = 0;
  double dSeconds = 0.0;
};

// The sidecar of a CSV report, which holds its header and end records.
std::string CsvSidecarPath(const std::string& report);

class CReportWriter {
 public:
  CReportWriter() = default;
  CReportWriter(const CReportWriter&) = delete;
  CReportWriter& operator=(const CReportWriter&) = delete;
  ~CReportWriter();
  // An empty path writes nothing. The format follows the extension
  // (.jsonl or .csv); Open says why it cannot write: among it a path that
  // is not valid UTF-8, or that names something other than a regular file
  // (a pipe is never waited on). Writes the header record.
  std::string Open(const std::string& path, const SRunOptions& options, std::size_t nPhotos);
  // Written and flushed at once, so an interrupted run leaves a report of
  // what finished.
  void Add(const SPhotoResult& r);
  // Writes the end record; false when some record could not be written.
  bool Close(const SRunEnd& end);

 private:
  void Write(std::FILE* f, const std::string& line);

  std::FILE* m_pOut = nullptr;    // the photos' records
  std::FILE* m_pFrame = nullptr;  // the header and end records: m_pOut, or the CSV's sidecar
  bool m_bCsv = false;
  bool m_bFailed = false;
  std::size_t m_nPhotos = 0, m_nReported = 0;
  SRunOptions m_options;
};
