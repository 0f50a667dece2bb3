// ledphoto render: writes a synthetic photo of an LED tile and its truth.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "tools/Render.h"
#include "tools/RenderFits.h"
#include "tools/Cli.h"
#include "tools/Tools.h"

namespace {

const char kRenderHelp[] =
    "Writes a synthetic 48-bit photo of an LED tile, named so that ledphoto-analyze\n"
    "parses it, and beside it the truth (NAME.truth.json: per cell lit, spot centres\n"
    "in pixels, drawn flux per channel). Prints the photo's and the truth's paths\n"
    "(and the raw twin's with --fits-twin).\n"
    "Each LED is a point spread drawn with a flux that gives a nominal spot centred on\n"
    "a pixel the peak level; the flux scales with the LED's brightness spread, the\n"
    "local image scale squared (perspective) and the vignetting. Then background,\n"
    "shot noise (variance level / gain), read noise, clipping and rounding.\n"
    "4 x sigma + core must stay at most 1000 pixels.";

// What --fits and its options ask for.
struct SFitsChoice {
  bool bFits = false;
  ERowOrder eRowOrder = ERowOrder::BottomUpDefault;
  bool bTwin = false;
};

void AddFitsOptions(CLI::App& app, SFitsChoice* pFits) {
  auto* fits = app.add_flag("--fits", pFits->bFits,
                            "write a 16-bit monochrome FITS photo (NAME.fit, the pixels' Rec. 601 "
                            "luma) instead of the 48-bit raw file");
  app.add_option_function<std::string>(
         "--fits-rows",
         [pFits](const std::string& v) {
           pFits->eRowOrder = v == "top-down"    ? ERowOrder::TopDown
                              : v == "bottom-up" ? ERowOrder::BottomUp
                                                 : ERowOrder::BottomUpDefault;
         },
         "the FITS row order: none (bottom row first, no ROWORDER keyword), bottom-up (the same "
         "with ROWORDER = 'BOTTOM-UP') or top-down (top row first, ROWORDER = 'TOP-DOWN') (none)")
      ->check(CLI::IsMember({"none", "bottom-up", "top-down"}))
      ->type_name("ORDER")
      ->needs(fits);
  app.add_flag("--fits-twin", pFits->bTwin,
               "also write NAME.rgb48 beside NAME.fit, its three channels all holding the FITS "
               "photo's samples")
      ->needs(fits);
}

void AddRenderOptions(CLI::App& app, SRenderParams* p, std::string* pOut) {
  const struct {
    const char* flag;
    double* d;
    const char* help;
  } doubles[] = {{"--pitch", &p->dPitch, "cell size in pixels (24)"},
                 {"--sigma", &p->dSigma, "point-spread sigma (pitch / 10)"},
                 {"--core", &p->dCore, "radius of a flat LED core (0: pure Gaussian)"},
                 {"--crosstalk", &p->dCrosstalk, "share leaking into the unlit channels (0.05)"},
                 {"--peak", &p->dPeak, "peak of a nominal spot above background (30000)"},
                 {"--spread", &p->dSpread, "relative sigma of LED brightness (0.05)"},
                 {"--rotation", &p->dRotation, "grid rotation in degrees, counter-clockwise (0)"},
                 {"--vignetting", &p->dVignetting, "relative loss in the corners (0)"},
                 {"--background", &p->dBackground, "background level (300)"},
                 {"--gain", &p->dGain, "electrons per unit for shot noise, 0 none (1)"},
                 {"--read-noise", &p->dReadNoise, "read-noise sigma (5)"},
                 {"--saturation", &p->dSaturation, "clipping level (65535)"}};
  for (const auto& o : doubles) app.add_option(o.flag, *o.d, o.help)->type_name("NUM");
  const struct {
    const char* flag;
    std::int32_t* n;
    const char* help;
  } ints[] = {{"--cols", &p->nCols, "LED columns (64)"},
              {"--rows", &p->nRows, "LED rows (32)"},
              {"--mode", &p->nMode, "0 one spot per cell; 1, 2 two spots on the diagonal"},
              {"--dead", &p->nDead, "unlit LEDs at random cells (0)"},
              {"--strays", &p->nStrays, "stray spots away from the grid (0)"},
              {"--width", &p->nWidth, "image width (the grid plus a margin)"},
              {"--height", &p->nHeight, "image height (the grid plus a margin)"}};
  for (const auto& o : ints) app.add_option(o.flag, *o.n, o.help)->type_name("N");
  app.add_option("--seed", p->nSeed, "random seed (1)");
  app.add_option_function<std::string>(
         "--colour,--color",
         [p](const std::string& v) { p->cColour = v[0]; }, "lit colour, W all three (R)")
      ->check(CLI::IsMember({"R", "G", "B", "W"}));
  app.add_option("--code", p->strCode, "colour code in the name (from the colour; W gives R)");
  app.add_option_function<std::string>(
         "--perspective",
         [p](const std::string& v) {
           double kx = 0, ky = 0;
           char end = 0;
           const int n = std::sscanf(v.c_str(), "%lf,%lf%c", &kx, &ky, &end);
           if (n != 1 && n != 2) throw CLI::ValidationError("--perspective", "takes KX or KX,KY");
           p->dPerspX = kx;
           p->dPerspY = n == 2 ? ky : 0.0;
         },
         "the grid's scale falls to 1 / (1 + KX) at its right edge and 1 / (1 + KY) at its "
         "bottom, |KX| + |KY| < 0.5 (0)")
      ->type_name("KX[,KY]");
  app.add_option("--out", *pOut, "output folder (.)")->type_name("DIR");
}

}  // namespace

int RunRenderTool(const Args& args) {
  CLI::App app{kRenderHelp, "ledphoto render"};
  SRenderParams p;
  std::string outDir = ".";
  SFitsChoice fits;
  AddRenderOptions(app, &p, &outDir);
  AddFitsOptions(app, &fits);
  if (const int status = ParseArgs(app, args); status >= 0) return status;
  std::string err = CheckRenderParams(p);
  if (!err.empty()) return UsageError(app, err);
  const double sigma = p.dSigma > 0.0 ? p.dSigma : p.dPitch / 10.0;
  const double spacing = p.nMode == 0 ? p.dPitch : p.dPitch * std::sqrt(0.5);
  if (spacing < 3.0 * (sigma + p.dCore)) {
    std::cerr << "ledphoto render: warning: spots " << spacing
              << " px apart may merge into one blob\n";
  }
  std::error_code ec;
  std::filesystem::create_directories(outDir, ec);
  const std::string raw = (std::filesystem::path(outDir) / RenderPhotoName(p)).string();
  const std::string stem = raw.substr(0, raw.size() - 6);  // without ".rgb48"
  const std::string truthPath = stem + ".truth.json";
  const std::string photo = fits.bFits ? stem + ".fit" : raw;
  const SFitsRendering how{fits.eRowOrder, fits.bTwin ? raw : std::string()};
  const auto t0 = std::chrono::steady_clock::now();
  SRenderTruth truth;
  if (!(fits.bFits ? RenderFitsFile(p, photo, how, &truth, &err)
                   : RenderPhotoFile(p, photo, &truth, &err))) {
    std::cerr << "ledphoto render: " << err << "\n";
    return 1;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!WriteTruthFile(truth, truthPath)) {
    std::cerr << "ledphoto render: cannot write " << truthPath << "\n";
    return 1;
  }
  std::size_t lit = 0, saturated = 0;
  for (const SRenderCell& c : truth.cells) {
    lit += c.bLit ? 1 : 0;
    saturated += c.bSaturated ? 1 : 0;
  }
  std::fprintf(stderr,
               "rendered %d x %d pixels (%.1f MP), %zu of %zu LEDs lit, %zu saturated, %zu strays, "
               "in %.2f s\n",
               truth.nWidth, truth.nHeight, truth.nWidth * static_cast<double>(truth.nHeight) / 1e6,
               lit, truth.cells.size(), saturated, truth.strays.size(), seconds);
  std::cout << photo << "\n" << truthPath << "\n";
  if (!how.strTwin.empty()) std::cout << how.strTwin << "\n";
  return std::cout ? 0 : 1;
}
