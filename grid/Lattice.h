// The tile's grid assembled from the lattice the spots form, whatever the
// tile's rotation: the second way to put spots into cells, for when the
// chains' grid proves wrong.
//
// AssembleFromLattice gives every spot of an nCols x nRows tile, seen in
// nMode, its cell (c + r * nCols, column 0 the tile's left and row 0 its top
// as the photo shows them, image y down) and, in modes 1 and 2, its slot
// (0 the cell's upper spot, 1 its lower). It works on centres alone: the
// spots' nearest-neighbour vectors give the lattice's two directions and
// spacing, a growth from a seed near the middle through neighbour steps
// gives every spot integer lattice coordinates (tracking the local steps,
// so that perspective and mild lens distortion do not break it, and
// bridging single dead LEDs), and the occupied lattice's extent is matched
// to the tile's cols x rows.
//
// Contract:
// - Any rotation in [-45, +45] degrees. Columns run along the lattice axis
//   nearer the image's x axis; within 5 degrees of the diagonal, when the
//   tile is not square, the axis whose extent fits nCols.
// - The pattern the spots show (one spot per cell filling a parallelogram,
//   or two per cell filling a diamond of the spot lattice, mode 1 or 2 by
//   the tile's corners) goes into nPatternMode whenever it is clear, also
//   on failure; a pattern that is not nMode's fails.
// - Spots off the lattice (farther than a quarter of the spacing from a
//   lattice point) and spots in sparse lines beyond the tile get cell -1.
//   Of two spots on one lattice point the one nearer it keeps the cell.
// - It fails (false, every cell -1, strWhy saying why) rather than guess:
//   an extent smaller than the tile (a whole edge line dark), a full line
//   beyond it, an unclear pattern, lattice steps that disagree.
// - Deterministic; about linear in the number of spots. Centres that are
//   not finite (or lie beyond 1e9 pixels) get cell -1 and take no part.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace grid {

struct SLatticeCells {
  std::vector<std::int32_t> cell;  // per point: c + r * nCols, or -1 for no cell
  std::vector<std::uint8_t> slot;  // per point: 0 the cell's first spot, 1 its second
  std::int32_t nPatternMode = -1;  // the mode the spots' pattern shows, -1 unclear
  std::string strWhy;              // why the assembly failed; empty on success
};

// False when pOut is null, and false with strWhy when the arguments are
// unusable or the tile cannot be assembled unambiguously.
bool AssembleFromLattice(const std::vector<cv::Point2f>& centres, std::int32_t nMode,
                         std::int32_t nCols, std::int32_t nRows, SLatticeCells* pOut);

}  // namespace grid
