#include "tools/Render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <numeric>
#include <random>

#include <opencv2/core.hpp>

#include "app/Staging.h"
#include "tools/RenderSensor.h"
#include "tools/RenderSpots.h"

using namespace render;

namespace {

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

  const SCanvas& Canvas() const { return m_canvas; }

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
  EmitSensor(p, renderer.Canvas(), [&](const std::vector<std::uint16_t>& row) {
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
  EmitSensor(p, renderer.Canvas(), [&](const std::vector<std::uint16_t>& row) {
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

double Luma(const double flux[3]) { return 0.299 * flux[0] + 0.587 * flux[1] + 0.114 * flux[2]; }
