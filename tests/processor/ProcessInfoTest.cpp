// What a whole run reports about its numbers (GetProcessInfo) and the
// clipped-sample count of every measured LED, on rendered photos whose
// truth says what to expect.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "ProcessorFixtures.h"
#include "tools/Render.h"

namespace {

struct SRun {
  SRenderTruth truth;
  std::vector<std::uint16_t> samples;  // red, green, blue per pixel
  IImageProcess* p = nullptr;
  ~SRun() {
    if (p != nullptr) p->Release();
  }
};

// Renders the tile and processes it with the YUV luminance; modes follow
// the parameters.
void RenderAndProcess(const SRenderParams& params, std::uint32_t dwSteps, SRun* pRun) {
  std::vector<std::uint16_t>& samples = pRun->samples;
  std::string err;
  ASSERT_TRUE(RenderPhoto(params, &pRun->truth, &samples, &err)) << err;
  const int w = pRun->truth.nWidth, h = pRun->truth.nHeight;
  std::vector<std::uint8_t> rows(Stride48(w) * static_cast<size_t>(h), 0);
  for (int y = 0; y < h; ++y) {
    std::memcpy(rows.data() + Stride48(w) * static_cast<size_t>(y),
                samples.data() + static_cast<size_t>(y) * w * 3, static_cast<size_t>(w) * 6);
  }
  const auto options = fixtures::Options();
  ASSERT_EQ(CreateImageProcess(&pRun->p, nullptr, rows.data(), w, h, 0, params.nMode,
                               params.nCols, params.nRows, dwSteps, nullptr, 0, options.data(),
                               nullptr),
            S_OK);
  ASSERT_GE(pRun->p->Process(), 0);
}

SProcessInfo InfoOf(IImageProcess* p) {
  SProcessInfo info;
  info.bGridUnits = info.bCompensated = info.bColourPass = true;  // must be overwritten
  info.fPitchPixels = -1;
  EXPECT_EQ(p->GetProcessInfo(&info), S_OK);
  return info;
}

TEST(ProcessInfo, SmallTileReportsImagePixelsItsPitchAndTheColourPass) {
  for (std::uint32_t steps : {0u, STEP_DEFAULT | STEP_COLOUR_PASS}) {
    SRenderParams params;
    params.nCols = 12;
    params.nRows = 8;
    params.dPitch = 20;
    SRun run;
    ASSERT_NO_FATAL_FAILURE(RenderAndProcess(params, steps, &run));
    const SProcessInfo info = InfoOf(run.p);
    EXPECT_FALSE(info.bGridUnits);
    EXPECT_FALSE(info.bCompensated);
    EXPECT_EQ(info.bColourPass, steps != 0) << steps;
    EXPECT_NEAR(info.fPitchPixels, 20.0, 1.0);
    cv::Point2f pos;
    ASSERT_EQ(run.p->GetCoordinate(3, 2, &pos), S_OK);
    const SRenderSpot& truth = run.truth.cells[3 + 2 * 12].spots[0];
    EXPECT_NEAR(pos.x, truth.x, 1.0);  // image pixels indeed
    EXPECT_NEAR(pos.y, truth.y, 1.0);
  }
}

// More than 1000 spots: positions become grid units and Y is compensated;
// the pitch stays the one measured in the photo.
TEST(ProcessInfo, LargeTileReportsGridUnitsAndTheCompensation) {
  SRenderParams params;
  params.nCols = 40;
  params.nRows = 30;
  params.dPitch = 14;
  params.dPerspX = 0.1;
  params.dPerspY = 0.05;
  SRun run;
  ASSERT_NO_FATAL_FAILURE(RenderAndProcess(params, 0, &run));
  const SProcessInfo info = InfoOf(run.p);
  EXPECT_TRUE(info.bGridUnits);
  EXPECT_TRUE(info.bCompensated);
  EXPECT_FALSE(info.bColourPass);
  EXPECT_GT(info.fPitchPixels, 10.0f);
  EXPECT_LT(info.fPitchPixels, 18.0f);
  cv::Point2f pos;
  ASSERT_EQ(run.p->GetCoordinate(17, 11, &pos), S_OK);
  EXPECT_NEAR(pos.x, 17.0, 0.2);
  EXPECT_NEAR(pos.y, 11.0, 0.2);
}

TEST(ProcessInfo, NullInfoIsRefused) {
  SRenderParams params;
  params.nCols = 4;
  params.nRows = 3;
  SRun run;
  ASSERT_NO_FATAL_FAILURE(RenderAndProcess(params, 0, &run));
  EXPECT_EQ(run.p->GetProcessInfo(nullptr), E_INVALIDARG);
}

// True when the photo's pixel at the centre of one of the cell's spots is
// clipped: a spot peaks at its centre, so it is clipped exactly then.
bool CentreClipped(const SRun& run, const SRenderCell& cell) {
  for (const SRenderSpot& s : cell.spots) {
    const size_t x = static_cast<size_t>(std::lround(s.x)), y = static_cast<size_t>(std::lround(s.y));
    const std::uint16_t* px = &run.samples[(y * run.truth.nWidth + x) * 3];
    if (px[0] == 65535 || px[1] == 65535 || px[2] == 65535) return true;
  }
  return false;
}

// Bright LEDs of uneven brightness: exactly the cells whose spots reached
// the clipping level in the photo count clipped pixels, in both modes.
TEST(ProcessInfo, ClippedPixelsAreCountedForExactlyTheSaturatedLeds) {
  for (std::int32_t mode : {MODE_ONE_SPOT, MODE_DIAGONAL_UL_LR}) {
    SRenderParams params;
    params.nCols = 10;
    params.nRows = 8;
    params.nMode = mode;
    params.dPitch = 28;
    params.dPeak = 60000;
    params.dSpread = 0.25;
    params.nSeed = 7;
    SRun run;
    ASSERT_NO_FATAL_FAILURE(RenderAndProcess(params, 0, &run));
    int saturated = 0, clean = 0;
    for (std::int32_t r = 0; r < params.nRows; ++r) {
      for (std::int32_t c = 0; c < params.nCols; ++c) {
        const SRenderCell& truth = run.truth.cells[static_cast<size_t>(c + r * params.nCols)];
        const SLedPointInfo* led = run.p->GetLed(c, r);
        if (led == nullptr) continue;  // not found: nothing measured
        const bool clipped = CentreClipped(run, truth);
        EXPECT_EQ(led->nClipped > 0, clipped) << "mode " << mode << " " << c << "," << r;
        if (mode == MODE_ONE_SPOT) {
          EXPECT_EQ(clipped, truth.bSaturated) << c << "," << r;
        }
        (clipped ? saturated : clean)++;
      }
    }
    EXPECT_GT(saturated, 10) << "the photo must show both kinds";
    EXPECT_GT(clean, 10);
  }
}

}  // namespace
