// Checks made on a FITS header before CFITSIO reads its HDU, for damage
// that CFITSIO does not survive: a tile-compressed image whose tile size
// (ZTILEn) or Rice block size (ZVAL1) is 0 makes it divide by zero while it
// moves to the HDU or decodes it, a compression keyword whose value is no
// plain number makes it overrun a buffer, and a tile table whose
// descriptors or tile size CFITSIO believes makes it allocate what the
// file cannot hold (camera/qsi/FitsTiles.h). Keywords are named as
// CFITSIO names them (up to the first blank or '=', in upper case); in a
// binary table a keyword CFITSIO reads for a compressed image must not be
// given twice with different values, since which one it takes depends on
// where in the header it last read.
#pragma once
#include <cstdint>
#include <string>

// Why the HDU whose header starts at byte nOffset of path must not be
// handed to CFITSIO, or null when nothing is wrong that CFITSIO would not
// report itself (other damage is left to CFITSIO). A header cut short by
// the end of the file is judged by the cards it has; a compressed image's
// header must have its END card.
const char* FitsHduFault(const std::string& path, std::int64_t nOffset);

// FitsHduFault for every extension header CFITSIO would pass on its way to
// the image it reads, walked as CFITSIO walks them (each HDU's data,
// rounded up to whole blocks, after its header), up to the first image
// with pixels, a header without END or one whose data size cannot be
// read. Made before CFITSIO is handed the file; FitsHduFault then checks
// each HDU again where CFITSIO itself finds it.
const char* FitsFileFault(const std::string& path);
