// The grid assembled from the spots' lattice, timed on synthetic centres of
// tiles of about 64 000 spots: the routine alone, in one process, each tile
// several times.
#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/Bench.h"
#include "bench/BenchSupport.h"
#include "bench/Floor.h"
#include "grid/Lattice.h"
#include "tools/RenderSpots.h"

namespace {

// One synthetic tile: dPitch is the LED spacing before the view is applied, dRotation is in
// degrees, and dKx and dKy are the perspective terms passed to the view.
struct STile {
  const char* label;
  std::int32_t nMode, nCols, nRows;
  double dPitch, dRotation, dKx, dKy;
};

// The tile's spot centres with noise of 0.2 pixels, 1 % of the LEDs dead and
// a stray for every 1600 spots.
std::vector<cv::Point2f> Centres(const STile& t) {
  SRenderParams p;
  p.nCols = t.nCols;
  p.nRows = t.nRows;
  p.dPitch = t.dPitch;
  p.dRotation = t.dRotation;
  p.dPerspX = t.dKx;
  p.dPerspY = t.dKy;
  const render::CGridView view(p, 6000.0, 6000.0);
  // The fixed seed starts every tile from the same random sequence, so repeated benches with the
  // same build time the same points.
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, 0.2);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<cv::Point2f> pts;
  for (std::int32_t r = 0; r < t.nRows; ++r) {
    for (std::int32_t c = 0; c < t.nCols; ++c) {
      for (const cv::Point2d& o : render::SpotOffsets(t.nMode)) {
        if (unit(rng) < 0.01) continue;
        // The half extents are subtracted to put the origin at the tile's centre. With pitch 12
        // and no offset, column 0 lies at 6 - HalfW().
        const cv::Point2d q = view.Map((c + 0.5 + o.x) * t.dPitch - view.HalfW(),
                                       (r + 0.5 + o.y) * t.dPitch - view.HalfH(), nullptr);
        pts.emplace_back(static_cast<float>(q.x + noise(rng)),
                         static_cast<float>(q.y + noise(rng)));
      }
    }
  }
  // Strays over the tile, most of them off the lattice.
  const size_t nStrays = pts.size() / 1600;
  // unit(rng) - 0.5 doubled spans -1 to 1, so strays fall anywhere within the tile's extents. The
  // count rounds down: 63 400 points get 39.
  for (size_t k = 0; k < nStrays; ++k) {
    const cv::Point2d q = view.Map((unit(rng) - 0.5) * 2.0 * view.HalfW(),
                                   (unit(rng) - 0.5) * 2.0 * view.HalfH(), nullptr);
    pts.emplace_back(static_cast<float>(q.x), static_cast<float>(q.y));
  }
  // Without the shuffle the points would arrive row by row with the strays last, an order that
  // already follows the grid.
  std::shuffle(pts.begin(), pts.end(), rng);
  return pts;
}

}  // namespace

// A "--runs" without a value, or with one outside 1 to 1000, ends in the usage branch. At least
// one run is therefore certain, which the front() and back() calls below need.
int RunLatticeBench(const BenchArgs& args) {
  long nRuns = 9;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--runs" && i + 1 < args.size() && ParseWhole(args[i + 1], 1, 1000, &nRuns)) {
      ++i;
    } else {
      std::fprintf(stderr, "ledphoto-bench lattice: [--runs N]\n");
      return 2;
    }
  }
  const STile tiles[] = {
      {"320x200 mode 0, 12 deg", 0, 320, 200, 12, 12, 0.05, 0.03},
      {"320x200 mode 0, -40 deg", 0, 320, 200, 12, -40, 0.03, -0.05},
      {"160x200 mode 1, 25 deg", 1, 160, 200, 16, 25, 0.04, 0.04},
      {"200x160 mode 2, -15 deg", 2, 200, 160, 16, -15, -0.05, 0.03},
  };
  std::printf("lattice assembly, median of %ld runs in one process (range)\n", nRuns);
  for (const STile& t : tiles) {
    // The centres are built once per tile, outside the timed span, and every run gets the same
    // points.
    const std::vector<cv::Point2f> pts = Centres(t);
    std::vector<double> ms;
    grid::SLatticeCells out;
    bool bOk = false;
    for (long r = 0; r < nRuns; ++r) {
      const double t0 = NowMs();
      // Both bOk and out are overwritten by each run, so the printed verdict is that of the last
      // one.
      bOk = grid::AssembleFromLattice(pts, t.nMode, t.nCols, t.nRows, &out);
      ms.push_back(NowMs() - t0);
    }
    // Median must come before the printout: it sorts ms, which makes front() the fastest run and
    // back() the slowest. The factor 1e6 turns milliseconds into nanoseconds, so 6.4 ms over 64
    // 000 spots prints as 100 ns/spot.
    const double dMedian = Median(ms);
    std::printf("  %-26s %6zu spots %8.1f ms (%.1f-%.1f) %6.0f ns/spot   %s\n", t.label, pts.size(),
                dMedian, ms.front(), ms.back(), dMedian * 1e6 / static_cast<double>(pts.size()),
                bOk ? "assembled" : out.strWhy.c_str());
  }
  return 0;
}
