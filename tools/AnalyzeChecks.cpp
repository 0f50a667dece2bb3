/*
 * Turns away a photo before its analysis when the run could not succeed, and condenses a finished
 * result into figures, warnings and notes. CheckBeforeRun goes from the paths and the photo's name
 * to the plug-in, the result folder and the raw header, and answers with the first problem as
 * text. After a run, MeasureResult walks the cells of a CPhotoLuminate into an SResultFigures,
 * which FigureWarnings, FigureNotes and RecordedTooLittle read without needing the result again.
 * MeasureResult and FigureWarnings need the same limits, because one picks the weak cells and the
 * other states the threshold.
 */
#include "tools/AnalyzeChecks.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/AnalyzeJob.h"
#include "app/Staging.h"
#include "caldata/PhotoLuminate.h"
#include "platform/Platform.h"
#include "tools/PhotoNameGrammar.h"
#include "tools/ResultText.h"
#include "tools/Utf8Text.h"

namespace {

// The case is chosen on the lower-cased extension, while the message quotes it as written: "FIT"
// is told to become ".fit", and "FITS" is told that such photos are read as ".fit". An unknown or
// absent extension falls through to the general answer at the end.
std::string ExtensionAdvice(const std::string& photo) {
  const std::string ext = platform::ExtensionOf(photo);
  const std::string lower = platform::ToLowerAscii(ext);
  const std::string accepted = "the analyser reads " + AcceptedExtensions();
  if (lower == "fit" || lower == "rgb48")
    return "the extension '." + ext + "' must be written in lower case ('." + lower +
           "'); rename the photo";
  if (lower == "fits" || lower == "fts")
    return "'." + ext + "' photos are read as '.fit' (lower case); rename the photo";
  if (lower == "tif" || lower == "tiff" || lower == "png")
    return "'." + ext + "' is not a camera format; " + accepted +
           ". Convert it: ledphoto convert PHOTO --out DIR --area X,Y,COLS,ROWS (see "
           "ledphoto convert --help)";
  return "no camera plug-in reads '" + (ext.empty() ? std::string("(no extension)") : "." + ext) +
         "'; " + accepted;
}

// Assembling the value byte by byte makes it independent of the host's byte order and of the
// alignment of p. Each byte is widened to unsigned first, because shifting a promoted int by 24
// could run into the sign bit.
std::int32_t LittleInt32(const std::uint8_t* p) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) |
                                   static_cast<std::uint32_t>(p[1]) << 8 |
                                   static_cast<std::uint32_t>(p[2]) << 16 |
                                   static_cast<std::uint32_t>(p[3]) << 24);
}

// The analyser's own 48-bit file is checked by its header and length, so
// that a run failing later can only have failed in the analysis.
std::string CheckRaw48(const std::string& photo) {
  if (platform::ExtensionOf(photo) != "rgb48") return {};
  std::uint8_t header[32] = {};
  std::ifstream f(photo, std::ios::binary);
  if (!f.read(reinterpret_cast<char*>(header), sizeof header))
    return "not a 48-bit raw photo: shorter than its header";
  const std::int32_t w = LittleInt32(header + 20), h = LittleInt32(header + 24);
  std::uint8_t expected[32] = {};
  // The size of 1 x 1 does not matter: only the first 20 bytes are compared, and width and height
  // follow at offsets 20 and 24.
  WriteRaw48Header(expected, 1, 1);
  if (!std::equal(header, header + 20, expected))
    return "not a 48-bit raw photo: foreign magic or version";
  std::error_code ec;
  const auto size = std::filesystem::file_size(photo, ec);
  // The sign tests come first, so the casts to unsigned see only positive values, and the size is
  // used only when reading it succeeded. At six bytes a pixel, 4 x 2 pixels need at least 32 + 48
  // = 80 bytes; a longer file passes.
  if (w <= 0 || h <= 0 || ec ||
      size < 32 + static_cast<std::uintmax_t>(w) * static_cast<std::uintmax_t>(h) * 6)
    return "not a readable 48-bit raw photo: its size does not match " + std::to_string(w) +
           " x " + std::to_string(h) + " pixels";
  return {};
}

}  // namespace

std::string AcceptedExtensions() { return "cr2, cr3 (any letter case), fit, rgb48 (lower case)"; }

// Returns an empty string when the run may start. Only then is *pTile set and pDoubts added to;
// after a refusal both are as the caller left them.
std::string CheckBeforeRun(const std::string& photo, const std::string& bri, STileSize* pTile,
                           std::vector<std::string>* pDoubts) {
  if (std::string bad = PathUtf8Problem("the photo path", photo); !bad.empty()) return bad;
  if (std::string bad = PathUtf8Problem("the result path", bri); !bad.empty()) return bad;
  std::error_code ec;
  const auto st = std::filesystem::status(photo, ec);
  if (!std::filesystem::exists(st)) return "not found";
  if (!std::filesystem::is_regular_file(st)) return "not a file";
  const SNameReading name = ReadPhotoName(platform::FileNameOf(photo));
  if (!name.bAccepted)
    return "the name does not follow the photo-name grammar: " + name.error +
           " (ledphoto name explains a name)";
  if (name.tile.nTileCols <= 0 || name.tile.nTileRows <= 0)
    return "the name gives a tile of " + std::to_string(name.tile.nTileCols) + " x " +
           std::to_string(name.tile.nTileRows) + " LEDs";
  const SPluginChoice plugin = SelectCameraPlugin(photo);
  const std::string ext = platform::ExtensionOf(photo);
  // Being matched to the QSI plug-in is not enough: an extension with capitals is still refused
  // there, whereas other plug-ins take either case.
  if (plugin.plugin == ECameraPlugin::None || ((ext != platform::ToLowerAscii(ext)) &&
                                               plugin.plugin == ECameraPlugin::QSI))
    return ExtensionAdvice(photo);
  // Made absolute first, because a bare file name has an empty parent path; this way it leads to
  // the current folder.
  const std::filesystem::path dir = std::filesystem::absolute(bri, ec).parent_path();
  const auto dst = std::filesystem::status(dir, ec);
  if (!std::filesystem::exists(dst)) return "the result folder " + dir.string() + " is not found";
  if (!std::filesystem::is_directory(dst))
    return "the result folder " + dir.string() + " is not a folder";
  // Creating a file in a folder needs search permission as well as write permission.
  if (access(dir.c_str(), W_OK | X_OK) != 0)
    return "the result folder " + dir.string() + " is not writable";
  if (std::filesystem::is_directory(bri, ec)) return "a folder stands at the result path " + bri;
  // A result path that does not exist yet passes, and so does an existing regular file; something
  // like a pipe or a device does not.
  const auto bst = std::filesystem::status(bri, ec);
  if (std::filesystem::exists(bst) && !std::filesystem::is_regular_file(bst))
    return "the result path " + bri + " is not a regular file";
  const std::string raw = CheckRaw48(photo);
  if (!raw.empty()) return raw;
  *pTile = name.tile;
  for (const std::string& d : name.doubts) pDoubts->push_back("the name: " + d);
  return {};
}

namespace {

// Takes a copy because nth_element reorders it. For an even count, everything before mid is no
// larger than v[mid], so the largest of that part is the other middle value: 9, 1, 5, 3 gives hi =
// 5 and 3 below it, hence 4. An empty list gives 0, which the pitch warning takes as "not
// measured".
double Median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  const std::size_t mid = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid), v.end());
  if (v.size() % 2 == 1) return v[mid];
  const double hi = v[mid];
  return (*std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid)) + hi) / 2.0;
}

// Where a cell's LED sits in image pixels, when the file says so: the
// pixel position of a file of version 2 on, or the reported position when
// the file declares it in pixels. A version-1 file declares nothing; its
// positions are pixels as long as the analyser did not compensate the
// perspective, which it does only beyond 1000 spots (500 cells of two);
// a file that declares no units is taken the same way.
bool PixelPosition(const CPhotoLuminate& r, const SPhotoLuminateCell& c, std::int64_t nRecorded,
                   double* px, double* py) {
  if (!(c.flags & kCellHasCoordinate)) return false;
  const EPositionUnits units = r.Info().units;
  // A pixel position of exactly (0, 0) counts as not recorded, and the cell then depends on its
  // reported position and the units.
  if (r.Version() >= 2 && (c.px != 0.0f || c.py != 0.0f)) {
    *px = c.px;
    *py = c.py;
    return true;
  }
  if (units == EPositionUnits::ImagePixels ||
      (units == EPositionUnits::Unknown && nRecorded <= 500)) {
    *px = c.x;
    *py = c.y;
    return true;
  }
  return false;
}

// The median distance between LEDs of neighbouring cells, right and down.
double MedianPitch(const CPhotoLuminate& r, std::int64_t nRecorded) {
  std::vector<double> d;
  for (std::int32_t row = 0; row < r.Rows(); ++row) {
    for (std::int32_t col = 0; col < r.Cols(); ++col) {
      double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
      if (!PixelPosition(r, *r.Cell(col, row), nRecorded, &x0, &y0)) continue;
      // Looking only right and down takes each neighbouring pair once: a full grid of 3 x 2 gives
      // 4 + 3 = 7 distances. A neighbour that is null or has no pixel position adds nothing.
      for (const auto& n : {std::pair{col + 1, row}, std::pair{col, row + 1}}) {
        const SPhotoLuminateCell* c = r.Cell(n.first, n.second);
        if (c != nullptr && PixelPosition(r, *c, nRecorded, &x1, &y1))
          d.push_back(std::hypot(x1 - x0, y1 - y0));
      }
    }
  }
  return Median(std::move(d));
}

}  // namespace

SResultFigures MeasureResult(const CPhotoLuminate& r, const SCheckLimits& limits) {
  SResultFigures f;
  f.nVersion = r.Version();
  f.nExpected = static_cast<std::int64_t>(r.Cols()) * r.Rows();
  bool clippedKnown = false;
  std::int64_t clipped = 0;
  std::vector<double> ys;
  // Columns outer and rows inner, the order in which a run records them.
  for (std::int32_t col = 0; col < r.Cols(); ++col) {
    for (std::int32_t row = 0; row < r.Rows(); ++row) {
      const SPhotoLuminateCell& c = *r.Cell(col, row);
      // A dark cell may still hold its lattice point.
      if (!(c.flags & (kCellHasXYZ | kCellHasCoordinate))) {
        f.darkCells.emplace_back(col, row);
        continue;
      }
      ++f.nRecorded;
      if (c.source == ECellSource::Recovered) f.recoveredCells.emplace_back(col, row);
      if (c.flags & kCellHasLattice) f.dMaxResidual = std::max(f.dMaxResidual, double{c.fResidual});
      // A negative count means the cell does not say whether samples clipped. The sum counts LEDs
      // with clipping, not clipped samples, so a cell with 7 of them adds 1.
      if (c.nClipped >= 0) {
        clippedKnown = true;
        clipped += c.nClipped > 0 ? 1 : 0;
      }
      if (c.flags & kCellHasXYZ) {
        ++f.nWithXYZ;
        ys.push_back(c.Y);
      }
    }
  }
  // -1 keeps "no cell recorded clipping" apart from "no LED clipped", which is 0.
  f.nClipped = clippedKnown ? clipped : -1;
  f.dMedianY = Median(ys);
  // A second pass is needed because the threshold depends on the median of all cells. With a
  // fraction of 0.5 and a median of 80, a Y of 39 is weak and a Y of 40 is not.
  for (std::int32_t col = 0; col < r.Cols(); ++col) {
    for (std::int32_t row = 0; row < r.Rows(); ++row) {
      const SPhotoLuminateCell& c = *r.Cell(col, row);
      if ((c.flags & kCellHasXYZ) && c.Y < limits.dWeakFraction * f.dMedianY)
        f.weakCells.emplace_back(col, row);
    }
  }
  // The pitch stored in the result takes precedence over the measured one. MedianPitch needs the
  // final nRecorded, since that count decides whether positions without declared units are taken
  // as pixels.
  f.dPitch = r.Info().fPitchPixels > 0.0f ? r.Info().fPitchPixels : MedianPitch(r, f.nRecorded);
  f.bChecksKnown = RecordsGridChecks(r);
  f.assembly = r.Info().assembly;
  f.dwChecks = r.Info().dwChecks;
  f.nSuggestedMode = r.Info().nSuggestedMode;
  f.rowOrder = r.Info().rowOrder;
  return f;
}

// Lists at most max cells as column,row and then says how many were left out: 12 cells with max 10
// end in " and 2 more".
std::string CellList(const std::vector<std::pair<std::int32_t, std::int32_t>>& cells,
                     std::size_t max) {
  std::string s;
  for (std::size_t i = 0; i < cells.size() && i < max; ++i)
    s += (i ? " (" : "(") + std::to_string(cells[i].first) + "," +
         std::to_string(cells[i].second) + ")";
  if (cells.size() > max) s += " and " + std::to_string(cells.size() - max) + " more";
  return s;
}

std::vector<std::string> FigureWarnings(const SResultFigures& f, const SCheckLimits& limits) {
  std::vector<std::string> w;
  if (f.nClipped > 0)
    w.push_back(std::to_string(f.nClipped) + " of " + std::to_string(f.nRecorded) +
                " LEDs have clipped samples; shorten the exposure");
  // A pitch of 0 means that no distance was available, so it must not be reported as too small.
  if (f.dPitch > 0.0 && f.dPitch < limits.dMinPitch) {
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  "median LED pitch %.1f px is below %.1f px, where neighbouring spots start to "
                  "merge; move closer or use a longer lens",
                  f.dPitch, limits.dMinPitch);
    w.push_back(buf);
  }
  if (!f.weakCells.empty()) {
    char buf[96];
    std::snprintf(buf, sizeof buf, " weak LEDs (below %g of the median Y): ", limits.dWeakFraction);
    w.push_back(std::to_string(f.weakCells.size()) + buf + CellList(f.weakCells, 10));
  }
  if (f.nSuggestedMode >= 0) w.push_back(ModeWarning(f.nSuggestedMode));
  return w;
}

std::string ModeWarning(std::int32_t nMode) {
  return "the spots look like " + ModeText(nMode) + ": try --mode " + std::to_string(nMode);
}

// Recovers the mode digit from the output lines of a run; the first line that names mode 0, 1 or 2
// decides, and -1 means that none did. The text searched for shares its wording with ModeWarning,
// so the two must change together.
std::int32_t ModeNamedBy(const std::vector<std::string>& childLines) {
  static const std::string kLooks = "ledphoto: the spots look like mode ";
  for (const std::string& line : childLines) {
    // The length test ensures that a character follows the prefix before it is read.
    if (line.rfind(kLooks, 0) != 0 || line.size() <= kLooks.size()) continue;
    const char d = line[kLooks.size()];
    if (d >= '0' && d <= '2') return d - '0';
  }
  return -1;
}

std::vector<std::string> FigureNotes(const SResultFigures& f) {
  std::vector<std::string> n;
  if (f.assembly == EAssembly::Lattice)
    n.push_back("grid: " + AssemblyText(f.assembly, f.dwChecks));
  const std::size_t nRecovered = f.recoveredCells.size();
  if (nRecovered > 0)
    n.push_back((nRecovered == 1 ? std::string("1 LED") : std::to_string(nRecovered) + " LEDs") +
                " recovered at lattice points of cells the grid steps left empty: " +
                CellList(f.recoveredCells, 10));
  return n;
}

// The test for zero stands apart because the share alone would let an empty result pass when
// dMinShare or nExpected is 0. With a share of 0.5 and 32 cells expected, 15 recorded are too few
// and 16 are enough.
bool RecordedTooLittle(const SResultFigures& f, const SCheckLimits& limits) {
  return f.nRecorded == 0 ||
         static_cast<double>(f.nRecorded) < limits.dMinShare * static_cast<double>(f.nExpected);
}
