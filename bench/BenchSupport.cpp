/*
 * Times one child process from start to reaping and picks its result code out of the console text.
 * ParseWhole and ModeFromTruth serve the benches' argument handling and choice of mode.
 */
#include "bench/BenchSupport.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "platform/Process.h"
#include "tools/Render.h"

double NowMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool ParseWhole(const std::string& text, long lo, long hi, long* pOut) {
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(text.c_str(), &end, 10);
  // strtol sets errno only on overflow, hence the reset above. "12x" fails because end stops at
  // the x; on failure *pOut keeps the caller's default.
  if (text.empty() || *end != '\0' || errno != 0 || n < lo || n > hi) return false;
  *pOut = n;
  return true;
}

int ModeFromTruth(const std::string& photo) {
  const std::size_t dot = photo.rfind('.');
  SRenderTruth t;
  std::string err;
  // "a/p.rgb48" looks for "a/p.truth.json".
  if (dot == std::string::npos || !ReadTruthFile(photo.substr(0, dot) + ".truth.json", &t, &err))
    return -1;
  return t.nMode;
}

std::string ReadToEnd(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return out;
}

SChildRun RunChildOnce(const std::string& childPath,
                       const std::array<std::uint8_t, kCommandBlockSize>& block) {
  SChildRun run;
  platform::SChildProcess child;
  const double t0 = NowMs();
  if (!platform::StartChild({childPath}, false, &child)) {
    run.hr = "not started";
    return run;
  }
  // RunStartupBench and RunProcessBench ignore SIGPIPE, so a child that has already exited makes
  // this write fail instead of ending the bench.
  if (write(child.fdIn, block.data(), block.size()) < 0) run.hr = "no input";
  close(child.fdIn);
  // Drained before the wait: a child blocked on a full pipe would never exit.
  const std::string console = ReadToEnd(child.fdOut);
  int status = 0;
  rusage ru{};
  while (wait4(child.pid, &status, 0, &ru) < 0 && errno == EINTR) {
  }
  run.ms = NowMs() - t0;
  run.maxRssKb = ru.ru_maxrss;
  // The last "hr=" counts: "hr=0\r\n" yields "0". A signal found below replaces it.
  const std::size_t at = console.rfind("hr=");
  if (at != std::string::npos)
    run.hr = console.substr(at + 3, console.find_first_of("\r\n", at) - at - 3);
  if (WIFSIGNALED(status)) run.hr = "signal " + std::to_string(WTERMSIG(status));
  return run;
}
