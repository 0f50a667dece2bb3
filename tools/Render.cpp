#include "tools/Render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <numeric>
#include <random>
#include <sstream>

#include <opencv2/core.hpp>

#include "app/Staging.h"
#include "tools/Json.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// Largest image rendered, in pixels (the float canvas takes 12 bytes each).
constexpr long long kMaxPixels = 120LL * 1000 * 1000;
constexpr std::int32_t kMaxGridSide = 4000;
constexpr std::int32_t kMaxImageSide = 65535;
// Spot windows reach this many sigmas beyond the core.
constexpr double kWindowSigmas = 4.0;
// Farthest reach of a nominal spot's window; the perspective may double it.
// A window holds a double per pixel, so this keeps one below 130 MB.
constexpr double kMaxSpotReach = 1000.0;
// Subsamples per pixel side for the flat-core profile.
constexpr int kSubsamples = 4;

double Sigma(const SRenderParams& p) { return p.dSigma > 0.0 ? p.dSigma : p.dPitch / 10.0; }

std::string CodeOf(const SRenderParams& p) {
  if (!p.strCode.empty()) return p.strCode;
  // A white tile is named like a red one: the single-colour analysis then
  // looks at the red plane.
  return p.cColour == 'G' ? "G" : p.cColour == 'B' ? "B" : "R";
}

// Ideal grid coordinates (pixels, origin at the grid's centre) to image
// coordinates through the perspective and the rotation.
class CGridView {
 public:
  CGridView(const SRenderParams& p, double cx, double cy)
      : m_p(p),
        m_halfW(p.nCols * p.dPitch / 2.0),
        m_halfH(p.nRows * p.dPitch / 2.0),
        m_cos(std::cos(p.dRotation * kPi / 180.0)),
        m_sin(std::sin(p.dRotation * kPi / 180.0)),
        m_cx(cx),
        m_cy(cy) {}

  // Image point of (u, v); *pScale receives the local magnification.
  cv::Point2d Map(double u, double v, double* pScale) const {
    const double w = 1.0 + m_p.dPerspX * u / m_halfW + m_p.dPerspY * v / m_halfH;
    const double a = u / w, b = v / w;
    if (pScale != nullptr) *pScale = 1.0 / w;
    return {m_cx + a * m_cos + b * m_sin, m_cy - a * m_sin + b * m_cos};
  }
  // The inverse of Map; false where the perspective has no preimage.
  bool Unmap(double x, double y, double* pU, double* pV) const {
    const double dx = x - m_cx, dy = y - m_cy;
    const double a = dx * m_cos - dy * m_sin, b = dx * m_sin + dy * m_cos;
    const double d = 1.0 - m_p.dPerspX * a / m_halfW - m_p.dPerspY * b / m_halfH;
    if (d <= 0.05) return false;
    *pU = a / d;
    *pV = b / d;
    return true;
  }
  double HalfW() const { return m_halfW; }
  double HalfH() const { return m_halfH; }

 private:
  const SRenderParams& m_p;
  double m_halfW, m_halfH, m_cos, m_sin, m_cx, m_cy;
};

// Offsets of a cell's spots from its centre, in pitches.
std::vector<cv::Point2d> SpotOffsets(std::int32_t nMode) {
  if (nMode == 1) return {{-0.25, -0.25}, {0.25, 0.25}};
  if (nMode == 2) return {{0.25, -0.25}, {-0.25, 0.25}};
  return {{0.0, 0.0}};
}

// The float canvas, red, green, blue per pixel.
struct SCanvas {
  std::int32_t w = 0, h = 0;
  std::vector<float> data;
  float* At(std::int32_t x, std::int32_t y) {
    return data.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
                          static_cast<std::size_t>(x)) *
                             3;
  }
};

// Normalised weights of one spot over its window (sum 1); window origin in
// *pX0, *pY0 and side in *pSide.
struct SSpotWindow {
  std::int32_t x0 = 0, y0 = 0, side = 0;
  std::vector<double> w;  // side x side, rows first
};

double Phi(double t) { return 0.5 * std::erfc(-t / std::sqrt(2.0)); }

SSpotWindow SpotWeights(double cx, double cy, double sigma, double core) {
  SSpotWindow win;
  const std::int32_t half = static_cast<std::int32_t>(std::ceil(kWindowSigmas * sigma + core)) + 1;
  win.x0 = static_cast<std::int32_t>(std::floor(cx + 0.5)) - half;
  win.y0 = static_cast<std::int32_t>(std::floor(cy + 0.5)) - half;
  win.side = 2 * half + 1;
  const std::size_t n = static_cast<std::size_t>(win.side);
  win.w.assign(n * n, 0.0);
  if (core <= 0.0) {
    // A Gaussian integrated over each pixel is separable.
    std::vector<double> wx(n), wy(n);
    for (std::size_t i = 0; i < n; ++i) {
      const double x = win.x0 + static_cast<double>(i) - cx;
      const double y = win.y0 + static_cast<double>(i) - cy;
      wx[i] = Phi((x + 0.5) / sigma) - Phi((x - 0.5) / sigma);
      wy[i] = Phi((y + 0.5) / sigma) - Phi((y - 0.5) / sigma);
    }
    for (std::size_t j = 0; j < n; ++j)
      for (std::size_t i = 0; i < n; ++i) win.w[j * n + i] = wx[i] * wy[j];
  } else {
    const double inv = 1.0 / (2.0 * sigma * sigma);
    auto profile = [&](double dx, double dy) {
      const double d = std::sqrt(dx * dx + dy * dy);
      return d <= core ? 1.0 : std::exp(-(d - core) * (d - core) * inv);
    };
    for (std::size_t j = 0; j < n; ++j) {
      for (std::size_t i = 0; i < n; ++i) {
        const double dx = win.x0 + static_cast<double>(i) - cx;
        const double dy = win.y0 + static_cast<double>(j) - cy;
        // Only pixels the core's edge crosses need subsamples; elsewhere the
        // profile is flat or smooth across the pixel.
        if (std::fabs(std::sqrt(dx * dx + dy * dy) - core) > 1.0) {
          win.w[j * n + i] = profile(dx, dy);
          continue;
        }
        double sum = 0.0;
        for (int sy = 0; sy < kSubsamples; ++sy)
          for (int sx = 0; sx < kSubsamples; ++sx)
            sum +=
                profile(dx + (sx + 0.5) / kSubsamples - 0.5, dy + (sy + 0.5) / kSubsamples - 0.5);
        win.w[j * n + i] = sum / (kSubsamples * kSubsamples);
      }
    }
  }
  const double total = std::accumulate(win.w.begin(), win.w.end(), 0.0);
  for (double& v : win.w) v /= total;
  return win;
}

// Adds the spot to the canvas; the flux that landed inside the image goes
// into spot.flux.
void DrawSpot(SCanvas& canvas, SRenderSpot& spot, const double flux[3], double core) {
  const SSpotWindow win = SpotWeights(spot.x, spot.y, spot.sigma, core);
  const std::size_t n = static_cast<std::size_t>(win.side);
  double drawn[3] = {0.0, 0.0, 0.0};
  for (std::size_t j = 0; j < n; ++j) {
    const std::int32_t y = win.y0 + static_cast<std::int32_t>(j);
    if (y < 0 || y >= canvas.h) continue;
    for (std::size_t i = 0; i < n; ++i) {
      const std::int32_t x = win.x0 + static_cast<std::int32_t>(i);
      if (x < 0 || x >= canvas.w) continue;
      float* px = canvas.At(x, y);
      for (int c = 0; c < 3; ++c) {
        const float add = static_cast<float>(flux[c] * win.w[j * n + i]);
        px[c] += add;
        drawn[c] += add;
      }
    }
  }
  for (int c = 0; c < 3; ++c) spot.flux[c] = drawn[c];
}

// The highest canvas value plus background in the spot's window.
double SpotMaximum(SCanvas& canvas, const SRenderSpot& spot, double core) {
  const std::int32_t half =
      static_cast<std::int32_t>(std::ceil(kWindowSigmas * spot.sigma + core)) + 1;
  const std::int32_t cx = static_cast<std::int32_t>(std::floor(spot.x + 0.5));
  const std::int32_t cy = static_cast<std::int32_t>(std::floor(spot.y + 0.5));
  const std::int32_t x0 = std::max(0, cx - half), x1 = std::min(canvas.w - 1, cx + half);
  const std::int32_t y0 = std::max(0, cy - half), y1 = std::min(canvas.h - 1, cy + half);
  double m = 0.0;
  for (std::int32_t y = y0; y <= y1; ++y)
    for (std::int32_t x = x0; x <= x1; ++x)
      for (int c = 0; c < 3; ++c) m = std::max(m, static_cast<double>(canvas.At(x, y)[c]));
  return m;
}

class CRenderer {
 public:
  explicit CRenderer(const SRenderParams& p) : m_p(p), m_rng(p.nSeed) {}

  bool Run(SRenderTruth* pTruth, std::string* pError) {
    if (!Size(pError)) return false;
    try {
      m_canvas.data.assign(
          static_cast<std::size_t>(m_canvas.w) * static_cast<std::size_t>(m_canvas.h) * 3, 0.0f);
    } catch (const std::bad_alloc&) {
      *pError = "not enough memory for a " + std::to_string(m_canvas.w) + " x " +
                std::to_string(m_canvas.h) + " image";
      return false;
    }
    SRenderTruth t;
    t.nWidth = m_canvas.w;
    t.nHeight = m_canvas.h;
    t.nCols = m_p.nCols;
    t.nRows = m_p.nRows;
    t.nMode = m_p.nMode;
    t.cColour = m_p.cColour;
    t.strCode = CodeOf(m_p);
    t.strPhoto = RenderPhotoName(m_p);
    t.dPitch = m_p.dPitch;
    t.dBackground = m_p.dBackground;
    DrawGrid(t);
    DrawStrays(t);
    MarkSaturated(t);
    *pTruth = std::move(t);
    return true;
  }

  // Background, noise, saturation and rounding, one row at a time.
  template <class Sink>
  void Emit(Sink&& sink) {
    cv::RNG rng(m_p.nSeed * 0x9E3779B97F4A7C15ull + 1);
    const int n = m_canvas.w * 3;
    cv::Mat shot(1, n, CV_32F), read(1, n, CV_32F);
    std::vector<std::uint16_t> row(static_cast<std::size_t>(n));
    const double top = std::min(m_p.dSaturation, 65535.0);
    for (std::int32_t y = 0; y < m_canvas.h; ++y) {
      if (m_p.dGain > 0.0) rng.fill(shot, cv::RNG::NORMAL, 0.0, 1.0);
      if (m_p.dReadNoise > 0.0) rng.fill(read, cv::RNG::NORMAL, 0.0, 1.0);
      const float* s = m_canvas.At(0, y);
      const float* ns = shot.ptr<float>();
      const float* nr = read.ptr<float>();
      for (int i = 0; i < n; ++i) {
        double v = s[i] + m_p.dBackground;
        if (m_p.dGain > 0.0) v += std::sqrt(std::max(v, 0.0) / m_p.dGain) * ns[i];
        if (m_p.dReadNoise > 0.0) v += m_p.dReadNoise * nr[i];
        v = std::clamp(v, 0.0, top);
        row[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(std::floor(v + 0.5));
      }
      sink(row);
    }
  }

 private:
  // The image size and the grid's placement.
  bool Size(std::string* pError) {
    const CGridView probe(m_p, 0.0, 0.0);
    double minX = 1e300, maxX = -1e300, minY = 1e300, maxY = -1e300;
    for (double su : {-1.0, 1.0}) {
      for (double sv : {-1.0, 1.0}) {
        const cv::Point2d q = probe.Map(su * probe.HalfW(), sv * probe.HalfH(), nullptr);
        minX = std::min(minX, q.x);
        maxX = std::max(maxX, q.x);
        minY = std::min(minY, q.y);
        maxY = std::max(maxY, q.y);
      }
    }
    const double margin = m_p.dPitch * (m_p.nStrays > 0 ? 5.0 : 2.0);
    const double w = m_p.nWidth > 0 ? m_p.nWidth : std::ceil(maxX - minX + 2.0 * margin) + 1.0;
    const double h = m_p.nHeight > 0 ? m_p.nHeight : std::ceil(maxY - minY + 2.0 * margin) + 1.0;
    if (w * h > static_cast<double>(kMaxPixels) || w > kMaxImageSide || h > kMaxImageSide) {
      *pError = "image of " + std::to_string(static_cast<long long>(w)) + " x " +
                std::to_string(static_cast<long long>(h)) + " pixels is too large";
      return false;
    }
    m_canvas.w = static_cast<std::int32_t>(w);
    m_canvas.h = static_cast<std::int32_t>(h);
    m_cx = (w - 1.0) / 2.0 - (minX + maxX) / 2.0;
    m_cy = (h - 1.0) / 2.0 - (minY + maxY) / 2.0;
    return true;
  }

  // Flux that gives a nominal spot centred on a pixel the peak dPeak.
  double NominalFlux() const {
    const SSpotWindow win = SpotWeights(0.0, 0.0, Sigma(m_p), m_p.dCore);
    return m_p.dPeak / *std::max_element(win.w.begin(), win.w.end());
  }

  void ChannelShares(double share[3]) const {
    for (int c = 0; c < 3; ++c) share[c] = m_p.cColour == 'W' ? 1.0 : m_p.dCrosstalk;
    if (m_p.cColour == 'R') share[0] = 1.0;
    if (m_p.cColour == 'G') share[1] = 1.0;
    if (m_p.cColour == 'B') share[2] = 1.0;
  }

  double Vignetting(double x, double y) const {
    const double hx = (m_canvas.w - 1) / 2.0, hy = (m_canvas.h - 1) / 2.0;
    const double r2 =
        ((x - hx) * (x - hx) + (y - hy) * (y - hy)) / std::max(hx * hx + hy * hy, 1.0);
    return std::max(0.0, 1.0 - m_p.dVignetting * r2);
  }

  std::vector<bool> DeadCells() {
    const std::size_t n = static_cast<std::size_t>(m_p.nCols) * static_cast<std::size_t>(m_p.nRows);
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::vector<bool> dead(n, false);
    const std::size_t k = std::min(n, static_cast<std::size_t>(std::max(m_p.nDead, 0)));
    for (std::size_t i = 0; i < k; ++i) {
      std::uniform_int_distribution<std::size_t> pick(i, n - 1);
      std::swap(order[i], order[pick(m_rng)]);
      dead[order[i]] = true;
    }
    return dead;
  }

  void DrawGrid(SRenderTruth& t) {
    const CGridView view(m_p, m_cx, m_cy);
    const std::vector<bool> dead = DeadCells();
    const std::vector<cv::Point2d> offsets = SpotOffsets(m_p.nMode);
    const double f0 = NominalFlux(), sigma = Sigma(m_p);
    double share[3];
    ChannelShares(share);
    std::normal_distribution<double> spread(0.0, 1.0);
    t.cells.resize(static_cast<std::size_t>(m_p.nCols) * static_cast<std::size_t>(m_p.nRows));
    for (std::int32_t r = 0; r < m_p.nRows; ++r) {
      for (std::int32_t c = 0; c < m_p.nCols; ++c) {
        const std::size_t k = static_cast<std::size_t>(c) +
                              static_cast<std::size_t>(r) * static_cast<std::size_t>(m_p.nCols);
        SRenderCell& cell = t.cells[k];
        cell.bLit = !dead[k];
        for (const cv::Point2d& o : offsets) {
          const double u = (c + 0.5 + o.x) * m_p.dPitch - view.HalfW();
          const double v = (r + 0.5 + o.y) * m_p.dPitch - view.HalfH();
          double scale = 1.0;
          const cv::Point2d q = view.Map(u, v, &scale);
          SRenderSpot spot;
          spot.x = q.x;
          spot.y = q.y;
          spot.sigma = sigma * scale;
          // Drawn even when unlit so that the brightness sequence does not
          // depend on which cells are dead.
          const double b = std::max(0.0, 1.0 + m_p.dSpread * spread(m_rng));
          if (cell.bLit) {
            spot.dBrightness = b;
            const double total = f0 * b * scale * scale * Vignetting(q.x, q.y);
            const double flux[3] = {total * share[0], total * share[1], total * share[2]};
            DrawSpot(m_canvas, spot, flux, m_p.dCore * scale);
          }
          for (int ch = 0; ch < 3; ++ch) cell.flux[ch] += spot.flux[ch];
          cell.dBrightness += spot.dBrightness;
          cell.spots.push_back(spot);
        }
      }
    }
  }

  // Strays land at least 1.5 pitches outside the grid and wholly inside the
  // image; a stray that finds no such place after many tries is left out.
  void DrawStrays(SRenderTruth& t) {
    const CGridView view(m_p, m_cx, m_cy);
    const double f0 = NominalFlux(), sigma = Sigma(m_p);
    double share[3];
    ChannelShares(share);
    std::uniform_real_distribution<double> ux(0.0, m_canvas.w - 1.0), uy(0.0, m_canvas.h - 1.0);
    std::uniform_real_distribution<double> size(0.6, 1.6), level(0.3, 1.0);
    const double keep = 1.5 * m_p.dPitch;
    for (std::int32_t i = 0; i < m_p.nStrays; ++i) {
      for (int attempt = 0; attempt < 1000; ++attempt) {
        SRenderSpot spot;
        spot.x = ux(m_rng);
        spot.y = uy(m_rng);
        spot.sigma = sigma * size(m_rng);
        const double reach = kWindowSigmas * spot.sigma + 2.0;
        if (spot.x < reach || spot.y < reach || spot.x > m_canvas.w - 1 - reach ||
            spot.y > m_canvas.h - 1 - reach)
          continue;
        double u = 0.0, v = 0.0;
        if (view.Unmap(spot.x, spot.y, &u, &v) && std::fabs(u) < view.HalfW() + keep &&
            std::fabs(v) < view.HalfH() + keep) {
          continue;
        }
        spot.dBrightness = level(m_rng);
        const double total = f0 * spot.dBrightness * spot.sigma * spot.sigma / (sigma * sigma);
        const double flux[3] = {total * share[0], total * share[1], total * share[2]};
        DrawSpot(m_canvas, spot, flux, 0.0);
        t.strays.push_back(spot);
        break;
      }
    }
  }

  void MarkSaturated(SRenderTruth& t) {
    const double level = std::min(m_p.dSaturation, 65535.0) - m_p.dBackground;
    for (SRenderCell& cell : t.cells) {
      if (!cell.bLit) continue;
      for (const SRenderSpot& s : cell.spots) {
        double scale = s.sigma / Sigma(m_p);
        if (SpotMaximum(m_canvas, s, m_p.dCore * scale) >= level) cell.bSaturated = true;
      }
    }
  }

  const SRenderParams& m_p;
  std::mt19937_64 m_rng;
  SCanvas m_canvas;
  double m_cx = 0.0, m_cy = 0.0;
};

std::string Num(double v, int digits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}

std::string FluxJson(const double f[3]) {
  return "[" + Num(f[0], 3) + ", " + Num(f[1], 3) + ", " + Num(f[2], 3) + "]";
}

std::string SpotJson(const SRenderSpot& s) {
  return "{\"x\": " + Num(s.x, 4) + ", \"y\": " + Num(s.y, 4) + ", \"sigma\": " + Num(s.sigma, 4) +
         ", \"brightness\": " + Num(s.dBrightness, 5) + ", \"flux\": " + FluxJson(s.flux) + "}";
}

bool ReadFlux(const CJsonValue* v, double out[3]) {
  if (v == nullptr || v->kind != CJsonValue::EKind::Array || v->items.size() != 3) return false;
  for (int c = 0; c < 3; ++c) out[c] = v->items[static_cast<std::size_t>(c)].number;
  return true;
}

bool ReadSpot(const CJsonValue& v, SRenderSpot* s) {
  s->x = v.NumberOr("x", 0.0);
  s->y = v.NumberOr("y", 0.0);
  s->sigma = v.NumberOr("sigma", 0.0);
  s->dBrightness = v.NumberOr("brightness", 0.0);
  return ReadFlux(v.Find("flux"), s->flux);
}

// A whole number in [lo, hi] at key, 0 when absent; false for any other
// value, so that a damaged file never reaches an out-of-range conversion.
bool ReadInt(const CJsonValue& v, const char* key, std::int32_t lo, std::int32_t hi,
             std::int32_t* pOut) {
  const CJsonValue* m = v.Find(key);
  *pOut = 0;
  if (m == nullptr) return true;
  if (m->kind != CJsonValue::EKind::Number || !(m->number >= lo && m->number <= hi) ||
      m->number != std::trunc(m->number))
    return false;
  *pOut = static_cast<std::int32_t>(m->number);
  return true;
}

bool ReadSpots(const CJsonValue* v, std::vector<SRenderSpot>* out) {
  if (v == nullptr || v->kind != CJsonValue::EKind::Array) return false;
  for (const CJsonValue& item : v->items) {
    SRenderSpot s;
    if (!ReadSpot(item, &s)) return false;
    out->push_back(s);
  }
  return true;
}

}  // namespace

std::string CheckRenderParams(const SRenderParams& p) {
  if (p.nCols < 1 || p.nRows < 1 || p.nCols > kMaxGridSide || p.nRows > kMaxGridSide)
    return "columns and rows must lie between 1 and " + std::to_string(kMaxGridSide);
  if (p.nMode < 0 || p.nMode > 2) return "mode must be 0, 1 or 2";
  if (!(p.dPitch >= 4.0 && p.dPitch <= 1000.0)) return "pitch must lie between 4 and 1000 pixels";
  if (!(Sigma(p) >= 0.3 && Sigma(p) <= p.dPitch))
    return "sigma must lie between 0.3 pixels and the pitch";
  if (!(p.dCore >= 0.0 && p.dCore <= p.dPitch))
    return "core radius must lie between 0 and the pitch";
  if (kWindowSigmas * Sigma(p) + p.dCore > kMaxSpotReach)
    return "4 x sigma + core may reach at most " + std::to_string(static_cast<int>(kMaxSpotReach)) +
           " pixels";
  if (std::strchr("RGBW", p.cColour) == nullptr || p.cColour == '\0')
    return "colour must be R, G, B or W";
  const std::string code = CodeOf(p);
  if (code.find_first_of("-/\\ \t") != std::string::npos)
    return "the colour code may not hold '-', '/' or blanks";
  if (!(std::fabs(p.dPerspX) + std::fabs(p.dPerspY) < 0.5))
    return "perspective |kx| + |ky| must stay below 0.5";
  if (!(p.dCrosstalk >= 0.0 && p.dCrosstalk <= 1.0)) return "crosstalk must lie between 0 and 1";
  if (!(p.dVignetting >= 0.0 && p.dVignetting <= 1.0)) return "vignetting must lie between 0 and 1";
  if (!(p.dPeak >= 0.0 && p.dSpread >= 0.0 && p.dBackground >= 0.0 && p.dGain >= 0.0 &&
        p.dReadNoise >= 0.0))
    return "peak, spread, background, gain and read noise may not be negative";
  if (!(p.dSaturation > 0.0)) return "saturation must be positive";
  // Bounded so that the angle, the fluxes and the truth's numbers stay finite.
  if (!(std::fabs(p.dRotation) <= 360.0)) return "rotation must lie between -360 and 360 degrees";
  if (!(p.dPeak <= 1e6 && p.dBackground <= 1e6))
    return "peak and background may reach at most 1000000";
  if (p.nDead < 0 || p.nStrays < 0 || p.nStrays > 100000)
    return "dead and stray counts must be 0 or more (strays at most 100000)";
  if (p.nWidth < 0 || p.nHeight < 0) return "width and height may not be negative";
  return std::string();
}

std::string RenderPhotoName(const SRenderParams& p) {
  const std::string c = std::to_string(p.nCols), r = std::to_string(p.nRows);
  return "(01-01)-" + CodeOf(p) + "-(0, 0, " + c + ", " + r + ")-(" + c + "," + r +
         ")-(1 of 1).rgb48";
}

bool RenderPhoto(const SRenderParams& p, SRenderTruth* pTruth, std::vector<std::uint16_t>* pSamples,
                 std::string* pError) {
  *pError = CheckRenderParams(p);
  if (!pError->empty()) return false;
  CRenderer renderer(p);
  if (!renderer.Run(pTruth, pError)) return false;
  pSamples->clear();
  pSamples->reserve(static_cast<std::size_t>(pTruth->nWidth) *
                    static_cast<std::size_t>(pTruth->nHeight) * 3);
  renderer.Emit([&](const std::vector<std::uint16_t>& row) {
    pSamples->insert(pSamples->end(), row.begin(), row.end());
  });
  return true;
}

bool RenderPhotoFile(const SRenderParams& p, const std::string& path, SRenderTruth* pTruth,
                     std::string* pError) {
  *pError = CheckRenderParams(p);
  if (!pError->empty()) return false;
  CRenderer renderer(p);
  if (!renderer.Run(pTruth, pError)) return false;
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!f) {
    *pError = "cannot create " + path;
    return false;
  }
  std::uint8_t header[32];
  WriteRaw48Header(header, pTruth->nWidth, pTruth->nHeight);
  bool ok = std::fwrite(header, 1, sizeof header, f.get()) == sizeof header;
  std::vector<std::uint8_t> bytes;
  renderer.Emit([&](const std::vector<std::uint16_t>& row) {
    bytes.resize(row.size() * 2);
    for (std::size_t i = 0; i < row.size(); ++i) {
      bytes[2 * i] = static_cast<std::uint8_t>(row[i]);
      bytes[2 * i + 1] = static_cast<std::uint8_t>(row[i] >> 8);
    }
    ok = ok && std::fwrite(bytes.data(), 1, bytes.size(), f.get()) == bytes.size();
  });
  ok = std::fclose(f.release()) == 0 && ok;
  if (!ok) {
    *pError = "cannot write " + path;
    std::remove(path.c_str());
  }
  return ok;
}

bool WriteTruthFile(const SRenderTruth& t, const std::string& path) {
  std::ostringstream o;
  o << "{\n  \"photo\": " << JsonQuote(t.strPhoto) << ",\n  \"width\": " << t.nWidth
    << ", \"height\": " << t.nHeight << ", \"cols\": " << t.nCols << ", \"rows\": " << t.nRows
    << ", \"mode\": " << t.nMode << ",\n  \"colour\": " << JsonQuote(std::string(1, t.cColour))
    << ", \"code\": " << JsonQuote(t.strCode) << ", \"pitch\": " << Num(t.dPitch, 4)
    << ", \"background\": " << Num(t.dBackground, 3) << ",\n  \"cells\": [";
  for (std::size_t k = 0; k < t.cells.size(); ++k) {
    const SRenderCell& c = t.cells[k];
    o << (k ? ",\n" : "\n") << "    {\"col\": " << k % static_cast<std::size_t>(t.nCols)
      << ", \"row\": " << k / static_cast<std::size_t>(t.nCols)
      << ", \"lit\": " << (c.bLit ? "true" : "false")
      << ", \"saturated\": " << (c.bSaturated ? "true" : "false")
      << ", \"brightness\": " << Num(c.dBrightness, 5) << ", \"flux\": " << FluxJson(c.flux)
      << ", \"spots\": [";
    for (std::size_t i = 0; i < c.spots.size(); ++i) o << (i ? ", " : "") << SpotJson(c.spots[i]);
    o << "]}";
  }
  o << "\n  ],\n  \"strays\": [";
  for (std::size_t i = 0; i < t.strays.size(); ++i)
    o << (i ? ",\n" : "\n") << "    " << SpotJson(t.strays[i]);
  o << "\n  ]\n}\n";
  std::ofstream f(path, std::ios::binary);
  f << o.str();
  f.close();
  return static_cast<bool>(f);
}

bool ReadTruthFile(const std::string& path, SRenderTruth* pTruth, std::string* pError) {
  // A pipe or device would be waited on or read without end.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    *pError = path + ": not a file";
    return false;
  }
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    *pError = "cannot read " + path;
    return false;
  }
  std::stringstream ss;
  ss << f.rdbuf();
  CJsonValue root;
  if (!ParseJson(ss.str(), &root, pError)) {
    *pError = path + ": " + *pError;
    return false;
  }
  SRenderTruth t;
  const CJsonValue* photo = root.Find("photo");
  const CJsonValue* colour = root.Find("colour");
  const CJsonValue* code = root.Find("code");
  t.strPhoto = photo != nullptr ? photo->text : std::string();
  t.cColour = colour != nullptr && !colour->text.empty() ? colour->text[0] : 'R';
  t.strCode = code != nullptr ? code->text : std::string();
  if (!ReadInt(root, "width", 0, kMaxImageSide, &t.nWidth) ||
      !ReadInt(root, "height", 0, kMaxImageSide, &t.nHeight) ||
      !ReadInt(root, "cols", 0, kMaxGridSide, &t.nCols) ||
      !ReadInt(root, "rows", 0, kMaxGridSide, &t.nRows) || !ReadInt(root, "mode", 0, 2, &t.nMode)) {
    *pError = path + ": width, height, cols, rows or mode out of range";
    return false;
  }
  t.dPitch = root.NumberOr("pitch", 0);
  t.dBackground = root.NumberOr("background", 0);
  const CJsonValue* cells = root.Find("cells");
  if (t.nCols == 0 || t.nRows == 0 || cells == nullptr || cells->kind != CJsonValue::EKind::Array ||
      cells->items.size() !=
          static_cast<std::size_t>(t.nCols) * static_cast<std::size_t>(t.nRows)) {
    *pError = path + ": cells do not match cols x rows";
    return false;
  }
  for (const CJsonValue& item : cells->items) {
    SRenderCell c;
    const CJsonValue* lit = item.Find("lit");
    const CJsonValue* sat = item.Find("saturated");
    c.bLit = lit != nullptr && lit->b;
    c.bSaturated = sat != nullptr && sat->b;
    c.dBrightness = item.NumberOr("brightness", 0.0);
    if (!ReadFlux(item.Find("flux"), c.flux) || !ReadSpots(item.Find("spots"), &c.spots)) {
      *pError = path + ": a cell lacks its flux or spots";
      return false;
    }
    t.cells.push_back(std::move(c));
  }
  if (!ReadSpots(root.Find("strays"), &t.strays)) {
    *pError = path + ": strays unreadable";
    return false;
  }
  *pTruth = std::move(t);
  return true;
}

double Luma(const double flux[3]) { return 0.299 * flux[0] + 0.587 * flux[1] + 0.114 * flux[2]; }
