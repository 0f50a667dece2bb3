// ledphoto-bench: figures, never pass or fail.
//   steps    one run in-process, each processing step timed by name
//   process  ledphoto-analyze as a whole process, several runs per photo
#pragma once
#include <string>
#include <vector>

using BenchArgs = std::vector<std::string>;

int RunStepBench(const BenchArgs& args);
int RunProcessBench(const BenchArgs& args);

// Milliseconds of a steady clock since an arbitrary start.
double NowMs();
// A whole number in [lo, hi], the whole text; false otherwise.
bool ParseWhole(const std::string& text, long lo, long hi, long* pOut);
// The mode recorded in the render truth beside photo, or -1 without one.
int ModeFromTruth(const std::string& photo);
