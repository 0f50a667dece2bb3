// Photo staging: the photo's pixels as 48-bit rows (red, green, blue
// unsigned 16-bit samples, row stride Stride48), handed to a new processor.
//
// The pixels come from the camera plug-in's reader (source kind 0), from
// its decoder (source kind 1, extension 0) or from our 48-bit raw file
// (source kind 1, extension 1). Every buffer and record of the plug-in is
// given back to it before StagePhoto returns, on success and on failure.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "app/CommandBlock.h"
#include "app/PhotoName.h"
#include "camera/Camera.h"
#include "imageprocess/ImageProcess.h"
#include "platform/Result.h"

// The plug-in reports a source kind other than reader (0) or file (1)
// (E_UNEXPECTED).
inline constexpr HRESULT E_UNKNOWN_SOURCE_KIND = static_cast<HRESULT>(0x8000FFFFu);
// The photo's extension, exactly as written, is neither of the file
// plug-in's extensions, for example "RGB48" for "rgb48"
// (ERROR_INVALID_NAME).
inline constexpr HRESULT E_EXTENSION_NOT_STAGED = static_cast<HRESULT>(0x8007007Bu);

// The 48-bit raw image file: a 32-byte header (16-byte magic
// {1D4F0890-6330-4BD3-9C4E-DD9E16C47246}, version 1, width, height, 4
// unused bytes; little-endian), then width x height pixels of red, green,
// blue little-endian 16-bit samples, rows from the top, no padding. Bytes
// after the pixels are ignored.
//
// E_FAIL for a missing or unreadable file, a foreign magic or version, a
// width or height that is not positive, a size too large to represent or a
// file shorter than its header says; E_OUTOFMEMORY when the samples cannot
// be allocated. On failure *pImage is left as it was.
HRESULT ReadRaw48File(const std::string& path, SImage16* pImage);
// The 32-byte header of a raw file of nWidth x nHeight pixels.
void WriteRaw48Header(std::uint8_t header[32], std::int32_t nWidth, std::int32_t nHeight);

// The job's side of staging.
struct SStagingJob {
  const SAnalyzeCommand* pCommand = nullptr;  // handed to the reader and as cookie
  std::string strPhoto;                       // UTF-8 path
  PhotoColor nColor = kColorUnknown;
  std::int32_t nCols = 0;  // the tile's LED columns and rows
  std::int32_t nRows = 0;
  // When set, the plug-in's decoding (reader Open and ReadPixels, or
  // DecodeImage) runs under a platform::CDecoderGuard with this answer for
  // standard output: a plug-in that crashes in this process, or has not
  // returned 10 s after the decoding time limit
  // (platform::DecodeTimeLimitSeconds, which our plug-ins' decoders keep
  // in processes of their own), ends the process with it (exit status 0).
  // Empty: unguarded.
  std::string strDecoderAnswer;
};

// What staging leaves for processing: the processor (one reference,
// released with this record), the plug-in's pixel-correction table,
// which must outlive the processor's detection, and the row order the
// decoder used (Unknown but for a decoded FITS photo).
struct SStagedPhoto {
  SStagedPhoto() = default;
  SStagedPhoto(const SStagedPhoto&) = delete;
  SStagedPhoto& operator=(const SStagedPhoto&) = delete;
  ~SStagedPhoto() {
    if (pProcess != nullptr) pProcess->Release();
  }
  std::unique_ptr<SPixelCorrectionTable> pTable;
  IImageProcess* pProcess = nullptr;
  ERowOrder eRowOrder = ERowOrder::Unknown;
};

using ProcessFactory = decltype(&CreateImageProcess);

// Stages the photo through pCamera and creates the processor with factory.
// Plug-in and factory failures are returned unchanged; a staging buffer
// that cannot be allocated gives E_OUTOFMEMORY; the decided failures are
// E_UNKNOWN_SOURCE_KIND, E_EXTENSION_NOT_STAGED and, when DecodeImage
// delivers no record, its own failure status or E_FAIL. On failure no
// processor exists, and one line on standard error tells the step that
// failed: "ledphoto: reading the photo PATH failed (hr=N)" for pixels that
// could not be had, "ledphoto: staging ..." for the rest.
HRESULT StagePhoto(ICamera* pCamera, const SStagingJob& job, SStagedPhoto* pOut,
                   ProcessFactory factory = CreateImageProcess);

// The name of the camera's pixel-correction file beside the program.
inline constexpr const char* kPixelCorrectionFile = "CameraDetectInfo.CDInfo";
