#include "platform/DecoderGuard.h"

#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP};
constexpr int kSignalCount = static_cast<int>(sizeof kFatalSignals / sizeof kFatalSignals[0]);

// Everything the handler writes, prepared beforehand: it may not allocate
// or format.
struct SPrepared {
  char answer[256];
  std::size_t nAnswer;
  char crashed[1024];
  std::size_t nCrashed;
  char timedOut[1024];
  std::size_t nTimedOut;
  int nExitStatus;
  pid_t pid;  // of the guarded process
};
SPrepared g_prepared;
struct sigaction g_previous[kSignalCount + 1];  // the fatal signals, then SIGALRM
stack_t g_previousStack;
// The handler's own stack: a decoder that overflowed the main one is caught too.
alignas(16) char g_altStack[64 * 1024];

std::size_t Prepare(char* dst, std::size_t cap, std::string_view text) {
  const std::size_t n = std::min(cap, text.size());
  std::memcpy(dst, text.data(), n);
  return n;
}

void WriteAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t put = write(fd, p, n);
    if (put <= 0) return;
    p += put;
    n -= static_cast<std::size_t>(put);
  }
}

// The handler the signal had before the guard.
struct sigaction* PreviousOf(int sig) {
  for (int i = 0; i < kSignalCount; ++i) {
    if (kFatalSignals[i] == sig) return &g_previous[i];
  }
  return &g_previous[kSignalCount];
}

void OnFatal(int sig) {
  // A process forked under the guard (an isolated decoder) is not the one
  // it answers for: the signal goes to the handler it had before.
  if (getpid() != g_prepared.pid) {
    sigaction(sig, PreviousOf(sig), nullptr);
    raise(sig);
    return;
  }
  WriteAll(STDOUT_FILENO, g_prepared.answer, g_prepared.nAnswer);
  if (sig == SIGALRM) {
    WriteAll(STDERR_FILENO, g_prepared.timedOut, g_prepared.nTimedOut);
  } else {
    WriteAll(STDERR_FILENO, g_prepared.crashed, g_prepared.nCrashed);
  }
  _exit(g_prepared.nExitStatus);
}

void Install(int sig, struct sigaction* pPrevious) {
  struct sigaction sa {};
  sa.sa_handler = OnFatal;
  sigfillset(&sa.sa_mask);
  sa.sa_flags = SA_ONSTACK;
  sigaction(sig, &sa, pPrevious);
}

}  // namespace

CDecoderGuard::CDecoderGuard(std::string_view answer, std::string_view what, unsigned nSeconds,
                             int nExitStatus) {
  g_prepared.nAnswer = Prepare(g_prepared.answer, sizeof g_prepared.answer, answer);
  const std::string crashed = "ledphoto: the decoder crashed on " + std::string(what) + "\n";
  g_prepared.nCrashed = Prepare(g_prepared.crashed, sizeof g_prepared.crashed, crashed);
  const std::string timedOut = "ledphoto: the decoder took longer than " +
                               std::to_string(nSeconds) + " s on " + std::string(what) + "\n";
  g_prepared.nTimedOut = Prepare(g_prepared.timedOut, sizeof g_prepared.timedOut, timedOut);
  g_prepared.nExitStatus = nExitStatus;
  g_prepared.pid = getpid();

  stack_t alt{};
  alt.ss_sp = g_altStack;
  alt.ss_size = sizeof g_altStack;
  sigaltstack(&alt, &g_previousStack);
  for (int i = 0; i < kSignalCount; ++i) Install(kFatalSignals[i], &g_previous[i]);
  Install(SIGALRM, &g_previous[kSignalCount]);
  // A signal that is blocked when the fault happens would not reach us.
  sigset_t fatal;
  sigemptyset(&fatal);
  for (int sig : kFatalSignals) sigaddset(&fatal, sig);
  sigaddset(&fatal, SIGALRM);
  sigprocmask(SIG_UNBLOCK, &fatal, nullptr);
  itimerval limit{};
  limit.it_value.tv_sec = static_cast<time_t>(nSeconds);
  setitimer(ITIMER_REAL, &limit, nullptr);
}

CDecoderGuard::~CDecoderGuard() {
  const itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  for (int i = 0; i < kSignalCount; ++i) sigaction(kFatalSignals[i], &g_previous[i], nullptr);
  sigaction(SIGALRM, &g_previous[kSignalCount], nullptr);
  sigaltstack(&g_previousStack, nullptr);
}

}  // namespace platform
