// Checks made on a FITS header before CFITSIO reads its HDU, for damage
// that CFITSIO does not survive: a tile-compressed image whose tile size
// (ZTILEn) or Rice block size (ZVAL1) is 0 makes it divide by zero while it
// moves to the HDU or decodes it, and a compression keyword whose value is
// no plain number makes it overrun a buffer.
#pragma once
#include <cstdint>
#include <string>

// Why the HDU whose header starts at byte nOffset of path must not be
// handed to CFITSIO, or null when nothing is wrong that CFITSIO would not
// report itself (other damage is left to CFITSIO). A header cut short by
// the end of the file is judged by the cards it has.
const char* FitsHduFault(const std::string& path, std::int64_t nOffset);
