// The command block the suite writes to the child's standard input.
//
//   bytes 0-3       not read
//   bytes 4-523     strPhoto, 260 UTF-16 units, zero-terminated
//   bytes 524-1043  strBri, 260 UTF-16 units, zero-terminated
//   bytes 1044-2087 not read by the job (handed to the camera reader)
//   bytes 2088-2091 nMode, signed 32-bit
//   bytes 2092-2095 dwSteps, unsigned 32-bit (0 stands for 63)
//   bytes 2096-2143 three 16-byte option records: boundary, method, channel;
//                   the chosen index in bytes 4-7 of each
// All numbers little-endian. The block is parsed field by field; nothing is
// read past its end.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "platform/Result.h"

inline constexpr std::size_t kCommandBlockSize = 2144;
inline constexpr std::size_t kPathUnits = 260;
inline constexpr std::size_t kPhotoOffset = 4;
inline constexpr std::size_t kBriOffset = 524;
inline constexpr std::size_t kModeOffset = 2088;
inline constexpr std::size_t kStepsOffset = 2092;
inline constexpr std::size_t kOptionsOffset = 2096;
inline constexpr std::size_t kOptionRecordSize = 16;

struct SAnalyzeCommand {
  std::array<std::uint8_t, kCommandBlockSize> bytes{};  // the block as read

  std::u16string strPhoto;  // up to the terminating zero
  std::u16string strBri;
  bool bPhotoTerminated = false;
  bool bBriTerminated = false;
  std::int32_t nMode = 0;
  std::uint32_t dwSteps = 0;
  std::int32_t nBoundary = 0;  // nCurrent of the three option records
  std::int32_t nMethod = 0;
  std::int32_t nChannel = 0;

  const std::uint8_t* Options() const { return bytes.data() + kOptionsOffset; }
};

// Fills every field from the block's bytes.
SAnalyzeCommand ParseCommandBlock(const std::array<std::uint8_t, kCommandBlockSize>& bytes);

// S_OK, or E_INVALIDARG when a path has no terminating zero within its
// field, holds a unit that is not part of a character (a lone surrogate,
// which no file name on this system can hold) or an option index lies
// outside its list.
HRESULT ValidateCommand(const SAnalyzeCommand& cmd);

// Writes the block for the given fields (the tool side of the protocol).
std::array<std::uint8_t, kCommandBlockSize> BuildCommandBlock(
    const std::u16string& photo, const std::u16string& bri, std::int32_t nMode,
    std::uint32_t dwSteps, std::int32_t nBoundary, std::int32_t nMethod, std::int32_t nChannel);
