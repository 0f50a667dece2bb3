/*
 * Checks the photos RenderPhoto draws, the truth that describes them, and the ledphoto commands
 * that write or use both. Most tests take Clean's noise-free parameters, switch on a few options
 * and call Render, which returns the samples and fills the truth. MassAround then measures light
 * in the samples, and the result is held against the truth, or one render is held against another
 * with the same seed. The tool tests run the program and read its files back. The truth tests
 * write a truth file, damage its text and read it again, and the compare tests set a truth against
 * small result files built in place.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/PhotoName.h"
#include "app/Staging.h"
#include "caldata/PhotoLuminate.h"
#include "platform/Platform.h"
#include "support/TestSupport.h"
#include "tools/Render.h"

namespace {

using testsupport::RunTool;
using testsupport::TempDir;

// A noise-free render so that the pixels show exactly what was drawn.
SRenderParams Clean(std::int32_t nMode) {
  SRenderParams p;
  p.nCols = 6;
  p.nRows = 4;
  p.nMode = nMode;
  // Gain 0 switches off the shot noise and the next line the read noise. Tests of noise set them
  // again after this call.
  p.dGain = 0.0;
  p.dReadNoise = 0.0;
  // Tests subtract this level before they add up light, so one that changes it has to pass the new
  // level on.
  p.dBackground = 200.0;
  return p;
}

// Samples lie row by row with three channels per pixel. In an image 100 wide, channel 1 at (2, 1)
// is sample (100 + 2) * 3 + 1 = 307. At does not check its arguments; callers stay inside w and h.
struct SImage {
  std::int32_t w = 0, h = 0;
  std::vector<std::uint16_t> s;
  double At(std::int32_t x, std::int32_t y, int c) const {
    return s[(static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
              static_cast<std::size_t>(x)) *
                 3 +
             static_cast<std::size_t>(c)];
  }
};

// Takes the size from the truth rather than from the parameters, where 0 leaves the size to the
// renderer. The checks are EXPECT because gtest's ASSERT cannot be used in a function that returns
// a value.
SImage Render(const SRenderParams& p, SRenderTruth* pTruth) {
  SImage img;
  std::string err;
  EXPECT_TRUE(RenderPhoto(p, pTruth, &img.s, &err)) << err;
  img.w = pTruth->nWidth;
  img.h = pTruth->nHeight;
  EXPECT_EQ(img.s.size(), static_cast<std::size_t>(img.w) * static_cast<std::size_t>(img.h) * 3);
  return img;
}

// Mass above the background within radius of (cx, cy) in channel c, and
// its centroid.
struct SMass {
  // The fields x and y hold the centroid when sum is positive.
  double sum = 0, x = 0, y = 0;
};
// Walks the square around the circle and keeps the pixels whose centres are within radius. The
// light is weighted by position on the way, then divided by the total.
SMass MassAround(const SImage& img, double cx, double cy, double radius, int c, double background) {
  SMass m;
  for (std::int32_t y = static_cast<std::int32_t>(cy - radius);
       y <= static_cast<std::int32_t>(cy + radius) + 1; ++y) {
    for (std::int32_t x = static_cast<std::int32_t>(cx - radius);
         x <= static_cast<std::int32_t>(cx + radius) + 1; ++x) {
      // Pixels off the image are left out and not made up for, so a spot cut by the edge measures
      // less than its flux.
      if (x < 0 || y < 0 || x >= img.w || y >= img.h) continue;
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) > radius * radius) continue;
      // Differences below zero are kept, so that noise around the background cancels in the sum
      // instead of adding to it.
      const double v = img.At(x, y, c) - background;
      m.sum += v;
      m.x += v * x;
      m.y += v * y;
    }
  }
  // Without light there is no centroid: x and y then keep their undivided sums, and a caller must
  // not read them as a position.
  if (m.sum > 0) {
    m.x /= m.sum;
    m.y /= m.sum;
  }
  return m;
}

TEST(Render, TruthCentresAndFluxesMatchThePixels) {
  const struct {
    const char* what;
    std::int32_t nMode;
    double dRotation, dPerspX, dPerspY, dCore, dVignetting;
    char cColour;
  } cases[] = {
      {"mode 0 straight", 0, 0.0, 0.0, 0.0, 0.0, 0.0, 'R'},
      {"mode 0 rotated, perspective, vignetting", 0, 7.0, 0.08, -0.05, 0.0, 0.3, 'G'},
      {"mode 0 flat core", 0, 0.0, 0.0, 0.0, 2.0, 0.0, 'B'},
      {"mode 1 perspective", 1, -3.0, 0.05, 0.05, 0.0, 0.0, 'R'},
      {"mode 2 white", 2, 2.0, 0.0, 0.1, 0.0, 0.0, 'W'},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    SRenderParams p = Clean(tc.nMode);
    p.dRotation = tc.dRotation;
    p.dPerspX = tc.dPerspX;
    p.dPerspY = tc.dPerspY;
    p.dCore = tc.dCore;
    p.dVignetting = tc.dVignetting;
    p.cColour = tc.cColour;
    p.dSigma = 2.0;
    SRenderTruth t;
    const SImage img = Render(p, &t);
    ASSERT_EQ(t.cells.size(), 24u);
    // The circles of neighbouring spots must not overlap. Mode 0 spots are one pitch apart, hence
    // half a pitch. In modes 1 and 2 the two spots of a cell are half a pitch apart in both x and
    // y, 0.707 pitch in all, so 0.35 stays just under half of that.
    const double radius = (tc.nMode == 0 ? 0.5 : 0.35) * p.dPitch;
    for (const SRenderCell& cell : t.cells) {
      ASSERT_TRUE(cell.bLit);
      ASSERT_EQ(cell.spots.size(), tc.nMode == 0 ? 1u : 2u);
      double cellFlux[3] = {0, 0, 0};
      for (const SRenderSpot& s : cell.spots) {
        for (int c = 0; c < 3; ++c) {
          const SMass m = MassAround(img, s.x, s.y, radius, c, p.dBackground);
          cellFlux[c] += s.flux[c];
          // The relative part scales with the light; the fixed 30 covers the rounding to whole
          // samples, which weighs most in channels that hold little but crosstalk.
          EXPECT_NEAR(m.sum, s.flux[c], 0.01 * s.flux[c] + 30.0) << "channel " << c;
          // In a faint channel the rounding alone can move the centroid, so the position is
          // checked where there is enough light.
          if (s.flux[c] > 1e4) {
            EXPECT_NEAR(m.x, s.x, 0.05);
            EXPECT_NEAR(m.y, s.y, 0.05);
          }
        }
      }
      // A cell's flux is the sum over its spots: one in mode 0, two in modes 1 and 2.
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(cell.flux[c], cellFlux[c], 1e-6 * cellFlux[c] + 1e-9);
      // The lit channel carries the light; the others only the crosstalk.
      const int lit = tc.cColour == 'G' ? 1 : tc.cColour == 'B' ? 2 : 0;
      // For white the red channel serves as the reference and all three shares are 1. For a single
      // colour, the other two channels must hold the crosstalk share of the lit one.
      for (int c = 0; c < 3; ++c) {
        const double share = tc.cColour == 'W' || c == lit ? 1.0 : p.dCrosstalk;
        EXPECT_NEAR(cell.flux[c] / cell.flux[lit], share, 1e-3);
      }
    }
  }
}

TEST(Render, SpotsSitWhereTheGridPutsThem) {
  for (std::int32_t nMode : {0, 1, 2}) {
    SCOPED_TRACE(nMode);
    SRenderTruth t;
    Render(Clean(nMode), &t);
    const double pitch = t.dPitch;
    for (std::int32_t r = 0; r < t.nRows; ++r) {
      // Each cell is compared with its right neighbour, so the loop ends one column early.
      for (std::int32_t c = 0; c + 1 < t.nCols; ++c) {
        // Cells are stored row by row, so cell (c, r) is at c + r * nCols.
        const SRenderCell& a = t.cells[static_cast<std::size_t>(c + r * t.nCols)];
        const SRenderCell& b = t.cells[static_cast<std::size_t>(c + 1 + r * t.nCols)];
        EXPECT_NEAR(b.spots[0].x - a.spots[0].x, pitch, 1e-3);
        EXPECT_NEAR(b.spots[0].y - a.spots[0].y, 0.0, 1e-3);
        // Mode 0 has a single spot per cell, so there is no spots[1] to read below.
        if (nMode == 0) continue;
        // Mode 1: upper-left then lower-right; mode 2: upper-right then lower-left.
        const double dx = a.spots[1].x - a.spots[0].x, dy = a.spots[1].y - a.spots[0].y;
        EXPECT_NEAR(dx, nMode == 1 ? pitch / 2 : -pitch / 2, 1e-3);
        EXPECT_NEAR(dy, pitch / 2, 1e-3);
      }
    }
    // Rows go down the image.
    EXPECT_NEAR(t.cells[static_cast<std::size_t>(t.nCols)].spots[0].y - t.cells[0].spots[0].y,
                pitch, 1e-3);
  }
}

TEST(Render, PerspectiveMakesFarLedsSmallerAndDimmer) {
  SRenderParams p = Clean(0);
  p.nCols = 10;
  p.dPerspX = 0.2;  // the right side is farther away
  // With every LED equally bright, a difference in flux can come from the perspective alone.
  p.dSpread = 0.0;
  SRenderTruth t;
  Render(p, &t);
  const SRenderCell& left = t.cells[0];
  const SRenderCell& right = t.cells[9];
  EXPECT_LT(right.spots[0].sigma, left.spots[0].sigma);
  EXPECT_LT(right.flux[0], left.flux[0]);
  // Cells 0 to 9 are the first row; the spacing of its last pair must be smaller than that of its
  // first.
  EXPECT_LT(t.cells[9].spots[0].x - t.cells[8].spots[0].x,
            t.cells[1].spots[0].x - t.cells[0].spots[0].x);
}

TEST(Render, DeadLedsStraysAndSaturation) {
  SRenderParams p = Clean(0);
  p.nCols = 8;
  p.nDead = 5;
  p.nStrays = 4;
  // The peak is twice the saturation level, so that every lit LED clips despite the brightness
  // spread.
  p.dPeak = 80000.0;
  p.dSaturation = 40000.0;
  SRenderTruth t;
  const SImage img = Render(p, &t);
  int dead = 0, saturated = 0;
  for (const SRenderCell& cell : t.cells) {
    const SMass m =
        MassAround(img, cell.spots[0].x, cell.spots[0].y, 0.3 * p.dPitch, 0, p.dBackground);
    if (!cell.bLit) {
      ++dead;
      EXPECT_EQ(cell.flux[0], 0.0);
      // Dead cells keep a spot position in the truth, and the noise-free image must be plain
      // background there; the radius of 0.3 pitch keeps the neighbours' light out.
      EXPECT_LT(m.sum, 1.0);
    } else {
      saturated += cell.bSaturated ? 1 : 0;
    }
  }
  EXPECT_EQ(dead, 5);
  // 8 columns by 4 rows give 32 cells; the 27 that are lit must all be flagged.
  EXPECT_EQ(saturated, 32 - 5);
  double top = 0;
  for (std::uint16_t v : img.s) top = std::max(top, static_cast<double>(v));
  // The brightest sample equals the saturation level exactly: light above it is cut off there.
  EXPECT_EQ(top, 40000.0);
  ASSERT_EQ(t.strays.size(), 4u);
  for (const SRenderSpot& s : t.strays) {
    EXPECT_GT(s.flux[0], 0.0);
    for (const SRenderCell& cell : t.cells) {
      // Strays keep clear of every grid position, dead cells included, so that none can pass for
      // an LED of the tile.
      EXPECT_GT(std::hypot(s.x - cell.spots[0].x, s.y - cell.spots[0].y), 1.4 * p.dPitch);
    }
  }
}

TEST(Render, NoiseFollowsShotAndReadNoise) {
  SRenderParams p = Clean(0);
  p.dBackground = 400.0;
  p.dGain = 1.0;
  p.dReadNoise = 5.0;
  SRenderTruth t;
  const SImage img = Render(p, &t);
  // The margin's top rows hold no spot.
  double sum = 0, sum2 = 0, n = 0;
  for (std::int32_t y = 0; y < 10; ++y) {
    for (std::int32_t x = 0; x < img.w; ++x) {
      const double v = img.At(x, y, 1);
      sum += v;
      sum2 += v * v;
      ++n;
    }
  }
  // The variance is the mean of the squares minus the square of the mean. At gain 1 the shot noise
  // variance equals the level of 400, and read noise of 5 adds 25: the deviation should be the
  // root of 425, about 20.6.
  const double mean = sum / n, sd = std::sqrt(sum2 / n - mean * mean);
  EXPECT_NEAR(mean, 400.0, 1.0);
  EXPECT_NEAR(sd, std::sqrt(400.0 + 25.0), 1.0);
}

TEST(Render, SeedDecidesTheNoise) {
  SRenderParams p = Clean(0);
  p.dGain = 1.0;
  SRenderTruth t;
  // The same parameters are rendered twice, then once more with another seed. Whole sample vectors
  // are compared, so a single differing sample counts.
  const SImage a = Render(p, &t), b = Render(p, &t);
  p.nSeed = 2;
  const SImage c = Render(p, &t);
  EXPECT_EQ(a.s, b.s);
  EXPECT_NE(a.s, c.s);
}

// The harder photos. Each option is checked from the samples and the truth.

std::vector<double> LitBrightness(const SRenderTruth& t) {
  // Dead cells are left out, since they would pull the median and the tail shares down.
  std::vector<double> b;
  for (const SRenderCell& cell : t.cells)
    if (cell.bLit) b.push_back(cell.dBrightness);
  return b;
}

double Median(std::vector<double> v) {
  // Takes its own copy because nth_element reorders it. For an even count this is the upper of the
  // two middle values: index 475 of 950. The list must not be empty.
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

TEST(Render, LognormalSpreadHasItsTailsAndKeepsTheDraws) {
  SRenderParams p = Clean(0);
  p.nCols = 40;
  p.nRows = 24;
  p.nDead = 10;
  p.dPeak = 8000.0;  // the brightest LEDs stay below the clipping level
  p.dSpread = 0.5;
  // Both renders share the seed and differ in the kind of spread alone, so cell k can be compared
  // with cell k.
  SRenderTruth normal;
  Render(p, &normal);
  p.eSpreadKind = ESpreadKind::Lognormal;
  SRenderTruth t;
  const SImage img = Render(p, &t);
  const std::vector<double> b = LitBrightness(t);
  const double median = Median(b);
  // A lognormal brightness is exp(0.5 z) with z centred on 0, so its median is 1 and the logarithm
  // of that is 0.
  EXPECT_NEAR(std::log(median), 0.0, 0.08);
  double below = 0, above = 0;
  for (double v : b) {
    below += v < 0.5 * median ? 1 : 0;
    above += v > 2.0 * median ? 1 : 0;
  }
  // Phi(-ln 2 / 0.5) = 8.3 %; over 950 LEDs its standard error is 0.9 %.
  EXPECT_NEAR(below / static_cast<double>(b.size()), 0.083, 0.03);
  EXPECT_NEAR(above / static_cast<double>(b.size()), 0.083, 0.03);

  // Flux per unit of brightness, the same for every LED here as neither perspective nor vignetting
  // is set. It is read from the first cell, or from the second if the first is dead.
  const double unit = t.cells[0].bLit ? t.cells[0].flux[0] / t.cells[0].dBrightness
                                      : t.cells[1].flux[0] / t.cells[1].dBrightness;
  for (std::size_t k = 0; k < t.cells.size(); ++k) {
    const SRenderCell& cell = t.cells[k];
    // The same cells are dead and each LED keeps its normal draw z.
    ASSERT_EQ(cell.bLit, normal.cells[k].bLit) << k;
    if (!cell.bLit) continue;
    // The normal spread gives 1 + 0.5 z, so a brightness of 1.5 means z = 1, and the lognormal LED
    // must then have exp(0.5), about 1.65.
    const double z = (normal.cells[k].dBrightness - 1.0) / 0.5;
    // Checked for normal brightness above 0, that is for z above -2.
    if (normal.cells[k].dBrightness > 0.0) {
      EXPECT_NEAR(std::log(cell.dBrightness) / 0.5, z, 1e-9);
    }
    // The pixels carry the brightness.
    const SRenderSpot& s = cell.spots[0];
    const SMass m = MassAround(img, s.x, s.y, 0.5 * p.dPitch, 0, p.dBackground);
    EXPECT_NEAR(m.sum, unit * cell.dBrightness, 0.01 * unit * cell.dBrightness + 30.0) << k;
  }
}

TEST(Render, HaloCarriesItsShareOutToFourOfItsSigmas) {
  const struct {
    const char* what;
    double dShare, dHaloSigma;
  } cases[] = {{"no halo", 0.0, 0.0}, {"0.3 at 8 px", 0.3, 8.0}, {"0.5 at 4 x sigma", 0.5, 0.0}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    SRenderParams p = Clean(0);
    p.nCols = 3;
    p.nRows = 2;
    p.dPitch = 100.0;  // the halos of neighbours do not meet
    p.dSigma = 2.0;
    p.dSpread = 0.0;
    p.dHaloShare = tc.dShare;
    p.dHaloSigma = tc.dHaloSigma;
    SRenderTruth t;
    const SImage img = Render(p, &t);
    // A halo sigma of 0 stands for four times the spot's sigma, here 4 * 2 = 8. Without a halo the
    // value has no effect, as the share is 0.
    const double s = tc.dHaloSigma > 0.0 ? tc.dHaloSigma : 8.0;
    // The share of a 2-D Gaussian's flux beyond radius r is exp(-r^2 / 2 s^2).
    auto beyond = [&](double r) { return std::exp(-r * r / (2.0 * s * s)); };
    for (const SRenderCell& cell : t.cells) {
      const SRenderSpot& spot = cell.spots[0];
      const double total = spot.flux[0];
      // Light in a ring is the light in the outer circle less that in the inner one.
      auto annulus = [&](double r0, double r1) {
        return MassAround(img, spot.x, spot.y, r1, 0, p.dBackground).sum -
               MassAround(img, spot.x, spot.y, r0, 0, p.dBackground).sum;
      };
      // Past the spot's own reach only the halo shines; the pixels follow the
      // continuous profile within a few per cent.
      const double nearShare = tc.dShare * (beyond(10.0) - beyond(2.0 * s));
      // For the share 0.3 and s = 8 the ring runs from 24 to 32 px and holds 0.3 * (0.0111 -
      // 0.0003), about 0.3 % of the flux. The inner ring, 10 to 16 px, holds 0.3 * (0.458 -
      // 0.135), about 10 %.
      const double farShare = tc.dShare * (beyond(3.0 * s) - beyond(4.0 * s));
      EXPECT_NEAR(annulus(10.0, 2.0 * s), total * nearShare, 0.03 * total * nearShare + 40.0);
      EXPECT_NEAR(annulus(3.0 * s, 4.0 * s), total * farShare, 0.1 * total * farShare + 40.0);
      // The halo ends at four of its sigmas, so a circle of five holds the whole flux. At 8 px
      // that is 40 px, while a neighbour 100 px away reaches no nearer than 68.
      EXPECT_NEAR(MassAround(img, spot.x, spot.y, 5.0 * s, 0, p.dBackground).sum, total,
                  0.005 * total + 40.0);
      EXPECT_NEAR(spot.x, MassAround(img, spot.x, spot.y, 5.0 * s, 0, p.dBackground).x, 0.02);
    }
  }
  // The flux stays that of the spot without a halo.
  SRenderParams p = Clean(0);
  p.dSpread = 0.0;
  SRenderTruth plain, haloed;
  Render(p, &plain);
  p.dHaloShare = 0.4;
  Render(p, &haloed);
  // The halo takes its share out of the spot's light and does not add to it.
  EXPECT_NEAR(haloed.cells[9].flux[0], plain.cells[9].flux[0], 1e-4 * plain.cells[9].flux[0]);
}

// Indices of the cells left, right, above and below cell k, without those past the border. With 6
// columns, cell 6 starts the second row and gives 7, 0 and 12.
std::vector<std::size_t> Neighbours(const SRenderTruth& t, std::size_t k) {
  const std::size_t cols = static_cast<std::size_t>(t.nCols), c = k % cols, r = k / cols;
  std::vector<std::size_t> out;
  if (c > 0) out.push_back(k - 1);
  if (c + 1 < cols) out.push_back(k + 1);
  if (r > 0) out.push_back(k - cols);
  if (r + 1 < static_cast<std::size_t>(t.nRows)) out.push_back(k + cols);
  return out;
}

TEST(Render, HotLedsAreGainTimesBrighterAndMoveNoOtherDraw) {
  const struct {
    std::int32_t nHot;
    double dGain;
  } cases[] = {{5, 8.0}, {12, 2.5}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.nHot);
    SRenderParams p = Clean(0);
    p.nCols = 12;
    p.nRows = 8;
    p.nDead = 4;
    // Leaves room for the gain: 6000 * 8 = 48000 still fits into 16-bit samples.
    p.dPeak = 6000.0;
    p.dGain = 1.0;
    p.dReadNoise = 5.0;
    SRenderTruth plain, t;
    // Rendered with the same seed before the hot LEDs are switched on; cell by cell and pixel by
    // pixel it is the reference for the second render.
    const SImage before = Render(p, &plain);
    p.nHot = tc.nHot;
    p.dHotGain = tc.dGain;
    const SImage img = Render(p, &t);
    int hot = 0;
    for (std::size_t k = 0; k < t.cells.size(); ++k) {
      const SRenderCell& cell = t.cells[k];
      ASSERT_EQ(cell.bLit, plain.cells[k].bLit);
      // Hot LEDs are chosen among the lit ones.
      EXPECT_FALSE(cell.bHot && !cell.bLit) << k;
      hot += cell.bHot ? 1 : 0;
      const double gain = cell.bHot ? tc.dGain : 1.0;
      EXPECT_NEAR(cell.dBrightness, gain * plain.cells[k].dBrightness, 1e-12) << k;
      EXPECT_NEAR(cell.flux[0], gain * plain.cells[k].flux[0], 1e-5 * cell.flux[0]) << k;
      // A dead cell has no light in either image, so its ratio would be meaningless.
      if (!cell.bLit) continue;
      const SRenderSpot& s = cell.spots[0];
      const double m = MassAround(img, s.x, s.y, 0.5 * p.dPitch, 0, p.dBackground).sum;
      const double m0 = MassAround(before, s.x, s.y, 0.5 * p.dPitch, 0, p.dBackground).sum;
      EXPECT_NEAR(m / m0, gain, 0.02 * gain) << k;
    }
    EXPECT_EQ(hot, tc.nHot);
    // Away from the hot LEDs (a spot's window reaches 11 px, under 0.7 pitch
    // on the diagonal) the noise and the light are as they were.
    std::size_t differ = 0, nearHot = 0;
    for (std::int32_t y = 0; y < img.h; ++y) {
      for (std::int32_t x = 0; x < img.w; ++x) {
        bool bNear = false;
        for (const SRenderCell& cell : t.cells)
          bNear = bNear || (cell.bHot && std::hypot(x - cell.spots[0].x, y - cell.spots[0].y) <
                                             0.7 * p.dPitch);
        // The samples are compared for equality although noise is on: an extra random draw for the
        // hot LEDs would shift the noise all over the image.
        const bool bSame = img.At(x, y, 0) == before.At(x, y, 0);
        differ += bSame ? 0 : 1;
        nearHot += !bSame && bNear ? 1 : 0;
      }
    }
    // Makes sure that there were changed pixels to judge; with none, the next check would pass by
    // itself.
    EXPECT_GT(differ, 0u);
    EXPECT_EQ(nearHot, differ);
  }
}

TEST(Render, HotLedsBesideDeadCellsFirst) {
  // Every case has at least as many hot LEDs as dead cells, so that each dead cell can get one. In
  // the last, 3 dead cells have at most 12 neighbours, and most of the 40 hot LEDs must go
  // elsewhere.
  const struct {
    std::int32_t nDead, nHot;
    std::uint64_t nSeed;
  } cases[] = {{8, 8, 1}, {8, 8, 2}, {8, 20, 3}, {3, 40, 4}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.nSeed);
    SRenderParams p = Clean(0);
    p.nCols = 20;
    p.nRows = 12;
    p.nDead = tc.nDead;
    p.nHot = tc.nHot;
    p.bHotBesideDead = true;
    p.nSeed = tc.nSeed;
    SRenderTruth t;
    Render(p, &t);
    std::size_t hot = 0, hotBeside = 0, besideDead = 0;
    for (std::size_t k = 0; k < t.cells.size(); ++k) {
      const std::vector<std::size_t> next = Neighbours(t, k);
      const bool bBeside =
          std::any_of(next.begin(), next.end(), [&](std::size_t j) { return !t.cells[j].bLit; });
      if (!t.cells[k].bLit) {
        const bool bLitNext =
            std::any_of(next.begin(), next.end(), [&](std::size_t j) { return t.cells[j].bLit; });
        const bool bHotNext =
            std::any_of(next.begin(), next.end(), [&](std::size_t j) { return t.cells[j].bHot; });
        // A dead cell with dead neighbours alone can have no hot one, so both flags are then false
        // and still agree.
        EXPECT_EQ(bHotNext, bLitNext) << "dead cell " << k << " without a hot neighbour";
        continue;
      }
      besideDead += bBeside ? 1 : 0;
      hot += t.cells[k].bHot ? 1 : 0;
      hotBeside += t.cells[k].bHot && bBeside ? 1 : 0;
    }
    EXPECT_EQ(hot, static_cast<std::size_t>(tc.nHot));
    // Places beside dead cells are filled first. If there are fewer hot LEDs than such places, all
    // of them are there; if there are more, every such place is hot and the rest are spread over
    // other cells.
    EXPECT_EQ(hotBeside, std::min(besideDead, hot));
  }
}

// The RGGB mosaic's colour at (x, y): red at even x and y, blue at odd ones.
int MosaicColour(std::int32_t x, std::int32_t y) { return x % 2 + y % 2; }

TEST(Render, BayerPhotoIsABilinearDemosaicOfAnRggbMosaic) {
  SRenderParams p = Clean(0);
  p.cColour = 'W';
  p.dGain = 1.0;
  p.dReadNoise = 5.0;
  p.bBayer = true;
  SRenderTruth t;
  const SImage img = Render(p, &t);
  // Each missing channel is the truncated mean of its neighbours' own samples
  // of that colour, at the borders too.
  std::size_t wrong = 0;
  for (std::int32_t y = 0; y < img.h; ++y) {
    for (std::int32_t x = 0; x < img.w; ++x) {
      for (int c = 0; c < 3; ++c) {
        // The pixel's own colour was sampled, not interpolated, so there is nothing to recompute.
        if (MosaicColour(x, y) == c) continue;
        int sum = 0, n = 0;
        for (std::int32_t yy = y - 1; yy <= y + 1; ++yy) {
          for (std::int32_t xx = x - 1; xx <= x + 1; ++xx) {
            // Picking the 3 x 3 neighbours by colour yields the right ones without cases: at a red
            // pixel four greens beside it and four blues on the diagonals, at a green pixel two
            // reds and two blues. At the corner (0, 0) two greens and one blue remain.
            if (xx < 0 || yy < 0 || xx >= img.w || yy >= img.h || MosaicColour(xx, yy) != c)
              continue;
            sum += static_cast<int>(img.At(xx, yy, c));
            ++n;
          }
        }
        // The integer division truncates as the demosaic must: 401 and 402 give 401. A pixel
        // without any neighbour of the colour counts as wrong.
        wrong += n > 0 && img.At(x, y, c) == sum / n ? 0 : 1;
      }
    }
  }
  EXPECT_EQ(wrong, 0u);
  // In the flat top margin the pattern shows: a channel's own samples carry
  // the whole noise, one mean of two half, one of four a quarter.
  double sum[3] = {0, 0, 0}, sum2[3] = {0, 0, 0}, n[3] = {0, 0, 0};
  for (std::int32_t y = 0; y < 20; ++y) {
    for (std::int32_t x = 0; x < img.w; ++x) {
      // Sorts the pixels by where their red value comes from: 0 is a red pixel with its own
      // sample, 1 a green one with the mean of two reds, 2 a blue one with the mean of four.
      const int site = MosaicColour(x, y) == 0 ? 0 : MosaicColour(x, y) == 2 ? 2 : 1;
      const double v = img.At(x, y, 0);
      sum[site] += v;
      sum2[site] += v * v;
      n[site] += 1;
    }
  }
  double var[3];
  for (int s = 0; s < 3; ++s) var[s] = sum2[s] / n[s] - (sum[s] / n[s]) * (sum[s] / n[s]);
  // Shot noise variance at gain 1 is the background of 200, and the read noise adds 25. The three
  // kinds of pixel should thus show about 225, 112.5 and 56.25.
  const double full = p.dBackground + 25.0;
  EXPECT_NEAR(var[0], full, 0.15 * full);
  EXPECT_NEAR(var[1], full / 2.0, 0.15 * full / 2.0);
  EXPECT_NEAR(var[2], full / 4.0, 0.2 * full / 4.0);
}

TEST(Render, BayerSpotsStayAtTheirTruth) {
  for (char cColour : {'R', 'G', 'B'}) {
    for (double dSigma : {1.2, 2.4}) {
      SCOPED_TRACE(std::string(1, cColour) + " sigma " + std::to_string(dSigma));
      SRenderParams p = Clean(0);
      p.cColour = cColour;
      p.dSigma = dSigma;
      // Without crosstalk all the light is in the one channel measured below.
      p.dCrosstalk = 0.0;
      p.dRotation = 3.0;  // the centres fall on every phase of the mosaic
      p.bBayer = true;
      SRenderTruth t;
      const SImage img = Render(p, &t);
      const int c = cColour == 'R' ? 0 : cColour == 'G' ? 1 : 2;
      for (const SRenderCell& cell : t.cells) {
        const SRenderSpot& s = cell.spots[0];
        const SMass m = MassAround(img, s.x, s.y, 0.4 * p.dPitch, c, p.dBackground);
        // The interpolation between mosaic samples shifts a small spot a little depending on where
        // its centre falls, hence a wider limit than the 0.05 px used without a mosaic.
        EXPECT_NEAR(m.x, s.x, 0.2);
        EXPECT_NEAR(m.y, s.y, 0.2);
        EXPECT_NEAR(m.sum, s.flux[c], 0.03 * s.flux[c]);
      }
    }
  }
}

TEST(Render, BackgroundRampsFromTheTopLeftCorner) {
  const struct {
    double dRampX, dRampY;
  } cases[] = {{0.5, -0.3}, {-0.9, 0.0}, {2.0, 1.0}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::to_string(tc.dRampX) + "," + std::to_string(tc.dRampY));
    SRenderParams p = Clean(0);
    p.dBackground = 400.0;
    p.dRampX = tc.dRampX;
    p.dRampY = tc.dRampY;
    SRenderTruth t;
    const SImage img = Render(p, &t);
    // The ramp spans the first to the last pixel, so positions are divided by the last index and
    // not by the width. With 0.5 and -0.3 on 400 the corners are 400, 600, 280 and 480.
    const std::int32_t r = img.w - 1, b = img.h - 1;
    const struct {
      std::int32_t x, y;
      double level;
    } corners[] = {{0, 0, 1.0},
                   {r, 0, 1.0 + tc.dRampX},
                   {0, b, 1.0 + tc.dRampY},
                   {r, b, 1.0 + tc.dRampX + tc.dRampY},
                   {r / 2, b / 2, 1.0 + tc.dRampX * (r / 2) / r + tc.dRampY * (b / 2) / b}};
    for (const auto& at : corners) {
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(img.At(at.x, at.y, c), 400.0 * at.level, 0.5) << at.x << "," << at.y;
    }
    // The spots' light is drawn on top of the local background.
    for (const SRenderCell& cell : t.cells) {
      const SRenderSpot& s = cell.spots[0];
      // One level at the spot's centre is enough for the whole circle: on a linear ramp, what is
      // too much on one side is missing on the other.
      const double local = 400.0 * (1.0 + tc.dRampX * s.x / r + tc.dRampY * s.y / b);
      const SMass m = MassAround(img, s.x, s.y, 0.5 * p.dPitch, 0, local);
      EXPECT_NEAR(m.sum, s.flux[0], 0.01 * s.flux[0] + 30.0);
    }
  }
}

TEST(Render, SaturationFlagsFollowTheSampledPixels) {
  const struct {
    const char* what;
    double dRampX;
    bool bBayer;
    std::int32_t nSide;  // of a cropped image, 0 for the whole grid
    double dBackground, dSaturation;
  } cases[] = {{"flat", 0.0, false, 0, 200.0, 42000.0},
               {"ramp", 3.0, false, 0, 200.0, 42000.0},
               {"mosaic", 0.0, true, 0, 200.0, 42000.0},
               // Every pixel clips, but only the spots inside the image have pixels.
               {"cropped", 0.0, false, 60, 500.0, 400.0}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    SRenderParams p = Clean(0);
    p.nCols = 12;
    p.nRows = 8;
    p.dSpread = 0.3;
    p.dPeak = 40000.0;
    p.dBackground = tc.dBackground;
    p.dSaturation = tc.dSaturation;
    // In the cropped case the image is 60 x 60 and most of the 12 x 8 grid lies outside it; 0
    // leaves the size to the renderer.
    p.nWidth = tc.nSide;
    p.nHeight = tc.nSide;
    p.dRampX = tc.dRampX;
    p.bBayer = tc.bBayer;
    p.dRotation = 3.0;  // the peaks fall on every phase of the mosaic
    SRenderTruth t;
    const SImage img = Render(p, &t);
    int saturated = 0;
    for (const SRenderCell& cell : t.cells) {
      const SRenderSpot& s = cell.spots[0];
      // Half the side of the window in which a spot is looked at: four sigmas rounded up, plus one
      // pixel. A sigma of 2.4 gives 10 + 1 = 11.
      const std::int32_t half = static_cast<std::int32_t>(std::ceil(4.0 * s.sigma)) + 1;
      // The pixel nearest to the centre, since pixel centres lie on whole coordinates.
      const std::int32_t cx = static_cast<std::int32_t>(std::floor(s.x + 0.5));
      const std::int32_t cy = static_cast<std::int32_t>(std::floor(s.y + 0.5));
      bool bClipped = false;
      for (std::int32_t y = cy - half; y <= cy + half; ++y) {
        for (std::int32_t x = cx - half; x <= cx + half; ++x) {
          if (x < 0 || y < 0 || x >= img.w || y >= img.h) continue;
          for (int c = 0; c < 3; ++c) {
            // A demosaiced channel holds no sample of its own.
            if (tc.bBayer && c != MosaicColour(x, y)) continue;
            // The flag is worked out again from the samples alone. In the cropped case the
            // background of 500 is above the limit of 400, so any spot whose window touches the
            // image is flagged and those outside are not.
            bClipped = bClipped || img.At(x, y, c) >= p.dSaturation;
          }
        }
      }
      EXPECT_EQ(cell.bSaturated, bClipped) << s.x << "," << s.y;
      saturated += cell.bSaturated ? 1 : 0;
    }
    // Some LEDs clip and some do not.
    EXPECT_GT(saturated, 0);
    // All 12 * 8 = 96 cells flagged would mean that the case does not tell clipped LEDs from the
    // others.
    EXPECT_LT(saturated, 96);
  }
}

TEST(Render, AnyRotationUpTo45DegreesFitsWithItsMargin) {
  for (double dRotation : {-45.0, -30.0, 40.0, 45.0}) {
    SCOPED_TRACE(dRotation);
    SRenderParams p = Clean(0);
    p.nCols = 11;
    p.nRows = 7;
    p.dPerspX = 0.05;
    p.dPerspY = 0.03;
    p.dRotation = dRotation;
    SRenderTruth t;
    const SImage img = Render(p, &t);
    for (const SRenderCell& cell : t.cells) {
      const SRenderSpot& s = cell.spots[0];
      // The grid keeps its margin of two pitches to every edge.
      EXPECT_GE(std::min(s.x, s.y), 2.0 * p.dPitch - 1e-6);
      // The last pixel is at w - 1, so the margin is counted from there.
      EXPECT_LE(s.x, img.w - 1 - 2.0 * p.dPitch + 1e-6);
      EXPECT_LE(s.y, img.h - 1 - 2.0 * p.dPitch + 1e-6);
      const SMass m = MassAround(img, s.x, s.y, 0.45 * p.dPitch, 0, p.dBackground);
      EXPECT_NEAR(m.x, s.x, 0.05);
      EXPECT_NEAR(m.y, s.y, 0.05);
    }
    // The middle row and column pass through the grid's centre, where the
    // perspective bends neither: they point along the rotation.
    auto angle = [&](std::int32_t c0, std::int32_t r0, std::int32_t c1, std::int32_t r1) {
      const SRenderSpot& a = t.cells[static_cast<std::size_t>(c0 + r0 * t.nCols)].spots[0];
      const SRenderSpot& b = t.cells[static_cast<std::size_t>(c1 + r1 * t.nCols)].spots[0];
      // Image y grows downwards; the sign is turned so that a positive angle is counterclockwise
      // as seen.
      return std::atan2(-(b.y - a.y), b.x - a.x) * 180.0 / 3.14159265358979323846;
    };
    // With 11 columns and 7 rows the centre is cell (5, 3), so row 3 and column 5 are the middle
    // ones. The column is followed from top to bottom, which is -90 degrees on an unrotated tile.
    EXPECT_NEAR(angle(0, 3, 10, 3), dRotation, 1e-6);
    EXPECT_NEAR(angle(5, 0, 5, 6), dRotation - 90.0, 1e-6);
    // Every row and column stays straight.
    for (std::int32_t r = 0; r < t.nRows; ++r) {
      const SRenderSpot& a = t.cells[static_cast<std::size_t>(r * t.nCols)].spots[0];
      const SRenderSpot& b = t.cells[static_cast<std::size_t>(10 + r * t.nCols)].spots[0];
      for (std::int32_t c = 1; c < 10; ++c) {
        const SRenderSpot& s = t.cells[static_cast<std::size_t>(c + r * t.nCols)].spots[0];
        // The cross product divided by the length of the line from a to b is the distance of s
        // from that line, in pixels.
        const double cross = (b.x - a.x) * (s.y - a.y) - (b.y - a.y) * (s.x - a.x);
        EXPECT_NEAR(cross / std::hypot(b.x - a.x, b.y - a.y), 0.0, 1e-6);
      }
    }
    // The far side is smaller: the spacing falls along the middle row.
    const auto& row = t.cells;
    // Row 3 starts at cell 3 * 11 = 33 and ends at 43, so this is its first pair and the next its
    // last.
    const double left = std::hypot(row[34].spots[0].x - row[33].spots[0].x,
                                   row[34].spots[0].y - row[33].spots[0].y);
    const double right = std::hypot(row[43].spots[0].x - row[42].spots[0].x,
                                    row[43].spots[0].y - row[42].spots[0].y);
    EXPECT_LT(right, left);
  }
}

TEST(RenderTool, WritesAPhotoTheAnalyserReadsAndItsTruth) {
  const struct {
    std::vector<std::string> args;
    const char* name;
    PhotoColor nColor;
  } cases[] = {
      {{"--cols", "5", "--rows", "3"}, "(01-01)-R-(0, 0, 5, 3)-(5,3)-(1 of 1).rgb48", 0},
      {{"--cols", "4", "--rows", "2", "--colour", "B", "--mode", "2"},
       "(01-01)-B-(0, 0, 4, 2)-(4,2)-(1 of 1).rgb48",
       2},
      {{"--cols", "3", "--rows", "3", "--colour", "W", "--code", "MG"},
       "(01-01)-MG-(0, 0, 3, 3)-(3,3)-(1 of 1).rgb48",
       14},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TempDir dir;
    std::vector<std::string> args = {"render", "--out", dir.path()};
    args.insert(args.end(), tc.args.begin(), tc.args.end());
    const auto r = RunTool("ledphoto", args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string photo = dir / tc.name;
    // Cuts the six characters of .rgb48; the truth file shares the rest of the photo's name.
    const std::string truthPath = photo.substr(0, photo.size() - 6) + ".truth.json";
    // The output is exactly two lines, photo and then truth. Other tests here take the truth's
    // path from the second line.
    EXPECT_EQ(r.out, photo + "\n" + truthPath + "\n");

    SPhotoName name;
    // The name is parsed back and held against the truth, so colour, area and tile number agree
    // between the two. In the third case the code MG replaces the W in the name, and the colour
    // follows the code.
    ASSERT_TRUE(ParsePhotoName(tc.name, &name));
    SRenderTruth t;
    std::string err;
    ASSERT_TRUE(ReadTruthFile(truthPath, &t, &err)) << err;
    EXPECT_EQ(name.nColor, tc.nColor);
    EXPECT_EQ(name.nAreaCols, t.nCols);
    EXPECT_EQ(name.nAreaRows, t.nRows);
    EXPECT_EQ(name.nTile, 1);
    EXPECT_EQ(name.nTiles, 1);
    EXPECT_EQ(t.strPhoto, tc.name);

    const std::string bytes = testsupport::ReadFile(photo);
    ASSERT_GE(bytes.size(), 32u);
    const unsigned char magic[16] = {0x90, 0x08, 0x4F, 0x1D, 0x30, 0x63, 0xD3, 0x4B,
                                     0x9C, 0x4E, 0xDD, 0x9E, 0x16, 0xC4, 0x72, 0x46};
    EXPECT_EQ(std::memcmp(bytes.data(), magic, 16), 0);
    // After the 16 identifying bytes come three 32-bit integers: 1, the width and the height. The
    // samples start at byte 32.
    std::int32_t head[3];
    std::memcpy(head, bytes.data() + 16, 12);
    EXPECT_EQ(head[0], 1);
    EXPECT_EQ(head[1], t.nWidth);
    EXPECT_EQ(head[2], t.nHeight);
    // Three channels of two bytes make 6 bytes per pixel, and nothing follows them.
    EXPECT_EQ(bytes.size(),
              32u + static_cast<std::size_t>(t.nWidth) * static_cast<std::size_t>(t.nHeight) * 6);
    SImage16 image;
    // The photo must also load through the reader the application itself uses, with all its
    // samples.
    ASSERT_EQ(ReadRaw48File(photo, &image), S_OK);
    EXPECT_EQ(image.nWidth, t.nWidth);
    EXPECT_EQ(image.samples.size(),
              static_cast<std::size_t>(t.nWidth) * static_cast<std::size_t>(t.nHeight) * 3);
  }
}

TEST(RenderTool, RecordsTheHarderOptionsInTheTruth) {
  TempDir dir;
  const auto r = RunTool("ledphoto", {"render", "--out", dir.path(), "--cols", "8", "--rows", "6",
                                      "--dead", "3", "--spread-kind", "lognormal", "--spread",
                                      "0.4", "--halo", "0.2,6", "--hot", "4,3.5",
                                      "--hot-beside-dead", "--bayer", "--ramp", "0.5,-0.25"});
  ASSERT_EQ(r.status, 0) << r.err;
  // 8 * 6 = 48 cells less 3 dead ones leave 45 lit.
  EXPECT_NE(r.err.find("45 of 48 LEDs lit, 4 hot,"), std::string::npos) << r.err;
  // Takes the second line of the output without its line end: in "a\nbc\n" that is two characters
  // from position 2.
  const std::string truthPath =
      r.out.substr(r.out.find('\n') + 1, r.out.size() - r.out.find('\n') - 2);
  SRenderTruth t;
  std::string err;
  ASSERT_TRUE(ReadTruthFile(truthPath, &t, &err)) << err;
  EXPECT_EQ(t.eSpreadKind, ESpreadKind::Lognormal);
  EXPECT_DOUBLE_EQ(t.dHaloShare, 0.2);
  EXPECT_DOUBLE_EQ(t.dHaloSigma, 6.0);
  EXPECT_EQ(t.nHot, 4);
  EXPECT_DOUBLE_EQ(t.dHotGain, 3.5);
  EXPECT_TRUE(t.bHotBesideDead);
  EXPECT_TRUE(t.bBayer);
  EXPECT_DOUBLE_EQ(t.dRampX, 0.5);
  EXPECT_DOUBLE_EQ(t.dRampY, -0.25);
  int hot = 0;
  // The count in the header of the truth must match the flags of the cells.
  for (const SRenderCell& c : t.cells) hot += c.bHot ? 1 : 0;
  EXPECT_EQ(hot, 4);
}

TEST(RenderTool, RefusesBadOptions) {
  // Some are refused for their combination: 3 * 2 cells with 2 dead leave 4 lit, too few for 5
  // hot, and the ramp -0.5,-0.5 brings the far corner down to 1 - 0.5 - 0.5 = 0. A lone --cols has
  // no value.
  const std::vector<std::string> cases[] = {
      {"--mode", "3"},    {"--pitch", "2"},  {"--perspective", "0.3,0.3"},
      {"--colour", "X"},  {"--code", "a-b"}, {"--cols", "0"},
      {"--sigma", "abc"}, {"--bogus", "1"},  {"--cols"},
      {"--rotation", "1e308"}, {"--peak", "1e300"}, {"--background", "1e300"},
      // The FITS options need --fits, and an order the writer knows.
      {"--fits-rows", "top-down"}, {"--fits-twin"}, {"--fits", "--fits-rows", "upside-down"},
      {"--fits", "--fits-rows", "3"},
      // A spot window this wide would take gigabytes.
      {"--cols", "1", "--rows", "1", "--pitch", "1000", "--sigma", "1000", "--core", "1000"},
      {"--perspective", "0.04abc"}, {"--perspective", "0.04,"},
      {"--spread-kind", "uniform"}, {"--spread-kind", "lognormal", "--spread", "4"},
      {"--spread", "11"},
      {"--halo", "0.6"}, {"--halo", "-0.1"}, {"--halo", "0.3,1"}, {"--halo", "0.3,300"},
      {"--halo", ",3"}, {"--halo", "0.1,5,6"}, {"--halo", "nan"},
      {"--hot", "5.5"}, {"--hot", "-1"}, {"--hot", "3,0.5"}, {"--hot", "3,1e9"},
      {"--cols", "3", "--rows", "2", "--dead", "2", "--hot", "5"},
      {"--ramp", "0.5"}, {"--ramp", "-0.95,0"}, {"--ramp", "-0.5,-0.5"}, {"--ramp", "0,11"},
      {"--bayer", "--width", "1"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    std::vector<std::string> args = {"render", "--out", dir.path()};
    args.insert(args.end(), c.begin(), c.end());
    const auto r = RunTool("ledphoto", args);
    // Status 2 stands for wrong usage. The reason goes to the error stream, and no path is printed
    // that a script could take for a photo.
    EXPECT_EQ(r.status, 2) << c[0];
    EXPECT_FALSE(r.err.empty()) << c[0];
    EXPECT_TRUE(r.out.empty()) << c[0];
  }
}

}  // namespace

namespace {

TEST(RenderTruth, RoundTripsAndRefusesDamagedFiles) {
  // Mode 1 gives each cell two spots, dead cells included, so the loop below may read spots[1]
  // everywhere.
  SRenderParams p = Clean(1);
  p.nDead = 3;
  p.nStrays = 2;
  SRenderTruth t;
  Render(p, &t);
  TempDir dir;
  const std::string path = dir / "t.truth.json";
  ASSERT_TRUE(WriteTruthFile(t, path));
  SRenderTruth back;
  std::string err;
  ASSERT_TRUE(ReadTruthFile(path, &back, &err)) << err;
  ASSERT_EQ(back.cells.size(), t.cells.size());
  EXPECT_EQ(back.nMode, 1);
  EXPECT_EQ(back.strays.size(), t.strays.size());
  for (std::size_t k = 0; k < t.cells.size(); ++k) {
    EXPECT_EQ(back.cells[k].bLit, t.cells[k].bLit);
    // The limits allow for the decimals lost when the numbers are written as text.
    EXPECT_NEAR(back.cells[k].flux[0], t.cells[k].flux[0], 1e-3);
    EXPECT_NEAR(back.cells[k].dBrightness, t.cells[k].dBrightness, 1e-5);
    EXPECT_NEAR(back.cells[k].spots[1].x, t.cells[k].spots[1].x, 1e-4);
  }

  const std::string whole = testsupport::ReadFile(path);
  // Without the harder options the file keeps its first layout, and reads
  // back with their defaults.
  EXPECT_EQ(whole.find("\"hot\""), std::string::npos);
  EXPECT_EQ(whole.find("spread_kind"), std::string::npos);
  EXPECT_EQ(back.eSpreadKind, ESpreadKind::Normal);
  EXPECT_EQ(back.nHot, 0);
  EXPECT_FALSE(back.bBayer);
  EXPECT_EQ(back.dHaloShare, 0.0);
  EXPECT_EQ(back.dRampX, 0.0);
  // Returns a copy of the text with the first occurrence of from replaced. If it is not there, the
  // test is marked as failed, so a change of the file's layout cannot quietly turn a damaged case
  // into an intact one.
  auto with = [&](const std::string& from, const std::string& to) {
    std::string text = whole;
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? std::string() : text.replace(at, from.size(), to);
  };
  // Besides cut and empty text, these are wrong in content: a cell list that does not match the
  // stated size, sizes whose product is 1e18, and nesting without end.
  const std::string damaged[] = {
      whole.substr(0, whole.size() / 2),
      // Sizes and mode must be whole numbers in range, not merely numbers.
      with("\"cols\": 6,", "\"cols\": 6.5,"),
      with("\"mode\": 1,", "\"mode\": 1e300,"),
      with("\"mode\": 1,", "\"mode\": 3,"),
      with("\"width\": ", "\"width\": -"),
      std::string(100000, '['),
      "{\"cols\": 2, \"rows\": 2, \"cells\": []}",
      "{\"cols\": 1e9, \"rows\": 1e9, \"cells\": []}",
      "",
  };
  for (const std::string& text : damaged) {
    testsupport::WriteFile(path, text);
    err.clear();
    EXPECT_FALSE(ReadTruthFile(path, &back, &err)) << text.substr(0, 40);
    // Finding the path at position 0 means that the message starts with it.
    EXPECT_EQ(err.rfind(path + ": ", 0), 0u) << err;
  }
  EXPECT_FALSE(ReadTruthFile(dir / "none.json", &back, &err));
  // Neither waited on nor read without end.
  ASSERT_EQ(mkfifo((dir / "pipe.json").c_str(), 0600), 0);
  // Opening a pipe that nobody writes to would block, and /dev/zero has no end, so the kind of
  // file has to be checked before reading.
  for (const std::string& odd : {dir / "pipe.json", std::string("/dev/zero"), dir.path()}) {
    // Cleared so that a message left from the previous round cannot satisfy the check.
    err.clear();
    EXPECT_FALSE(ReadTruthFile(odd, &back, &err)) << odd;
    EXPECT_EQ(err, odd + ": not a file");
  }
}

TEST(RenderTruth, RoundTripsTheHarderOptions) {
  SRenderParams p = Clean(0);
  p.nDead = 2;
  p.nHot = 3;
  p.dHotGain = 5.0;
  p.bHotBesideDead = true;
  p.eSpreadKind = ESpreadKind::Lognormal;
  p.dHaloShare = 0.25;
  p.bBayer = true;
  p.dRampX = -0.5;
  p.dRampY = 1.5;
  SRenderTruth t;
  Render(p, &t);
  TempDir dir;
  const std::string path = dir / "t.truth.json";
  ASSERT_TRUE(WriteTruthFile(t, path));
  SRenderTruth back;
  std::string err;
  ASSERT_TRUE(ReadTruthFile(path, &back, &err)) << err;
  EXPECT_EQ(back.eSpreadKind, ESpreadKind::Lognormal);
  EXPECT_DOUBLE_EQ(back.dHaloShare, 0.25);
  // The halo sigma was left at 0 in the parameters; the truth holds the value that was used, 9.6.
  EXPECT_NEAR(back.dHaloSigma, 4.0 * 2.4, 1e-4);  // 4 x the default sigma, pitch / 10
  EXPECT_EQ(back.nHot, 3);
  EXPECT_DOUBLE_EQ(back.dHotGain, 5.0);
  EXPECT_TRUE(back.bHotBesideDead);
  EXPECT_TRUE(back.bBayer);
  EXPECT_DOUBLE_EQ(back.dRampX, -0.5);
  EXPECT_DOUBLE_EQ(back.dRampY, 1.5);
  ASSERT_EQ(back.cells.size(), t.cells.size());
  int hot = 0;
  for (std::size_t k = 0; k < t.cells.size(); ++k) {
    // The flags are compared cell by cell, as a matching count would not show that the wrong LEDs
    // came back hot.
    EXPECT_EQ(back.cells[k].bHot, t.cells[k].bHot) << k;
    hot += back.cells[k].bHot ? 1 : 0;
  }
  EXPECT_EQ(hot, 3);
  const std::string text = testsupport::ReadFile(path);
  const std::pair<std::string, std::string> damages[] = {
      {"\"spread_kind\": \"lognormal\"", "\"spread_kind\": \"bogus\""},
      {"\"hot\": 3,", "\"hot\": 2.5,"},
      {"\"hot\": 3,", "\"hot\": -3,"}};
  for (const auto& [from, to] : damages) {
    // Each damage starts from the intact text, so that a refusal is due to this one change.
    std::string damaged = text;
    const std::size_t at = damaged.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    testsupport::WriteFile(path, damaged.replace(at, from.size(), to));
    EXPECT_FALSE(ReadTruthFile(path, &back, &err)) << to;
    EXPECT_EQ(err.rfind(path + ": ", 0), 0u) << err;
  }
}

TEST(CompareTool, NamesTheSideThatDoesNotVary) {
  TempDir dir;
  auto r = RunTool("ledphoto", {"render", "--out", dir.path(), "--cols", "3", "--rows", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string truth = r.out.substr(r.out.find('\n') + 1, r.out.size() - r.out.find('\n') - 2);
  // Every LED measured alike: the truth varies, the measurement does not.
  CPhotoLuminate result;
  // The same 3 x 2 cells as the rendered tile, so that every LED has its partner in the truth.
  ASSERT_NE(result.Init(0, 0, 3, 2, 3, 2, 0, 0, 0), 0);
  for (std::int32_t c = 0; c < 3; ++c)
    for (std::int32_t j = 0; j < 2; ++j) result.SetCIE1931_3T(c, j, 1, 5, 1);
  ASSERT_TRUE(result.Save(platform::Utf8ToUtf16(dir / "flat.bri")));
  r = RunTool("ledphoto", {"compare", truth, dir / "flat.bri"});
  // A side that does not vary is reported as a finding and is not a failed run, so the status
  // stays 0.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Y vs drawn flux       not comparable: the measurement does not vary"),
            std::string::npos)
      << r.out;
}

TEST(CompareTool, ExplainsAMissingResultFile) {
  TempDir dir;
  auto r = RunTool("ledphoto", {"render", "--out", dir.path(), "--cols", "3", "--rows", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string truth = r.out.substr(r.out.find('\n') + 1, r.out.size() - r.out.find('\n') - 2);
  r = RunTool("ledphoto", {"compare", truth, dir / "none.bri"});
  EXPECT_EQ(r.status, 1);
  // The truth was read before the result was missed, so its 3 * 2 = 6 expected LEDs are still
  // printed, while the status is 1.
  EXPECT_NE(r.out.find("LEDs expected:  6 (0 cells dark)"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "ledphoto compare: " + (dir / "none.bri") +
                       ": not found, so nothing was found or recorded\n");

  // A result file in the truth's place: the order is explained, nothing compared.
  CPhotoLuminate result;
  ASSERT_NE(result.Init(0, 0, 3, 2, 3, 2, 0, 0, 0), 0);
  ASSERT_TRUE(result.Save(platform::Utf8ToUtf16(dir / "r.bri")));
  r = RunTool("ledphoto", {"compare", dir / "r.bri", truth});
  // Files in the wrong order count as wrong usage, status 2, unlike the missing file above.
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.out.empty()) << r.out;
  EXPECT_NE(r.err.find("is a result file, not a truth: the truth comes first"), std::string::npos)
      << r.err;
  // A truth given twice passes the first check but not the second, so the message names the other
  // argument.
  r = RunTool("ledphoto", {"compare", truth, truth});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("is a truth, not a result file"), std::string::npos) << r.err;
}

}  // namespace
