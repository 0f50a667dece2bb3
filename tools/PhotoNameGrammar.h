// The photo-name grammar for people: reading a name field by field (and
// saying where it breaks) and building a valid name from its parts.
//
//   [prefix]-(SS-SS)-CODE-(areaX, areaY, areaCols, areaRows)-(pairA,pairB)-(T of N).ext
//
// ParsePhotoName (app/) stays the judge of whether the analyser accepts a
// name; this reading follows the same scan rules to explain its verdict.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "app/PhotoName.h"

namespace CLI {
class App;
}

struct SNameField {
  std::string label;  // "area columns"
  std::string text;   // as written in the name
  std::string value;  // what the analyser makes of it
};

struct SNameReading {
  bool bAccepted = false;  // ParsePhotoName's verdict
  std::string prefix;      // cut off before the grammar, "" for none
  std::vector<SNameField> fields;
  SPhotoName name;         // valid when bAccepted
  STileSize tile;          // the tile's LED columns and rows, when bAccepted
  std::string error;       // when not accepted: which part breaks, and why
  // When accepted: what the name cannot mean, one sentence each (a tile
  // beyond the count or outside the side x side arrangement, a tile of no
  // LED or of tiles smaller than one LED, a negative area place, sequence
  // number or pair value, a colour code that is no known code). The
  // analyser goes on with such a name on a grid that is not the photo's.
  std::vector<std::string> doubts;
};

SNameReading ReadPhotoName(const std::string& fileName);

// The parts of a name, for building one.
struct SNameParts {
  std::string prefix;  // written before the grammar with "]-" after it; "" none
  std::int32_t nSeq1 = 1, nSeq2 = 1;
  std::string code = "R";
  std::int32_t nAreaX = 0, nAreaY = 0;
  std::int32_t nAreaCols = 0, nAreaRows = 0;
  std::int32_t nPairA = -1, nPairB = -1;  // -1: the area's columns and rows
  std::int32_t nTile = 1, nTiles = 1;
};

// The name without extension, e.g. "(01-01)-R-(0, 0, 64, 32)-(64,32)-(1 of 1)".
std::string BuildPhotoName(const SNameParts& parts);
// Empty when the parts make a name the analyser accepts and that has no
// doubt, else why not ("would not parse: ..." or "cannot mean a tile:
// ..."): the names built are exactly those ReadPhotoName accepts without
// a doubt.
std::string CheckNameParts(const SNameParts& parts);
// --prefix --seq --code --area --pair --tile; --area is required when
// areaRequired.
void AddNameOptions(CLI::App& app, SNameParts* pParts, bool areaRequired);
// The colour codes and their meaning, for help texts.
std::string ColourCodesHelp();
