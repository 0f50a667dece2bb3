// ledphoto: the command-line tool around the analyser.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/Cli.h"
#include "tools/Pictures.h"
#include "tools/Tools.h"

namespace {

struct SSubCommand {
  const char* name;
  int (*run)(const Args&);
  const char* summary;
};

// Both the help text and the dispatch in main read this table, so a new row is enough to add a
// command. Row order is the order shown in the help.
const SSubCommand kCommands[] = {
    {"command", RunCommandTool, "write a command block for ledphoto-analyze"},
    {"render", RunRenderTool, "write a synthetic LED tile photo and its truth"},
    {"analyze", RunAnalyzeTool, "run ledphoto-analyze on photos, check and explain the results"},
    {"name", RunNameTool, "explain a photo name field by field, or build one"},
    {"compare", RunCompareTool, "compare a result file with a rendered photo's truth"},
    {"dump", RunDumpTool, "show what a result (bri) file holds"},
    {"overlay", RunOverlayTool, "draw a result's LEDs over its photo (PNG)"},
    {"heatmap", RunHeatmapTool, "draw a result's per-LED values over the grid (PNG)"},
    {"cdinfo", RunCdinfoTool, "make a pixel-correction file from a dark frame"},
    {"convert", RunConvertTool, "turn a 16-bit TIFF or PNG into a 48-bit raw photo"},
};

void Usage(FILE* to) {
  std::fprintf(to,
               "usage: ledphoto COMMAND [options]   (ledphoto COMMAND --help, ledphoto "
               "--version)\n\ncommands:\n");
  // Names are padded to 10 columns; a longer one would push its summary out of line.
  for (const auto& c : kCommands) std::fprintf(to, "  %-10s %s\n", c.name, c.summary);
}

}  // namespace

int main(int argc, char** argv) {
  // Help that was asked for goes to stdout with status 0; a bare call gets the same text on stderr
  // with status 2, so a script sees it as an error.
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    Usage(argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s\n", VersionText().c_str());
    return 0;
  }
  // argc is at least 2 here, so argv + 2 is at most the end; "ledphoto dump" gives an empty list.
  Args args(argv + 2, argv + argc);
  for (const auto& c : kCommands) {
    // The match is exact and case-sensitive, and the first hit returns.
    if (std::strcmp(argv[1], c.name) == 0) {
      try {
        return c.run(args);
      } catch (const std::exception& e) {
        // A standard exception from a command ends as one line naming that command and status 1.
        std::fprintf(stderr, "ledphoto %s: %s\n", c.name, e.what());
        return 1;
      }
    }
  }
  std::fprintf(stderr, "ledphoto: unknown command '%s'\nRun 'ledphoto --help' for more.\n",
               argv[1]);
  return kExitUsage;
}
