// The photo name: any text parses or is refused; a parsed name gives a tile
// size and a side text without undefined arithmetic; ledphoto name's
// reading agrees with the parser, and its builder makes again every name
// the reading accepts without a doubt.
#include <string>

#include "app/PhotoName.h"
#include "fuzz/FuzzSupport.h"
#include "tools/PhotoNameGrammar.h"

namespace {

// The builder's parts of an accepted name, when the reading has its colour
// code as written.
bool PartsOf(const SNameReading& r, SNameParts* pParts) {
  if (r.fields.size() < 3) return false;
  const SPhotoName& n = r.name;
  // The reading's prefix ends with the "]-" the builder adds.
  pParts->prefix = r.prefix.empty() ? std::string() : r.prefix.substr(0, r.prefix.size() - 2);
  pParts->nSeq1 = n.nSeq1;
  pParts->nSeq2 = n.nSeq2;
  pParts->code = r.fields[2].text;
  pParts->nAreaX = n.nAreaX;
  pParts->nAreaY = n.nAreaY;
  pParts->nAreaCols = n.nAreaCols;
  pParts->nAreaRows = n.nAreaRows;
  pParts->nPairA = n.nPairA;
  pParts->nPairB = n.nPairB;
  pParts->nTile = n.nTile;
  pParts->nTiles = n.nTiles;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string fileName(reinterpret_cast<const char*>(data), size);
  SPhotoName name;
  name.nSeq1 = 0x5A5A;  // must stay as it is when the name is refused
  if (!ParsePhotoName(fileName, &name)) {
    fuzz::Check(name.nSeq1 == 0x5A5A, "a refused name leaves the record alone");
    return 0;
  }
  fuzz::Check(name.nColor == kColorUnknown || (name.nColor >= 0 && name.nColor <= 15 &&
                                               name.nColor != kColorMulti),
              "a parsed colour is a known code or unknown");
  const STileSize tile = ComputeTileSize(name.nTile, name.nTiles, name.nAreaCols, name.nAreaRows);
  (void)tile;
  fuzz::Check(!FormatSide(name.nTiles).empty(), "the side text is never empty");
  const SNameReading r = ReadPhotoName(fileName);
  fuzz::Check(r.bAccepted, "the reading accepts what the parser accepts");
  SNameParts parts;
  if (r.doubts.empty() && PartsOf(r, &parts))
    fuzz::Check(CheckNameParts(parts).empty(), "the builder makes a name read without a doubt");
  return 0;
}
