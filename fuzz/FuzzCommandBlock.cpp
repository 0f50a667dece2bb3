// The command block: any bytes parse, a valid block survives a round trip
// through the tool side's writer.
#include <algorithm>
#include <cstring>

#include "app/CommandBlock.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The child reads at most one block; a short read leaves the rest zero.
  std::array<std::uint8_t, kCommandBlockSize> bytes{};
  std::memcpy(bytes.data(), data, std::min(size, bytes.size()));
  const SAnalyzeCommand cmd = ParseCommandBlock(bytes);
  fuzz::Check(cmd.bytes == bytes, "the parsed block keeps its bytes");
  fuzz::Check(cmd.strPhoto.size() <= kPathUnits && cmd.strBri.size() <= kPathUnits,
              "a path stays inside its field");
  fuzz::Check(cmd.bPhotoTerminated == (cmd.strPhoto.size() < kPathUnits) &&
                  cmd.bBriTerminated == (cmd.strBri.size() < kPathUnits),
              "a path is terminated exactly when it is shorter than its field");
  if (FAILED(ValidateCommand(cmd))) return 0;

  const SAnalyzeCommand again = ParseCommandBlock(BuildCommandBlock(
      cmd.strPhoto, cmd.strBri, cmd.nMode, cmd.dwSteps, cmd.nBoundary, cmd.nMethod, cmd.nChannel));
  fuzz::Check(again.strPhoto == cmd.strPhoto && again.strBri == cmd.strBri &&
                  again.nMode == cmd.nMode && again.dwSteps == cmd.dwSteps &&
                  again.nBoundary == cmd.nBoundary && again.nMethod == cmd.nMethod &&
                  again.nChannel == cmd.nChannel,
              "a valid block reads back the same from the writer");
  fuzz::Check(SUCCEEDED(ValidateCommand(again)), "a rewritten valid block stays valid");
  return 0;
}
