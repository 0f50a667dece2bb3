/*
 * Runs the bench named by the first argument and hands it the remaining arguments. The bench's
 * return value becomes the exit status, while a std::exception that escapes it is printed and
 * gives 1. A missing or unknown name prints the usage on standard error and gives 2.
 */
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "bench/Bench.h"

int main(int argc, char** argv) {
  const char* kUsage =
      "usage: ledphoto-bench steps PHOTO [--mode N] [--method M] [--colour]\n"
      "       ledphoto-bench process [--runs N] [--pixel-base LABEL]... [--methods] [--checks]\n"
      "                              PHOTO...\n"
      "       ledphoto-bench startup [--runs N]\n"
      "       ledphoto-bench chains [--runs N] [--warm] PHOTO...\n"
      "       ledphoto-bench lattice [--runs N]\n"
      "Without --mode the mode comes from the render truth beside the photo. Each\n"
      "photo's time per pixel is compared with that of the first --pixel-base photo\n"
      "whose run takes the same path (chains or fallback). --methods times every\n"
      "extraction method against the default, --checks runs with and without the\n"
      "grid checks, both interleaved.\n";
  // The count is tested first, so argv[1] is compared only when it exists. Help that was asked for
  // goes to standard output with status 0.
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  // With argc at 2 both pointers are equal and the bench gets an empty list.
  const BenchArgs args(argv + 2, argv + argc);
  try {
    if (std::strcmp(argv[1], "steps") == 0) return RunStepBench(args);
    if (std::strcmp(argv[1], "process") == 0) return RunProcessBench(args);
    if (std::strcmp(argv[1], "startup") == 0) return RunStartupBench(args);
    if (std::strcmp(argv[1], "chains") == 0) return RunChainBench(args);
    if (std::strcmp(argv[1], "lattice") == 0) return RunLatticeBench(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ledphoto-bench: %s\n", e.what());
    return 1;
  }
  std::fputs(kUsage, stderr);
  return 2;
}
