// ledphoto-bench: figures, never pass or fail.
//   steps    one run in-process, each processing step timed by name
//   process  ledphoto-analyze as a whole process, several runs per photo
//   startup  ledphoto-analyze with an empty command block (the program alone)
//            and with a missing photo (the job module and OpenCV loaded)
//   chains   isolated-spot removal and chain building per LED, several runs
//   lattice  the grid from the spots' lattice on synthetic tiles of 64 000 spots
#pragma once
#include <string>
#include <vector>

using BenchArgs = std::vector<std::string>;

int RunStepBench(const BenchArgs& args);
int RunProcessBench(const BenchArgs& args);
int RunStartupBench(const BenchArgs& args);
int RunChainBench(const BenchArgs& args);
int RunLatticeBench(const BenchArgs& args);
