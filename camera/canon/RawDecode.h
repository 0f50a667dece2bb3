// The Canon plug-in's LibRaw side, run in the reader's isolated decoder
// (platform/IsolatedDecoder.h): a process of its own opens, unpacks and
// develops the photo and sends two records back, the developed pixels
// going straight into the decoder's pixel memory in the reader's layout
// (48-bit rows, little-endian samples, stride Stride48).
//
// The fixed development, so that photos of one session compare:
//   16 bits per sample, full resolution, AHD demosaicing;
//   no automatic brightening and no per-file lowering of the data maximum,
//     so equal exposures give equal values;
//   the daylight (D65) balance of the camera's colour matrix, never the
//     as-shot or an automatic balance;
//   Adobe RGB (1998) primaries with the pure power curve of exponent
//     256/563 (the transfer curve 563/256 the colour pass expects);
//   highlights clipped; the sensor's orientation (no rotation by the
//     orientation tag).
#pragma once
#include <cstdint>
#include <string>

#include "platform/IsolatedDecoder.h"

// Sent first, once LibRaw has tried to open the photo.
struct SRawOpened {
  int nError = 0;  // LibRaw's code for open_file
  char szMake[64] = {};
  char szModel[64] = {};
  double dIso = 0.0;
  double dShutter = 0.0;
  double dAperture = 0.0;
  std::int64_t nTimestamp = 0;
  std::int32_t nWidth = 0;  // the sensor's image size
  std::int32_t nHeight = 0;
};

// Where development stopped.
enum class ERawStep : std::int32_t {
  kDeveloped,
  kUnpack,        // LibRaw could not unpack the raw data
  kDataError,     // it unpacked, with made-up pixels for data it could not read
  kProcess,       // dcraw_process failed
  kImage,         // the developed image could not be made or stored
  kNot16BitRgb,   // it is no 16-bit RGB bitmap
};

// Sent second, after a photo that opened.
struct SRawDeveloped {
  ERawStep step = ERawStep::kDeveloped;
  int nError = 0;  // LibRaw's code for the failed step
  std::int32_t nWidth = 0;  // the developed size
  std::int32_t nHeight = 0;
};

// Opens, unpacks and develops the photo at path and sends the records; on
// running out of memory a record carries LIBRAW_UNSUFFICIENT_MEMORY. Meant
// for the decoder's process: LibRaw's memory is left to the end of the
// process rather than to a teardown of state a damaged photo may have
// broken.
void DecodeRawPhoto(const std::string& path, platform::CDecoderChannel& channel);
