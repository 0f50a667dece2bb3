#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "bench/Bench.h"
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

int main(int argc, char** argv) {
  const char* kUsage =
      "usage: ledphoto-bench steps PHOTO [--mode N] [--method M] [--colour]\n"
      "       ledphoto-bench process [--runs N] PHOTO...\n"
      "Without --mode the mode comes from the render truth beside the photo.\n";
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  const BenchArgs args(argv + 2, argv + argc);
  try {
    if (std::strcmp(argv[1], "steps") == 0) return RunStepBench(args);
    if (std::strcmp(argv[1], "process") == 0) return RunProcessBench(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ledphoto-bench: %s\n", e.what());
    return 1;
  }
  std::fputs(kUsage, stderr);
  return 2;
}
