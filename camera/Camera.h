// The camera plug-in contract. A plug-in serves one kind of camera: either
// through a reader object (source kind 0) or by decoding photo files
// (source kind 1). Factories return an object with one reference.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "imageprocess/ImageProcess.h"
#include "platform/Com.h"
#include "platform/Result.h"

// Failures of the plug-ins' decoders (the photo-not-found code is the
// platform's E_PHOTO_NOT_FOUND).
// The file is not in a format the plug-in reads.
inline constexpr HRESULT E_FORMAT_UNSUPPORTED = static_cast<HRESULT>(0xE0830010u);
// The file is in a format the plug-in reads but is damaged or truncated.
inline constexpr HRESULT E_FILE_DAMAGED = static_cast<HRESULT>(0xE0830011u);

// Which stored row a decoder took as the image's top row.
enum class ERowOrder : std::uint8_t {
  Unknown = 0,          // the format fixes its row order (not a FITS photo)
  BottomUpDefault = 1,  // FITS without ROWORDER: the last row is the top
  BottomUp = 2,         // FITS with ROWORDER = 'BOTTOM-UP'
  TopDown = 3,          // FITS with ROWORDER = 'TOP-DOWN': the first row is the top
};

// A decoded image: width x height pixels, rows from the top, no padding;
// one sample per pixel from DecodeImage, three (red, green, blue) from the
// 48-bit raw file.
struct SImage16 {
  std::uint32_t nVersion = 1;
  std::int32_t nWidth = 0;
  std::int32_t nHeight = 0;
  std::vector<std::uint16_t> samples;
  ERowOrder eRowOrder = ERowOrder::Unknown;
};

// What a reader tells about its photo.
struct SPhotoInfo {
  std::string strMake;
  std::string strModel;
  double dIso = 0.0;
  double dShutter = 0.0;   // seconds
  double dAperture = 0.0;  // f-number
  std::int64_t nCaptureTime = 0;  // seconds since 1970-01-01, 0 when unknown
  std::int32_t nWidth = 0;
  std::int32_t nHeight = 0;
};

struct IPhotoReader : IUnknown {
  virtual HRESULT Open(const std::string& path) = 0;
  virtual HRESULT Close() = 0;
  virtual HRESULT ReadInfo(SPhotoInfo* pInfo) = 0;
  // A buffer of 48-bit pixels (red, green, blue; stride rounded up to a
  // multiple of 4 bytes); it stays the plug-in's until ReleaseBuffer.
  virtual HRESULT ReadPixels(std::int32_t* pWidth, std::int32_t* pHeight,
                             std::uint8_t** ppBuffer, std::int32_t reserved,
                             const std::uint8_t* pCommand) = 0;
};

struct ICamera : IUnknown {
  virtual HRESULT Initialize() = 0;
  virtual std::int32_t GetSourceKind() = 0;
  virtual std::string GetExtension(std::int32_t index) = 0;
  virtual void ReleaseBuffer(std::uint8_t* pBuffer) = 0;
  virtual HRESULT CreateReader(IPhotoReader** ppReader) = 0;
  // *ppTable is a new table or null; the caller deletes it.
  virtual HRESULT LoadPixelCorrection(const std::string& path, SPixelCorrectionTable** ppTable) = 0;
  virtual void FreeImage(SImage16** ppImage) = 0;
  virtual HRESULT DecodeImage(const std::string& path, SImage16** ppImage) = 0;
};

// The extensions each plug-in reports, index 0 and 1: the job chooses a
// plug-in by them without loading it.
inline constexpr const char* kCanonExtensions[2] = {"cr2", "cr3"};
inline constexpr const char* kQsiExtensions[2] = {"fit", "rgb48"};

// The factories keep C names: the analyser finds them by name in the
// plug-in modules (camera/CameraModules.h).
extern "C" {
// Canon: source kind 0, extensions "cr2" and "cr3" (LibRaw).
HRESULT CreateCameraCanon(ICamera** ppOut);
// QSI: source kind 1, extension 0 "fit" (monochrome FITS, CFITSIO), 1 "rgb48".
HRESULT CreateCameraQSI(ICamera** ppOut);
}
// The QSI plug-in without its FITS decoder, for our own 48-bit raw file,
// which the job reads itself: the same source kind, extensions and pixel
// correction, and DecodeImage answers E_FORMAT_UNSUPPORTED.
HRESULT CreateCameraQSIRaw48(ICamera** ppOut);

