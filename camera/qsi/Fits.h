// Monochrome FITS photos through CFITSIO.
//
// FITS stores the bottom row first unless the header says otherwise with
// ROWORDER = 'TOP-DOWN' (or confirms it with 'BOTTOM-UP'); an SImage16
// holds the top row first, so both functions turn bottom-up rows over.
#pragma once
#include <cstdint>
#include <string>

#include "camera/Camera.h"

// Reads the first image of a FITS file (the primary array, or the first
// image extension when the primary array is empty) into *pImage, one
// sample per pixel. 16-bit data stored with BZERO 32768 is read as
// unsigned; every other sample type is scaled by its BSCALE and BZERO,
// clamped to 0..65535 and truncated toward zero, undefined values giving 0.
// Images with more than two axes of length above 1 are refused.
// The image HDU's ROWORDER keyword (for the first extension, the primary
// header's when the extension has none), compared without case and
// surrounding blanks, decides which row is the top: 'TOP-DOWN' the first
// stored, 'BOTTOM-UP' or no keyword the last; pImage->eRowOrder says which
// was used.
// Returns S_OK; E_PHOTO_NOT_FOUND, E_FORMAT_UNSUPPORTED (not a regular file,
// no FITS signature, no two-dimensional image, or a ROWORDER naming no row
// order), E_FILE_DAMAGED (ROWORDER given twice with different values, or
// CFITSIO's error; the reason goes to standard error) or E_OUTOFMEMORY.
HRESULT ReadFitsImage(const std::string& path, SImage16* pImage);

// Refuses what FitsFileFault finds (camera/qsi/FitsCheck.h) as
// E_FILE_DAMAGED, with the note on standard error, before CFITSIO sees the
// file; S_OK otherwise. ReadFitsImage checks every HDU again as it goes.
HRESULT CheckFitsFile(const std::string& path);

// Writes nWidth x nHeight unsigned 16-bit samples (rows from the top) as a
// FITS file with 16-bit data and BZERO 32768, replacing any file at path.
// order: BottomUpDefault stores the bottom row first without ROWORDER,
// BottomUp the same with ROWORDER = 'BOTTOM-UP', TopDown the top row first
// with ROWORDER = 'TOP-DOWN'; Unknown is E_INVALIDARG.
HRESULT WriteFitsImage(const std::string& path, const std::uint16_t* pSamples, std::int32_t nWidth,
                       std::int32_t nHeight, ERowOrder order = ERowOrder::BottomUpDefault);
