// ledphoto-analyze timed as a whole process, as the suite starts it: the
// command block on standard input, the console drained, the result file
// removed before every run so that no run ends early as up to date.
#include <malloc.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "app/CommandBlock.h"
#include "bench/Bench.h"
#include "bench/BenchSupport.h"
#include "bench/Floor.h"
#include "bench/StagedRun.h"
#include "imageprocess/ImageProcess.h"
#include "imageprocess/ProcessState.h"
#include "platform/Platform.h"

namespace {

struct SPhotoRuns {
  double dMedianS = 0, dMinS = 0, dMaxS = 0;
  long nPeakKb = 0;
  std::string hr;
};

// nRuns whole runs of one block; the result file is removed before each.
SPhotoRuns RunBlock(const std::string& child, const std::string& bri,
                    const std::array<std::uint8_t, kCommandBlockSize>& block, int nRuns) {
  std::error_code ec;
  std::vector<double> times;
  SPhotoRuns out;
  for (int i = 0; i < nRuns; ++i) {
    if (!bri.empty()) std::filesystem::remove(bri, ec);
    const SChildRun r = RunChildOnce(child, block);
    times.push_back(r.ms / 1000.0);
    out.nPeakKb = std::max(out.nPeakKb, r.maxRssKb);
    out.hr = r.hr;
  }
  if (!bri.empty()) std::filesystem::remove(bri, ec);
  out.dMedianS = Median(times);
  out.dMinS = times.front();
  out.dMaxS = times.back();
  return out;
}

struct SPhoto {
  std::string abs, bri, label;
  int nMode = 0;
  double dBytes48 = 0;  // the pixels' 48-bit size
};

SPhoto Describe(const std::string& photo) {
  SPhoto p;
  std::error_code ec;
  p.abs = std::filesystem::absolute(photo, ec).string();
  p.bri = std::filesystem::path(p.abs).replace_extension(".bench.bri").string();
  // The folder names the photo in the bench set; the file names repeat.
  p.label = std::filesystem::path(p.abs).parent_path().filename().string();
  p.nMode = std::max(0, ModeFromTruth(photo));
  const std::uintmax_t bytes = std::filesystem::file_size(p.abs, ec);
  p.dBytes48 = ec || bytes < 32 ? 0.0 : static_cast<double>(bytes - 32);
  return p;
}

std::array<std::uint8_t, kCommandBlockSize> Block(const SPhoto& p, std::uint32_t dwSteps,
                                                   std::int32_t nMethod) {
  return BuildCommandBlock(platform::Utf8ToUtf16(p.abs), platform::Utf8ToUtf16(p.bri), p.nMode,
                           dwSteps, 0, nMethod, 0);
}

// Every extraction method and the colour pass, as multiples of the default
// method's whole run. The runs go round the blocks one at a time, so that
// a slower spell of a shared machine falls on every method alike.
void PrintMethods(const std::string& child, const SPhoto& p, int nRuns) {
  const std::int32_t nMethods = static_cast<std::int32_t>(opt::kMethodNames.size());
  std::vector<std::array<std::uint8_t, kCommandBlockSize>> blocks;
  for (std::int32_t m = 0; m < nMethods; ++m) blocks.push_back(Block(p, 0, m));
  blocks.push_back(Block(p, STEP_DEFAULT | STEP_COLOUR_PASS, kDefaultMethod));
  std::vector<std::vector<double>> times(blocks.size());
  std::vector<std::string> hrs(blocks.size());
  std::error_code ec;
  for (int i = 0; i < nRuns; ++i) {
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      std::filesystem::remove(p.bri, ec);
      const SChildRun r = RunChildOnce(child, blocks[b]);
      times[b].push_back(r.ms / 1000.0);
      hrs[b] = r.hr;
    }
  }
  std::filesystem::remove(p.bri, ec);
  std::vector<double> medians;
  for (std::vector<double>& t : times) medians.push_back(Median(t));
  const double base = medians[kDefaultMethod];
  std::printf("\n[%s] whole runs by extraction method, median of %d, interleaved\n",
              p.label.c_str(), nRuns);
  std::printf("  %-22s %10s %12s  %s\n", "method", "median s", "x default", "hr");
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    const std::string name =
        b + 1 < blocks.size() ? std::to_string(b) : std::string("default + colour pass");
    std::printf("  %-22s %10.3f %12.2f  %s\n", name.c_str(), medians[b], medians[b] / base,
                hrs[b].c_str());
  }
}

// The grid checks' share of a whole run: runs with the checks (the
// default) and without (STEP_NO_VERIFICATION) in turn.
void PrintChecks(const std::string& child, const SPhoto& p, int nRuns) {
  const std::array<std::uint8_t, kCommandBlockSize> blocks[2] = {
      Block(p, STEP_DEFAULT | STEP_NO_VERIFICATION, kDefaultMethod), Block(p, 0, kDefaultMethod)};
  std::vector<double> times[2];
  std::string hrs[2];
  std::error_code ec;
  for (int i = 0; i < nRuns; ++i) {
    for (int b = 0; b < 2; ++b) {
      std::filesystem::remove(p.bri, ec);
      const SChildRun r = RunChildOnce(child, blocks[b]);
      times[b].push_back(r.ms / 1000.0);
      hrs[b] = r.hr;
    }
  }
  std::filesystem::remove(p.bri, ec);
  const double without = Median(times[0]), with = Median(times[1]);
  std::printf("\n[%s] whole runs with and without the grid checks, median of %d, interleaved\n",
              p.label.c_str(), nRuns);
  std::printf("  %-22s %10.3f s  hr=%s\n", "without (--no-checks)", without, hrs[0].c_str());
  std::printf("  %-22s %10.3f s  hr=%s  %+.1f %%\n", "with (the default)", with, hrs[1].c_str(),
              100.0 * (with / without - 1.0));
}

}  // namespace

int RunStartupBench(const BenchArgs& args) {
  long nRuns = 21;
  if (args.size() == 2 && args[0] == "--runs" && ParseWhole(args[1], 1, 1000, &nRuns)) {
  } else if (!args.empty()) {
    std::fprintf(stderr, "ledphoto-bench startup: [--runs N]\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  const std::string child = platform::GetModuleDirectory() + "ledphoto-analyze";
  // An empty block names no photo: the program ends it by itself. A block
  // naming a photo that is not there has a job: the program opens the job
  // module, and OpenCV with it, before the job finds no photo.
  const std::string missing = "/nonexistent/ledphoto-bench-startup";
  const struct {
    const char* what;
    std::string program;
    std::array<std::uint8_t, kCommandBlockSize> block;
  } kinds[] = {
      {"empty block", child, {}},
      {"missing photo", child,
       BuildCommandBlock(platform::Utf8ToUtf16(missing + ".rgb48"),
                         platform::Utf8ToUtf16(missing + ".bri"), 0, 0, 0, kDefaultMethod, 0)},
      {"/bin/true", "/bin/true", {}}};
  std::vector<std::vector<double>> times(std::size(kinds));
  std::vector<std::string> hrs(std::size(kinds));
  // Round the kinds one run at a time, so a slower spell of a shared
  // machine falls on each alike.
  for (long i = 0; i < nRuns; ++i) {
    for (std::size_t k = 0; k < std::size(kinds); ++k) {
      const SChildRun r = RunChildOnce(kinds[k].program, kinds[k].block);
      times[k].push_back(r.ms);
      hrs[k] = r.hr;
    }
  }
  std::printf("start-up, median of %ld runs, interleaved\n", nRuns);
  for (std::size_t k = 0; k < std::size(kinds); ++k) {
    std::printf("  %-14s %6.1f ms", kinds[k].what, Median(times[k]));
    if (kinds[k].program == child) std::printf("  hr=%s", hrs[k].c_str());
    std::printf("\n");
  }
  return 0;
}

// The path a photo's run takes, from one run in-process.
std::string PathOf(const SPhoto& p) {
  bool bFallback = false;
  if (!TakesFallback(p.abs, p.nMode, &bFallback)) return "?";
  return bFallback ? "fallback" : "chains";
}

int RunProcessBench(const BenchArgs& args) {
  int nRuns = 5;
  bool bMethods = false, bChecks = false;
  std::vector<std::string> pixelBases;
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
    } else if (args[i] == "--pixel-base" && i + 1 < args.size()) {
      pixelBases.push_back(args[++i]);
    } else if (args[i] == "--methods") {
      bMethods = true;
    } else if (args[i] == "--checks") {
      bChecks = true;
    } else {
      photos.push_back(args[i]);
    }
  }
  signal(SIGPIPE, SIG_IGN);
  const std::string child = platform::GetModuleDirectory() + "ledphoto-analyze";
  struct SRow {
    SPhoto p;
    SPhotoRuns r;
    double dFloorMs;
    std::string path;
  };
  std::vector<SRow> rows;
  for (const std::string& photo : photos) rows.push_back({Describe(photo), {}, 0.0, ""});
  // A child forked from this process starts with its resident size, which
  // then counts in the child's peak: the memory of the parsed truths goes
  // back to the system first.
  malloc_trim(0);
  for (SRow& row : rows) row.r = RunBlock(child, row.p.bri, Block(row.p, 0, kDefaultMethod), nRuns);
  // Afterwards: a child forked while the floor's buffers, or the images of
  // a run in-process, were resident would count them in its peak. Each
  // photo is compared with the base of its own path, which only a run
  // tells; not needed without bases.
  for (SRow& row : rows) row.dFloorMs = MeasureFloorMs(row.p.abs);
  if (!pixelBases.empty())
    for (SRow& row : rows) row.path = PathOf(row.p);
  auto msPerMp = [](const SRow& row) { return row.r.dMedianS * 1000 / (row.p.dBytes48 / 6e6); };
  // The base of a path: the first photo named by --pixel-base that takes it.
  auto baseOf = [&](const std::string& path) -> const SRow* {
    for (const std::string& label : pixelBases)
      for (const SRow& row : rows)
        if (row.p.label == label && row.path == path) return &row;
    return nullptr;
  };
  std::printf("ledphoto-analyze as a whole process, median of %d runs per photo; floor: one\n"
              "warm read of the file plus one copy of its pixels into touched memory\n",
              nRuns);
  std::printf("%-22s %5s %4s %8s %7s %7s %8s %7s %7s %-8s %7s %8s %6s  %s\n", "photo", "MP",
              "mode", "median s", "min s", "max s", "floor ms", "x floor", "ms/MP", "path",
              "x base", "peak MB", "x 48b", "hr");
  for (const SRow& row : rows) {
    const double mb48 = row.p.dBytes48 / (1024.0 * 1024.0);
    const SRow* base = baseOf(row.path);
    std::printf("%-22s %5.1f %4d %8.3f %7.3f %7.3f %8.1f %7.2f %7.1f %-8s %7.2f %8.1f %6.2f  %s\n",
                row.p.label.c_str(), row.p.dBytes48 / 6e6, row.p.nMode, row.r.dMedianS,
                row.r.dMinS, row.r.dMaxS, row.dFloorMs, row.r.dMedianS * 1000 / row.dFloorMs,
                msPerMp(row), row.path.c_str(),
                base != nullptr ? msPerMp(row) / msPerMp(*base) : 0.0,
                row.r.nPeakKb / 1024.0, row.r.nPeakKb / 1024.0 / mb48, row.r.hr.c_str());
  }
  for (const char* path : {"chains", "fallback"}) {
    if (const SRow* base = baseOf(path)) {
      std::printf("x base, %s path: time per pixel as a multiple of %s's (%.1f ms/MP)\n", path,
                  base->p.label.c_str(), msPerMp(*base));
    }
  }
  if (bMethods)
    for (const SRow& row : rows) PrintMethods(child, row.p, nRuns);
  if (bChecks)
    for (const SRow& row : rows) PrintChecks(child, row.p, nRuns);
  return 0;
}
