// The grid checks: the tile's lattice fitted to the LEDs of the cells, and
// three rules that catch a grid which puts LEDs into the wrong cells.
//
//   Residual: an LED lies more than kMaxResidual pitches from its cell's
//     lattice point (in modes 1 and 2 either of its spots from its own, and
//     the one spot of a cell that lacks its second too), or
//     more than kMaxBend pitches from the midpoint of its two neighbours in
//     its row or column: a lattice bends smoothly, while a block of cells
//     shifted as a whole leaves its edge half the shift off, however the
//     fit settles between the block and the rest.
//   Outside: at least max(kMinSignature, kOutsideShare x the tile's shorter
//     side) detected spots that no cell holds sit within kOnPoint pitches
//     of a lattice point on the line of cells just outside the grid: the
//     grid is shifted by whole columns or rows, or the tile is larger.
//   Mode: at least max(kMinSignature, kModeShare x the recorded LEDs)
//     detected spots that no cell holds sit within kOnPoint of the
//     half-cell points of another mode: in mode 0 the points midway
//     between four cells, where the spots of a two-spot photo's second
//     diagonal half lie; in modes 1 and 2 a cell's centre or its other
//     diagonal, where a one-spot photo's spots, or the other two-spot
//     mode's, lie.
// A lattice that cannot be fitted, or whose columns do not run left to
// right and rows top to bottom (within kMaxTurn degrees), fails as well.
// A tile of fewer than CLatticeFit::kMinPoints spot places, or a photo in
// which the detection found fewer spots, is not checked.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "imageprocess/ImageProcess.h"
#include "imageprocess/LatticeFit.h"
#include "imageprocess/ProcessState.h"

namespace gridcheck {

inline constexpr double kMaxResidual = 0.5;
inline constexpr double kMaxBend = 0.25;
inline constexpr double kOnPoint = 0.2;
inline constexpr std::int32_t kMinSignature = 3;
inline constexpr double kOutsideShare = 0.1;
inline constexpr double kModeShare = 0.1;
inline constexpr double kMaxTurn = 60.0;

// Offsets of a cell's spots from its centre, in cells: mode 0 one, modes 1
// and 2 the first (upper) and the second (lower) spot.
std::vector<cv::Point2d> SpotOffsets(std::int32_t nMode);

struct SGridCheck {
  bool bRan = false;           // the tile was large enough to be checked
  std::uint32_t dwFailed = 0;  // CHECK_* bits
  std::string strWhy;          // what failed, in words; empty when passed
  CLatticeFit fit;
  float fRms = 0.0f, fMax = 0.0f;
  std::vector<SCellCheck> cells;  // per cell, c + r * nCols
};

// Checks the grid in s's cells against the centres of every spot the
// detection found.
SGridCheck CheckGrid(const CProcessState& s, const std::vector<cv::Point2f>& detected);

// The detected centres that no cell of s holds, in their order.
std::vector<cv::Point2f> UnheldCentres(const CProcessState& s,
                                       const std::vector<cv::Point2f>& detected);

}  // namespace gridcheck
