// The photo's file name carries everything the analysis needs to know:
//   [optional prefix]-(SS-SS)-COLOUR-(areaX, areaY, areaCols, areaRows)-(pairA,pairB)-(T of N).ext
// parsed with scanf semantics (a blank matches any white space or none).
#pragma once
#include <cstdint>
#include <string>

// Colour codes; -1 unknown, 12 the multi-colour substitute of the processor.
using PhotoColor = std::int32_t;
inline constexpr PhotoColor kColorUnknown = -1;
inline constexpr PhotoColor kColorMulti = 12;

struct SPhotoName {
  std::int32_t nSeq1 = 0;
  std::int32_t nSeq2 = 0;
  PhotoColor nColor = kColorUnknown;
  std::int32_t nAreaX = 0;
  std::int32_t nAreaY = 0;
  std::int32_t nAreaCols = 0;
  std::int32_t nAreaRows = 0;
  std::int32_t nPairA = 0;
  std::int32_t nPairB = 0;
  std::int32_t nTile = 0;
  std::int32_t nTiles = 0;
};

// fileName: the part of the photo path after its last separator (UTF-8).
bool ParsePhotoName(const std::string& fileName, SPhotoName* pName);
PhotoColor ColorFromCode(const std::u32string& text);

struct STileSize {
  std::int32_t nTileCols = 0;
  std::int32_t nTileRows = 0;
};
STileSize ComputeTileSize(std::int32_t nTile, std::int32_t nTiles, std::int32_t nAreaCols,
                          std::int32_t nAreaRows);
// The side of the side x side arrangement of nTiles tiles that
// ComputeTileSize shares the area out over: at least 1.
std::int32_t TileSide(std::int32_t nTiles);

// The value the "side:::" line shows: the single-precision root of nTiles
// in the stream's default float format (2, 1.41421, 0).
std::string FormatSide(std::int32_t nTiles);
