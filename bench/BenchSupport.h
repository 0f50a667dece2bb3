// Helpers the bench programs share.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "app/CommandBlock.h"

// The extraction method the bench runs unless told otherwise: YUV luminance.
inline constexpr std::int32_t kDefaultMethod = 10;

// Milliseconds of a steady clock since an arbitrary start.
double NowMs();
// A whole number in [lo, hi], the whole text; false otherwise.
bool ParseWhole(const std::string& text, long lo, long hi, long* pOut);
// The mode recorded in the render truth beside photo, or -1 without one.
int ModeFromTruth(const std::string& photo);

// Everything fd still delivers; fd is closed afterwards.
std::string ReadToEnd(int fd);

// One run of the child as the suite makes it: the block on standard input,
// the console drained. hr is the last line's code, "signal N" or why the
// run did not happen.
struct SChildRun {
  double ms = 0;
  long maxRssKb = 0;
  std::string hr = "?";
};
SChildRun RunChildOnce(const std::string& childPath,
                       const std::array<std::uint8_t, kCommandBlockSize>& block);
