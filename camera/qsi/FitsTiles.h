// The tile table of a tile-compressed FITS image, checked before CFITSIO
// reads a tile. CFITSIO sizes its buffers from the table without asking
// whether the file holds them: from each tile's variable-length array
// descriptor (the length and heap offset in a P or Q column, such as
// COMPRESSED_DATA) and from the tile size ZTILEn. A descriptor of 4 GiB
// makes it allocate 4 GiB; an UNCOMPRESSED_DATA tile longer than a tile
// overruns its tile buffer.
#pragma once
#include <string>

#include "camera/qsi/FitsHeader.h"

// Why CFITSIO must not read the compressed image's tiles, or null. The
// header is that of a compressed image (XTENSION BINTABLE, ZIMAGE T) whose
// compression keywords are plain numbers with ZTILEn and ZVAL1 positive,
// and none of the keywords CFITSIO reads is repeated with another value.
// Refused: a header without END; table keywords (NAXIS1, NAXIS2, PCOUNT,
// THEAP, TFIELDS, TFORMn, ZNAXIS, ZNAXISn, ZTILEn) missing where required
// or unreadable, or columns wider than a row; a table or heap that reaches
// past the end of the file, or a heap that starts inside the table or past
// the data; a row count other than the number of tiles ZNAXISn and ZTILEn
// give; a tile of more pixels than the image and than 2^24; a descriptor
// whose array (its length times the element size of its type) lies
// outside the heap; an UNCOMPRESSED_DATA tile of more pixels than a tile.
// Only the descriptors are read, row by row: memory stays constant and
// the work is bounded by the table's size.
const char* TileTableFault(const std::string& path, const SFitsHeader& header);
