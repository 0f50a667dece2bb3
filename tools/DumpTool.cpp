// ledphoto dump: shows what a result ("bri") file holds, and what its
// numbers mean: the units of the positions, whether Y is compensated,
// whether X and Z were measured at all, how the grid was assembled and what
// its checks found.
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

enum class EFormat { Summary, Csv, Json, Core };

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

bool HasLed(const SPhotoLuminateCell& cell) {
  return (cell.flags & (kCellHasXYZ | kCellHasCoordinate)) != 0;
}

// Calls f(col, row, cell) for every cell with any value set (a dark cell
// with its lattice point too), columns outer and rows inner, the order in
// which a run records them.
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
  bool xyz, xz, pos, pixel, clipped, lattice, residual;
};
SCellParts PartsOf(const CPhotoLuminate& r, const SPhotoLuminateCell& cell) {
  const bool xyz = (cell.flags & kCellHasXYZ) != 0, pos = (cell.flags & kCellHasCoordinate) != 0;
  const bool lattice = (cell.flags & kCellHasLattice) != 0;
  // Without the colour pass X and Z are placeholders; when it is unknown
  // (version 1) they are shown, as nothing says they are not measured.
  // A dark cell has a lattice point but no residual.
  return {xyz, xyz && r.Info().colourPass != ETriState::No, pos, pos && r.Version() >= 2,
          cell.nClipped >= 0, lattice, lattice && HasLed(cell)};
}

// The summary's lines on the grid and its checks; a file before version 3
// recorded none of it.
void WriteGridChecks(const CPhotoLuminate& r, std::size_t nRecovered, std::size_t nLeds,
                     std::ostream& out) {
  const SPhotoLuminateInfo& info = r.Info();
  if (!RecordsGridChecks(r)) {
    out << "grid:        unknown\n"
        << "checks:      unknown\n"
        << "lattice:     unknown\n"
        << "recovered:   unknown\n";
    return;
  }
  out << "grid:        " << AssemblyText(info.assembly, info.dwChecks) << "\n"
      << "checks:      "
      << ((info.dwChecks & kChecksRan) ? "passed" : "off (the grid steps' result alone)") << "\n"
      << "lattice:     "
      << (HasLattice(r) ? "rms " + FormatFloat(info.fLatticeRms) + ", max " +
                              FormatFloat(info.fLatticeMax) + " pitches"
                        : std::string("none fitted"))
      << "\n"
      << "recovered:   " << nRecovered << " of " << nLeds
      << " LEDs, found at lattice points of cells the grid steps left empty\n";
  if (info.nSuggestedMode >= 0) {
    out << "suggested:   " << ModeText(info.nSuggestedMode) << ": try --mode "
        << info.nSuggestedMode << "\n";
  }
}

void WriteSummary(const std::string& path, const CPhotoLuminate& r, std::ostream& out) {
  std::vector<float> lum;
  std::size_t recorded = 0, counted = 0, clipped = 0, recovered = 0;
  ForEachSetCell(r, [&](std::int32_t, std::int32_t, const SPhotoLuminateCell& cell) {
    if (!HasLed(cell)) return;
    ++recorded;
    if (cell.source == ECellSource::Recovered) ++recovered;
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
      << "\n";
  if (const std::string order = RowOrderText(info.rowOrder); !order.empty()) {
    out << "row order:   " << order << "\n";
  }
  WriteGridChecks(r, recovered, recorded, out);
  out << "LEDs:        " << recorded << " of "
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
      << ",image_x_px,image_y_px,clipped_px,Y_compensated,colour_pass,source,lattice_x_px,"
         "lattice_y_px,residual_pitch\n";
  const std::string compensated = CsvTriState(r.Info().compensated);
  const std::string colour = CsvTriState(r.Info().colourPass);
  ForEachSetCell(r, [&](std::int32_t c, std::int32_t j, const SPhotoLuminateCell& cell) {
    const SCellParts p = PartsOf(r, cell);
    auto f = [](bool set, float v) { return set ? FormatFloat(v) : std::string(); };
    out << c << "," << j << "," << f(p.xz, cell.X) << "," << f(p.xyz, cell.Y) << ","
        << f(p.xz, cell.Z) << "," << f(p.pos, cell.x) << "," << f(p.pos, cell.y) << ","
        << f(p.pixel, cell.px) << "," << f(p.pixel, cell.py) << ","
        << (p.clipped ? std::to_string(cell.nClipped) : std::string()) << "," << compensated
        << "," << colour << "," << SourceWord(cell.source) << "," << f(p.lattice, cell.fLatticeX)
        << "," << f(p.lattice, cell.fLatticeY) << "," << f(p.residual, cell.fResidual) << "\n";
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
  const std::string order = JsonRowOrder(info.rowOrder);
  j["rowOrder"] = order.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(order);
  const bool checks = RecordsGridChecks(r), lattice = checks && HasLattice(r);
  auto known = [](bool k, nlohmann::ordered_json v) { return k ? v : nlohmann::ordered_json(); };
  j["assembly"] = known(checks && info.assembly != EAssembly::Unknown, JsonAssembly(info.assembly));
  j["checksRan"] = known(checks, (info.dwChecks & kChecksRan) != 0);
  j["failedChecks"] = known(checks, FailedCheckWords(info.dwChecks));
  j["latticeRms"] = known(lattice, JsonFloat(info.fLatticeRms));
  j["latticeMax"] = known(lattice, JsonFloat(info.fLatticeMax));
  j["suggestedMode"] = known(checks && info.nSuggestedMode >= 0, info.nSuggestedMode);
  j["recovered"] = known(checks, info.nRecovered);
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
    e["source"] = SourceWord(cell.source);
    e["latticeX"] = f(p.lattice, cell.fLatticeX);
    e["latticeY"] = f(p.lattice, cell.fLatticeY);
    e["residual"] = f(p.residual, cell.fResidual);
    cells.push_back(std::move(e));
  });
  j["cells"] = std::move(cells);
  out << j.dump(2) << "\n";
}

// Only what every format version records, written the same whatever the
// version: the run's units, compensation, colour pass and pitch, then per
// cell that holds any of it X, Y, Z, the position, the image position, the
// clipped count and flag bits 0-1. Result files of two builds that write
// different versions compare through it.
void WriteCore(const CPhotoLuminate& r, std::ostream& out) {
  const SPhotoLuminateInfo& info = r.Info();
  out << "units,compensated,colour_pass,pitch_px\n"
      << static_cast<int>(info.units) << "," << static_cast<int>(info.compensated) << ","
      << static_cast<int>(info.colourPass) << "," << FormatFloat(info.fPitchPixels) << "\n"
      << "col,row,flags,X,Y,Z,x,y,px,py,clipped\n";
  for (std::int32_t c = 0; c < r.Cols(); ++c) {
    for (std::int32_t j = 0; j < r.Rows(); ++j) {
      const SPhotoLuminateCell& cell = *r.Cell(c, j);
      if (!HasLed(cell) && cell.nClipped == -1) continue;
      out << c << "," << j << "," << (cell.flags & (kCellHasXYZ | kCellHasCoordinate));
      for (float v : {cell.X, cell.Y, cell.Z, cell.x, cell.y, cell.px, cell.py}) {
        out << "," << FormatFloat(v);
      }
      out << "," << cell.nClipped << "\n";
    }
  }
}

}  // namespace

int RunDumpTool(const Args& args) {
  CLI::App app{
      "Shows a result (bri) file: a summary of the tile, the photo time, what the numbers mean\n"
      "(position units, perspective compensation, colour pass, pitch), how the grid was\n"
      "assembled and what its checks found, the LEDs recorded and their luminance. --csv and\n"
      "--json list every cell with any value set; a part that was not recorded or not\n"
      "measured (X and Z without the colour pass) is left empty (null).\n"
      "Exit status 1 when FILE is missing or not a complete, intact result file.",
      "ledphoto dump"};
  std::string path;
  bool csv = false, json = false, core = false;
  app.add_option("FILE", path, "the result file")->required();
  auto* optCsv = app.add_flag(
      "--csv", csv,
      "one line per cell: col,row,X,Y,Z, the position with its units in the column names, the "
      "image position, clipped pixels, flags, the source (detected, recovered, dark), the "
      "lattice point and the residual");
  auto* optJson =
      app.add_flag("--json", json, "the header, the info and the cells as JSON")->excludes(optCsv);
  app.add_flag("--core", core,
               "only what every format version records (units, compensation, colour pass, "
               "pitch; per cell X, Y, Z, positions, clipped pixels, flags), alike for every "
               "version: for comparing results of builds that write different versions")
      ->excludes(optCsv)
      ->excludes(optJson);
  if (int status = ParseArgs(app, args); status >= 0) return status;

  CPhotoLuminate result;
  std::string error;
  if (!LoadResultFile(path, &result, &error)) return Failure(app, error);
  std::ostringstream out;
  const EFormat format = csv    ? EFormat::Csv
                         : json ? EFormat::Json
                         : core ? EFormat::Core
                                : EFormat::Summary;
  switch (format) {
    case EFormat::Summary: WriteSummary(path, result, out); break;
    case EFormat::Csv: WriteCsv(result, out); break;
    case EFormat::Json: WriteJson(result, out); break;
    case EFormat::Core: WriteCore(result, out); break;
  }
  std::cout << out.str();
  std::cout.flush();
  return std::cout ? kExitOk : Failure(app, "cannot write to standard output");
}
