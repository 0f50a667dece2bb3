// Sub-commands of the ledphoto tool. Each takes the arguments after its
// name and returns the process exit status.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "app/CommandBlock.h"
#include "platform/Result.h"

namespace CLI {
class App;
}

using Args = std::vector<std::string>;

int RunCommandTool(const Args& args);
int RunCdinfoTool(const Args& args);
int RunConvertTool(const Args& args);
int RunRenderTool(const Args& args);
int RunAnalyzeTool(const Args& args);
int RunCompareTool(const Args& args);
int RunDumpTool(const Args& args);
int RunNameTool(const Args& args);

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
  // The grid checks switched off (the detection and grid steps' result alone).
  bool bNoChecks = false;
};

// Adds --mode --steps --no-checks --boundary --method --channel to app, and
// --photo --bri when withPaths. modeRange limits --mode to 0-2 (the
// analyser's modes); without it any 32-bit value goes into the block.
void AddBlockOptions(CLI::App& app, SBlockOptions* pOpt, bool withPaths, bool modeRange);
// The step word the block carries: dwSteps, with --no-checks the chain bits
// (63 for a word of 0) and STEP_NO_VERIFICATION.
std::uint32_t BlockSteps(const SBlockOptions& opt);
// Empty when both paths go into the block's fields exactly, else why not,
// naming the path and the fault: a byte that is not UTF-8 (its value and
// offset), a zero byte, or more than the field's 259 units. Each would make
// the block name another file.
std::string BlockPathError(const SBlockOptions& opt);
// The block for opt; when BlockPathError refuses a path, both paths go in
// empty, and the child ends at the missing photo without touching a file.
std::array<std::uint8_t, kCommandBlockSize> BuildBlock(const SBlockOptions& opt);
// An option by index, label or enumerator name; -1 when none matches.
std::int32_t ParseOptionChoice(const std::string& text, const std::vector<std::string>& labels,
                               const std::vector<std::string>& names);
