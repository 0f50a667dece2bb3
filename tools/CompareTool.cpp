// ledphoto compare: sets a result file beside the truth of a rendered photo.
#include <cmath>
#include <cstdio>
#include <iostream>

#include "caldata/PhotoLuminate.h"
#include "imageprocess/ImageProcess.h"
#include "platform/Platform.h"
#include "tools/Render.h"
#include "tools/Tools.h"

namespace {

const char kCompareUsage[] =
    "usage: ledphoto compare TRUTH.json RESULT.bri\n"
    "Reports LEDs expected (lit in the truth), found (recorded on a lit cell) and\n"
    "recorded, and how measured luminance Y follows the truth: the Pearson\n"
    "correlation and the relative spread of Y / truth, once against the flux drawn\n"
    "in the photo and once against the LEDs' own brightness (the flux without the\n"
    "perspective's dimming and the vignetting, which the analyser's perspective\n"
    "compensation aims to undo for large grids). Exit status 1 when the result file\n"
    "cannot be read.\n";

struct SPairs {
  std::vector<double> truth, measured;
};

// The Pearson correlation (NaN when a side does not vary; *pFlat then names
// it) and the relative spread of measured / truth.
void Correlate(const SPairs& p, double* pCorr, double* pSpread, const char** pFlat) {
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
  if (pFlat != nullptr) *pFlat = vt > 0 ? "the measurement" : "the truth";
  const double meanR = sr / n;
  *pSpread = std::sqrt(std::max(0.0, srr / n - meanR * meanR)) / meanR;
}

}  // namespace

int RunCompareTool(const Args& args) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << kCompareUsage;
    return 0;
  }
  if (args.size() != 2) {
    std::cerr << kCompareUsage;
    return 2;
  }
  SRenderTruth t;
  std::string err;
  if (!ReadTruthFile(args[0], &t, &err)) {
    std::cerr << "ledphoto compare: " << err << "\n";
    return 1;
  }
  std::size_t lit = 0;
  for (const SRenderCell& c : t.cells) lit += c.bLit ? 1 : 0;
  std::printf("tile: %d x %d cells, mode %d, %zu strays\n", t.nCols, t.nRows, t.nMode,
              t.strays.size());
  std::printf("LEDs expected:  %zu (%zu cells dark)\n", lit, t.cells.size() - lit);

  CPhotoLuminate result;
  if (result.Load(platform::Utf8ToUtf16(args[1])) == 0) {
    std::printf("result file:    none readable at %s, so nothing was found or recorded\n",
                args[1].c_str());
    return 1;
  }
  if (result.Cols() != t.nCols || result.Rows() != t.nRows) {
    std::printf("result file:    a %d x %d tile, not this photo's\n", result.Cols(), result.Rows());
    return 1;
  }
  std::size_t recorded = 0, found = 0, invalid = 0, placed = 0;
  SPairs byFlux, byBrightness;
  for (std::int32_t r = 0; r < t.nRows; ++r) {
    for (std::int32_t c = 0; c < t.nCols; ++c) {
      const SPhotoLuminateCell* cell = result.Cell(c, r);
      const SRenderCell& truth =
          t.cells[static_cast<std::size_t>(c) +
                  static_cast<std::size_t>(r) * static_cast<std::size_t>(t.nCols)];
      if (cell == nullptr) continue;
      placed += (cell->flags & kCellHasCoordinate) ? 1 : 0;
      if (!(cell->flags & kCellHasXYZ)) continue;
      ++recorded;
      if (!truth.bLit) continue;
      ++found;
      const double flux = Luma(truth.flux);
      if (!(cell->Y < kValidLimit) || !(flux > 0)) {
        ++invalid;
        continue;
      }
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
    if (std::isnan(corr)) {
      std::printf("  %-21s not comparable: %s does not vary\n", r.what, flat);
    } else {
      std::printf("  %-21s correlation %.4f, relative spread of the ratio %.2f %%\n", r.what, corr,
                  100.0 * spread);
    }
  }
  return 0;
}
