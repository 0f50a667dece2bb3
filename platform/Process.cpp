#include "platform/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

void ClosePair(int fd[2]) {
  for (int i = 0; i < 2; ++i) {
    if (fd[i] >= 0) close(fd[i]);
    fd[i] = -1;
  }
}

}  // namespace

bool StartChild(const std::vector<std::string>& args, bool bCaptureErr, SChildProcess* pChild) {
  if (args.empty() || args[0].empty() || args[0][0] != '/') return false;
  // Close-on-exec ends: the child keeps only those it is given, also when a
  // pipe end took the number of one of our own closed standard streams.
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 ||
      (bCaptureErr && pipe2(err, O_CLOEXEC) != 0)) {
    ClosePair(in);
    ClosePair(out);
    ClosePair(err);
    return false;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  if (bCaptureErr) posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  // Callers ignore SIGPIPE to survive a child that stops reading; the child
  // itself starts with the default, as the suite starts it.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  close(in[0]);
  close(out[1]);
  if (err[1] >= 0) close(err[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    if (err[0] >= 0) close(err[0]);
    return false;
  }
  *pChild = {pid, in[1], out[0], err[0]};
  return true;
}

}  // namespace platform
