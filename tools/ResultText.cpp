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

std::string CsvPositionColumns(EPositionUnits units) {
  switch (units) {
    case EPositionUnits::ImagePixels: return "pos_x_px,pos_y_px";
    case EPositionUnits::GridUnits: return "pos_col,pos_row";
    case EPositionUnits::Unknown: break;
  }
  return "pos_x_unknown_units,pos_y_unknown_units";
}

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

std::string FormatFileTime(std::uint64_t ft) {
  const std::uint64_t seconds = ft / kTicksPerSecond;
  if (seconds < kEpochDeltaSeconds) return {};
  const std::time_t t = static_cast<std::time_t>(seconds - kEpochDeltaSeconds);
  std::tm tm{};
  if (gmtime_r(&t, &tm) == nullptr) return {};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%07u UTC", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<unsigned>(ft % kTicksPerSecond));
  return buf;
}

std::string MissingFileReason(const std::string& path) {
  std::error_code ec;
  const auto st = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(st)) return path + ": not found";
  if (!std::filesystem::is_regular_file(st)) return path + ": not a file";
  return {};
}

bool LoadResultFile(const std::string& path, CPhotoLuminate* pResult, std::string* pError) {
  // A path that does not convert exactly would load another file.
  *pError = PathUtf8Problem("the result path", path);
  if (!pError->empty()) return false;
  *pError = MissingFileReason(path);
  if (!pError->empty()) return false;
  if (pResult->Load(platform::Utf8ToUtf16(path)) != 0) return true;
  *pError = path + ": not a complete, intact result file";
  return false;
}
