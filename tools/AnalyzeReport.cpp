/*
 * Writes the report of a run as JSON lines, or as CSV rows with a JSON-lines sidecar. RecordJson
 * builds one ordered JSON object per photo for both formats, and the CSV row is picked out of that
 * object by column name, so the two cannot differ in how a figure is worked out. CReportWriter
 * expects a successful Open, then Add for each photo, then Close. A failed write does not stop the
 * run: it sets m_bFailed, which Close turns into its return value.
 */
#include "tools/AnalyzeReport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "imageprocess/ProcessState.h"
#include "platform/Platform.h"
#include "tools/ResultText.h"
#include "tools/Utf8Text.h"

#ifndef LEDPHOTO_VERSION
#error "LEDPHOTO_VERSION comes from the CMake project version"
#endif

namespace {

using nlohmann::ordered_json;

// Starting from array() makes an empty list come out as [] and not as null; each cell becomes a
// [col, row] pair.
ordered_json Cells(const std::vector<std::pair<std::int32_t, std::int32_t>>& cells) {
  ordered_json a = ordered_json::array();
  for (const auto& c : cells) a.push_back({c.first, c.second});
  return a;
}

// An index without a name is written as its number, so an unexpected option value still shows in
// the report.
std::string Choice(const std::vector<std::string>& names, std::int32_t i) {
  return i >= 0 && static_cast<std::size_t>(i) < names.size() ? names[static_cast<std::size_t>(i)]
                                                               : std::to_string(i);
}

ordered_json OptionsJson(const SRunOptions& o) {
  return {{"mode", o.block.nMode},
          {"steps", BlockSteps(o.block)},
          {"no_checks", o.block.bNoChecks},
          {"boundary", Choice(opt::kBoundaryNames, o.block.nBoundary)},
          {"method", Choice(opt::kMethodNames, o.block.nMethod)},
          {"channel", Choice(opt::kChannelNames, o.block.nChannel)},
          {"force", o.bForce},
          {"min_share", o.limits.dMinShare},
          {"weak_fraction", o.limits.dWeakFraction},
          {"min_pitch", o.limits.dMinPitch},
          {"timeout_s", o.nTimeoutSeconds}};
}

// A figure the file does not know is null.
ordered_json Known(double v, bool known) { return known ? ordered_json(v) : ordered_json(); }

// The cell and LED figures are added only when bFigures is set; otherwise their keys are absent,
// and the CSV leaves those fields empty. A key renamed here must be renamed in kCsvColumns too, or
// its column goes blank without an error.
ordered_json RecordJson(const SPhotoResult& r, const SRunOptions& o) {
  const SResultFigures& f = r.figures;
  ordered_json j = {{"record", "photo"},
                    {"photo", r.photo},
                    {"bri", r.bri},
                    {"outcome", OutcomeName(r.outcome)},
                    {"hr", r.bHr ? ordered_json(r.hr) : ordered_json()},
                    {"result", r.bHr ? ExplainResult(r.hr) : r.reason},
                    {"reason", r.reason},
                    {"seconds", r.dSeconds}};
  if (r.bFigures) {
    j["cells_expected"] = f.nExpected;
    j["leds_recorded"] = f.nRecorded;
    j["leds_with_xyz"] = f.nWithXYZ;
    j["dark_cells"] = Cells(f.darkCells);
    // Zero and unknown stay apart: 0 says no LED was clipped, while -1 becomes null.
    j["clipped_leds"] = f.nClipped >= 0 ? ordered_json(f.nClipped) : ordered_json();
    j["pitch_px"] = Known(f.dPitch, f.dPitch > 0.0);
    j["median_y"] = Known(f.dMedianY, f.nWithXYZ > 0);
    j["weak_leds"] = Cells(f.weakCells);
    j["bri_version"] = f.nVersion;
    // For a result file that recorded no grid checks, dwChecks and recoveredCells hold only their
    // defaults. Written as they are, they would read as checks switched off and nothing recovered,
    // so these keys become null.
    const bool known = f.bChecksKnown;
    const bool assembled = known && f.assembly != EAssembly::Unknown;
    j["assembly"] = assembled ? ordered_json(JsonAssembly(f.assembly)) : ordered_json();
    const char* checks = (f.dwChecks & kChecksRan) ? "passed" : "off";
    j["checks"] = known ? ordered_json(checks) : ordered_json();
    j["failed_checks"] = known ? ordered_json(FailedCheckWords(f.dwChecks)) : ordered_json();
    j["recovered_leds"] = known ? ordered_json(f.recoveredCells.size()) : ordered_json();
    j["max_residual_pitch"] = Known(f.dMaxResidual, f.dMaxResidual >= 0.0);
    j["suggested_mode"] = f.nSuggestedMode >= 0 ? ordered_json(f.nSuggestedMode) : ordered_json();
    // Only FITS photos have a row order to tell.
    const std::string order = JsonRowOrder(f.rowOrder);
    j["row_order"] = order.empty() ? ordered_json() : ordered_json(order);
  }
  j["warnings"] = r.warnings;
  j["options"] = OptionsJson(o);
  return j;
}

// Only a field with a comma, quote or line break is quoted, and quotes inside are doubled: 5" tile
// becomes "5"" tile".
std::string CsvField(const std::string& s) {
  if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
  std::string q = "\"";
  for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

// Each name must match a key of RecordJson or OptionsJson. The check limits, the timeout and
// bri_version have no column; the limits and the timeout can be found in the sidecar's header
// record.
const char* const kCsvColumns[] = {
    "photo", "bri", "outcome", "hr", "result", "seconds", "cells_expected", "leds_recorded",
    "leds_with_xyz", "dark_cells", "clipped_leds", "pitch_px", "median_y", "weak_leds",
    "warnings", "mode", "steps", "boundary", "method", "channel", "force", "assembly", "checks",
    "failed_checks", "recovered_leds", "max_residual_pitch", "suggested_mode", "row_order", "no_checks",
    "reason"};

// A JSON value as one CSV field: texts bare, lists of cells as "c r; c r",
// null empty.
std::string CsvValue(const ordered_json& v) {
  if (v.is_null()) return {};
  if (v.is_string()) return v.get<std::string>();
  // Texts in a list, such as the warnings, go through CsvValue again and are joined with "; " as
  // well.
  if (v.is_array()) {
    std::string s;
    for (const auto& e : v) {
      if (!s.empty()) s += "; ";
      s += e.is_array() ? e[0].dump() + " " + e[1].dump() : CsvValue(e);
    }
    return s;
  }
  return v.dump();
}

// An indent of -1 keeps the object on one line, as the JSON-lines format needs. The replace
// handler puts U+FFFD for bytes that are not UTF-8, such as those of an odd file name, where dump
// would otherwise throw.
std::string JsonLine(const ordered_json& j) {
  return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// Opens path for writing without ever waiting on it: anything there but a
// regular file is refused before the open, and again on the opened file,
// so that a pipe put in its place meanwhile is not written either.
std::FILE* OpenRegularFile(const std::string& path, std::string* pError) {
  struct stat st {};
  // A failing stat is no error here: the report may not exist yet, and open then creates it or
  // gives the reason.
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    *pError = "the report " + path + " is not a regular file (a pipe, a device or a folder)";
    return nullptr;
  }
  // O_NONBLOCK makes the open of a pipe without a reader fail at once instead of waiting. O_TRUNC
  // is left out on purpose of order: the file is emptied only after fstat has shown it to be
  // regular. O_CLOEXEC keeps the descriptor out of programs started by exec.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    *pError = "cannot write the report " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  std::FILE* f = nullptr;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *pError = "the report " + path + " is not a regular file (a pipe, a device or a folder)";
  } else if (fcntl(fd, F_SETFL, 0) != 0 || ftruncate(fd, 0) != 0 ||
             (f = fdopen(fd, "w")) == nullptr) {
    *pError = "cannot write the report " + path + ": " + std::strerror(errno);
  }
  // Every failure after the open arrives here with f null, and the descriptor is closed once; on
  // success it belongs to f, and fclose closes it.
  if (f == nullptr) close(fd);
  return f;
}

}  // namespace

std::string CsvSidecarPath(const std::string& report) { return report + ".run.jsonl"; }

const char* OutcomeName(EOutcome o) {
  // These words are the "outcome" values in both formats, so changing one changes what readers of
  // the reports must match.
  switch (o) {
    case EOutcome::Analysed: return "analysed";
    case EOutcome::UpToDate: return "up to date";
    case EOutcome::Warnings: return "warnings";
    case EOutcome::TooLittle: return "too little";
    case EOutcome::Failed: return "failed";
    case EOutcome::Interrupted: return "interrupted";
  }
  return "?";
}

// For JSON lines both pointers are the same stream, which must be closed only once. No end record
// is written here, so a writer destroyed without Close leaves a report that reads as cut.
CReportWriter::~CReportWriter() {
  if (m_pFrame != nullptr && m_pFrame != m_pOut) std::fclose(m_pFrame);
  if (m_pOut != nullptr) std::fclose(m_pOut);
}

// The flush hands each line to the system before the next photo. m_bFailed is never cleared, so
// one lost line is enough to make Close return false.
void CReportWriter::Write(std::FILE* f, const std::string& line) {
  if (std::fputs(line.c_str(), f) < 0 || std::fputc('\n', f) == EOF || std::fflush(f) != 0)
    m_bFailed = true;
}

std::string CReportWriter::Open(const std::string& path, const SRunOptions& options,
                                std::size_t nPhotos) {
  // m_pOut stays null, which turns Add and Close into no-ops, with Close returning true.
  if (path.empty()) return {};
  if (std::string bad = PathUtf8Problem("--report", path); !bad.empty()) return bad;
  const std::string ext = platform::ToLowerAscii(platform::ExtensionOf(path));
  if (ext != "jsonl" && ext != "csv") return "--report takes a .jsonl or .csv file: " + path;
  m_bCsv = ext == "csv";
  m_options = options;
  m_nPhotos = nPhotos;
  std::string err;
  if ((m_pOut = OpenRegularFile(path, &err)) == nullptr) return err;
  // The sidecar is opened before any row is written, so a run that could not record its header and
  // end is refused at the start.
  m_pFrame = m_bCsv ? OpenRegularFile(CsvSidecarPath(path), &err) : m_pOut;
  if (m_pFrame == nullptr) return err;
  if (m_bCsv) {
    std::string head;
    for (const char* c : kCsvColumns) head += (head.empty() ? "" : ",") + std::string(c);
    Write(m_pOut, head);
  }
  Write(m_pFrame, JsonLine({{"record", "header"},
                            {"tool", "ledphoto analyze"},
                            {"version", LEDPHOTO_VERSION},
                            {"photos", nPhotos},
                            {"options", OptionsJson(options)}}));
  return {};
}

void CReportWriter::Add(const SPhotoResult& r) {
  if (m_pOut == nullptr) return;
  // Counts the photos handed in, not the lines that reached the file; a failed write shows only in
  // the result of Close.
  ++m_nReported;
  ordered_json j = RecordJson(r, m_options);
  if (!m_bCsv) {
    Write(m_pOut, JsonLine(j));
    return;
  }
  // Names that are not valid UTF-8 are written as the JSON lines write them.
  j = ordered_json::parse(JsonLine(j));
  // A copy: adding to j may move the record's members, the options among them.
  const ordered_json options = j["options"];
  // The options are lifted to the top level, where the column lookup finds "mode" or "steps". An
  // option named like a key of the record would overwrite that value.
  for (const auto& [k, v] : options.items()) j[k] = v;
  std::string row;
  for (const char* c : kCsvColumns) {
    if (!row.empty()) row += ",";
    // An absent key and a null both give an empty field.
    row += CsvField(j.contains(c) ? CsvValue(j[c]) : std::string());
  }
  Write(m_pOut, row);
}

bool CReportWriter::Close(const SRunEnd& end) {
  if (m_pOut == nullptr) return true;
  Write(m_pFrame, JsonLine({{"record", "end"},
                            {"status", end.bInterrupted ? "interrupted" : "complete"},
                            {"photos", m_nPhotos},
                            {"reported", m_nReported},
                            {"not_started", end.notStarted},
                            {"exit_status", end.nExitStatus},
                            {"seconds", end.dSeconds}}));
  // Read after the end record, so that a failure to write it counts too. Below, fclose stands left
  // of && so that both streams are closed even when ok is already false.
  bool ok = !m_bFailed;
  if (m_pFrame != m_pOut) ok = std::fclose(m_pFrame) == 0 && ok;
  ok = std::fclose(m_pOut) == 0 && ok;
  // With both pointers null the destructor closes nothing a second time.
  m_pOut = m_pFrame = nullptr;
  return ok;
}
