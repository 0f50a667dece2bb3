// ledphoto-analyze: the analyser child. The suite writes one command block
// to standard input and reads the console; the command line is not used,
// except that a person asking for --help gets this text instead of a run.
// The program is the child's front alone; a block with a job to do opens
// the job module beside it.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "app/ChildFront.h"

namespace {

const char kHelp[] =
    "usage: ledphoto-analyze < COMMAND-BLOCK\n"
    "The analyser child of the calibration suite. It reads one 2144-byte command\n"
    "block from standard input (make one with `ledphoto command`), analyses the\n"
    "photo it names, writes the result file and prints its console lines in GBK;\n"
    "the last line, hr=N, is the result code (docs/result-codes.md).\n"
    "`ledphoto analyze PHOTO` runs it for you and explains the result.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  return RunChildFront(STDIN_FILENO, RunJobFromModule);
}
