// ledphoto-analyze timed as a whole process, as the suite starts it: the
// command block on standard input, the console drained, the result file
// removed before every run so that no run ends early as up to date.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "app/CommandBlock.h"
#include "bench/Bench.h"
#include "bench/BenchSupport.h"
#include "platform/Platform.h"
#include "platform/Process.h"

namespace {

struct SRun {
  double ms = 0;
  long maxRssKb = 0;
  std::string hr = "?";
};

SRun RunOnce(const std::string& childPath, const std::array<std::uint8_t, kCommandBlockSize>& block) {
  SRun run;
  platform::SChildProcess child;
  const double t0 = NowMs();
  if (!platform::StartChild({childPath}, false, &child)) {
    run.hr = "not started";
    return run;
  }
  if (write(child.fdIn, block.data(), block.size()) < 0) run.hr = "no input";
  close(child.fdIn);
  std::string console;
  char buf[4096];
  for (ssize_t n; (n = read(child.fdOut, buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    console.append(buf, static_cast<std::size_t>(n));
  }
  close(child.fdOut);
  int status = 0;
  rusage ru{};
  while (wait4(child.pid, &status, 0, &ru) < 0 && errno == EINTR) {
  }
  run.ms = NowMs() - t0;
  run.maxRssKb = ru.ru_maxrss;
  const std::size_t at = console.rfind("hr=");
  if (at != std::string::npos)
    run.hr = console.substr(at + 3, console.find_first_of("\r\n", at) - at - 3);
  if (WIFSIGNALED(status)) run.hr = "signal " + std::to_string(WTERMSIG(status));
  return run;
}

}  // namespace

int RunProcessBench(const BenchArgs& args) {
  int nRuns = 5;
  std::vector<std::string> photos;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--runs") {
      long n = 0;
      if (i + 1 >= args.size() || !ParseWhole(args[i + 1], 1, 1000, &n)) {
        std::fprintf(stderr, "ledphoto-bench process: --runs takes a number from 1 to 1000\n");
        return 2;
      }
      nRuns = static_cast<int>(n);
      ++i;
    } else {
      photos.push_back(args[i]);
    }
  }
  signal(SIGPIPE, SIG_IGN);
  const std::string child = platform::GetModuleDirectory() + "ledphoto-analyze";
  std::printf("ledphoto-analyze as a whole process, %d runs per photo\n", nRuns);
  std::printf("%-26s %7s %5s %10s %10s %10s %9s  %s\n", "photo", "MP", "mode", "median s", "min s",
              "max s", "peak MB", "hr");
  for (const std::string& photo : photos) {
    const int nMode = std::max(0, ModeFromTruth(photo));
    std::error_code ec;
    const std::string abs = std::filesystem::absolute(photo, ec).string();
    const std::string bri = std::filesystem::path(abs).replace_extension(".bench.bri").string();
    const auto block = BuildCommandBlock(platform::Utf8ToUtf16(abs), platform::Utf8ToUtf16(bri),
                                         nMode, 0, 0, 10, 0);
    std::vector<double> times;
    long peak = 0;
    std::string hr;
    for (int i = 0; i < nRuns; ++i) {
      std::filesystem::remove(bri, ec);
      const SRun r = RunOnce(child, block);
      times.push_back(r.ms / 1000.0);
      peak = std::max(peak, r.maxRssKb);
      hr = r.hr;
    }
    std::filesystem::remove(bri, ec);
    std::sort(times.begin(), times.end());
    const double median = times.size() % 2
                              ? times[times.size() / 2]
                              : (times[times.size() / 2 - 1] + times[times.size() / 2]) / 2;
    // The folder names the photo in the bench set; the file names repeat.
    const std::string label = std::filesystem::path(abs).parent_path().filename().string();
    const std::uintmax_t bytes = std::filesystem::file_size(abs, ec);
    const double mp = ec || bytes < 32 ? 0.0 : static_cast<double>(bytes - 32) / 6e6;
    std::printf("%-26s %7.1f %5d %10.3f %10.3f %10.3f %9.1f  %s\n", label.c_str(), mp, nMode,
                median, times.front(), times.back(), peak / 1024.0, hr.c_str());
  }
  return 0;
}
