#include "bench/BenchSupport.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "tools/Render.h"

double NowMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool ParseWhole(const std::string& text, long lo, long hi, long* pOut) {
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || n < lo || n > hi) return false;
  *pOut = n;
  return true;
}

int ModeFromTruth(const std::string& photo) {
  const std::size_t dot = photo.rfind('.');
  SRenderTruth t;
  std::string err;
  if (dot == std::string::npos || !ReadTruthFile(photo.substr(0, dot) + ".truth.json", &t, &err))
    return -1;
  return t.nMode;
}
