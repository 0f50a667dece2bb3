#include "platform/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace platform {

namespace {

void ClosePair(int fd[2]) {
  for (int i = 0; i < 2; ++i) {
    if (fd[i] >= 0) close(fd[i]);
    fd[i] = -1;
  }
}

// The child's ends as its standard streams (fd -1: the stream stays ours).
struct SChildEnds {
  int fd[3];
};

// Callers ignore SIGPIPE to survive a child that stops reading; the child
// itself starts with the default, as the suite starts it.
bool Spawn(char* const* argv, const SChildEnds& ends, pid_t* pPid) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  for (int i = 0; i < 3; ++i) {
    if (ends.fd[i] >= 0) posix_spawn_file_actions_adddup2(&fa, ends.fd[i], i);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  const int rc = posix_spawn(pPid, argv[0], &fa, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  return rc == 0;
}

// Between fork and exec: async-signal-safe calls only. The death signal is
// armed first; a parent that ended before that is seen by its pid.
[[noreturn]] void ExecEndingWithParent(char* const* argv, const SChildEnds& ends, pid_t parent,
                                       int fdError) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);
  for (int i = 0; i < 3; ++i) {
    // A pipe end that already has the stream's number only loses its
    // close-on-exec flag; dup2 onto itself would keep it.
    if (ends.fd[i] == i) {
      fcntl(i, F_SETFD, 0);
    } else if (ends.fd[i] >= 0) {
      dup2(ends.fd[i], i);
    }
  }
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &sa, nullptr);
  execve(argv[0], argv, environ);
  const int e = errno;
  while (write(fdError, &e, sizeof e) < 0 && errno == EINTR) {
  }
  _exit(127);
}

// Forks and execs; the exec's failure comes back through a close-on-exec
// pipe, which an exec that succeeded closes without a word.
bool ForkEndingWithParent(char* const* argv, const SChildEnds& ends, pid_t* pPid) {
  int report[2] = {-1, -1};
  if (pipe2(report, O_CLOEXEC) != 0) return false;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) ExecEndingWithParent(argv, ends, parent, report[1]);
  close(report[1]);
  int e = 0;
  ssize_t n = -1;
  while (pid > 0 && (n = read(report[0], &e, sizeof e)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (pid < 0) return false;
  if (n != 0) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return false;
  }
  *pPid = pid;
  return true;
}

}  // namespace

bool StartChild(const std::vector<std::string>& args, bool bCaptureErr, SChildProcess* pChild,
                bool bEndWithParent) {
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
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  const SChildEnds ends{{in[0], out[1], err[1]}};
  pid_t pid = -1;
  const bool started = bEndWithParent ? ForkEndingWithParent(argv.data(), ends, &pid)
                                      : Spawn(argv.data(), ends, &pid);
  close(in[0]);
  close(out[1]);
  if (err[1] >= 0) close(err[1]);
  if (!started) {
    close(in[1]);
    close(out[0]);
    if (err[0] >= 0) close(err[0]);
    return false;
  }
  *pChild = {pid, in[1], out[0], err[0]};
  return true;
}

}  // namespace platform
