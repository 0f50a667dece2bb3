// ledphoto render: writes a synthetic photo of an LED tile and its truth.
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <limits>
#include <string>

#include "tools/Render.h"
#include "tools/RenderFits.h"
#include "tools/Cli.h"
#include "tools/Tools.h"

namespace {

const char kRenderHelp[] =
    "Writes a synthetic 48-bit photo of an LED tile, named so that ledphoto-analyze\n"
    "parses it, and beside it the truth (NAME.truth.json: per cell lit, hot,\n"
    "brightness, spot centres in pixels, drawn flux per channel). Prints the photo's\n"
    "and the truth's paths (and the raw twin's with --fits-twin).\n"
    "Each LED is a point spread drawn with a flux that gives a nominal spot centred on\n"
    "a pixel the peak level; the flux scales with the LED's brightness spread, the\n"
    "local image scale squared (perspective) and the vignetting. Then background,\n"
    "shot noise (variance level / gain), read noise, clipping and rounding.\n"
    "4 x sigma + core, and 4 x the halo's sigma, must stay at most 1000 pixels.\n"
    "Hard photos: a lognormal brightness spread, a halo around each spot, hot LEDs, a\n"
    "Bayer mosaic and a background ramp. The hot LEDs are chosen from a random stream\n"
    "of their own, so that they move no other draw; the truth records these options\n"
    "when one is used.";

// Numbers separated by commas, between nMin and nMax of them, each finite
// and written out in full ("0.3", "-1e-2"; not "0.3x" nor an empty item).
bool ParseNumbers(const std::string& text, std::size_t nMin, std::size_t nMax,
                  std::vector<double>* pOut) {
  // On failure *pOut keeps the items read before the bad one, so callers must use it only after
  // true.
  pOut->clear();
  std::size_t at = 0;
  while (true) {
    // Without a further comma, find gives npos, the largest size_t, and min turns that into the
    // text's end. "0.3,2" so yields the ranges 0 to 3 and 4 to 5.
    const std::size_t end = std::min(text.find(',', at), text.size());
    double v = 0.0;
    // from_chars ignores the locale, so the decimal separator is a point whatever the system's
    // language. It stops at the first character it can't use: "0.3x" leaves ptr at the x, short of
    // the item's end, and fails. An empty item gives an error code, and "inf" or "nan", which
    // from_chars does accept, fall to isfinite.
    const auto r = std::from_chars(text.data() + at, text.data() + end, v);
    if (r.ec != std::errc() || r.ptr != text.data() + end || !std::isfinite(v)) return false;
    pOut->push_back(v);
    // Tested before stepping over the comma, so a trailing comma is not overlooked: "1," comes
    // round again with at equal to the size, finds an empty item and fails.
    if (end == text.size()) break;
    at = end + 1;
  }
  return pOut->size() >= nMin && pOut->size() <= nMax;
}

// An option taking the numbers names (the first nMin of them required) as
// NAME1,NAME2; set receives them.
void AddNumbersOption(CLI::App& app, const std::string& flag, const std::vector<std::string>& names,
                      std::size_t nMin, const std::string& help,
                      const std::function<void(const std::vector<double>&)>& set) {
  // For the names F and S with nMin 1, the loop leaves all = "F,S", shortest = "F" and typeName =
  // "F[,S]"; the usage then reads "F or F,S".
  std::string all, shortest, typeName;
  for (std::size_t i = 0; i < names.size(); ++i) {
    all += (i ? "," : "") + names[i];
    // Overwritten up to the last required name, so it ends as the shortest list accepted.
    if (i < nMin) shortest = all;
    typeName += i < nMin ? (i ? "," : "") + names[i] : "[," + names[i] + "]";
  }
  // When all names are required the two texts are equal and only one form is shown, such as
  // "GX,GY".
  const std::string usage = shortest == all ? all : shortest + " or " + all;
  // The callback runs during parsing, after this function has returned. It therefore captures by
  // value: references to flag, set or usage would dangle by then.
  app.add_option_function<std::string>(
         flag,
         [=](const std::string& v) {
           std::vector<double> d;
           // ValidationError is one of CLI11's parse errors, so a malformed list ends the parse as
           // other bad options do. set sees between nMin and names.size() finite numbers and may
           // index the required ones without a test.
           if (!ParseNumbers(v, nMin, names.size(), &d))
             throw CLI::ValidationError(flag, "takes " + usage);
           set(d);
         },
         help)
      ->type_name(typeName);
}

// The callbacks and bound flags write through p during the parse, so *p must outlive it. The
// ranges quoted in the help texts are not tested here, apart from what --hot needs for its
// conversion; CheckRenderParams runs on the filled parameters afterwards.
void AddHardPhotoOptions(CLI::App& app, SRenderParams* p) {
  app.add_option_function<std::string>(
         "--spread-kind",
         [p](const std::string& v) {
           // CLI11 runs the IsMember check before the callback, so any word other than "lognormal"
           // is "normal" here.
           p->eSpreadKind = v == "lognormal" ? ESpreadKind::Lognormal : ESpreadKind::Normal;
         },
         "normal: brightness 1 + spread x z, at least 0; lognormal: exp(spread x z), median 1, "
         "spread at most 3 (z standard normal; normal)")
      ->check(CLI::IsMember({"normal", "lognormal"}))
      ->type_name("KIND");
  // A missing S is stored as 0, which HaloSigma replaces by 4 times the spot's sigma.
  AddNumbersOption(app, "--halo", {"F", "S"}, 1,
                   "draw a share F (0 to 0.5) of each spot's flux as a wide Gaussian of sigma S "
                   "pixels (4 x sigma) around its centre; the spot keeps the rest, so the flux "
                   "stays and the peak falls (0)",
                   [p](const std::vector<double>& v) {
                     p->dHaloShare = v[0];
                     p->dHaloSigma = v.size() == 2 ? v[1] : 0.0;
                   });
  AddNumbersOption(app, "--hot", {"N", "GAIN"}, 1,
                   "N lit LEDs at random, GAIN (1 to 1000) times brighter (0; GAIN 8)",
                   [p](const std::vector<double>& v) {
                     // The range test has to precede the cast, since converting a double outside
                     // int32 is undefined. 2147483647 still passes, -1 fails the range and 2.5
                     // fails the comparison with its truncated value.
                     if (!(v[0] >= 0.0 && v[0] <= std::numeric_limits<std::int32_t>::max()) ||
                         v[0] != std::trunc(v[0]))
                       throw CLI::ValidationError("--hot", "N must be a whole number of LEDs");
                     p->nHot = static_cast<std::int32_t>(v[0]);
                     // With N alone the gain is left untouched, so the default in SRenderParams
                     // holds.
                     if (v.size() == 2) p->dHotGain = v[1];
                   });
  app.add_flag("--hot-beside-dead", p->bHotBesideDead,
               "choose the hot LEDs among the lit 4-neighbours of dead cells first, one beside "
               "each dead cell before any second");
  app.add_flag("--bayer", p->bBayer,
               "the sensor sees an RGGB colour mosaic (pixel 0,0 red): noise and clipping per "
               "mosaic sample, then a bilinear demosaic (missing channels the truncated mean of "
               "the neighbours of that colour)");
  // Both numbers are required, hence v[1] is read without looking at the size.
  AddNumbersOption(app, "--ramp", {"GX", "GY"}, 2,
                   "the background grows by GX x background across the width and GY x background "
                   "down the height, from the top-left corner (-0.9 to 10; 0,0)",
                   [p](const std::vector<double>& v) {
                     p->dRampX = v[0];
                     p->dRampY = v[1];
                   });
}

// What --fits and its options ask for.
struct SFitsChoice {
  bool bFits = false;
  // The value for "none", so leaving out --fits-rows and giving "none" mean the same.
  ERowOrder eRowOrder = ERowOrder::BottomUpDefault;
  bool bTwin = false;
};

// needs(fits) makes CLI11 refuse --fits-rows and --fits-twin without --fits. RunRenderTool relies
// on this: bTwin implies bFits, so a twin is asked for only when the FITS renderer runs.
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

// The tables are local, but CLI11 binds the fields they point to, not the table entries. *p and
// *pOut must therefore live until the parse is over, while the tables may go when this function
// returns.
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
                 {"--spread", &p->dSpread,
                  "relative sigma of LED brightness, s of a lognormal one (0.05)"},
                 {"--rotation", &p->dRotation, "grid rotation in degrees, counter-clockwise (0)"},
                 {"--vignetting", &p->dVignetting, "relative loss in the corners (0)"},
                 {"--background", &p->dBackground,
                  "background level, in the top-left corner (300)"},
                 {"--gain", &p->dGain, "electrons per unit for shot noise, 0 none (1)"},
                 {"--read-noise", &p->dReadNoise, "read-noise sigma (5)"},
                 {"--saturation", &p->dSaturation, "clipping level (65535)"}};
  // An option that isn't given leaves its field as it was, so the defaults come from
  // SRenderParams; the numbers in the help texts only repeat them and must be changed along with
  // them.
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
  // Two spellings of one option. IsMember admits only the four one-letter words, so v[0] exists
  // and is the whole value.
  app.add_option_function<std::string>(
         "--colour,--color",
         [p](const std::string& v) { p->cColour = v[0]; }, "lit colour, W all three (R)")
      ->check(CLI::IsMember({"R", "G", "B", "W"}));
  app.add_option("--code", p->strCode, "colour code in the name (from the colour; W gives R)");
  // KX alone sets KY to 0.
  AddNumbersOption(app, "--perspective", {"KX", "KY"}, 1,
                   "the grid's scale falls to 1 / (1 + KX) at its right edge and 1 / (1 + KY) at "
                   "its bottom, |KX| + |KY| < 0.5 (0)",
                   [p](const std::vector<double>& v) {
                     p->dPerspX = v[0];
                     p->dPerspY = v.size() == 2 ? v[1] : 0.0;
                   });
  AddHardPhotoOptions(app, p);
  app.add_option("--out", *pOut, "output folder (.)")->type_name("DIR");
}

}  // namespace

// Parses, checks the parameters, renders, then writes the truth. The paths go to stdout only after
// both writes succeeded, while warnings, errors and the summary go to stderr, so a script can read
// stdout as a plain list of files.
int RunRenderTool(const Args& args) {
  CLI::App app{kRenderHelp, "ledphoto render"};
  SRenderParams p;
  std::string outDir = ".";
  SFitsChoice fits;
  AddRenderOptions(app, &p, &outDir);
  AddFitsOptions(app, &fits);
  // A negative status means carry on; zero or more is the exit status to return at once.
  if (const int status = ParseArgs(app, args); status >= 0) return status;
  std::string err = CheckRenderParams(p);
  if (!err.empty()) return UsageError(app, err);
  const double sigma = p.dSigma > 0.0 ? p.dSigma : p.dPitch / 10.0;
  // In modes 1 and 2 the nearest spots lie half a pitch apart along both axes, which is pitch x
  // sqrt(0.5). With pitch 24, sigma 2.4 and core 4 the limit is 3 x 6.4 = 19.2: mode 0 with 24 px
  // passes, modes 1 and 2 with about 17 px get the warning. The render goes on either way.
  const double spacing = p.nMode == 0 ? p.dPitch : p.dPitch * std::sqrt(0.5);
  if (spacing < 3.0 * (sigma + p.dCore)) {
    std::cerr << "ledphoto render: warning: spots " << spacing
              << " px apart may merge into one blob\n";
  }
  std::error_code ec;
  // The error goes into ec instead of being thrown; a folder that exists already is no error.
  std::filesystem::create_directories(outDir, ec);
  const std::string raw = (std::filesystem::path(outDir) / RenderPhotoName(p)).string();
  // The cut counts characters, so it holds only while RenderPhotoName ends in that suffix.
  // "a.rgb48" gives the stem "a", from which the truth's and the FITS photo's names are built.
  const std::string stem = raw.substr(0, raw.size() - 6);  // without ".rgb48"
  const std::string truthPath = stem + ".truth.json";
  const std::string photo = fits.bFits ? stem + ".fit" : raw;
  // The twin takes the name the raw photo would have had. An empty name means no twin, and is
  // tested again when the paths are printed.
  const SFitsRendering how{fits.eRowOrder, fits.bTwin ? raw : std::string()};
  const auto t0 = std::chrono::steady_clock::now();
  SRenderTruth truth;
  if (!(fits.bFits ? RenderFitsFile(p, photo, how, &truth, &err)
                   : RenderPhotoFile(p, photo, &truth, &err))) {
    std::cerr << "ledphoto render: " << err << "\n";
    return 1;
  }
  // Covers drawing and writing the photo, but not writing the truth.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // The photo stays on disk when this fails, but its path is not printed and the status is 1.
  if (!WriteTruthFile(truth, truthPath)) {
    std::cerr << "ledphoto render: cannot write " << truthPath << "\n";
    return 1;
  }
  std::size_t lit = 0, saturated = 0, hot = 0;
  for (const SRenderCell& c : truth.cells) {
    lit += c.bLit ? 1 : 0;
    saturated += c.bSaturated ? 1 : 0;
    hot += c.bHot ? 1 : 0;
  }
  const std::string hotText = hot > 0 ? std::to_string(hot) + " hot, " : std::string();
  std::fprintf(stderr,
               "rendered %d x %d pixels (%.1f MP), %zu of %zu LEDs lit, %s%zu saturated, "
               "%zu strays, in %.2f s\n",
               truth.nWidth, truth.nHeight, truth.nWidth * static_cast<double>(truth.nHeight) / 1e6,
               lit, truth.cells.size(), hotText.c_str(), saturated, truth.strays.size(), seconds);
  std::cout << photo << "\n" << truthPath << "\n";
  if (!how.strTwin.empty()) std::cout << how.strTwin << "\n";
  // A failed write to stdout gives 1 even though the files exist, since the caller may not have
  // received their paths.
  return std::cout ? 0 : 1;
}
