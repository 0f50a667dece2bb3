// Starting a child process the way the suite starts the analyser: pipes on
// its standard input and output (and optionally its standard error),
// SIGPIPE at its default, and no other descriptor of ours inherited.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

struct SChildProcess {
  pid_t pid = -1;
  int fdIn = -1;   // write end of the child's standard input
  int fdOut = -1;  // read end of its standard output
  int fdErr = -1;  // read end of its standard error, when captured
};

// args[0] is the program path. Without bCaptureErr the child writes to our
// standard error. With bEndWithParent the child is killed (SIGKILL) as soon
// as this process ends, however it ends, and does not start at all when
// this process has already ended by then. False when it cannot be started;
// nothing stays open then.
bool StartChild(const std::vector<std::string>& args, bool bCaptureErr, SChildProcess* pChild,
                bool bEndWithParent = false);

}  // namespace platform
