// The checks ledphoto analyze makes around each run of the analyser:
// before the child starts (the name parses, a plug-in reads the extension,
// the result folder takes the file) and after it ended (what the result
// file holds against the tile the name promises).
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/PhotoName.h"
#include "caldata/PhotoLuminate.h"

// Empty when the photo can be handed to the analyser with this result
// path, else what is wrong and what to do: among it a path that is not
// valid UTF-8 and would reach the analyser as another name. On success
// *pTile is the tile the name describes, and *pDoubts gets what the name
// cannot mean (the analyser takes it, on a grid that is not the photo's).
std::string CheckBeforeRun(const std::string& photo, const std::string& bri, STileSize* pTile,
                           std::vector<std::string>* pDoubts);

// The extensions a camera plug-in reads, for messages: "cr2, cr3 (any
// letter case), fit, rgb48 (lower case)".
std::string AcceptedExtensions();

// Limits of the after-run checks.
struct SCheckLimits {
  double dMinShare = 0.5;       // recorded / expected below this fails the photo
  double dWeakFraction = 0.5;   // an LED below this share of the median Y is weak
  double dMinPitch = 8.0;       // median pitch in pixels below which spots start to merge
};

// What a result file shows about one run.
struct SResultFigures {
  std::int64_t nExpected = 0;   // cells of the tile
  std::int64_t nRecorded = 0;   // cells with any value set
  std::int64_t nWithXYZ = 0;
  std::vector<std::pair<std::int32_t, std::int32_t>> darkCells;  // (col, row) without an LED
  std::int64_t nClipped = -1;   // LEDs with clipped samples; -1 unknown
  double dPitch = 0.0;          // median LED pitch in pixels; 0 unknown
  double dMedianY = 0.0;        // over the LEDs with X, Y, Z
  std::vector<std::pair<std::int32_t, std::int32_t>> weakCells;  // below the weak share
  std::uint32_t nVersion = 0;   // of the result file
  // What the grid checks found; files before version 3 recorded none of it.
  bool bChecksKnown = false;
  EAssembly assembly = EAssembly::Unknown;
  std::uint32_t dwChecks = 0;   // kChecksRan and the kCheck* bits
  // LEDs the search at the lattice points found in cells the grid steps
  // left empty.
  std::vector<std::pair<std::int32_t, std::int32_t>> recoveredCells;
  double dMaxResidual = -1.0;   // largest LED distance from its lattice point, pitches; -1 none
  std::int32_t nSuggestedMode = -1;  // the mode the spots' pattern showed; -1 none
  // Which stored row a FITS photo's reading took as the top.
  EPhotoRowOrder rowOrder = EPhotoRowOrder::Unknown;
};

SResultFigures MeasureResult(const CPhotoLuminate& r, const SCheckLimits& limits);

// The warnings the figures give (clipping, pitch, weak LEDs, a suggested
// mode), one sentence each. Dark cells are listed but are no warning by
// themselves: a tile may have dead LEDs, and too many of them fail the
// photo (RecordedTooLittle).
std::vector<std::string> FigureWarnings(const SResultFigures& f, const SCheckLimits& limits);
// What the grid checks did that is worth a line but no warning: a grid
// the lattice rebuilt, LEDs recovered at lattice points.
std::vector<std::string> FigureNotes(const SResultFigures& f);
// The warning for spots that show mode nMode rather than the run's.
std::string ModeWarning(std::int32_t nMode);
// The mode a failed child's standard error names ("the spots look like
// mode N"), or -1.
std::int32_t ModeNamedBy(const std::vector<std::string>& childLines);

// True when the run recorded nothing or less than the limit's share.
bool RecordedTooLittle(const SResultFigures& f, const SCheckLimits& limits);

// "(3,0) (7,2) ..." with at most max cells, then how many more.
std::string CellList(const std::vector<std::pair<std::int32_t, std::int32_t>>& cells,
                     std::size_t max);
