// Synthetic photographs of an LED tile with known truth.
//
// The tile's LEDs sit on a square grid of dPitch pixels (mode 0: one spot in
// each cell's centre; modes 1 and 2: two spots on the cell's diagonal, a
// quarter pitch from the centre, 1 upper-left/lower-right, 2
// upper-right/lower-left). The grid is seen through a perspective
// (w = 1 + kx*xn + ky*yn over the grid's normalised coordinates), rotated
// and centred in the image. Each spot is a point spread (Gaussian, or a flat
// disc with Gaussian flanks) drawn on its own small window, optionally with
// part of its flux in a wide Gaussian halo; its flux follows the local image
// scale squared, the vignetting and a per-LED brightness (a normal or
// lognormal spread, some LEDs hot). Background (flat or a linear ramp), shot
// and read noise and saturation are applied per pixel on output, or per
// sample of an RGGB colour mosaic that is then demosaiced.
//
// The random draws of the grid (dead cells, brightness, strays) and of the
// sensor noise follow the seed alone; the hot LEDs' choice has a stream of
// its own, so that options added later leave those draws where they were.
//
// Image coordinates: pixel (i, j) has its centre at (i, j), so a spot's
// centre equals the centroid of its pixel mass.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// How an LED's brightness b spreads around 1 with z standard normal and s
// the spread: Normal b = max(0, 1 + s z), Lognormal b = exp(s z) (median 1).
// Each LED keeps its z in either kind, so the kind moves no draw.
enum class ESpreadKind { Normal, Lognormal };

struct SRenderParams {
  std::int32_t nCols = 64;
  std::int32_t nRows = 32;
  std::int32_t nMode = 0;
  double dPitch = 24.0;      // pixels per cell
  double dSigma = 0.0;       // point-spread sigma in pixels; 0 means dPitch / 10
  double dCore = 0.0;        // radius of a flat LED core in pixels; 0 for none
  char cColour = 'R';        // 'R', 'G', 'B', or 'W' for all three
  std::string strCode;       // colour code in the name; empty: from cColour
  double dCrosstalk = 0.05;  // share of a lit channel leaking into the others
  double dPeak = 30000.0;    // peak of a nominal spot above the background
  double dSpread = 0.05;     // relative sigma of the LEDs' brightness
  ESpreadKind eSpreadKind = ESpreadKind::Normal;
  double dHaloShare = 0.0;  // share of each spot's flux in a wide halo, 0 to 0.5
  double dHaloSigma = 0.0;  // the halo's sigma in pixels; 0 means 4 x the spot's sigma
  std::int32_t nHot = 0;    // lit LEDs dHotGain times brighter
  double dHotGain = 8.0;
  bool bHotBesideDead = false;  // hot LEDs beside dead cells first
  bool bBayer = false;          // seen through an RGGB mosaic, then demosaiced
  double dRotation = 0.0;    // degrees, counter-clockwise on the screen
  double dPerspX = 0.0;      // kx, ky of the perspective
  double dPerspY = 0.0;
  double dVignetting = 0.0;    // relative loss in the image corners
  double dBackground = 300.0;  // per channel, in the top-left corner
  // The background grows by dRampX x dBackground across the image width and
  // dRampY x dBackground down its height.
  double dRampX = 0.0;
  double dRampY = 0.0;
  double dGain = 1.0;          // electrons per unit for the shot noise; 0 for none
  double dReadNoise = 5.0;     // sigma per pixel
  std::int32_t nDead = 0;      // unlit cells
  std::int32_t nStrays = 0;    // spots away from the grid
  double dSaturation = 65535.0;
  std::int32_t nWidth = 0;  // 0: the grid plus a margin
  std::int32_t nHeight = 0;
  std::uint64_t nSeed = 1;
};

struct SRenderSpot {
  double x = 0.0, y = 0.0;
  double sigma = 0.0;                // as drawn, after the perspective
  double flux[3] = {0.0, 0.0, 0.0};  // drawn in the image, red, green, blue
  // The LED's own brightness, 1 nominal, 0 unlit: the flux without the
  // perspective's dimming and the vignetting (a hot LED's holds its gain).
  double dBrightness = 0.0;
};

struct SRenderCell {
  bool bLit = false;
  bool bHot = false;               // its brightness holds the hot LEDs' gain
  bool bSaturated = false;         // a pixel of its spots reached the saturation level
  std::vector<SRenderSpot> spots;  // mode 0 one, modes 1 and 2 two (also when unlit)
  double flux[3] = {0.0, 0.0, 0.0};
  double dBrightness = 0.0;  // sum over its spots
};

struct SRenderTruth {
  std::string strPhoto;  // file name
  std::int32_t nWidth = 0;
  std::int32_t nHeight = 0;
  std::int32_t nCols = 0;
  std::int32_t nRows = 0;
  std::int32_t nMode = 0;
  char cColour = 'R';
  std::string strCode;
  double dPitch = 0.0;
  double dBackground = 0.0;
  // The options below are recorded only when one of them is in use; files
  // without them read as the defaults, which is how those photos were drawn.
  ESpreadKind eSpreadKind = ESpreadKind::Normal;
  double dHaloShare = 0.0;
  double dHaloSigma = 0.0;  // nominal, before the perspective
  std::int32_t nHot = 0;
  double dHotGain = 8.0;
  bool bHotBesideDead = false;
  bool bBayer = false;
  double dRampX = 0.0, dRampY = 0.0;
  std::vector<SRenderCell> cells;  // cell (c, r) at c + r * nCols
  std::vector<SRenderSpot> strays;
};

// An empty text when the parameters can be rendered, else why not.
std::string CheckRenderParams(const SRenderParams& p);
// The name the analyser parses: (01-01)-CODE-(0, 0, C, R)-(C,R)-(1 of 1).rgb48
std::string RenderPhotoName(const SRenderParams& p);

// Renders into memory: samples holds width x height x 3 values (red, green,
// blue), rows from the top. False with *pError for unusable parameters or
// an image too large to hold.
bool RenderPhoto(const SRenderParams& p, SRenderTruth* pTruth, std::vector<std::uint16_t>* pSamples,
                 std::string* pError);
// Renders straight into a 48-bit raw file at path.
bool RenderPhotoFile(const SRenderParams& p, const std::string& path, SRenderTruth* pTruth,
                     std::string* pError);

bool WriteTruthFile(const SRenderTruth& t, const std::string& path);
bool ReadTruthFile(const std::string& path, SRenderTruth* pTruth, std::string* pError);

// Rec. 601 luma of a red, green, blue flux triple.
double Luma(const double flux[3]);
