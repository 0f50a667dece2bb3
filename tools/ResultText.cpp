/*
 * Turns the enums, check bits and times of a result into words for people, CSV and JSON, and loads
 * result files with a readable reason on failure. The text functions are lookups without shared
 * mutable state. Their enum switches have no default, so a compiler can warn when an enumerator is
 * added, and values that match no case end at the return after the switch. Both failed-check
 * functions walk one table, which keeps their order the same. LoadResultFile tests the path's
 * conversion, then the file's kind, then loads, and stops at the first problem.
 */
#include "tools/ResultText.h"

#include <cstdio>
#include <ctime>
#include <filesystem>

#include "platform/Platform.h"
#include "tools/Utf8Text.h"

namespace {
constexpr std::uint64_t kTicksPerSecond = 10000000;
constexpr std::uint64_t kEpochDeltaSeconds = 11644473600ull;  // 1601-01-01 to 1970-01-01
}  // namespace

std::string UnitsText(EPositionUnits units) {
  switch (units) {
    case EPositionUnits::ImagePixels: return "image pixels";
    case EPositionUnits::GridUnits: return "grid units (columns, rows)";
    case EPositionUnits::Unknown: break;
  }
  return "unknown (image pixels, or grid units for grids of more than 1000 LEDs)";
}

std::string CompensationText(ETriState compensated) {
  switch (compensated) {
    case ETriState::Yes: return "perspective-compensated";
    case ETriState::No: return "as measured, not compensated";
    case ETriState::Unknown: break;
  }
  return "unknown whether perspective-compensated";
}

std::string ColourPassText(ETriState colourPass) {
  switch (colourPass) {
    case ETriState::Yes: return "ran (X, Y, Z measured)";
    case ETriState::No: return "did not run (only Y measured; X and Z not recorded)";
    case ETriState::Unknown: break;
  }
  return "unknown";
}

// Each variant names exactly two columns, so a row's field count doesn't depend on the units.
std::string CsvPositionColumns(EPositionUnits units) {
  switch (units) {
    case EPositionUnits::ImagePixels: return "pos_x_px,pos_y_px";
    case EPositionUnits::GridUnits: return "pos_col,pos_row";
    case EPositionUnits::Unknown: break;
  }
  return "pos_x_unknown_units,pos_y_unknown_units";
}

// Unknown becomes an empty field, not a word.
std::string CsvTriState(ETriState t) {
  return t == ETriState::Yes ? "yes" : t == ETriState::No ? "no" : "";
}

std::string JsonUnits(EPositionUnits units) {
  switch (units) {
    case EPositionUnits::ImagePixels: return "imagePixels";
    case EPositionUnits::GridUnits: return "gridUnits";
    case EPositionUnits::Unknown: break;
  }
  return "unknown";
}

// Lets a caller tell a result with no failed check from one of version 2 or lower.
bool RecordsGridChecks(const CPhotoLuminate& r) { return r.Version() >= 3; }

// dwChecks matters only for Lattice; without a listed bit the text says "no check named" instead
// of leaving the brackets empty.
std::string AssemblyText(EAssembly assembly, std::uint32_t dwChecks) {
  switch (assembly) {
    case EAssembly::Chains: return "chains";
    case EAssembly::MatrixMapping: return "matrix mapping (fallback)";
    case EAssembly::Lattice: {
      const std::string failed = FailedChecksText(dwChecks);
      return "lattice (the chains' grid failed: " +
             (failed.empty() ? std::string("no check named") : failed) + ")";
    }
    case EAssembly::Unknown: break;
  }
  return "unknown";
}

namespace {

// One check: its mask in dwChecks, a short word for FailedCheckWords and a phrase for
// FailedChecksText.
struct SCheckText {
  std::uint32_t bit;
  const char* word;
  const char* text;
};
// The table's order is the order of output, whatever the bits' values. A bit without a row here is
// passed over by both functions.
const SCheckText kCheckTexts[] = {
    {kCheckFit, "fit", "no lattice fitted it"},
    {kCheckResidual, "residual", "an LED off its lattice point"},
    {kCheckOutside, "outside", "spots on lattice points outside it"},
    {kCheckMode, "mode", "the spots show another mode's pattern"},
};

}  // namespace

// The fit and mode bits together give "no lattice fitted it; the spots show another mode's
// pattern"; no listed bit gives an empty text.
std::string FailedChecksText(std::uint32_t dwChecks) {
  std::string s;
  for (const SCheckText& c : kCheckTexts) {
    if (dwChecks & c.bit) s += (s.empty() ? "" : "; ") + std::string(c.text);
  }
  return s;
}

std::vector<std::string> FailedCheckWords(std::uint32_t dwChecks) {
  std::vector<std::string> words;
  for (const SCheckText& c : kCheckTexts) {
    if (dwChecks & c.bit) words.emplace_back(c.word);
  }
  return words;
}

std::string JsonAssembly(EAssembly assembly) {
  switch (assembly) {
    case EAssembly::Chains: return "chains";
    case EAssembly::MatrixMapping: return "matrixMapping";
    case EAssembly::Lattice: return "lattice";
    case EAssembly::Unknown: break;
  }
  return "unknown";
}

std::string ModeText(std::int32_t nMode) {
  switch (nMode) {
    case 0: return "mode 0 (one spot per cell)";
    case 1: return "mode 1 (two spots per cell, upper left with lower right)";
    case 2: return "mode 2 (two spots per cell, upper right with lower left)";
    default: break;
  }
  return "mode " + std::to_string(nMode);
}

// Unknown gives an empty text rather than the word "unknown", as in JsonRowOrder.
std::string RowOrderText(EPhotoRowOrder order) {
  switch (order) {
    case EPhotoRowOrder::BottomUpDefault: return "bottom-up (FITS default, no ROWORDER)";
    case EPhotoRowOrder::BottomUp: return "bottom-up (ROWORDER)";
    case EPhotoRowOrder::TopDown: return "top-down (ROWORDER)";
    case EPhotoRowOrder::Unknown: break;
  }
  return {};
}

std::string JsonRowOrder(EPhotoRowOrder order) {
  switch (order) {
    case EPhotoRowOrder::BottomUpDefault: return "bottomUpDefault";
    case EPhotoRowOrder::BottomUp: return "bottomUp";
    case EPhotoRowOrder::TopDown: return "topDown";
    case EPhotoRowOrder::Unknown: break;
  }
  return {};
}

std::string SourceWord(ECellSource source) {
  switch (source) {
    case ECellSource::Detected: return "detected";
    case ECellSource::Recovered: return "recovered";
    case ECellSource::None: break;
  }
  return "dark";
}

// Stops at the first cell with the flag; a grid without cells gives false.
bool HasLattice(const CPhotoLuminate& r) {
  for (std::int32_t j = 0; j < r.Rows(); ++j) {
    for (std::int32_t c = 0; c < r.Cols(); ++c) {
      if (r.Cell(c, j)->flags & kCellHasLattice) return true;
    }
  }
  return false;
}

// Takes 100 ns ticks since 1601 in UTC. 116444736005000000 is 11644473600 whole seconds and
// 5000000 ticks, which prints as "1970-01-01 00:00:00.5000000 UTC".
std::string FormatFileTime(std::uint64_t ft) {
  const std::uint64_t seconds = ft / kTicksPerSecond;
  // The subtraction below is unsigned and would wrap for times before 1970, so these, and 0, give
  // an empty text.
  if (seconds < kEpochDeltaSeconds) return {};
  const std::time_t t = static_cast<std::time_t>(seconds - kEpochDeltaSeconds);
  std::tm tm{};
  if (gmtime_r(&t, &tm) == nullptr) return {};
  char buf[64];
  // tm_year counts from 1900 and tm_mon from 0. The seven digits are the ticks left over from the
  // whole second.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%07u UTC", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<unsigned>(ft % kTicksPerSecond));
  return buf;
}

std::string MissingFileReason(const std::string& path) {
  std::error_code ec;
  const auto st = std::filesystem::status(path, ec);
  // Tested first, since a missing path isn't a regular file either and would get the wrong reason.
  // An empty result means a regular file was found.
  if (!std::filesystem::exists(st)) return path + ": not found";
  if (!std::filesystem::is_regular_file(st)) return path + ": not a file";
  return {};
}

// *pError doubles as the state between the steps: each overwrites it, and empty means go on. It is
// therefore empty after success, whatever it held before.
bool LoadResultFile(const std::string& path, CPhotoLuminate* pResult, std::string* pError) {
  // A path that does not convert exactly would load another file.
  *pError = PathUtf8Problem("the result path", path);
  if (!pError->empty()) return false;
  *pError = MissingFileReason(path);
  if (!pError->empty()) return false;
  // Load reports success with a nonzero value.
  if (pResult->Load(platform::Utf8ToUtf16(path)) != 0) return true;
  *pError = path + ": not a complete, intact result file";
  return false;
}
