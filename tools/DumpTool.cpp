// ledphoto dump: shows what a result ("bri") file holds, and what its
// numbers mean: the units of the positions, whether Y is compensated and
// whether X and Z were measured at all.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "caldata/PhotoLuminate.h"
#include "tools/Cli.h"
#include "tools/ResultText.h"
#include "tools/Tools.h"

namespace {

enum class EFormat { Summary, Csv, Json };

// Nine significant digits bring every float back exactly.
std::string FormatFloat(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v));
  return buf;
}

// JSON has no NaN or infinity; they are written as strings, not lost.
nlohmann::json JsonFloat(float v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  return v;
}

nlohmann::json JsonTriState(ETriState t) {
  if (t == ETriState::Unknown) return nullptr;
  return t == ETriState::Yes;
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

// The parts of one cell a reader may take as measured.
struct SCellParts {
  bool xyz, xz, pos, pixel, clipped;
};
SCellParts PartsOf(const CPhotoLuminate& r, const SPhotoLuminateCell& cell) {
  const bool xyz = (cell.flags & kCellHasXYZ) != 0, pos = (cell.flags & kCellHasCoordinate) != 0;
  // Without the colour pass X and Z are placeholders; when it is unknown
  // (version 1) they are shown, as nothing says they are not measured.
  return {xyz, xyz && r.Info().colourPass != ETriState::No, pos, pos && r.Version() >= 2,
          cell.nClipped >= 0};
}

void WriteSummary(const std::string& path, const CPhotoLuminate& r, std::ostream& out) {
  std::vector<float> lum;
  std::size_t recorded = 0, counted = 0, clipped = 0;
  ForEachSetCell(r, [&](std::int32_t, std::int32_t, const SPhotoLuminateCell& cell) {
    ++recorded;
    if (cell.flags & kCellHasXYZ) lum.push_back(cell.Y);
    if (cell.nClipped >= 0) ++counted;
    if (cell.nClipped > 0) ++clipped;
  });
  const SPhotoLuminateInfo& info = r.Info();
  const std::string when = FormatFileTime(r.LastModifyTime());
  out << "file:        " << path << " (format version " << r.Version() << ")\n"
      << "tile:        " << r.Cols() << " x " << r.Rows() << " cells\n"
      << "sequence:    " << r.Value(kValueSeq1) << " " << r.Value(kValueSeq2) << " (0-based)\n"
      << "area:        " << r.Value(kValueAreaX) << " " << r.Value(kValueAreaY) << "\n"
      << "pair:        " << r.Value(kValuePairA) << " " << r.Value(kValuePairB) << "\n"
      << "colour:      " << r.Value(kValueColor) << "\n"
      << "photo time:  " << (when.empty() ? std::string("-") : when) << " ("
      << r.LastModifyTime() << ")\n"
      << "positions:   " << UnitsText(info.units) << "\n"
      << "Y:           " << CompensationText(info.compensated) << "\n"
      << "colour pass: " << ColourPassText(info.colourPass) << "\n"
      << "pitch:       "
      << (info.fPitchPixels > 0 ? FormatFloat(info.fPitchPixels) + " image pixels"
                                : std::string("unknown"))
      << "\n"
      << "LEDs:        " << recorded << " of "
      << static_cast<std::int64_t>(r.Cols()) * r.Rows() << " cells recorded, " << lum.size()
      << " with X, Y, Z\n"
      << "clipped:     ";
  if (counted == 0) {
    out << "unknown\n";
  } else {
    out << clipped << " of " << counted << " LEDs with clipped pixels\n";
  }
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

// The position columns carry their units in their names, so that they are
// never read as the chromaticity x, y beside X, Y, Z.
void WriteCsv(const CPhotoLuminate& r, std::ostream& out) {
  out << "col,row,X,Y,Z," << CsvPositionColumns(r.Info().units)
      << ",image_x_px,image_y_px,clipped_px,Y_compensated,colour_pass\n";
  const std::string compensated = CsvTriState(r.Info().compensated);
  const std::string colour = CsvTriState(r.Info().colourPass);
  ForEachSetCell(r, [&](std::int32_t c, std::int32_t j, const SPhotoLuminateCell& cell) {
    const SCellParts p = PartsOf(r, cell);
    auto f = [](bool set, float v) { return set ? FormatFloat(v) : std::string(); };
    out << c << "," << j << "," << f(p.xz, cell.X) << "," << f(p.xyz, cell.Y) << ","
        << f(p.xz, cell.Z) << "," << f(p.pos, cell.x) << "," << f(p.pos, cell.y) << ","
        << f(p.pixel, cell.px) << "," << f(p.pixel, cell.py) << ","
        << (p.clipped ? std::to_string(cell.nClipped) : std::string()) << "," << compensated
        << "," << colour << "\n";
  });
}

void WriteJson(const CPhotoLuminate& r, std::ostream& out) {
  const SPhotoLuminateInfo& info = r.Info();
  const std::string when = FormatFileTime(r.LastModifyTime());
  nlohmann::ordered_json j;
  j["version"] = r.Version();
  j["cols"] = r.Cols();
  j["rows"] = r.Rows();
  j["seqIndex1"] = r.Value(kValueSeq1);
  j["seqIndex2"] = r.Value(kValueSeq2);
  j["areaX"] = r.Value(kValueAreaX);
  j["areaY"] = r.Value(kValueAreaY);
  j["pairA"] = r.Value(kValuePairA);
  j["pairB"] = r.Value(kValuePairB);
  j["color"] = r.Value(kValueColor);
  // A file time needs all 64 bits, more than a JSON number keeps exactly.
  j["photoTime"] = std::to_string(r.LastModifyTime());
  j["photoTimeUtc"] = when.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(when);
  j["positionUnits"] = JsonUnits(info.units);
  j["compensated"] = JsonTriState(info.compensated);
  j["colourPass"] = JsonTriState(info.colourPass);
  j["pitchPixels"] = info.fPitchPixels > 0 ? JsonFloat(info.fPitchPixels) : nullptr;
  nlohmann::ordered_json cells = nlohmann::ordered_json::array();
  ForEachSetCell(r, [&](std::int32_t c, std::int32_t row, const SPhotoLuminateCell& cell) {
    const SCellParts p = PartsOf(r, cell);
    auto f = [](bool set, float v) { return set ? JsonFloat(v) : nlohmann::json(nullptr); };
    nlohmann::ordered_json e;
    e["col"] = c;
    e["row"] = row;
    e["X"] = f(p.xz, cell.X);
    e["Y"] = f(p.xyz, cell.Y);
    e["Z"] = f(p.xz, cell.Z);
    e["x"] = f(p.pos, cell.x);
    e["y"] = f(p.pos, cell.y);
    e["imageX"] = f(p.pixel, cell.px);
    e["imageY"] = f(p.pixel, cell.py);
    e["clipped"] = p.clipped ? nlohmann::json(cell.nClipped) : nlohmann::json(nullptr);
    cells.push_back(std::move(e));
  });
  j["cells"] = std::move(cells);
  out << j.dump(2) << "\n";
}

}  // namespace

int RunDumpTool(const Args& args) {
  CLI::App app{
      "Shows a result (bri) file: a summary of the tile, the photo time, what the numbers mean\n"
      "(position units, perspective compensation, colour pass, pitch), the LEDs recorded and\n"
      "their luminance. --csv and --json list every cell with any value set; a part that was\n"
      "not recorded or not measured (X and Z without the colour pass) is left empty (null).\n"
      "Exit status 1 when FILE is missing or not a complete, intact result file.",
      "ledphoto dump"};
  std::string path;
  bool csv = false, json = false;
  app.add_option("FILE", path, "the result file")->required();
  auto* optCsv = app.add_flag("--csv", csv,
                              "one line per cell: col,row,X,Y,Z, the position with its units in "
                              "the column names, the image position, clipped pixels and flags");
  app.add_flag("--json", json, "the header, the info and the cells as JSON")->excludes(optCsv);
  if (int status = ParseArgs(app, args); status >= 0) return status;

  CPhotoLuminate result;
  std::string error;
  if (!LoadResultFile(path, &result, &error)) return Failure(app, error);
  std::ostringstream out;
  const EFormat format = csv ? EFormat::Csv : json ? EFormat::Json : EFormat::Summary;
  switch (format) {
    case EFormat::Summary: WriteSummary(path, result, out); break;
    case EFormat::Csv: WriteCsv(result, out); break;
    case EFormat::Json: WriteJson(result, out); break;
  }
  std::cout << out.str();
  std::cout.flush();
  return std::cout ? kExitOk : Failure(app, "cannot write to standard output");
}
