// ledphoto compare: sets a result file beside the truth of a rendered photo.
#include <cmath>
#include <cstdio>
#include <iostream>

#include "caldata/PhotoLuminate.h"
#include "imageprocess/ImageProcess.h"
#include "tools/Cli.h"
#include "tools/Render.h"
#include "tools/ResultText.h"
#include "tools/Tools.h"

namespace {

const char kCompareHelp[] =
    "Reports LEDs expected (lit in the truth), found (recorded on a lit cell) and\n"
    "recorded, and how measured luminance Y follows the truth: the Pearson\n"
    "correlation and the relative spread of Y / truth, once against the flux drawn\n"
    "in the photo and once against the LEDs' own brightness (the flux without the\n"
    "perspective's dimming and the vignetting, which the analyser's perspective\n"
    "compensation aims to undo for large grids). A found LED whose position in the\n"
    "photo lies more than half a pitch from its own LED's, or whose position in grid\n"
    "units lies more than half a cell from its cell, is counted as misplaced. Exit\n"
    "status 1 when the result file cannot be read, 2 when the arguments are refused\n"
    "(also when they are swapped).";

// True when path reads as a result file: then it was given in the truth's
// place.
bool IsResultFile(const std::string& path) {
  // The loaded result and the error text are thrown away; what counts is whether the load
  // succeeds.
  CPhotoLuminate r;
  std::string ignored;
  return LoadResultFile(path, &r, &ignored);
}

// The two vectors grow together: index i is the same LED in both, and Correlate relies on their
// equal length.
struct SPairs {
  std::vector<double> truth, measured;
};

// The Pearson correlation (NaN when a side does not vary; *pFlat then names
// it) and the relative spread of measured / truth.
void Correlate(const SPairs& p, double* pCorr, double* pSpread, const char** pFlat) {
  // One pass gathers the sums from which both figures follow. For truth 1, 2, 3 and measurement 2,
  // 4, 6, vt is 14 - 36 / 3 = 2, vm is 56 - 144 / 3 = 8 and the shared term is 28 - 72 / 3 = 4, so
  // the correlation is 4 / sqrt(16) = 1. The ratios are all 2, so the spread is 0.
  const double n = static_cast<double>(p.truth.size());
  double st = 0, sm = 0, stt = 0, smm = 0, stm = 0, sr = 0, srr = 0;
  for (std::size_t i = 0; i < p.truth.size(); ++i) {
    const double t = p.truth[i], m = p.measured[i], r = m / t;
    st += t;
    sm += m;
    stt += t * t;
    smm += m * m;
    stm += t * m;
    sr += r;
    srr += r * r;
  }
  const double vt = stt - st * st / n, vm = smm - sm * sm / n;
  *pCorr = vt > 0 && vm > 0 ? (stm - st * sm / n) / std::sqrt(vt * vm) : NAN;
  // Set on every call, but it has a meaning only when the correlation is NaN. If neither side
  // varies, the truth is the one named.
  if (pFlat != nullptr) *pFlat = vt > 0 ? "the measurement" : "the truth";
  const double meanR = sr / n;
  *pSpread = std::sqrt(std::max(0.0, srr / n - meanR * meanR)) / meanR;
}

}  // namespace

int RunCompareTool(const Args& args) {
  CLI::App app{kCompareHelp, "ledphoto compare"};
  std::string truthPath, resultPath;
  app.add_option("TRUTH", truthPath, "the truth (.truth.json) that ledphoto render wrote")
      ->required();
  app.add_option("RESULT", resultPath, "the result (bri) file of the rendered photo")->required();
  if (int status = ParseArgs(app, args); status >= 0) return status;

  SRenderTruth t;
  std::string err;
  if (!ReadTruthFile(truthPath, &t, &err)) {
    // Loading the path as a result file tells swapped arguments from a damaged or absent truth, so
    // the user gets the corrected command line and a usage status.
    if (IsResultFile(truthPath)) {
      return UsageError(app, truthPath + " is a result file, not a truth: the truth comes first (ledphoto compare " +
                                 resultPath + " " + truthPath + ")");
    }
    return Failure(app, err);
  }
  std::size_t lit = 0;
  for (const SRenderCell& c : t.cells) lit += c.bLit ? 1 : 0;
  std::printf("tile: %d x %d cells, mode %d, %zu strays\n", t.nCols, t.nRows, t.nMode,
              t.strays.size());
  std::printf("LEDs expected:  %zu (%zu cells dark)\n", lit, t.cells.size() - lit);

  // Errors go to standard error, so the lines printed so far are pushed out first to keep them
  // ahead of a message when both streams share a screen or file.
  std::fflush(stdout);
  CPhotoLuminate result;
  if (!LoadResultFile(resultPath, &result, &err)) {
    // The reverse mix-up: a file that reads as a truth means two truths were given.
    SRenderTruth other;
    std::string ignored;
    if (ReadTruthFile(resultPath, &other, &ignored)) {
      return UsageError(app, resultPath + " is a truth, not a result file: give one truth and its result");
    }
    return Failure(app, err + ", so nothing was found or recorded");
  }
  // The loop below addresses both tiles with the same column and row, so their dimensions have to
  // agree before it starts.
  if (result.Cols() != t.nCols || result.Rows() != t.nRows) {
    return Failure(app, resultPath + ": a " + std::to_string(result.Cols()) + " x " +
                            std::to_string(result.Rows()) + " tile, not this photo's");
  }
  // Large grids report compensated Y; the truth's LED brightness is what
  // the compensation aims at.
  std::printf("result file:    Y %s, positions in %s\n",
              CompensationText(result.Info().compensated).c_str(),
              UnitsText(result.Info().units).c_str());
  // Found counts the recorded cells that are also lit, so recorded - found is the number on dark
  // cells. Placed is counted before the X, Y, Z test and can include cells that are not recorded.
  std::size_t recorded = 0, found = 0, invalid = 0, placed = 0, misplaced = 0;
  // Version 1 files hold no image positions.
  const bool bImagePositions = result.Version() >= 2;
  SPairs byFlux, byBrightness;
  for (std::int32_t r = 0; r < t.nRows; ++r) {
    for (std::int32_t c = 0; c < t.nCols; ++c) {
      const SPhotoLuminateCell* cell = result.Cell(c, r);
      // The truth stores its cells row by row: in a tile of 10 columns, column 3 of row 2 is
      // element 2 * 10 + 3 = 23.
      const SRenderCell& truth =
          t.cells[static_cast<std::size_t>(c) +
                  static_cast<std::size_t>(r) * static_cast<std::size_t>(t.nCols)];
      if (cell == nullptr) continue;
      placed += (cell->flags & kCellHasCoordinate) ? 1 : 0;
      if (!(cell->flags & kCellHasXYZ)) continue;
      ++recorded;
      if (!truth.bLit) continue;
      ++found;
      // The LED's position is its first spot's.
      if (bImagePositions && (cell->flags & kCellHasCoordinate) && !truth.spots.empty()) {
        // This distance is in photo pixels. With a pitch of 40, an LED more than 20 pixels from
        // its drawn spot counts as misplaced.
        const double d = std::hypot(cell->px - truth.spots[0].x, cell->py - truth.spots[0].y);
        // Positions in grid units must name the cell itself.
        const bool bGridOff = result.Info().units == EPositionUnits::GridUnits &&
                              std::hypot(cell->x - c, cell->y - r) > 0.5;
        // The conditional applies to the whole test, so a cell that is off in both the photo and
        // the grid is counted once.
        misplaced += d > 0.5 * t.dPitch || bGridOff ? 1 : 0;
      }
      const double flux = Luma(truth.flux);
      // Written as negated comparisons so that a NaN on either side is counted as invalid too.
      // Requiring a positive flux also keeps the ratio in Correlate from dividing by zero for the
      // flux pairs.
      if (!(cell->Y < kValidLimit) || !(flux > 0)) {
        ++invalid;
        continue;
      }
      // Both sets receive the same LEDs with the same measured Y and differ only in the truth, so
      // their two printed rows can be compared directly.
      byFlux.truth.push_back(flux);
      byFlux.measured.push_back(cell->Y);
      byBrightness.truth.push_back(truth.dBrightness);
      byBrightness.measured.push_back(cell->Y);
    }
  }
  std::printf("LEDs found:     %zu (recorded on a lit cell; %zu lit LEDs missed)\n", found,
              lit - found);
  std::printf("LEDs recorded:  %zu cells with X, Y, Z (%zu on dark cells), %zu with a position\n",
              recorded, recorded - found, placed);
  if (bImagePositions) {
    std::printf("LEDs misplaced: %zu (recorded on a lit cell more than half a pitch from its LED)\n",
                misplaced);
  } else {
    std::printf("LEDs misplaced: unknown (the result file holds no image positions)\n");
  }
  // Two points lie on a straight line, so their correlation would be 1 or -1 whatever the quality
  // of the measurement. Having too few LEDs is reported but is not a failure.
  if (byFlux.truth.size() < 3) {
    std::printf("luminance:      too few measured LEDs to compare with the truth\n");
    return 0;
  }
  std::printf("luminance:      over %zu LEDs", byFlux.truth.size());
  if (invalid > 0) std::printf(" (%zu more without a valid value)", invalid);
  std::printf("\n");
  const struct {
    const char* what;
    const SPairs* pairs;
  } rows[] = {{"Y vs drawn flux", &byFlux}, {"Y vs LED brightness", &byBrightness}};
  for (const auto& r : rows) {
    double corr = 0, spread = 0;
    const char* flat = "";
    Correlate(*r.pairs, &corr, &spread, &flat);
    // Comparisons with NaN are false, so the case needs isnan; flat then names the side without
    // variation.
    if (std::isnan(corr)) {
      std::printf("  %-21s not comparable: %s does not vary\n", r.what, flat);
    } else {
      std::printf("  %-21s correlation %.4f, relative spread of the ratio %.2f %%\n", r.what, corr,
                  100.0 * spread);
    }
  }
  // The status says that the comparison was carried out, not that the values agree: missed or
  // misplaced LEDs do not change it.
  return 0;
}
