/*
 * Converts between the fixed 2144-byte command block and SAnalyzeCommand. ParseCommandBlock
 * accepts whatever bytes it gets and only notes whether each path was terminated; ValidateCommand
 * then judges those flags, the paths and the option indexes, so it must run before the fields are
 * relied on. BuildCommandBlock is the inverse and uses the same offsets, so a layout change has to
 * reach both directions.
 */
#include "app/CommandBlock.h"

#include "imageprocess/OptionNames.h"
#include "platform/Platform.h"

namespace {

// Each byte is widened to unsigned before its shift: as a plain int, a top byte of 0x80 or more
// would be shifted into the sign bit.
std::uint32_t ReadU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void WriteU32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Reads a zero-terminated UTF-16 field; without a zero the whole field.
std::u16string ReadPath(const std::uint8_t* p, bool* pTerminated) {
  std::u16string s;
  *pTerminated = false;
  for (std::size_t i = 0; i < kPathUnits; ++i) {
    char16_t u = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
    if (u == 0) {
      *pTerminated = true;
      break;
    }
    s.push_back(u);
  }
  return s;
}

void WritePath(std::uint8_t* p, const std::u16string& s) {
  // At most 259 units are copied, so the field's last unit stays free for the terminator. No zero
  // is written here: the caller's block must already be zeroed.
  std::size_t n = s.size() < kPathUnits ? s.size() : kPathUnits - 1;
  for (std::size_t i = 0; i < n; ++i) {
    p[2 * i] = static_cast<std::uint8_t>(s[i]);
    p[2 * i + 1] = static_cast<std::uint8_t>(s[i] >> 8);
  }
}

}  // namespace

SAnalyzeCommand ParseCommandBlock(const std::array<std::uint8_t, kCommandBlockSize>& bytes) {
  SAnalyzeCommand cmd;
  // Copied first, so that Options() later points into the command's own bytes and not the caller's
  // array.
  cmd.bytes = bytes;
  const std::uint8_t* b = cmd.bytes.data();
  cmd.strPhoto = ReadPath(b + kPhotoOffset, &cmd.bPhotoTerminated);
  cmd.strBri = ReadPath(b + kBriOffset, &cmd.bBriTerminated);
  cmd.nMode = static_cast<std::int32_t>(ReadU32(b + kModeOffset));
  cmd.dwSteps = ReadU32(b + kStepsOffset);
  cmd.nBoundary = static_cast<std::int32_t>(ReadU32(b + kOptionsOffset + 4));
  cmd.nMethod = static_cast<std::int32_t>(ReadU32(b + kOptionsOffset + kOptionRecordSize + 4));
  // The index follows the record's four-byte size: for the channel, 2096 + 2 * 16 + 4 = 2132.
  cmd.nChannel = static_cast<std::int32_t>(ReadU32(b + kOptionsOffset + 2 * kOptionRecordSize + 4));
  return cmd;
}

HRESULT ValidateCommand(const SAnalyzeCommand& cmd) {
  if (!cmd.bPhotoTerminated || !cmd.bBriTerminated) return E_INVALIDARG;
  // A path that does not convert exactly would name another file.
  if (!platform::IsWellFormedUtf16(cmd.strPhoto) || !platform::IsWellFormedUtf16(cmd.strBri)) {
    return E_INVALIDARG;
  }
  // The signed index is tested for negatives first; a list of three names accepts 0 to 2. nMode
  // and dwSteps pass unchecked.
  auto inList = [](std::int32_t i, const std::vector<std::string>& names) {
    return i >= 0 && i < static_cast<std::int32_t>(names.size());
  };
  if (!inList(cmd.nBoundary, opt::kBoundaryNames) || !inList(cmd.nMethod, opt::kMethodNames) ||
      !inList(cmd.nChannel, opt::kChannelNames)) {
    return E_INVALIDARG;
  }
  return S_OK;
}

std::array<std::uint8_t, kCommandBlockSize> BuildCommandBlock(
    const std::u16string& photo, const std::u16string& bri, std::int32_t nMode,
    std::uint32_t dwSteps, std::int32_t nBoundary, std::int32_t nMethod, std::int32_t nChannel) {
  std::array<std::uint8_t, kCommandBlockSize> b{};
  WritePath(b.data() + kPhotoOffset, photo);
  WritePath(b.data() + kBriOffset, bri);
  WriteU32(b.data() + kModeOffset, static_cast<std::uint32_t>(nMode));
  WriteU32(b.data() + kStepsOffset, dwSteps);
  // The order must match the record offsets ParseCommandBlock reads.
  const std::int32_t choice[3] = {nBoundary, nMethod, nChannel};
  for (int i = 0; i < 3; ++i) {
    std::uint8_t* rec = b.data() + kOptionsOffset + i * kOptionRecordSize;
    WriteU32(rec, static_cast<std::uint32_t>(kOptionRecordSize));
    WriteU32(rec + 4, static_cast<std::uint32_t>(choice[i]));
  }
  return b;
}
