// The analyser child's front: reads the command block, prints the console's
// first lines and ends every run that has no job to do (a block that cannot
// be read, is refused by ValidateCommand or names no photo) by itself. It
// needs only the platform: the program ledphoto-analyze links it alone and
// opens the job module, and OpenCV with it, only for a block that sets off
// a job.
#pragma once
#include <string>

#include "app/CommandBlock.h"
#include "platform/Result.h"

// How long the child waits for the next byte of the command block, from
// its start and after each byte: a parent that keeps standard input open
// without sending the whole block gets the read failure.
inline constexpr int kBlockIdleMs = 5000;

// The console's last line for a result, as GBK bytes with its line end.
std::string HrLine(HRESULT hr);

// The job of a block that passed the front: its result code.
using AnalyzeJobFunction = HRESULT (*)(const SAnalyzeCommand& cmd);

// The child process: reads the block from fd, prints the console lines,
// hands a block with a job to do to job and returns the exit status. An
// exception that leaves job ends the run with E_FAIL.
int RunChildFront(int fdIn, AnalyzeJobFunction job);

// The job module beside the program, ledphoto-analyze-job.so, and its one
// entry, which runs the job of a command the front has let through and
// lets no exception out.
inline constexpr const char* kJobModule = "ledphoto-analyze-job.so";
inline constexpr const char* kJobEntry = "AnalyzeCommand";
extern "C" HRESULT AnalyzeCommand(const SAnalyzeCommand* pCommand);

// The job from the job module: the entry's result, or E_PLUGIN_MODULE when
// the module is missing, cut short or cannot be loaded, lacks the entry, or
// the program's own folder is unknown (the module is never looked for by
// its bare name).
HRESULT RunJobFromModule(const SAnalyzeCommand& cmd);
