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

// args[0] is the program's absolute path: a bare or relative name would
// start whatever the current folder holds under it. Without bCaptureErr the
// child writes to our standard error. With bEndWithParent the child is
// killed (SIGKILL) as soon as this process ends, however it ends, and does
// not start at all when this process has already ended by then. False when
// args[0] is not absolute or the child cannot be started; nothing stays
// open then.
bool StartChild(const std::vector<std::string>& args, bool bCaptureErr, SChildProcess* pChild,
                bool bEndWithParent = false);

}  // namespace platform
