// The pixel-correction file "CameraDetectInfo.CDInfo": the bytes of an
// SPixelCorrectionTable exactly as the analyser reads them (entry count at
// byte 52, 20-byte entries from byte 56), with our magic, version and the
// dark frame's description in the header bytes the analyser skips.
// docs/pixel-correction.md describes the layout.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "imageprocess/ImageProcess.h"
#include "platform/Result.h"

inline constexpr char kPixelCorrectionMagic[8] = {'L', 'P', 'C', 'D', 'I', 'N', 'F', 'O'};
inline constexpr std::uint32_t kPixelCorrectionVersion = 1;
inline constexpr std::size_t kPixelCorrectionCountOffset = 52;
inline constexpr std::size_t kPixelCorrectionHeaderSize = 56;
inline constexpr std::size_t kPixelCorrectionEntrySize = 20;

// One entry: the image column and row and the amounts subtracted from the
// 8-bit red, green and blue samples there.
struct SPixelCorrection {
  std::int32_t x = 0;
  std::int32_t y = 0;
  float fRed = 0.0f;
  float fGreen = 0.0f;
  float fBlue = 0.0f;
  friend bool operator==(const SPixelCorrection&, const SPixelCorrection&) = default;
};

// Reads a pixel-correction file into a new table (the caller deletes it).
// A missing file gives no table and S_FALSE. A damaged one (not a regular
// file, wrong magic or version, a count that does not match the size, an
// amount that is not a finite number, a negative position) gives no table,
// E_FILE_DAMAGED and one line on standard error.
HRESULT ReadPixelCorrectionFile(const std::string& path, SPixelCorrectionTable** ppTable);

// The file bytes for entries found in a dark frame of nWidth x nHeight
// with threshold nMin.
std::vector<std::uint8_t> BuildPixelCorrectionBytes(const std::vector<SPixelCorrection>& entries,
                                                    std::int32_t nWidth, std::int32_t nHeight,
                                                    std::int32_t nMin);

// Every pixel of a 48-bit frame (red, green, blue little-endian samples,
// rows of nStride bytes) whose 8-bit value in some channel, the sample's
// high byte as the analyser's working image holds it, reaches nMin; each
// entry carries the pixel's three 8-bit values. Rows from the top, columns
// from the left.
std::vector<SPixelCorrection> FindHotPixels(const std::uint8_t* pPixels, std::int32_t nWidth,
                                            std::int32_t nHeight, std::size_t nStride,
                                            std::int32_t nMin);
