// One analysis in-process with every step timed: the steps the processing
// driver runs, called in its order on the processor's state, so that a slow
// step shows by name. A grid that falls short after a chain cycle goes on
// with the fallback's steps, as the driver does; then come the recording of
// the result file and the processor's release. The whole driver is timed
// once more on a fresh processor, and the child once as a whole process,
// for comparison.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "app/Recording.h"
#include "bench/Bench.h"
#include "bench/BenchSupport.h"
#include "bench/Floor.h"
#include "bench/StagedRun.h"
#include "detect/Detect.h"
#include "detect/KeptDetection.h"
#include "detect/OuterLines.h"
#include "detect/Perspective.h"
#include "detect/SpotCleanup.h"
#include "grid/Cells.h"
#include "grid/Chains.h"
#include "measure/Measure.h"
#include "platform/Platform.h"
#include "platform/Process.h"
#include "processor/Fallback.h"
#include "processor/Verify.h"
#include "processor/ImageProcessor.h"

namespace {

// One row of the table. Two leading spaces in the name are more than layout: they mark a sub-step,
// which Total leaves out.
struct SStepTime {
  std::string name;
  double ms = 0;
  std::string note;
  bool bPerLed = false;  // a chain step: its time per LED is shown
};

std::string Format(const char* fmt, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

// Collects the rows in the order they finish. Note and PerLed change the row added last, so each
// must directly follow the Time or Add it belongs to, and neither may be called before the first
// row exists.
class CStepTimer {
 public:
  // Runs the step and hands its result back, so a caller can branch on it. A failure does not stop
  // anything: it only shows as a negative number in the outcome column. The clock is read before
  // the result is formatted, so that formatting is not counted.
  template <class F>
  long long Time(const std::string& name, F&& step) {
    const double t0 = NowMs();
    const long long result = step();
    m_steps.push_back({name, NowMs() - t0, "result " + std::to_string(result)});
    return result;
  }
  void Add(const std::string& name, double ms, const std::string& note) {
    m_steps.push_back({name, ms, note});
  }
  void Note(const std::string& text) { m_steps.back().note += ", " + text; }
  void PerLed() { m_steps.back().bPerLed = true; }
  // Sub-steps (names indented) are in their total.
  double Total() const {
    double total = 0;
    // rfind with position 0 matches only at the start of the name, which makes it a prefix test. "
    // binarisation" adds 0, "detection" adds its full time.
    for (const SStepTime& s : m_steps) total += s.name.rfind("  ", 0) == 0 ? 0.0 : s.ms;
    return total;
  }
  // The time of the steps named.
  double Sum(std::initializer_list<const char*> names) const {
    // Names must match exactly: "isolated-spot removal" does not pick up "isolated-spot removal
    // (fallback)". A name without a row adds 0 and gives no error, so renaming a step means
    // changing the callers of Sum too.
    double ms = 0;
    for (const SStepTime& s : m_steps)
      for (const char* name : names) ms += s.name == name ? s.ms : 0.0;
    return ms;
  }
  void Print(double dFloorMs, long long nLeds) const {
    std::printf("  %-38s %10s %8s %9s   %s\n", "step", "ms", "x floor", "us/LED", "outcome");
    for (const SStepTime& s : m_steps) {
      // Milliseconds to microseconds, then shared among the LEDs: 12 ms over 6000 LEDs prints
      // 2.00. The column stays blank for rows without the mark.
      const std::string perLed = s.bPerLed ? Format("%9.2f", s.ms * 1000 / nLeds) : "";
      std::printf("  %-38s %10.1f %8.2f %9s   %s\n", s.name.c_str(), s.ms, s.ms / dFloorMs,
                  perLed.c_str(), s.note.c_str());
    }
    std::printf("  %-38s %10.1f %8.2f\n", "sum of the steps", Total(), Total() / dFloorMs);
  }

 private:
  std::vector<SStepTime> m_steps;
};

// The factory as the job calls it, with the time spent inside it taken
// apart from the staging around it.
double g_dFactoryMs = 0;
// Passes every argument through unchanged and leaves the time in g_dFactoryMs, on failure too.
// Each call overwrites it, so it must be read before another staging uses this factory.
HRESULT TimedFactory(IImageProcess** ppOut, const std::uint8_t* pData24,
                     const std::uint8_t* pData48, std::int32_t nWidth, std::int32_t nHeight,
                     std::int32_t nColor, std::int32_t nMode, std::int32_t nCols,
                     std::int32_t nRows, std::uint32_t dwSteps, ICancelCheck* pCancel,
                     std::uintptr_t cookie, const std::uint8_t* pOptions,
                     const SPixelCorrectionTable* pTable) {
  const double t0 = NowMs();
  const HRESULT hr = CreateImageProcess(ppOut, pData24, pData48, nWidth, nHeight, nColor, nMode,
                                        nCols, nRows, dwSteps, pCancel, cookie, pOptions, pTable);
  g_dFactoryMs = NowMs() - t0;
  return hr;
}

// Walks the whole grid, so it is called for a step's note, after that step's time has been taken.
std::int32_t CellsFilled(const CProcessState& s) {
  std::int32_t n = 0;
  for (std::int32_t r = 0; r < s.m_nRows; ++r)
    for (std::int32_t c = 0; c < s.m_nCols; ++c) n += s.LedAt(c, r) != nullptr ? 1 : 0;
  return n;
}

std::string Chains(const CProcessState& s) {
  return std::to_string(s.m_arrSpots.size()) + " spots, " +
         std::to_string(s.m_arrRowChains.size()) + " row, " +
         std::to_string(s.m_arrColChains.size()) + " column chains";
}

// The detection steps after the pixel correction, each timed.
void TimeDetectionSteps(CStepTimer& timer, CProcessState& s) {
  timer.Time("  binarisation", [&] { return detect::Binarize(s); });
  timer.Time("  contours to spots", [&] { return detect::ExtractSpots(s); });
  timer.Note(std::to_string(s.m_arrSpots.size()) + " spots");
  timer.Time("  shape filter", [&] { return detect::FilterByShape(s); });
  // A positive result asks for another round; 0 or a failure ends the loop. The row shows the last
  // round's result and the time of all rounds together.
  timer.Time("  size filter (until settled)", [&] {
    HRESULT hr = detect::FilterBySize(s);
    while (hr > 0) hr = detect::FilterBySize(s);
    return hr;
  });
}

// The chain cycles, as the driver runs them; true when the grid falls short
// after one and the fallback follows. *pnCycles counts the cycles run.
bool TimeChainCycles(CStepTimer& timer, CProcessState& s, bool bTwo, int* pnCycles) {
  // Up to 100 missing spots are tolerated: a 64 x 32 tile has 2048 cells, so 1948 spots pass and
  // 1947 bring the fallback. For a tile of 100 cells or fewer the limit is 0 or below, and the
  // fallback cannot be reached. The product is widened before it is taken.
  const long long nEnough = static_cast<long long>(s.m_nCols) * s.m_nRows - 100;
  for (int nPass = 1; nPass <= 2; ++nPass) {
    *pnCycles = nPass;
    const std::string pass = " (pass " + std::to_string(nPass) + ")";
    const double t0 = NowMs();
    // The first call's result decides whether the second one is needed; 0 skips it.
    const std::int32_t left = static_cast<std::int32_t>(
        timer.Time("  first call" + pass, [&] { return grid::BuildChains(s, 1, bTwo); }));
    timer.Note(Chains(s));
    timer.PerLed();
    if (left != 0) {
      timer.Time("  second call" + pass, [&] { return grid::BuildChains(s, 0, bTwo); });
      timer.Note(Chains(s));
      timer.PerLed();
    }
    // The total follows its sub-steps because it can only be closed after them. ChainStepsUsPerLed
    // and RunStepBench look up "chain building (pass 1)" by this exact text.
    timer.Add("chain building" + pass, NowMs() - t0, "");
    timer.PerLed();
    timer.Time("cell assignment" + pass, [&] { return grid::AssignCells(s, bTwo); });
    timer.Note(std::to_string(CellsFilled(s)) + " cells with an LED");
    timer.PerLed();
    // Tested after each cycle, so a return of true can come with a count of 1 or 2, while false
    // means that both cycles ran and had enough spots.
    if (static_cast<long long>(s.m_arrSpots.size()) < nEnough) return true;
  }
  return false;
}

// The fallback's steps as the driver takes them: the second detection
// (the kept first one when the pixel correction changed nothing), the
// cleanup, the outer lines, the mapping and the chain cycle's records.
void TimeFallback(CStepTimer& timer, CProcessState& s, detect::CKeptDetection& kept) {
  const double t0 = NowMs();
  // Taken before anything else, because the detection below works on the same state. The last step
  // of this function needs these records of the chain cycle.
  const fallback::SChainRecords chain = fallback::NoteChainRecords(s);
  timer.Add("  chain records noted", NowMs() - t0, "");
  const double tDetect = NowMs();
  bool bChanged = false;
  timer.Time("  pixel correction", [&] { return detect::ApplyPixelCorrection(s, &bChanged); });
  // With nothing kept there is nothing to restore, so the detection steps run again even when the
  // correction changed nothing.
  if (bChanged || kept.Empty()) {
    TimeDetectionSteps(timer, s);
  } else {
    timer.Time("  the first detection restored", [&] {
      kept.Restore(s);
      return S_OK;
    });
  }
  timer.Add("second detection", NowMs() - tDetect, std::to_string(s.m_arrSpots.size()) + " spots");
  timer.Time("isolated-spot removal (fallback)", [&] {
    // At most five calls: one here and up to four in the loop, which ends early at the first
    // result of 0.
    HRESULT hr = detect::RemoveIsolatedSpots(s);
    for (int n = 1; hr != 0 && n < 5; ++n) hr = detect::RemoveIsolatedSpots(s);
    return hr;
  });
  timer.Note(std::to_string(s.m_arrSpots.size()) + " spots left");
  timer.PerLed();
  timer.Time("outer line fit", [&] { return detect::FitOuterLines(s); });
  timer.Note(std::to_string(s.m_arrCorners.size()) + " corners");
  bool bMapped = false;
  CellArray chainCells;
  timer.Time("matrix mapping", [&] {
    IPointToMatrix* pMapper = nullptr;
    // The mapping needs exactly four corners. Otherwise the row shows result 1 (S_FALSE), bMapped
    // stays false and the next step takes its KeepChainCycle branch.
    if (s.m_arrCorners.size() != 4) return S_FALSE;
    const HRESULT hr = CreatePointToMatrix(&pMapper, s.m_nCols, s.m_nRows);
    if (SUCCEEDED(hr)) fallback::MapToGrid(s, pMapper, chainCells, &bMapped);
    if (pMapper != nullptr) pMapper->Release();
    return hr;
  });
  timer.Note(std::to_string(CellsFilled(s)) + " cells with an LED");
  timer.PerLed();
  // The row's name tells which branch ran. After a mapping, the records noted at the start are
  // used together with chainCells; without one, the noted records serve alone.
  timer.Time(bMapped ? "chain-cycle records kept" : "chain cycle kept", [&] {
    if (bMapped) {
      fallback::KeepChainRecords(s, chainCells, chain);
    } else {
      fallback::KeepChainCycle(s, chain);
    }
    return S_OK;
  });
  timer.Note(std::to_string(CellsFilled(s)) + " cells with an LED");
  timer.PerLed();
}

// The detection steps again, untimed, as a repeated detection runs them.
HRESULT Detection(CProcessState& s) {
  // A failure in the first three steps ends the detection at once. The shape filter's result is
  // not looked at, and the size filter repeats while its result is positive, so the caller gets 0
  // or a failure, never a positive value.
  HRESULT hr = detect::ApplyPixelCorrection(s);
  if (SUCCEEDED(hr)) hr = detect::Binarize(s);
  if (SUCCEEDED(hr)) hr = detect::ExtractSpots(s);
  if (FAILED(hr)) return hr;
  detect::FilterByShape(s);
  hr = detect::FilterBySize(s);
  while (hr > 0) hr = detect::FilterBySize(s);
  return hr;
}

// The grid checks as the driver takes them: the check, the lattice's
// assembly when the grid fails, the search of the cells left empty.
void TimeVerification(CStepTimer& timer, CProcessState& s, verify::SVerification& v,
                      const detect::CKeptDetection& kept) {
  timer.Time("grid checks", [&] { return verify::CheckGrid(s, v); });
  // dwFailed is the outcome of the check just above, so the order matters. The assembly receives
  // the kept first detection and a callback to Detection; if it calls back, that time counts in
  // this row.
  if (v.dwFailed != 0) {
    timer.Time("assembly from the lattice", [&] {
      return verify::RebuildFromLattice(s, v, kept, [&] { return Detection(s); });
    });
    timer.Note(std::to_string(CellsFilled(s)) + " cells with an LED");
  }
  timer.Time("search of the empty cells", [&] { return verify::RecoverEmptyCells(s, v); });
  timer.Note(std::to_string(v.nRecovered) + " LEDs recovered");
  // The number of sites stands in for a status here: "result 3" in this row means three sites
  // noted.
  timer.Time("unmeasured light noted", [&] {
    verify::NoteUnmeasuredSites(s, v);
    return static_cast<HRESULT>(s.m_arrUnmeasuredSites.size());
  });
}

// A negative nMode means that no mode was given, which keeps an explicit --mode 0 distinct from
// the default.
struct SBenchArgs {
  std::string photo;
  int nMode = -1;
  std::int32_t nMethod = kDefaultMethod;
  std::uint32_t dwSteps = 0;
};

// Options may come in any order and a later one replaces an earlier one. A word that is no option
// is taken as the photo. The method is only checked to be a number from 0 to 100 here;
// RunStepBench leaves the rest to ValidateCommand.
bool ParseArgs(const BenchArgs& args, SBenchArgs* pOut) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--mode" || args[i] == "--method") {
      long n = 0;
      if (i + 1 >= args.size() || !ParseWhole(args[i + 1], 0, 100, &n)) {
        std::fprintf(stderr, "ledphoto-bench steps: %s takes a number\n", args[i].c_str());
        return false;
      }
      (args[i] == "--mode" ? pOut->nMode : pOut->nMethod) = static_cast<int>(n);
      ++i;
    } else if (args[i] == "--colour") {
      pOut->dwSteps = STEP_DEFAULT | STEP_COLOUR_PASS;
    } else {
      pOut->photo = args[i];
    }
  }
  // ModeFromTruth is asked only when the command line gave no mode, and its negative answer
  // becomes mode 0.
  if (pOut->nMode < 0) pOut->nMode = ModeFromTruth(pOut->photo);
  if (pOut->nMode < 0) pOut->nMode = 0;
  return true;
}

// Isolated-spot removal plus the first chain cycle's chain building, per
// LED, on a photo staged and detected afresh: the figure the step table
// prints, without the table.
double ChainStepsUsPerLed(const std::string& photo) {
  SPhotoName name;
  STileSize tile;
  if (!TileOfPhoto(photo, &name, &tile)) return 0;
  const int nMode = std::max(0, ModeFromTruth(photo));
  const SAnalyzeCommand cmd =
      ParseCommandBlock(BuildCommandBlock(u"", u"", nMode, 0, 0, kDefaultMethod, 0));
  SStagedRun run(cmd, photo, name, tile);
  if (FAILED(run.hr) || run.staged.pProcess == nullptr) return 0;
  // An unchecked downcast: it holds as long as the factory's processors derive from
  // CImageProcessBase. The reference lives no longer than run.
  CProcessState& s = *static_cast<CImageProcessBase*>(run.staged.pProcess);
  CStepTimer timer;
  detect::ApplyPixelCorrection(s);
  TimeDetectionSteps(timer, s);
  timer.Time("isolated-spot removal", [&] { return detect::RemoveIsolatedSpots(s); });
  int nCycles = 0;
  TimeChainCycles(timer, s, nMode != 0, &nCycles);
  const double nLeds = static_cast<double>(tile.nTileCols) * tile.nTileRows;
  // A second cycle may have run too, but only the first is counted, so photos stay comparable.
  // With 6 ms of removal and 18 ms of chain building on 12000 LEDs the figure is 2 us.
  return timer.Sum({"isolated-spot removal", "chain building (pass 1)"}) * 1000 / nLeds;
}

// The figure of ChainStepsUsPerLed from a process of its own, as every
// analyser run has: no heap, pages or worker threads left warm by another
// photo. 0 when it cannot run.
double ChainStepsInFreshProcess(const std::string& photo) {
  platform::SChildProcess child;
  const std::string self = platform::GetModuleDirectory() + "ledphoto-bench";
  // The child is this same program in its --once form, which prints one bare number for atof
  // below. Any other output on that path would spoil the figure.
  if (!platform::StartChild({self, "chains", "--once", photo}, false, &child)) return 0;
  close(child.fdIn);
  // Read to the end before waiting: a child blocked on a full pipe would never exit, and waitpid
  // would never return.
  const std::string out = ReadToEnd(child.fdOut);
  int status = 0;
  // A signal can interrupt the wait without the child having ended, so EINTR repeats it.
  while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? std::atof(out.c_str()) : 0.0;
}

}  // namespace

// Returns 2 for unusable arguments, 1 when the photo cannot be staged or its name or time cannot
// be read, and 0 otherwise, even if single steps report failures. The steps share the state s and
// build on one another, so their order must stay the driver's.
int RunStepBench(const BenchArgs& args) {
  SBenchArgs a;
  if (!ParseArgs(args, &a)) return 2;
  const std::string& photo = a.photo;
  SPhotoName name;
  STileSize tile;
  platform::FileTime photoTime = 0;
  if (!TileOfPhoto(photo, &name, &tile) || !platform::GetLastWriteTime(photo, &photoTime)) {
    std::fprintf(stderr, "ledphoto-bench steps: not a photo whose name parses: %s\n",
                 photo.c_str());
    return 1;
  }
  const auto block = BuildCommandBlock(u"", u"", a.nMode, a.dwSteps, 0, a.nMethod, 0);
  const SAnalyzeCommand cmd = ParseCommandBlock(block);
  if (FAILED(ValidateCommand(cmd))) {
    std::fprintf(stderr, "ledphoto-bench steps: method %d is not one of the list\n", a.nMethod);
    return 2;
  }

  CStepTimer timer;
  const double dFloorMs = MeasureFloorMs(photo);
  const double tStage = NowMs();
  // Held by pointer so that its destruction can be timed as a step of its own.
  auto run = std::make_unique<SStagedRun>(cmd, photo, name, tile, TimedFactory);
  const double dStageMs = NowMs() - tStage;
  if (FAILED(run->hr) || run->staged.pProcess == nullptr) {
    std::fprintf(stderr, "ledphoto-bench steps: staging failed with %d\n", run->hr);
    return 1;
  }
  // Of 80 ms in all with 30 in the factory, 50 go to this row and 30 to the next. Both are
  // sub-steps, so the sum counts the 80 once.
  timer.Add("  staging (read the file)", dStageMs - g_dFactoryMs, "");
  timer.Add("  initialisation (factory, Init)", g_dFactoryMs, "");
  timer.Add("staging plus initialisation", dStageMs, "");
  const long long nLeds = static_cast<long long>(tile.nTileCols) * tile.nTileRows;
  CProcessState& s = *static_cast<CImageProcessBase*>(run->staged.pProcess);
  std::printf("%s\n  %d x %d pixels (%.1f MP), %d x %d LEDs, mode %d, method %d; floor %.1f ms\n",
              platform::FileNameOf(photo).c_str(), s.m_pImage8.cols, s.m_pImage8.rows,
              s.m_pImage8.total() / 1e6, tile.nTileCols, tile.nTileRows, a.nMode, a.nMethod,
              dFloorMs);
  const bool bTwo = a.nMode != 0;

  const double tDetect = NowMs();
  timer.Time("  pixel correction", [&] { return detect::ApplyPixelCorrection(s); });
  TimeDetectionSteps(timer, s);
  // The driver keeps the first detection for the fallback's second one.
  detect::CKeptDetection kept;
  timer.Time("  kept for a second detection", [&] {
    kept.Keep(s);
    return S_OK;
  });
  timer.Add("detection", NowMs() - tDetect, std::to_string(s.m_arrSpots.size()) + " spots");
  verify::SVerification verification;
  // Noted while s still holds the spots as detected, before the removal on the next line works on
  // them.
  verify::NoteDetection(s, verification);
  timer.Time("isolated-spot removal", [&] { return detect::RemoveIsolatedSpots(s); });
  timer.Note(std::to_string(s.m_arrSpots.size()) + " spots left");
  timer.PerLed();
  int nCycles = 0;
  const bool bFallback = TimeChainCycles(timer, s, bTwo, &nCycles);
  if (bFallback) TimeFallback(timer, s, kept);
  if ((a.dwSteps & STEP_NO_VERIFICATION) == 0) TimeVerification(timer, s, verification, kept);
  // Not earlier: the fallback and the grid checks both take the kept detection.
  kept.Clear();
  timer.Time("measurement", [&] { return measure::MeasureLeds(s, bTwo); });
  timer.Time("perspective compensation", [&] { return detect::CompensatePerspective(s); });
  // For a.jpg this is a.steps.bri beside the photo, a name apart from a.bri. A file already there
  // under that name is replaced and then removed.
  const std::string bri = std::filesystem::path(photo).replace_extension(".steps.bri").string();
  timer.Time("result recording", [&] {
    return RecordResults(run->staged.pProcess, name, tile, photoTime, platform::Utf8ToUtf16(bri));
  });
  std::error_code ec;
  std::filesystem::remove(bri, ec);
  timer.Time("processor release", [&] {
    // Destroys the processor and the camera plug-in. From here on s refers to nothing, so whatever
    // is read from the state has to be read above.
    run.reset();
    return S_OK;
  });
  timer.Print(dFloorMs, nLeds);
  std::printf("  isolated-spot removal and chain building (pass 1): %.2f us/LED\n",
              timer.Sum({"isolated-spot removal", "chain building (pass 1)"}) * 1000 / nLeds);
  std::printf("  the %s path: %d chain cycle%s%s\n", bFallback ? "fallback" : "chain", nCycles,
              nCycles == 1 ? "" : "s", bFallback ? ", then the fallback's steps" : "");

  {
    // The first processor's state has already been through the steps, so the driver gets a new
    // one. Staging stays outside the measured time, and the block releases it before the child
    // starts.
    SStagedRun fresh(cmd, photo, name, tile);
    if (SUCCEEDED(fresh.hr)) {
      const double t0 = NowMs();
      const HRESULT hr = fresh.staged.pProcess->Process();
      std::printf("  %-38s %10.1f   result %d\n", "Process (the whole driver, fresh)",
                  NowMs() - t0, hr);
    }
  }
  // By default, writing to a pipe whose reader has exited ends the writer. Ignored, it makes the
  // write fail instead, and the bench can go on to its last line.
  signal(SIGPIPE, SIG_IGN);
  // Unlike the in-process runs, whose command blocks carry empty paths, the child learns the photo
  // and the result file from its block.
  const SChildRun child = RunChildOnce(
      platform::GetModuleDirectory() + "ledphoto-analyze",
      BuildCommandBlock(platform::Utf8ToUtf16(std::filesystem::absolute(photo, ec).string()),
                        platform::Utf8ToUtf16(bri), a.nMode, a.dwSteps, 0, a.nMethod, 0));
  std::filesystem::remove(bri, ec);
  std::printf("  %-38s %10.1f   hr=%s\n", "ledphoto-analyze, one whole run", child.ms,
              child.hr.c_str());
  return 0;
}

int RunChainBench(const BenchArgs& args) {
  long nRuns = 7;
  bool bWarm = false;
  std::vector<std::string> photos;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--runs" && i + 1 < args.size() && ParseWhole(args[i + 1], 1, 1000, &nRuns)) {
      ++i;
    } else if (args[i] == "--warm") {
      bWarm = true;
    } else if (args[i] == "--once" && i + 1 < args.size()) {
      // The child's side of ChainStepsInFreshProcess: one number, no heading, and an immediate
      // return that passes over the remaining arguments. A photo that cannot run prints 0.
      std::printf("%.6f\n", ChainStepsUsPerLed(args[i + 1]));
      return 0;
    } else {
      photos.push_back(args[i]);
    }
  }
  if (photos.empty()) {
    std::fprintf(stderr, "ledphoto-bench chains: [--runs N] [--warm] PHOTO...\n");
    return 2;
  }
  // Round by round over the photos, so that a slower spell of a shared
  // machine falls on every photo alike.
  std::vector<std::vector<double>> perLed(photos.size());
  for (long r = 0; r < nRuns; ++r)
    for (std::size_t i = 0; i < photos.size(); ++i)
      perLed[i].push_back(bWarm ? ChainStepsUsPerLed(photos[i]) : ChainStepsInFreshProcess(photos[i]));
  std::printf("isolated-spot removal and chain building (pass 1) per LED, median of %ld,\n"
              "%s; as a multiple of the first photo's\n",
              nRuns, bWarm ? "one process for every run" : "each run in a process of its own");
  double base = 0;
  for (std::size_t i = 0; i < photos.size(); ++i) {
    const double v = Median(perLed[i]);
    // The first photo is the yardstick: with 1.50 for it, a photo at 3.00 shows 2.00. If the first
    // could not run, base is 0 and the column shows 0.00 instead of dividing by it.
    if (i == 0) base = v;
    // The label is the folder's name, not the photo's: sets/a/x.jpg shows as "a", and photos from
    // one folder share a label.
    const std::string label = std::filesystem::path(photos[i]).parent_path().filename().string();
    std::printf("  %-22s %6.2f us/LED (%.2f-%.2f) %6.2f\n", label.c_str(), v, perLed[i].front(),
                perLed[i].back(), base > 0 ? v / base : 0.0);
  }
  return 0;
}
