// Sub-commands of the ledphoto tool. Each takes the arguments after its
// name and returns the process exit status.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "app/CommandBlock.h"
#include "platform/Result.h"

using Args = std::vector<std::string>;

int RunCommandTool(const Args& args);
int RunCdinfoTool(const Args& args);
int RunConvertTool(const Args& args);
int RunRenderTool(const Args& args);
int RunAnalyzeTool(const Args& args);
int RunCompareTool(const Args& args);
int RunDumpTool(const Args& args);

// A result code in words, as the analyser's runs produce it.
std::string ExplainResult(HRESULT hr);

// Options shared by the tools that build a command block.
struct SBlockOptions {
  std::string photo;
  std::string bri;
  std::int32_t nMode = 0;
  std::uint32_t dwSteps = 0;
  std::int32_t nBoundary = 0;
  std::int32_t nMethod = 10;
  std::int32_t nChannel = 0;
};

// Takes --photo --bri --mode --steps --boundary --method --channel out of
// args at i; true when args[i] was one of them (i then moves past it).
// On a bad value *pError is set.
bool TakeBlockOption(const Args& args, std::size_t& i, SBlockOptions* pOpt, std::string* pError);
// Empty when both paths fit the block's fields, else why not: a longer
// path would be cut short and name another file.
std::string BlockPathError(const SBlockOptions& opt);
std::array<std::uint8_t, kCommandBlockSize> BuildBlock(const SBlockOptions& opt);
// Lines describing every option choice, for --help.
std::string BlockOptionsHelp();
// An option by index, label or enumerator name; -1 when none matches.
std::int32_t ParseOptionChoice(const std::string& text, const std::vector<std::string>& labels,
                               const std::vector<std::string>& names);
