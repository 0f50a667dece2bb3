// ledphoto render: writes a synthetic photo of an LED tile and its truth.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "tools/Render.h"
#include "tools/RenderFits.h"
#include "tools/Tools.h"

namespace {

const char kRenderHelp[] =
    "usage: ledphoto render [options]\n"
    "Writes a synthetic 48-bit photo of an LED tile, named so that ledphoto-analyze\n"
    "parses it, and beside it the truth (NAME.truth.json: per cell lit, spot centres\n"
    "in pixels, drawn flux per channel). Prints the photo's and the truth's paths.\n"
    "Each LED is a point spread drawn with a flux that gives a nominal spot centred on\n"
    "a pixel the peak level; the flux scales with the LED's brightness spread, the\n"
    "local image scale squared (perspective) and the vignetting. Then background,\n"
    "shot noise (variance level / gain), read noise, clipping and rounding.\n\n"
    "  --cols N, --rows N     LED columns and rows (64, 32)\n"
    "  --mode N               0 one spot per cell; 1, 2 two spots on the diagonal\n"
    "                         (1 upper-left/lower-right, 2 upper-right/lower-left)\n"
    "  --pitch PX             cell size in pixels (24)\n"
    "  --sigma PX             point-spread sigma (pitch / 10); 4 x sigma + core at\n"
    "                         most 1000\n"
    "  --core PX              radius of a flat LED core (0: pure Gaussian)\n"
    "  --colour R|G|B|W       lit colour, W all three (R)\n"
    "  --code TEXT            colour code in the name (from the colour; W gives R)\n"
    "  --crosstalk F          share leaking into the unlit channels (0.05)\n"
    "  --peak L               peak of a nominal spot above background (30000)\n"
    "  --spread F             relative sigma of LED brightness, Gaussian (0.05)\n"
    "  --rotation DEG         grid rotation, counter-clockwise (0)\n"
    "  --perspective KX[,KY]  the grid's scale falls to 1 / (1 + KX) at its right\n"
    "                         edge and 1 / (1 + KY) at its bottom, |KX| + |KY| < 0.5 (0)\n"
    "  --vignetting F         relative loss in the corners, growing with the squared\n"
    "                         distance from the centre (0)\n"
    "  --background L         background level (300)\n"
    "  --gain G               electrons per unit for shot noise, 0 none (1)\n"
    "  --read-noise S         read-noise sigma (5)\n"
    "  --dead N               unlit LEDs at random cells (0)\n"
    "  --strays N             stray spots away from the grid (0)\n"
    "  --saturation L         clipping level (65535)\n"
    "  --width W, --height H  image size (the grid plus a margin)\n"
    "  --seed N               random seed (1)\n"
    "  --out DIR              output folder (.)\n"
    "  --fits                 write a 16-bit monochrome FITS photo (NAME.fit, the\n"
    "                         pixels' Rec. 601 luma) instead of the 48-bit raw file\n";

bool ToDouble(const std::string& s, double* p) {
  try {
    std::size_t used = 0;
    *p = std::stod(s, &used);
    return used == s.size() && std::isfinite(*p);
  } catch (...) {
    return false;
  }
}

bool ToInt(const std::string& s, long long lo, long long hi, long long* p) {
  try {
    std::size_t used = 0;
    *p = std::stoll(s, &used, 10);
    return used == s.size() && *p >= lo && *p <= hi;
  } catch (...) {
    return false;
  }
}

// One option and its value; an empty return means it was taken.
std::string TakeRenderOption(const std::string& key, const std::string& v, SRenderParams* p,
                             std::string* pOut) {
  const struct {
    const char* key;
    double* d;
  } doubles[] = {{"--pitch", &p->dPitch},
                 {"--sigma", &p->dSigma},
                 {"--core", &p->dCore},
                 {"--crosstalk", &p->dCrosstalk},
                 {"--peak", &p->dPeak},
                 {"--spread", &p->dSpread},
                 {"--rotation", &p->dRotation},
                 {"--vignetting", &p->dVignetting},
                 {"--background", &p->dBackground},
                 {"--gain", &p->dGain},
                 {"--read-noise", &p->dReadNoise},
                 {"--saturation", &p->dSaturation}};
  const struct {
    const char* key;
    std::int32_t* n;
  } ints[] = {{"--cols", &p->nCols},    {"--rows", &p->nRows},     {"--mode", &p->nMode},
              {"--dead", &p->nDead},    {"--strays", &p->nStrays}, {"--width", &p->nWidth},
              {"--height", &p->nHeight}};
  for (const auto& o : doubles) {
    if (key == o.key) return ToDouble(v, o.d) ? std::string() : key + " takes a number";
  }
  long long n = 0;
  for (const auto& o : ints) {
    if (key != o.key) continue;
    if (!ToInt(v, INT32_MIN, INT32_MAX, &n)) return key + " takes a whole number";
    *o.n = static_cast<std::int32_t>(n);
    return std::string();
  }
  if (key == "--seed") {
    if (!ToInt(v, 0, INT64_MAX, &n)) return "--seed takes a whole number";
    p->nSeed = static_cast<std::uint64_t>(n);
  } else if (key == "--colour" || key == "--color") {
    if (v.size() != 1) return "--colour takes R, G, B or W";
    p->cColour = v[0];
  } else if (key == "--code") {
    p->strCode = v;
  } else if (key == "--perspective") {
    const std::size_t comma = v.find(',');
    p->dPerspY = 0.0;
    if (!ToDouble(v.substr(0, comma), &p->dPerspX) ||
        (comma != std::string::npos && !ToDouble(v.substr(comma + 1), &p->dPerspY))) {
      return "--perspective takes KX or KX,KY";
    }
  } else if (key == "--out") {
    *pOut = v;
  } else {
    return "unknown option '" + key + "' (see --help)";
  }
  return std::string();
}

}  // namespace

int RunRenderTool(const Args& allArgs) {
  // --fits is the one option without a value.
  Args args;
  bool bFits = false;
  for (const std::string& a : allArgs) {
    if (a == "--fits")
      bFits = true;
    else
      args.push_back(a);
  }
  SRenderParams p;
  std::string outDir = ".";
  for (std::size_t i = 0; i < args.size(); i += 2) {
    if (args[i] == "--help" || args[i] == "-h") {
      std::cout << kRenderHelp;
      return 0;
    }
    if (i + 1 >= args.size()) {
      std::cerr << "ledphoto render: " << args[i] << " needs a value (see --help)\n";
      return 2;
    }
    const std::string err = TakeRenderOption(args[i], args[i + 1], &p, &outDir);
    if (!err.empty()) {
      std::cerr << "ledphoto render: " << err << "\n";
      return 2;
    }
  }
  std::string err = CheckRenderParams(p);
  if (!err.empty()) {
    std::cerr << "ledphoto render: " << err << "\n";
    return 2;
  }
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
  const std::string photo = bFits ? stem + ".fit" : raw;
  const auto t0 = std::chrono::steady_clock::now();
  SRenderTruth truth;
  if (!(bFits ? RenderFitsFile(p, photo, &truth, &err) : RenderPhotoFile(p, photo, &truth, &err))) {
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
  return std::cout ? 0 : 1;
}
