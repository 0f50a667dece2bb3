#include "tools/AnalyzeReport.h"

#include <nlohmann/json.hpp>

#include "imageprocess/ProcessState.h"
#include "platform/Platform.h"
#include "tools/ResultText.h"

namespace {

using nlohmann::ordered_json;

ordered_json Cells(const std::vector<std::pair<std::int32_t, std::int32_t>>& cells) {
  ordered_json a = ordered_json::array();
  for (const auto& c : cells) a.push_back({c.first, c.second});
  return a;
}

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
          {"min_pitch", o.limits.dMinPitch}};
}

// A figure the file does not know is null.
ordered_json Known(double v, bool known) { return known ? ordered_json(v) : ordered_json(); }

ordered_json RecordJson(const SPhotoResult& r, const SRunOptions& o) {
  const SResultFigures& f = r.figures;
  ordered_json j = {{"photo", r.photo},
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
    j["clipped_leds"] = f.nClipped >= 0 ? ordered_json(f.nClipped) : ordered_json();
    j["pitch_px"] = Known(f.dPitch, f.dPitch > 0.0);
    j["median_y"] = Known(f.dMedianY, f.nWithXYZ > 0);
    j["weak_leds"] = Cells(f.weakCells);
    j["bri_version"] = f.nVersion;
    const bool known = f.bChecksKnown;
    const bool assembled = known && f.assembly != EAssembly::Unknown;
    j["assembly"] = assembled ? ordered_json(JsonAssembly(f.assembly)) : ordered_json();
    const char* checks = (f.dwChecks & kChecksRan) ? "passed" : "off";
    j["checks"] = known ? ordered_json(checks) : ordered_json();
    j["failed_checks"] = known ? ordered_json(FailedCheckWords(f.dwChecks)) : ordered_json();
    j["recovered_leds"] = known ? ordered_json(f.recoveredCells.size()) : ordered_json();
    j["max_residual_pitch"] = Known(f.dMaxResidual, f.dMaxResidual >= 0.0);
    j["suggested_mode"] = f.nSuggestedMode >= 0 ? ordered_json(f.nSuggestedMode) : ordered_json();
  }
  j["warnings"] = r.warnings;
  j["options"] = OptionsJson(o);
  return j;
}

std::string CsvField(const std::string& s) {
  if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
  std::string q = "\"";
  for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

const char* const kCsvColumns[] = {
    "photo", "bri", "outcome", "hr", "result", "seconds", "cells_expected", "leds_recorded",
    "leds_with_xyz", "dark_cells", "clipped_leds", "pitch_px", "median_y", "weak_leds",
    "warnings", "mode", "steps", "boundary", "method", "channel", "force", "assembly", "checks",
    "failed_checks", "recovered_leds", "max_residual_pitch", "suggested_mode", "no_checks"};

// A JSON value as one CSV field: texts bare, lists of cells as "c r; c r",
// null empty.
std::string CsvValue(const ordered_json& v) {
  if (v.is_null()) return {};
  if (v.is_string()) return v.get<std::string>();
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

}  // namespace

const char* OutcomeName(EOutcome o) {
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

std::string CReportWriter::Open(const std::string& path, const SRunOptions& options) {
  if (path.empty()) return {};
  const std::string ext = platform::ToLowerAscii(platform::ExtensionOf(path));
  if (ext != "jsonl" && ext != "csv") return "--report takes a .jsonl or .csv file: " + path;
  m_bCsv = ext == "csv";
  m_options = options;
  m_out.open(path, std::ios::binary | std::ios::trunc);
  if (!m_out) return "cannot write the report " + path;
  m_bOpen = true;
  if (m_bCsv) {
    std::string head;
    for (const char* c : kCsvColumns) head += (head.empty() ? "" : ",") + std::string(c);
    m_out << head << "\n" << std::flush;
  }
  return {};
}

void CReportWriter::Add(const SPhotoResult& r) {
  if (!m_bOpen) return;
  ordered_json j = RecordJson(r, m_options);
  if (!m_bCsv) {
    m_out << j.dump(-1, ' ', false, ordered_json::error_handler_t::replace) << "\n" << std::flush;
    return;
  }
  // A copy: adding to j may move the record's members, the options among them.
  const ordered_json options = j["options"];
  for (const auto& [k, v] : options.items()) j[k] = v;
  std::string row;
  for (const char* c : kCsvColumns) {
    if (!row.empty()) row += ",";
    row += CsvField(j.contains(c) ? CsvValue(j[c]) : std::string());
  }
  m_out << row << "\n" << std::flush;
}

bool CReportWriter::Close() {
  if (!m_bOpen) return true;
  m_out.close();
  m_bOpen = false;
  return static_cast<bool>(m_out);
}
