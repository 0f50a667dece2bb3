// ledphoto-analyze: the analyser child. The suite writes one command block
// to standard input and reads the console; the command line is not used.
#include <unistd.h>

#include "app/AnalyzeJob.h"

int main() { return RunChild(STDIN_FILENO); }
