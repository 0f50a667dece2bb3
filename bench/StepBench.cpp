// One analysis in-process with every step timed: the steps the processing
// driver runs, called in its order on the processor's state, so that a slow
// step shows by name. The fallback path is not taken here; the whole driver
// is timed once more on a fresh processor for comparison.
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/CommandBlock.h"
#include "app/PhotoName.h"
#include "app/Staging.h"
#include "bench/Bench.h"
#include "app/AnalyzeJob.h"
#include "bench/BenchSupport.h"
#include "bench/Floor.h"
#include "detect/Detect.h"
#include "detect/Perspective.h"
#include "detect/SpotCleanup.h"
#include "grid/Cells.h"
#include "grid/Chains.h"
#include "processor/ImageProcessor.h"
#include "measure/Measure.h"
#include "platform/Platform.h"

namespace {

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

class CStepTimer {
 public:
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
  void Print(double dFloorMs, long long nLeds) const {
    double total = 0;
    std::printf("  %-34s %10s %8s %9s   %s\n", "step", "ms", "x floor", "us/LED", "outcome");
    for (const SStepTime& s : m_steps) {
      const std::string perLed = s.bPerLed ? Format("%9.2f", s.ms * 1000 / nLeds) : "";
      std::printf("  %-34s %10.1f %8.2f %9s   %s\n", s.name.c_str(), s.ms, s.ms / dFloorMs,
                  perLed.c_str(), s.note.c_str());
      if (s.name.rfind("  ", 0) != 0) total += s.ms;  // sub-steps are in their total
    }
    std::printf("  %-34s %10.1f %8.2f\n", "sum of the steps", total, total / dFloorMs);
  }

 private:
  std::vector<SStepTime> m_steps;
};

// The factory as the job calls it, with the time spent inside it taken
// apart from the staging around it.
double g_dFactoryMs = 0;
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

// The job's staging of photo through the plug-in its extension chooses.
struct SStagedRun {
  ICamera* pCamera = nullptr;
  SStagedPhoto staged;
  HRESULT hr = E_FAIL;
  SStagedRun(const SAnalyzeCommand& cmd, const std::string& photo, const SPhotoName& name,
             const STileSize& tile) {
    hr = CreateCameraPlugin(SelectCameraPlugin(photo), &pCamera);
    if (FAILED(hr)) return;
    hr = StagePhoto(pCamera, {&cmd, photo, name.nColor, tile.nTileCols, tile.nTileRows, {}}, &staged,
                    TimedFactory);
  }
  ~SStagedRun() {
    if (staged.pProcess != nullptr) staged.pProcess->Release();
    staged.pProcess = nullptr;
    if (pCamera != nullptr) pCamera->Release();
  }
};

std::int32_t CellsFilled(const CProcessState& s) {
  std::int32_t n = 0;
  for (std::int32_t r = 0; r < s.m_nRows; ++r)
    for (std::int32_t c = 0; c < s.m_nCols; ++c) n += s.LedAt(c, r) != nullptr ? 1 : 0;
  return n;
}

}  // namespace

int RunStepBench(const BenchArgs& args) {
  std::string photo;
  int nMode = -1;
  std::int32_t nMethod = 10;
  std::uint32_t dwSteps = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--mode" || args[i] == "--method") {
      long n = 0;
      if (i + 1 >= args.size() || !ParseWhole(args[i + 1], 0, 100, &n)) {
        std::fprintf(stderr, "ledphoto-bench steps: %s takes a number\n", args[i].c_str());
        return 2;
      }
      (args[i] == "--mode" ? nMode : nMethod) = static_cast<int>(n);
      ++i;
    } else if (args[i] == "--colour") {
      dwSteps = STEP_DEFAULT | STEP_COLOUR_PASS;
    } else {
      photo = args[i];
    }
  }
  if (nMode < 0) nMode = ModeFromTruth(photo);
  if (nMode < 0) nMode = 0;
  SPhotoName name;
  if (!ParsePhotoName(platform::FileNameOf(photo), &name)) {
    std::fprintf(stderr, "ledphoto-bench steps: the photo's name does not parse: %s\n",
                 photo.c_str());
    return 1;
  }
  const STileSize tile = ComputeTileSize(name.nTile, name.nTiles, name.nAreaCols, name.nAreaRows);
  const auto block = BuildCommandBlock(u"", u"", nMode, dwSteps, 0, nMethod, 0);
  const SAnalyzeCommand cmd = ParseCommandBlock(block);
  if (FAILED(ValidateCommand(cmd))) {
    std::fprintf(stderr, "ledphoto-bench steps: method %d is not one of the list\n", nMethod);
    return 2;
  }

  CStepTimer timer;
  const double dFloorMs = MeasureFloorMs(photo);
  const double tStage = NowMs();
  auto run = std::make_unique<SStagedRun>(cmd, photo, name, tile);
  const double dStageMs = NowMs() - tStage;
  if (FAILED(run->hr) || run->staged.pProcess == nullptr) {
    std::fprintf(stderr, "ledphoto-bench steps: staging failed with %d\n", run->hr);
    return 1;
  }
  timer.Add("  staging (read the file)", dStageMs - g_dFactoryMs, "");
  timer.Add("  initialisation (factory, Init)", g_dFactoryMs, "");
  timer.Add("staging plus initialisation", dStageMs, "");
  const long long nLeds = static_cast<long long>(tile.nTileCols) * tile.nTileRows;
  CProcessState& s = *static_cast<CImageProcessBase*>(run->staged.pProcess);
  std::printf("%s\n  %d x %d pixels (%.1f MP), %d x %d LEDs, mode %d, method %d; floor %.1f ms\n",
              platform::FileNameOf(photo).c_str(), s.m_pImage8.cols, s.m_pImage8.rows,
              s.m_pImage8.total() / 1e6, tile.nTileCols, tile.nTileRows, nMode, nMethod, dFloorMs);
  const bool bTwo = nMode != 0;

  const double tDetect = NowMs();
  timer.Time("  pixel correction", [&] { return detect::ApplyPixelCorrection(s); });
  timer.Time("  binarisation", [&] { return detect::Binarize(s); });
  timer.Time("  contours to spots", [&] { return detect::ExtractSpots(s); });
  timer.Note(std::to_string(s.m_arrSpots.size()) + " spots");
  timer.Time("  shape filter", [&] { return detect::FilterByShape(s); });
  timer.Time("  size filter (until settled)", [&] {
    HRESULT hr = detect::FilterBySize(s);
    while (hr > 0) hr = detect::FilterBySize(s);
    return hr;
  });
  timer.Add("detection (the five above)", NowMs() - tDetect,
            std::to_string(s.m_arrSpots.size()) + " spots");
  timer.Time("isolated-spot removal", [&] { return detect::RemoveIsolatedSpots(s); });
  timer.Note(std::to_string(s.m_arrSpots.size()) + " spots left");
  timer.PerLed();
  // The driver runs chain building and cell assignment twice, leaving the
  // cycle for the fallback when too few spots remain after a pass.
  const long long nEnough = static_cast<long long>(tile.nTileCols) * tile.nTileRows - 100;
  bool bFallback = false;
  for (int nPass = 1; nPass <= 2 && !bFallback; ++nPass) {
    const std::string pass = " (pass " + std::to_string(nPass) + ")";
    timer.Time("chain building" + pass, [&] {
      std::int32_t left = grid::BuildChains(s, 1, bTwo);
      if (left != 0) left = grid::BuildChains(s, 0, bTwo);
      return left;
    });
    timer.Note(std::to_string(s.m_arrRowChains.size()) + " row, " +
               std::to_string(s.m_arrColChains.size()) + " column chains");
    timer.PerLed();
    timer.Time("cell assignment" + pass, [&] { return grid::AssignCells(s, bTwo); });
    timer.Note(std::to_string(CellsFilled(s)) + " of " +
               std::to_string(tile.nTileCols * tile.nTileRows) + " cells with an LED");
    timer.PerLed();
    bFallback = static_cast<long long>(s.m_arrSpots.size()) < nEnough;
  }
  timer.Time("measurement", [&] { return measure::MeasureLeds(s, bTwo); });
  timer.Time("perspective compensation", [&] { return detect::CompensatePerspective(s); });
  timer.Print(dFloorMs, nLeds);
  if (bFallback) {
    std::printf("  note: with %zu spots the driver would take the fallback path (not timed here)\n",
                s.m_arrSpots.size());
  }

  run.reset();  // one photo's images at a time, as in the child
  SStagedRun fresh(cmd, photo, name, tile);
  if (SUCCEEDED(fresh.hr)) {
    const double t0 = NowMs();
    const HRESULT hr = fresh.staged.pProcess->Process();
    std::printf("  %-34s %10.1f   result %d\n", "Process (the whole driver, fresh)", NowMs() - t0,
                hr);
  }
  return 0;
}
