// The decoder guard: a crash or a hang under it still ends the process with
// the prepared answer. Each case runs in a forked process, watched from here.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/DecoderGuard.h"

namespace {

struct SOutcome {
  bool bExited = false;
  int nStatus = -1;
  std::string out, err;
  bool bWatchdog = false;  // still running after 20 s: killed from here
};

// Runs body in a forked process; its standard output and error come back.
SOutcome InChild(const std::function<void()>& body) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    body();
    _exit(99);
  }
  close(out[1]);
  close(err[1]);
  SOutcome o;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int open = 2; open > 0;) {
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      o.bWatchdog = true;
      break;
    }
    if (poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0 || fds[i].fd < 0) continue;
      char buf[256];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        (i == 0 ? out[0] : err[0]) = -1;
        --open;
        continue;
      }
      (i == 0 ? o.out : o.err).append(buf, static_cast<std::size_t>(n));
    }
    if (out[0] < 0 && err[0] < 0) break;
  }
  if (out[0] >= 0) close(out[0]);
  if (err[0] >= 0) close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  o.bExited = WIFEXITED(status);
  o.nStatus = o.bExited ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return o;
}

volatile int g_zero = 0;

// The faults are meant: the sanitizers must not catch them before the
// signal does (ASan's fake stack would also keep the stack from overflowing).
__attribute__((no_sanitize("undefined"))) void DivideByZero() { g_zero = 7 / g_zero; }

__attribute__((no_sanitize("address"))) int Recurse(int n) {
  volatile char pad[4096];
  pad[0] = static_cast<char>(n);
  return g_zero >= 0 ? Recurse(n + 1) + pad[0] : 0;
}

TEST(DecoderGuard, FatalSignalsAndHangsEndWithTheAnswer) {
  const struct {
    const char* what;
    std::function<void()> decoder;
    const char* note;
  } cases[] = {
      {"null pointer", [] { *static_cast<volatile int*>(nullptr) = 1; }, "crashed"},
      {"division by zero", DivideByZero, "crashed"},
      {"abort", [] { std::abort(); }, "crashed"},
      {"bus error", [] { raise(SIGBUS); }, "crashed"},
      {"stack overflow", [] { g_zero = Recurse(0); }, "crashed"},
      {"endless loop", [] { for (;;) g_zero = g_zero + 1; }, "took longer than 1 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const SOutcome o = InChild([&] {
      platform::CDecoderGuard guard("hr=-528285679\n", "photo.cr3", 1, 0);
      c.decoder();
    });
    ASSERT_FALSE(o.bWatchdog);
    EXPECT_TRUE(o.bExited);
    EXPECT_EQ(o.nStatus, 0);
    EXPECT_EQ(o.out, "hr=-528285679\n");
    EXPECT_NE(o.err.find(c.note), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("photo.cr3"), std::string::npos) << o.err;
  }
}

// A process forked under the guard, as an isolated decoder is, ends by its
// signal as it would without the guard: the answer is the guarded
// process's alone.
TEST(DecoderGuard, ForkedProcessIsNotAnsweredFor) {
  const SOutcome unguarded = InChild([] { raise(SIGBUS); });
  const SOutcome o = InChild([] {
    platform::CDecoderGuard guard("hr=-528285679\n", "photo.cr3", 5, 0);
    const pid_t pid = fork();
    if (pid == 0) {
      raise(SIGBUS);
      _exit(99);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::printf("forked: %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    std::fflush(stdout);
  });
  ASSERT_FALSE(o.bWatchdog);
  EXPECT_NE(unguarded.nStatus, 0);
  EXPECT_EQ(o.out, "forked: " + std::to_string(unguarded.nStatus) + "\n");
  EXPECT_EQ(o.nStatus, 99);
}

// Whatever handled the fatal signals before the guard (the default action,
// or a sanitizer's handler) handles them again once it has ended.
TEST(DecoderGuard, EndedGuardLeavesSignalsAndTimeAlone) {
  const SOutcome o = InChild([] {
    const int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
    struct sigaction before[5] {};
    for (int i = 0; i < 5; ++i) sigaction(kSignals[i], nullptr, &before[i]);
    { platform::CDecoderGuard guard("answer\n", "p", 1, 0); }
    sleep(2);  // past the ended guard's limit: no answer
    for (int i = 0; i < 5; ++i) {
      struct sigaction now {};
      sigaction(kSignals[i], nullptr, &now);
      if (now.sa_handler != before[i].sa_handler ||
          (now.sa_flags & SA_SIGINFO) != (before[i].sa_flags & SA_SIGINFO))
        std::fprintf(stdout, "signal %d changed\n", kSignals[i]);
    }
    std::fputs("went on\n", stdout);
    std::fflush(stdout);
  });
  ASSERT_FALSE(o.bWatchdog);
  EXPECT_EQ(o.out, "went on\n");
  EXPECT_EQ(o.nStatus, 99);
}

}  // namespace
