// ledphoto dump: shows what a result ("bri") file holds.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <sstream>

#include "caldata/PhotoLuminate.h"
#include "platform/Platform.h"
#include "tools/Json.h"
#include "tools/Tools.h"

namespace {

constexpr std::uint64_t kTicksPerSecond = 10000000;
constexpr std::uint64_t kEpochDeltaSeconds = 11644473600ull;  // 1601-01-01 to 1970-01-01

enum class EFormat { Summary, Csv, Json };

// A file time as "YYYY-MM-DD hh:mm:ss.fffffff UTC"; empty when it lies
// before 1970 or beyond what the C library can show.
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

// Nine significant digits bring every float back exactly.
std::string FormatFloat(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v));
  return buf;
}

std::string JsonFloat(float v) {
  if (std::isnan(v)) return "\"NaN\"";
  if (std::isinf(v)) return v > 0 ? "\"Infinity\"" : "\"-Infinity\"";
  return FormatFloat(v);
}

// Calls f(col, row, cell) for every cell with any value set, columns outer
// and rows inner, the order in which a run records them.
template <class F>
void ForEachSetCell(const CPhotoLuminate& r, F f) {
  for (std::int32_t c = 0; c < r.Cols(); ++c) {
    for (std::int32_t j = 0; j < r.Rows(); ++j) {
      const SPhotoLuminateCell* cell = r.Cell(c, j);
      if (cell->flags != 0) f(c, j, *cell);
    }
  }
}

void WriteSummary(const std::string& path, const CPhotoLuminate& r, std::ostream& out) {
  std::vector<float> lum;
  std::size_t recorded = 0;
  ForEachSetCell(r, [&](std::int32_t, std::int32_t, const SPhotoLuminateCell& cell) {
    ++recorded;
    if (cell.flags & kCellHasXYZ) lum.push_back(cell.Y);
  });
  const std::string when = FormatFileTime(r.LastModifyTime());
  out << "file:        " << path << "\n"
      << "tile:        " << r.Cols() << " x " << r.Rows() << " cells\n"
      << "sequence:    " << r.Value(kValueSeq1) << " " << r.Value(kValueSeq2) << " (0-based)\n"
      << "area:        " << r.Value(kValueAreaX) << " " << r.Value(kValueAreaY) << "\n"
      << "pair:        " << r.Value(kValuePairA) << " " << r.Value(kValuePairB) << "\n"
      << "colour:      " << r.Value(kValueColor) << "\n"
      << "photo time:  " << (when.empty() ? std::string("-") : when) << " ("
      << r.LastModifyTime() << ")\n"
      << "LEDs:        " << recorded << " of "
      << static_cast<std::int64_t>(r.Cols()) * r.Rows() << " cells recorded, " << lum.size()
      << " with X, Y, Z\n";
  if (lum.empty()) {
    out << "luminance:   none recorded\n";
    return;
  }
  std::sort(lum.begin(), lum.end());
  const std::size_t n = lum.size();
  // An even count takes the mean of the two middle values.
  const double median = n % 2 ? lum[n / 2] : (static_cast<double>(lum[n / 2 - 1]) + lum[n / 2]) / 2;
  out << "luminance:   min " << FormatFloat(lum.front()) << "  median "
      << FormatFloat(static_cast<float>(median)) << "  max " << FormatFloat(lum.back()) << "\n";
}

void WriteCsv(const CPhotoLuminate& r, std::ostream& out) {
  out << "col,row,X,Y,Z,x,y\n";
  ForEachSetCell(r, [&](std::int32_t c, std::int32_t j, const SPhotoLuminateCell& cell) {
    const bool xyz = cell.flags & kCellHasXYZ, pos = cell.flags & kCellHasCoordinate;
    auto f = [](bool set, float v) { return set ? FormatFloat(v) : std::string(); };
    out << c << "," << j << "," << f(xyz, cell.X) << "," << f(xyz, cell.Y) << ","
        << f(xyz, cell.Z) << "," << f(pos, cell.x) << "," << f(pos, cell.y) << "\n";
  });
}

void WriteJson(const CPhotoLuminate& r, std::ostream& out) {
  const std::string when = FormatFileTime(r.LastModifyTime());
  out << "{\n  \"cols\": " << r.Cols() << ",\n  \"rows\": " << r.Rows()
      << ",\n  \"seqIndex1\": " << r.Value(kValueSeq1)
      << ",\n  \"seqIndex2\": " << r.Value(kValueSeq2)
      << ",\n  \"areaX\": " << r.Value(kValueAreaX) << ",\n  \"areaY\": " << r.Value(kValueAreaY)
      << ",\n  \"pairA\": " << r.Value(kValuePairA) << ",\n  \"pairB\": " << r.Value(kValuePairB)
      << ",\n  \"color\": " << r.Value(kValueColor) << ",\n  \"photoTime\": "
      << r.LastModifyTime() << ",\n  \"photoTimeUtc\": "
      << (when.empty() ? std::string("null") : JsonQuote(when)) << ",\n  \"cells\": [";
  bool first = true;
  ForEachSetCell(r, [&](std::int32_t c, std::int32_t j, const SPhotoLuminateCell& cell) {
    const bool xyz = cell.flags & kCellHasXYZ, pos = cell.flags & kCellHasCoordinate;
    auto f = [](bool set, float v) { return set ? JsonFloat(v) : std::string("null"); };
    out << (first ? "\n" : ",\n") << "    {\"col\": " << c << ", \"row\": " << j
        << ", \"X\": " << f(xyz, cell.X) << ", \"Y\": " << f(xyz, cell.Y)
        << ", \"Z\": " << f(xyz, cell.Z) << ", \"x\": " << f(pos, cell.x)
        << ", \"y\": " << f(pos, cell.y) << "}";
    first = false;
  });
  out << (first ? "]\n}\n" : "\n  ]\n}\n");
}

const char kHelp[] =
    "usage: ledphoto dump FILE.bri [--csv | --json]\n"
    "Shows a result file: a short summary (tile, photo time, LEDs recorded,\n"
    "luminance minimum, median, maximum), or with\n"
    "  --csv    the line col,row,X,Y,Z,x,y and one line per cell with any value\n"
    "           set, a field left empty where that part was not set\n"
    "  --json   the header fields and the same cells as JSON (null where not set)\n"
    "Exit status 1 when FILE is not a complete, intact result file.\n";

}  // namespace

int RunDumpTool(const Args& args) {
  std::string path;
  EFormat format = EFormat::Summary;
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") {
      std::cout << kHelp;
      return 0;
    }
    if (a == "--csv" || a == "--json") {
      format = a == "--csv" ? EFormat::Csv : EFormat::Json;
    } else if (!a.empty() && a[0] == '-') {
      std::cerr << "ledphoto dump: unknown option '" << a << "' (see --help)\n";
      return 2;
    } else if (path.empty()) {
      path = a;
    } else {
      std::cerr << "ledphoto dump: one result file only (see --help)\n";
      return 2;
    }
  }
  if (path.empty()) {
    std::cerr << kHelp;
    return 2;
  }
  CPhotoLuminate result;
  if (result.Load(platform::Utf8ToUtf16(path)) == 0) {
    std::cerr << "ledphoto dump: " << path << " is not a complete, intact result file\n";
    return 1;
  }
  std::ostringstream out;
  switch (format) {
    case EFormat::Summary: WriteSummary(path, result, out); break;
    case EFormat::Csv: WriteCsv(result, out); break;
    case EFormat::Json: WriteJson(result, out); break;
  }
  std::cout << out.str();
  std::cout.flush();
  return std::cout ? 0 : 1;
}
