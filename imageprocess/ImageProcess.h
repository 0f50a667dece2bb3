// The image processor, the one interface an in-process client uses.
//
//   IImageProcess* p = nullptr;
//   HRESULT hr = CreateImageProcess(&p, nullptr, pixels48, w, h, nColor,
//                                   nMode, nCols, nRows, dwSteps, nullptr,
//                                   0, options, nullptr);
//   if (SUCCEEDED(hr)) { hr = p->Process(); ... p->GetXYZ(c, r, ...); p->Release(); }
//
// A processor serves one run: Init (called by the factory), Process once,
// then the result queries. It is used by one thread at a time; only its
// reference count is changed atomically. No operation throws.
//
// Pixel buffers. pData48 holds nHeight rows from the top, each of nWidth
// pixels of three unsigned 16-bit little-endian samples in the order red,
// green, blue (6 bytes a pixel), and each row padded to a multiple of 4
// bytes: row y starts at byte y * Stride48(nWidth). A buffer of unpadded
// rows is read at the wrong places whenever nWidth is odd and finds too
// few spots; copy such rows into a padded buffer first. pData24, if given,
// holds 8-bit blue, green, red pixels in rows of Stride24(nWidth) bytes.
// With pData48 the 8-bit working image is made from it; pass null for
// pData24 then. The processor copies what it needs: the buffers may go
// once CreateImageProcess returns.
//
// Option records. pOptions points at three records of 16 bytes, in the
// order boundary type, extraction method, channel type; bytes 4-7 of each
// hold the chosen index (little-endian 32-bit), the other bytes are not
// read. Boundary type: 0 circle, 1 outer contour, 2 convex hull. Extraction
// method: 0 threshold average, 1 2-D Gaussian weighted, 2 mean-square
// weighted, 3 k-neighbour outlier rejection, 4 fuzzy extremum, 5 modelling,
// 6 parabola model, 7 hyperbola model, 8 exponential-hyperbola model,
// 9 peak clipping, 10 YUV luminance (the usual choice). Channel type:
// 0 single colour, 1 multi-colour. An index outside its list is refused
// with E_INVALIDARG.
//
// Colour codes (nColor), as photo names carry them: 0 R, 1 G, 2 B, ...
// up to 11 "Bb", 13 MR, 14 MG, 15 MB, -1 unknown; 12 is the multi-colour
// code the processor itself uses with the multi-colour channel type.
//
// Modes (nMode): 0 one spot per LED cell; 1 and 2 two spots per cell on a
// diagonal (upper-left with lower-right, upper-right with lower-left).
// nCols x nRows is the tile's LED grid. dwSteps: 0 for the default chain
// building, STEP_COLOUR_PASS added to measure X and Z as well.
//
// Results. CreateImageProcess returns S_OK with one reference in *ppOut,
// 0xE0830002 for a null ppOut, E_FAIL for an unknown mode and E_INVALIDARG
// for bad sizes or option indexes (nothing is created then). Process
// returns a negative code when it fails or is cancelled, otherwise 0, or 1
// for a small grid whose perspective step had nothing to do; either way the
// queries then answer per cell: GetXYZ gives X, Y, Z (S_OK) or E_FAIL with
// kNoLedValue for a cell without an LED, GetCoordinate its position, in
// image pixels or, for grids of more than 1000 spots, in grid units;
// GetProcessInfo says which, whether X, Y, Z are perspective-compensated,
// whether the colour pass ran, how the grid was assembled and what its
// checks found; GetCellCheck how each cell's LED was found and where the
// fitted lattice puts it.
//
// Grid checks. Unless dwSteps holds STEP_NO_VERIFICATION, Process fits the
// tile's lattice to the recorded LEDs and checks the grid against the
// photo; a grid that fails is assembled again from the lattice, and a run
// whose grid still fails ends with E_FAIL rather than hand out a wrong map.
// Cells left empty are then searched at their lattice points.
#pragma once
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "platform/Com.h"
#include "platform/Result.h"

// {3CB258D2-3FFE-4AEA-BD5A-54C3DA5EA676}
inline constexpr GUID IID_IImageProcess =
    MakeGuid(0x3CB258D2, 0x3FFE, 0x4AEA, {0xBD, 0x5A, 0x54, 0xC3, 0xDA, 0x5E, 0xA6, 0x76});

// Row strides of the pixel buffers CreateImageProcess reads: every row is
// padded to a multiple of 4 bytes (the padding bytes are not read).
inline std::size_t Stride24(std::int32_t nWidth) {
  return (static_cast<std::size_t>(nWidth) * 3 + 3) & ~static_cast<std::size_t>(3);
}
inline std::size_t Stride48(std::int32_t nWidth) {
  return (static_cast<std::size_t>(nWidth) * 6 + 3) & ~static_cast<std::size_t>(3);
}

// Luminance answer for a cell without an LED, and the start of every
// nearest-neighbour search.
inline constexpr double kNoLedValue = 6553600000.0;
// A measured value counts as valid only below this.
inline constexpr double kValidLimit = 6553500160.0;

// Step flags (m_dwSteps). Bits 0x01..0x20 steer chain building; 0 in the
// command block means 63.
inline constexpr std::uint32_t STEP_DEFAULT = 63;
inline constexpr std::uint32_t STEP_COLOUR_PASS = 0x10000;
// Switches the grid checks off, and with them the lattice's recovery of a
// wrong grid and the search for missed LEDs: the run then gives what the
// detection and grid steps alone give. A block that sets it must give the
// chain bits too (63 for the default), since only a step word of 0 means 63.
inline constexpr std::uint32_t STEP_NO_VERIFICATION = 0x20000;

// What the grid checks found wrong with the grid that the detection and grid
// steps assembled (SProcessInfo::dwFailedChecks).
// Too few LEDs, or LEDs too badly placed, for a lattice to be fitted.
inline constexpr std::uint32_t CHECK_FIT = 0x1;
// A recorded LED lies more than half a pitch from its cell's lattice point.
inline constexpr std::uint32_t CHECK_RESIDUAL = 0x2;
// Detected spots that no cell holds sit on lattice points just outside the
// grid: the grid is shifted by whole columns or rows, or the tile's size is
// wrong.
inline constexpr std::uint32_t CHECK_OUTSIDE = 0x4;
// The spots show the half-cell pattern of another mode (two spots per cell
// analysed in mode 0, or one spot per cell in modes 1 and 2).
inline constexpr std::uint32_t CHECK_MODE = 0x8;

// Processing modes.
inline constexpr std::int32_t MODE_ONE_SPOT = 0;
inline constexpr std::int32_t MODE_DIAGONAL_UL_LR = 1;
inline constexpr std::int32_t MODE_DIAGONAL_UR_LL = 2;

// The record of one spot (one LED, or one half of a two-spot cell).
struct SLedPointInfo {
  // Outline polygon; null for the circle boundary type.
  std::unique_ptr<std::vector<cv::Point>> pBoundary;
  cv::Point2f ptCenter;     // image pixels; never changed after detection
  cv::Point2f ptPos;        // pixels, or grid units after rectification
  cv::Point2f ptBoxCenter;  // bounding-box centre or polygon centroid
  cv::Rect rcBox;           // bounding rectangle
  std::uint8_t flag = 0;
  double dRadius = 0.0;     // half the diagonal of rcBox
  double dX = 0.0, dY = 0.0, dZ = 0.0;  // CIE X, Y, Z; dY is the luminance
  // Samples at the clipping level inside the area the measurement used;
  // -1 when the measurement did not count them.
  std::int32_t nClipped = -1;
  // The centre the measurement refined, in image pixels; NaN when it
  // refined none (then ptCenter stands).
  cv::Point2f ptRefined{std::numeric_limits<float>::quiet_NaN(),
                        std::numeric_limits<float>::quiet_NaN()};
  // The area the measurement used was cut by the image's edge.
  bool bCutByEdge = false;
};

// The camera's per-pixel corrections, as the camera plug-in delivers them:
// bytes 52-55 the entry count n (little-endian), entries of 20 bytes from
// byte 56 (x, y as 32-bit signed; red, green, blue amounts as floats).
struct SPixelCorrectionTable {
  std::vector<std::uint8_t> bytes;
};

// The optional cancel hook; non-zero from IsCancelled asks the processor to
// stop. Not owned by the processor. Whole-image loops ask it from their
// worker threads, one question at a time, never after a non-zero answer.
struct ICancelCheck : IUnknown {
  virtual std::int32_t IsCancelled(std::uintptr_t cookie) = 0;
};

// Rectangle as GetFindAreas reports it.
struct SRect {
  std::int32_t left, top, right, bottom;
};

// How the grid's cells were filled.
enum class EGridAssembly : std::uint8_t {
  Unknown = 0,
  Chains = 1,         // the row and column chains
  MatrixMapping = 2,  // the fallback: a second detection and the matrix mapping
  Lattice = 3,        // rebuilt from the spots' lattice after the checks failed
};

// What a processing run did to the numbers the queries report.
struct SProcessInfo {
  // GetCoordinate reports grid units (columns, rows) instead of image
  // pixels: large grids (more than 1000 spots) are rectified.
  bool bGridUnits = false;
  // GetXYZ reports values multiplied by the perspective compensation of
  // large grids.
  bool bCompensated = false;
  // The colour pass measured X and Z; without it they are 0 and only Y is
  // a measurement.
  bool bColourPass = false;
  // Median distance between neighbouring spots in image pixels, as the
  // cleanup estimated it; 0 when it made no estimate.
  float fPitchPixels = 0.0f;
  // A chain cycle left fewer spots than the grid has cells less 100, so the
  // run detected again and put the spots into cells by the matrix mapping.
  bool bFallback = false;
  // The grid checks ran (STEP_NO_VERIFICATION clear).
  bool bVerified = false;
  // How the cells were filled in the end.
  EGridAssembly assembly = EGridAssembly::Unknown;
  // CHECK_* bits: what the checks found wrong with the grid the detection
  // and grid steps assembled. A run that ends with a grid which fails a
  // check fails, so bits here mean that the lattice rebuilt the grid.
  std::uint32_t dwFailedChecks = 0;
  // The lattice fitted to the recorded LEDs: root mean square and largest
  // distance of an LED from its lattice point, in pitches; 0 without a fit.
  float fLatticeRms = 0.0f;
  float fLatticeMax = 0.0f;
  // The mode the spots' pattern shows when it is not the run's; -1 none.
  std::int32_t nSuggestedMode = -1;
  // LEDs that the search at the lattice found in cells the grid steps had
  // left empty.
  std::int32_t nRecovered = 0;
  // When Process failed because no grid passed the checks: what failed, in
  // words; empty otherwise.
  std::string strCheckFailure = std::string();
};

// How an LED got into its cell.
enum class ELedSource : std::uint8_t {
  None = 0,       // the cell holds no LED
  Detected = 1,   // found by the spot detection
  Recovered = 2,  // found by the search at the cell's lattice point
};

// What the grid checks say about one cell.
struct SCellCheck {
  ELedSource source = ELedSource::None;
  // ptLattice and fResidual hold the lattice's answer.
  bool bLattice = false;
  // Where the lattice puts the cell's LED (in modes 1 and 2 its first
  // spot), in image pixels.
  cv::Point2f ptLattice;
  // Distance of the LED's centre from ptLattice in pitches; 0 without an LED.
  float fResidual = 0.0f;
};

struct IImageProcess : IUnknown {
  virtual HRESULT Process() = 0;
  virtual HRESULT Detect() = 0;
  virtual HRESULT GetFindAreas(std::vector<SRect>& rects) = 0;
  // Appends one new point array per spot; the caller owns them.
  virtual HRESULT GetContours(std::vector<std::unique_ptr<std::vector<cv::Point2f>>>& arrays) = 0;
  virtual std::int32_t GetSpotCount() = 0;
  virtual double GetLuminance(std::int32_t c, std::int32_t r) = 0;
  virtual HRESULT GetXYZ(std::int32_t c, std::int32_t r, double* pX, double* pY, double* pZ) = 0;
  virtual HRESULT GetCoordinate(std::int32_t c, std::int32_t r, cv::Point2f* pPoint) = 0;
  virtual double GetReserved() = 0;
  // pOptions: three 16-byte option records (boundary, method, channel), the
  // chosen index in bytes 4-7 of each.
  virtual HRESULT Init(const std::uint8_t* pData24, const std::uint8_t* pData48,
                       std::int32_t nWidth, std::int32_t nHeight, std::int32_t nColor,
                       std::int32_t nMode, std::int32_t nCols, std::int32_t nRows,
                       std::uint32_t dwSteps, ICancelCheck* pCancel, std::uintptr_t cookie,
                       const std::uint8_t* pOptions,
                       const SPixelCorrectionTable* pPixelCorrection) = 0;
  virtual void Uninit() = 0;
  virtual HRESULT MeasureBackground(const cv::Mat& image) = 0;
  virtual std::int32_t AssignCells() = 0;
  virtual HRESULT MeasureLeds() = 0;
  virtual SLedPointInfo* GetLed(std::int32_t c, std::int32_t r) = 0;
  virtual std::int32_t BuildChains(std::int32_t first) = 0;
  // Fills *pInfo; E_INVALIDARG when pInfo is null. Before Process every fact
  // is false and the pitch 0.
  virtual HRESULT GetProcessInfo(SProcessInfo* pInfo) = 0;
  // Fills *pCheck for cell (c, r), addressed as GetLed addresses it;
  // E_INVALIDARG when pCheck is null. A cell outside the grid, and every
  // cell before Process, answers source None without a lattice.
  virtual HRESULT GetCellCheck(std::int32_t c, std::int32_t r, SCellCheck* pCheck) = 0;
};

// Creates a processor for nMode (0: CImageProcess; 1, 2: C2RImageProcess)
// and initialises it. On success *ppOut holds one reference.
HRESULT CreateImageProcess(IImageProcess** ppOut, const std::uint8_t* pData24,
                           const std::uint8_t* pData48, std::int32_t nWidth,
                           std::int32_t nHeight, std::int32_t nColor, std::int32_t nMode,
                           std::int32_t nCols, std::int32_t nRows, std::uint32_t dwSteps,
                           ICancelCheck* pCancel, std::uintptr_t cookie,
                           const std::uint8_t* pOptions,
                           const SPixelCorrectionTable* pPixelCorrection);
