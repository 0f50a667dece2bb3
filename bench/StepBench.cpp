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
#include "bench/BenchSupport.h"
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
};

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
  void Print() const {
    double total = 0;
    std::printf("  %-34s %10s   %s\n", "step", "ms", "outcome");
    for (const SStepTime& s : m_steps) {
      std::printf("  %-34s %10.1f   %s\n", s.name.c_str(), s.ms, s.note.c_str());
      if (s.name.rfind("  ", 0) != 0) total += s.ms;  // sub-steps are in their total
    }
    std::printf("  %-34s %10.1f\n", "sum of the steps", total);
  }

 private:
  std::vector<SStepTime> m_steps;
};

// The staging copy the job makes: rows of Stride48 bytes.
std::vector<std::uint8_t> Stage(const SImage16& image) {
  const std::size_t stride = Stride48(image.nWidth);
  std::vector<std::uint8_t> buf(stride * static_cast<std::size_t>(image.nHeight), 0);
  const std::size_t n = static_cast<std::size_t>(image.nWidth) * 3;
  for (std::int32_t y = 0; y < image.nHeight; ++y) {
    std::uint8_t* d = buf.data() + static_cast<std::size_t>(y) * stride;
    const std::uint16_t* s = image.samples.data() + static_cast<std::size_t>(y) * n;
    for (std::size_t i = 0; i < n; ++i) {
      d[2 * i] = static_cast<std::uint8_t>(s[i]);
      d[2 * i + 1] = static_cast<std::uint8_t>(s[i] >> 8);
    }
  }
  return buf;
}

struct SProcessorRef {
  IImageProcess* p = nullptr;
  ~SProcessorRef() {
    if (p != nullptr) p->Release();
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
  SImage16 image;
  std::vector<std::uint8_t> staged;
  const HRESULT hrRead = static_cast<HRESULT>(timer.Time("staging (read raw file, copy)", [&] {
    const HRESULT hr = ReadRaw48File(photo, &image);
    if (SUCCEEDED(hr)) staged = Stage(image);
    return hr;
  }));
  if (FAILED(hrRead)) {
    std::fprintf(stderr, "ledphoto-bench steps: cannot read %s\n", photo.c_str());
    return 1;
  }
  const std::int32_t w = image.nWidth, h = image.nHeight;
  image.samples = {};
  std::printf("%s\n  %d x %d pixels (%.1f MP), %d x %d LEDs, mode %d\n",
              platform::FileNameOf(photo).c_str(), w, h, w * static_cast<double>(h) / 1e6,
              tile.nTileCols, tile.nTileRows, nMode);

  SProcessorRef proc;
  const HRESULT hrInit = static_cast<HRESULT>(timer.Time("initialisation (factory, Init)", [&] {
    return CreateImageProcess(&proc.p, nullptr, staged.data(), w, h, name.nColor, nMode,
                              tile.nTileCols, tile.nTileRows, cmd.dwSteps, nullptr, 0,
                              cmd.Options(), nullptr);
  }));
  if (FAILED(hrInit) || proc.p == nullptr) {
    timer.Print();
    std::printf("  the processor refused the photo\n");
    return 0;
  }
  CProcessState& s = *static_cast<CImageProcessBase*>(proc.p);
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
    timer.Time("cell assignment" + pass, [&] { return grid::AssignCells(s, bTwo); });
    timer.Note(std::to_string(CellsFilled(s)) + " of " +
               std::to_string(tile.nTileCols * tile.nTileRows) + " cells with an LED");
    bFallback = static_cast<long long>(s.m_arrSpots.size()) < nEnough;
  }
  timer.Time("measurement", [&] { return measure::MeasureLeds(s, bTwo); });
  timer.Time("perspective compensation", [&] { return detect::CompensatePerspective(s); });
  timer.Print();
  if (bFallback) {
    std::printf("  note: with %zu spots the driver would take the fallback path (not timed here)\n",
                s.m_arrSpots.size());
  }

  SProcessorRef fresh;
  HRESULT hr =
      CreateImageProcess(&fresh.p, nullptr, staged.data(), w, h, name.nColor, nMode, tile.nTileCols,
                         tile.nTileRows, cmd.dwSteps, nullptr, 0, cmd.Options(), nullptr);
  if (SUCCEEDED(hr)) {
    const double t0 = NowMs();
    hr = fresh.p->Process();
    std::printf("  %-34s %10.1f   result %d\n", "Process (the whole driver, fresh)", NowMs() - t0,
                hr);
  }
  return 0;
}
