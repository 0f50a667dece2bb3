/*
 * Turns the canvas of drawn light into 16-bit samples and hands them to the sink row by row from
 * the top. CSensor holds one row of random deviates, so NextNoise has to run before a row's
 * samples are taken, and the order of rows decides which noise a pixel gets. Without the mosaic
 * each pixel yields three samples directly. With it each pixel yields one, and a ring of three
 * rows supplies the neighbours that fill in the other two colours.
 */
#include "tools/RenderSensor.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace render {

namespace {

// For n = 5 the shares are 0, 0.25, 0.5, 0.75 and 1. The max keeps a single row or column at 0
// instead of dividing by zero.
std::vector<double> Shares(std::int32_t n) {
  std::vector<double> out(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i)
    out[static_cast<std::size_t>(i)] = static_cast<double>(i) / std::max(n - 1, 1);
  return out;
}

}  // namespace

CBackground::CBackground(const SRenderParams& p, std::int32_t w, std::int32_t h)
    : m_dLevel(p.dBackground), m_dRampX(p.dRampX), m_dRampY(p.dRampY), m_fx(Shares(w)),
      m_fy(Shares(h)) {}

namespace {

class CSensor {
 public:
  // nPerRow counts samples, not pixels. The seed's multiplier is odd, so the wrapping unsigned
  // product gives different seeds different starting values.
  CSensor(const SRenderParams& p, const SCanvas& canvas, std::int32_t nPerRow)
      : m_rng(p.nSeed * 0x9E3779B97F4A7C15ull + 1),
        m_shot(cv::Mat::zeros(1, nPerRow, CV_32F)),
        m_read(cv::Mat::zeros(1, nPerRow, CV_32F)),
        m_pShot(m_shot.ptr<float>()),
        m_pRead(m_read.ptr<float>()),
        m_background(p, canvas.w, canvas.h),
        m_dGain(p.dGain),
        m_dReadNoise(p.dReadNoise),
        m_dTop(std::min(p.dSaturation, 65535.0)) {}

  // Draws the next row's noise, one value per sample.
  void NextNoise() {
    // Noise that is switched off takes nothing from the generator, so turning off the shot noise
    // also changes the deviates the read noise gets.
    if (m_dGain > 0.0) m_rng.fill(m_shot, cv::RNG::NORMAL, 0.0, 1.0);
    if (m_dReadNoise > 0.0) m_rng.fill(m_read, cv::RNG::NORMAL, 0.0, 1.0);
  }

  // Sample i of the row: light plus background and noise, clipped.
  std::uint16_t Sample(std::int32_t i, double dLight, double dBackground) const {
    double v = dLight + dBackground;
    // The sigma is the root of v / gain: a level of 10000 has sigma 100 at gain 1 and 50 at gain
    // 4. The max keeps a negative level out of the root.
    if (m_dGain > 0.0) v += std::sqrt(std::max(v, 0.0) / m_dGain) * m_pShot[i];
    if (m_dReadNoise > 0.0) v += m_dReadNoise * m_pRead[i];
    // Clipping comes after the noise and before the rounding; with the top at 65535 or less, the
    // rounded value still fits 16 bits.
    v = std::clamp(v, 0.0, m_dTop);
    // Rounded half up to a whole sample.
    return static_cast<std::uint16_t>(std::floor(v + 0.5));
  }

  double BackgroundAt(std::int32_t x, std::int32_t y) const { return m_background.At(x, y); }

 private:
  cv::RNG m_rng;
  // Declared before the pointers, which are taken from them during construction. Filling writes in
  // place, so the pointers hold from row to row.
  cv::Mat m_shot, m_read;
  const float* m_pShot;
  const float* m_pRead;
  CBackground m_background;
  double m_dGain, m_dReadNoise, m_dTop;
};

// The three channels of a pixel share its background but have separate noise. The row buffer is
// reused, so a sink that needs the samples later must copy them.
void EmitColour(const SRenderParams& p, const SCanvas& canvas, const RowSink& sink) {
  CSensor sensor(p, canvas, canvas.w * 3);
  std::vector<std::uint16_t> row(static_cast<std::size_t>(canvas.w) * 3);
  for (std::int32_t y = 0; y < canvas.h; ++y) {
    sensor.NextNoise();
    const float* s = canvas.At(0, y);
    for (std::int32_t x = 0; x < canvas.w; ++x) {
      const double bg = sensor.BackgroundAt(x, y);
      for (std::int32_t c = 0; c < 3; ++c) {
        const std::int32_t i = 3 * x + c;
        row[static_cast<std::size_t>(i)] = sensor.Sample(i, s[i], bg);
      }
    }
    sink(row);
  }
}

// The mosaic's rows y - 1, y and y + 1, kept in a ring of three.
class CMosaicRows {
 public:
  explicit CMosaicRows(std::int32_t w, std::int32_t h)
      : m_w(w),
        m_h(h),
        m_rows{std::vector<std::uint16_t>(static_cast<std::size_t>(w)),
               std::vector<std::uint16_t>(static_cast<std::size_t>(w)),
               std::vector<std::uint16_t>(static_cast<std::size_t>(w))} {}

  // Row 4 takes the slot of row 1, which is no longer needed once row 3 is being put out.
  std::vector<std::uint16_t>& Row(std::int32_t y) {
    return m_rows[static_cast<std::size_t>(y % 3)];
  }

  // Channel c of pixel (x, y): its own sample, or the mean of the samples
  // of colour c among its neighbours inside the image (every clipped 3 x 3
  // neighbourhood of an image at least 2 x 2 holds all three colours).
  std::uint16_t Value(std::int32_t x, std::int32_t y, int c) {
    if (MosaicChannel(x, y) == c) return Row(y)[static_cast<std::size_t>(x)];
    // At red pixel (2, 2) green is the mean of the four side neighbours and blue of the four
    // diagonal ones; in corner (0, 0) green has two and blue one.
    std::uint32_t sum = 0, n = 0;
    for (std::int32_t yy = std::max(y - 1, 0); yy <= std::min(y + 1, m_h - 1); ++yy) {
      const std::vector<std::uint16_t>& row = Row(yy);
      for (std::int32_t xx = std::max(x - 1, 0); xx <= std::min(x + 1, m_w - 1); ++xx) {
        if (MosaicChannel(xx, yy) != c) continue;
        sum += row[static_cast<std::size_t>(xx)];
        ++n;
      }
    }
    // Truncated toward zero.
    return static_cast<std::uint16_t>(sum / n);
  }

 private:
  std::int32_t m_w, m_h;
  std::array<std::vector<std::uint16_t>, 3> m_rows;
};

void EmitMosaic(const SRenderParams& p, const SCanvas& canvas, const RowSink& sink) {
  CSensor sensor(p, canvas, canvas.w);
  CMosaicRows mosaic(canvas.w, canvas.h);
  auto sampleRow = [&](std::int32_t y) {
    sensor.NextNoise();
    std::vector<std::uint16_t>& row = mosaic.Row(y);
    for (std::int32_t x = 0; x < canvas.w; ++x) {
      row[static_cast<std::size_t>(x)] =
          sensor.Sample(x, canvas.At(x, y)[MosaicChannel(x, y)], sensor.BackgroundAt(x, y));
    }
  };
  std::vector<std::uint16_t> out(static_cast<std::size_t>(canvas.w) * 3);
  // The loop samples one row ahead, so the first row has to be there before it starts.
  sampleRow(0);
  for (std::int32_t y = 0; y < canvas.h; ++y) {
    // Value reads row y + 1, so it is sampled first. Below the last row nothing is sampled, and
    // Value's clipping keeps it off the stale slot.
    if (y + 1 < canvas.h) sampleRow(y + 1);
    for (std::int32_t x = 0; x < canvas.w; ++x)
      for (int c = 0; c < 3; ++c) out[static_cast<std::size_t>(3 * x + c)] = mosaic.Value(x, y, c);
    sink(out);
  }
}

}  // namespace

void EmitSensor(const SRenderParams& p, const SCanvas& canvas, const RowSink& sink) {
  if (p.bBayer) {
    EmitMosaic(p, canvas, sink);
  } else {
    EmitColour(p, canvas, sink);
  }
}

}  // namespace render
