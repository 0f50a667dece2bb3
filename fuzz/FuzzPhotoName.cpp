// The photo name: any text parses or is refused; a parsed name gives a tile
// size and a side text without undefined arithmetic.
#include <string>

#include "app/PhotoName.h"
#include "fuzz/FuzzSupport.h"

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
  return 0;
}
