// ledphoto command: writes an SAnalyzeCommand block.
#include <cstdio>
#include <fstream>
#include <iostream>

#include "imageprocess/ImageProcess.h"
#include "imageprocess/ProcessState.h"
#include "platform/Platform.h"
#include "tools/Cli.h"
#include "tools/Tools.h"

std::int32_t ParseOptionChoice(const std::string& text, const std::vector<std::string>& labels,
                               const std::vector<std::string>& names) {
  // labels and names run in parallel, so names needs at least as many entries as labels. Text
  // matches come first, so a label made of digits wins over the index with the same digits.
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (text == labels[i] || text == names[i]) return static_cast<std::int32_t>(i);
  }
  // At most three digits get through, so stoi can neither throw nor overflow, and a minus sign is
  // refused. With five labels "4" and "004" give 4, while "5" falls through to -1.
  if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos && text.size() < 4) {
    std::int32_t i = std::stoi(text);
    if (i < static_cast<std::int32_t>(labels.size())) return i;
  }
  return -1;
}

// Binds the options to the fields of *o, which must stay alive until the parse is done. The values
// in *o at this moment are the defaults, and the help text quotes some of them.
void AddBlockOptions(CLI::App& app, SBlockOptions* o, bool withPaths, bool modeRange) {
  if (withPaths) {
    app.add_option("--photo", o->photo, "the photograph's path")->type_name("PATH");
    app.add_option("--bri", o->bri, "the result file's path")->type_name("PATH");
  }
  auto* mode = app.add_option("--mode", o->nMode,
                              "0 one spot per LED; 1, 2 two spots on the cell's diagonal "
                              "(1 upper-left/lower-right, 2 upper-right/lower-left)");
  // Without the range check a mode outside 0 to 2 reaches the block unchanged, which the command
  // tool relies on.
  if (modeRange) mode->check(CLI::Range(0, 2));
  app.add_option("--steps", o->dwSteps,
                 "step flags; 0 means 63; add 65536 for the colour pass (" +
                     std::to_string(o->dwSteps) + ")");
  app.add_flag("--no-checks", o->bNoChecks,
               "switch the grid checks off: exactly the detection and grid steps' result, for "
               "comparisons (adds step bit 131072; steps 0 become 63)");
  AddChoiceOption(app, "--boundary", &o->nBoundary, opt::MakeBoundaryList().pLabels,
                  opt::kBoundaryNames, "boundary type");
  AddChoiceOption(app, "--method", &o->nMethod, opt::MakeMethodList().pLabels,
                  opt::kMethodNames, "extraction method");
  AddChoiceOption(app, "--channel", &o->nChannel, opt::MakeChannelList().pLabels,
                  opt::kChannelNames, "channel type");
}

namespace {

// The block field's units for path, or empty with *pWhy saying why the
// field could not name exactly that file.
std::u16string FieldUnits(const char* what, const std::string& path, std::string* pWhy) {
  const std::string the = std::string("the ") + what + " path ";
  std::u16string units;
  // This variable serves twice: first as the position of a zero byte, then as the offset of the
  // first byte that Utf8ToUtf16Exact could not convert.
  std::size_t at = path.find('\0');
  if (at != std::string::npos) {
    *pWhy = the + "holds a zero byte at offset " + std::to_string(at) +
            ", where the command block would end it";
    return {};
  }
  if (!platform::Utf8ToUtf16Exact(path, &units, &at)) {
    char byte[8];
    std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(path[at]));
    *pWhy = the + "is not valid UTF-8: byte " + byte + " at offset " + std::to_string(at) +
            " belongs to no character, and the command block could only name another file";
    return {};
  }
  // One unit is kept back for the end of the string, so the longest path accepted has kPathUnits -
  // 1 units. The count is in UTF-16 units: a character outside the basic plane takes two.
  if (units.size() >= kPathUnits) {
    *pWhy = the + "is longer than the command block's " + std::to_string(kPathUnits - 1) +
            " units; cut short it would name another file";
    return {};
  }
  return units;
}

}  // namespace

std::string BlockPathError(const SBlockOptions& o) {
  std::string why;
  FieldUnits("photo", o.photo, &why);
  // The result path is examined only when the photo path passed, so the message speaks of the
  // first problem alone.
  if (why.empty()) FieldUnits("result", o.bri, &why);
  return why;
}

std::uint32_t BlockSteps(const SBlockOptions& o) {
  // Without the flag a zero goes into the block as zero and is left for the reader of the block to
  // interpret.
  if (!o.bNoChecks) return o.dwSteps;
  // A non-zero word is taken as it is, so the default chain bits go with it.
  return (o.dwSteps == 0 ? STEP_DEFAULT : o.dwSteps) | STEP_NO_VERIFICATION;
}

std::array<std::uint8_t, kCommandBlockSize> BuildBlock(const SBlockOptions& o) {
  // When BlockPathError refuses a path both go in empty: the child then ends
  // at the missing photo before it reads or writes any file.
  std::string why;
  // Both calls share one why. FieldUnits writes to it only on refusal, so a problem with the photo
  // path is still recorded after a good result path.
  std::u16string photo = FieldUnits("photo", o.photo, &why);
  std::u16string bri = FieldUnits("result", o.bri, &why);
  if (!why.empty()) {
    photo.clear();
    bri.clear();
  }
  return BuildCommandBlock(photo, bri, o.nMode, BlockSteps(o), o.nBoundary, o.nMethod, o.nChannel);
}

int RunCommandTool(const Args& args) {
  CLI::App app{
      "Writes a command block for ledphoto-analyze to standard output or FILE. Any mode "
      "goes into the block, so that the child's refusal can be tried.",
      "ledphoto command"};
  SBlockOptions o;
  std::string out;
  // The paths are offered as options, and the mode is left unchecked so that an invalid one can be
  // written on purpose.
  AddBlockOptions(app, &o, true, false);
  app.add_option("-o,--output", out, "write to FILE instead of standard output")
      ->type_name("FILE");
  if (const int status = ParseArgs(app, args); status >= 0) return status;
  // Checked before the output is opened, so a refused path does not truncate an existing file. It
  // also keeps BuildBlock from silently emptying both paths.
  const std::string err = BlockPathError(o);
  if (!err.empty()) return UsageError(app, err);
  const auto block = BuildBlock(o);
  if (out.empty()) {
    std::cout.write(reinterpret_cast<const char*>(block.data()), block.size());
    // The flush pushes the bytes out now, so that a closed pipe or full disk is seen in the state
    // tested on the next line.
    std::cout.flush();
    return std::cout ? kExitOk : kExitFailure;
  }
  std::ofstream f(out, std::ios::binary);
  f.write(reinterpret_cast<const char*>(block.data()), block.size());
  // Closing before the test brings write errors that were still held in the buffer into the stream
  // state.
  f.close();
  if (!f) return Failure(app, "cannot write " + out);
  return kExitOk;
}
