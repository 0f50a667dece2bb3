/*
 * Makes synthetic photos of an LED grid as 16-bit samples, together with the truth about each LED:
 * place, flux, brightness, dead, hot or saturated. Both entry points check the parameters first,
 * then let CRenderer draw all light into a float canvas, and last have EmitSensor turn that canvas
 * into sample rows, kept in memory or written to a file. The canvas holds the spots' light without
 * the background, which is why the saturation test subtracts it. Dead cells, brightnesses and
 * strays draw from one random stream in that order, so for a given seed the order of the steps is
 * part of the result; hot LEDs have a stream of their own.
 */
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

// A limit as the errors show it: 3, 0.5, 1000.
std::string Num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// Draws one photo: construct, call Run once, then read Canvas. A second Run would go on with the
// advanced random streams and give another picture. The parameters must have passed
// CheckRenderParams, because the methods do not test them again.
class CRenderer {
 public:
  explicit CRenderer(const SRenderParams& p) : m_p(p), m_rng(p.nSeed) {
    // The hot LEDs' own stream, so that their choice moves no other draw.
    std::seed_seq hotSeed{static_cast<std::uint32_t>(p.nSeed),
                          static_cast<std::uint32_t>(p.nSeed >> 32), 0x686F74u};
    m_rngHot.seed(hotSeed);
  }

  bool Run(SRenderTruth* pTruth, std::string* pError) {
    // Has to come first: it sets the canvas size and the grid centre that all drawing below uses.
    if (!Size(pError)) return false;
    try {
      // Three floats per pixel, all starting at 0 because spots are added on top. The factors are
      // widened before multiplying so that the product cannot overflow 32 bits.
      m_canvas.data.assign(
          static_cast<std::size_t>(m_canvas.w) * static_cast<std::size_t>(m_canvas.h) * 3, 0.0f);
    } catch (const std::bad_alloc&) {
      *pError = "not enough memory for a " + std::to_string(m_canvas.w) + " x " +
                std::to_string(m_canvas.h) + " image";
      return false;
    }
    // Filled locally and handed over at the end, so *pTruth is left alone when Run fails.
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
    t.eSpreadKind = m_p.eSpreadKind;
    t.dHaloShare = m_p.dHaloShare;
    t.dHaloSigma = HaloSigma(m_p);
    t.nHot = m_p.nHot;
    t.dHotGain = m_p.dHotGain;
    t.bHotBesideDead = m_p.bHotBesideDead;
    t.bBayer = m_p.bBayer;
    t.dRampX = m_p.dRampX;
    t.dRampY = m_p.dRampY;
    // The order matters: strays continue the random stream where the grid left it, and saturation
    // can be judged only when all light is on the canvas, as overlapping spots add up.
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
    // A trial view centred on 0, used only to find the box around the four mapped grid corners.
    // The real centre follows from that box.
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
    // Strays must keep 1.5 pitches from the grid and have their whole window in the image, so they
    // get a wider border.
    const double margin = m_p.dPitch * (m_p.nStrays > 0 ? 5.0 : 2.0);
    // A given width or height is used as it is, even if the grid does not fit; 0 means fit to the
    // grid. A box 100 wide with pitch 10 and no strays gives 100 + 2 * 20 + 1 = 141.
    const double w = m_p.nWidth > 0 ? m_p.nWidth : std::ceil(maxX - minX + 2.0 * margin) + 1.0;
    const double h = m_p.nHeight > 0 ? m_p.nHeight : std::ceil(maxY - minY + 2.0 * margin) + 1.0;
    // Tested as doubles before the conversion to 32 bits below, so that a huge size is reported
    // and cannot overflow.
    if (w * h > static_cast<double>(kMaxPixels) || w > kMaxImageSide || h > kMaxImageSide) {
      *pError = "image of " + std::to_string(static_cast<long long>(w)) + " x " +
                std::to_string(static_cast<long long>(h)) + " pixels is too large";
      return false;
    }
    m_canvas.w = static_cast<std::int32_t>(w);
    m_canvas.h = static_cast<std::int32_t>(h);
    // Moves the middle of the box onto the middle of the image. For a width of 141 the middle
    // pixel is 70; a box from -40 to 60 has its middle at 10, so the centre goes to 60.
    m_cx = (w - 1.0) / 2.0 - (minX + maxX) / 2.0;
    m_cy = (h - 1.0) / 2.0 - (minY + maxY) / 2.0;
    return true;
  }

  // Flux that gives a nominal spot centred on a pixel the peak dPeak.
  double NominalFlux() const {
    // The largest weight is the share of the flux that the brightest pixel receives. With a peak
    // of 1000 and a largest weight of 0.1 the flux is 10000.
    const SSpotWindow win = SpotWeights(0.0, 0.0, Sigma(m_p), m_p.dCore);
    return m_p.dPeak / *std::max_element(win.w.begin(), win.w.end());
  }

  // How much of an LED's flux each channel gets: 'R' with a crosstalk of 0.05 gives 1, 0.05, 0.05,
  // and white gives 1 in all three.
  void ChannelShares(double share[3]) const {
    for (int c = 0; c < 3; ++c) share[c] = m_p.cColour == 'W' ? 1.0 : m_p.dCrosstalk;
    if (m_p.cColour == 'R') share[0] = 1.0;
    if (m_p.cColour == 'G') share[1] = 1.0;
    if (m_p.cColour == 'B') share[2] = 1.0;
  }

  // The light falloff, from 1 in the middle to 1 - dVignetting in the corners. With 0.3, a corner
  // keeps 0.7 and a point halfway to it 1 - 0.3 * 0.25 = 0.925. The inner max avoids dividing by 0
  // for a 1 x 1 image, the outer one negative light for spots beyond the corners.
  double Vignetting(double x, double y) const {
    const double hx = (m_canvas.w - 1) / 2.0, hy = (m_canvas.h - 1) / 2.0;
    const double r2 =
        ((x - hx) * (x - hx) + (y - hy) * (y - hy)) / std::max(hx * hx + hy * hy, 1.0);
    return std::max(0.0, 1.0 - m_p.dVignetting * r2);
  }

  // An LED's brightness from its standard normal draw z.
  double Brightness(double z) const {
    // The lognormal form is positive for any z and has its median at 1. The normal form can go
    // below 0 and is cut there: a spread of 0.5 with z = -3 gives 0, not -0.5.
    if (m_p.eSpreadKind == ESpreadKind::Lognormal) return std::exp(m_p.dSpread * z);
    return std::max(0.0, 1.0 + m_p.dSpread * z);
  }

  // Picks the dead cells by shuffling only the first k places of the index list: each step swaps
  // in one of the cells not chosen so far, so no cell is picked twice. Asking for more dead cells
  // than there are kills them all.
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

  // Marks at most nMax of the candidates that are not hot yet, chosen at
  // random; returns how many it marked.
  std::int32_t TakeHot(std::vector<std::size_t> candidates, std::int32_t nMax,
                       std::vector<bool>* pHot) {
    // Hot cells are taken out first, so the count returned is of newly marked cells and callers
    // can subtract it from what is left. nMax must not be negative, as it is converted to an
    // unsigned type below.
    candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                    [&](std::size_t k) { return (*pHot)[k]; }),
                     candidates.end());
    std::shuffle(candidates.begin(), candidates.end(), m_rngHot);
    const std::size_t n = std::min(candidates.size(), static_cast<std::size_t>(nMax));
    for (std::size_t i = 0; i < n; ++i) (*pHot)[candidates[i]] = true;
    return static_cast<std::int32_t>(n);
  }

  // The lit cells among the 4-neighbours of cell k.
  std::vector<std::size_t> LitNeighbours(std::size_t k, const std::vector<bool>& dead) const {
    // Cells are numbered row by row. The column tests stop a neighbour from wrapping into another
    // row: with 4 columns, cell 4 starts row 1, and cell 3 before it is no neighbour. They also
    // keep the unsigned index from going below 0.
    const std::size_t cols = static_cast<std::size_t>(m_p.nCols);
    const std::size_t rows = static_cast<std::size_t>(m_p.nRows);
    const std::size_t c = k % cols, r = k / cols;
    std::vector<std::size_t> out;
    if (c > 0) out.push_back(k - 1);
    if (c + 1 < cols) out.push_back(k + 1);
    if (r > 0) out.push_back(k - cols);
    if (r + 1 < rows) out.push_back(k + cols);
    out.erase(std::remove_if(out.begin(), out.end(), [&](std::size_t j) { return dead[j]; }),
              out.end());
    return out;
  }

  // The hot cells. Beside dead cells first: one lit neighbour of each dead
  // cell that has no hot one yet (the dead cells in random order), then
  // the other lit neighbours of dead cells; then any lit cell.
  std::vector<bool> HotCells(const std::vector<bool>& dead) {
    std::vector<bool> hot(dead.size(), false);
    if (m_p.nHot == 0) return hot;
    std::vector<std::size_t> deadCells, lit;
    for (std::size_t k = 0; k < dead.size(); ++k) (dead[k] ? deadCells : lit).push_back(k);
    std::int32_t left = m_p.nHot;
    if (m_p.bHotBesideDead) {
      std::shuffle(deadCells.begin(), deadCells.end(), m_rngHot);
      std::vector<std::size_t> beside;
      for (std::size_t k : deadCells) {
        const std::vector<std::size_t> next = LitNeighbours(k, dead);
        beside.insert(beside.end(), next.begin(), next.end());
        // At most one per dead cell in this round, and none once left is 0. A dead cell whose
        // neighbours are all dead has an empty list and takes nothing.
        if (std::none_of(next.begin(), next.end(), [&](std::size_t j) { return hot[j]; }))
          left -= TakeHot(next, std::min(left, 1), &hot);
      }
      // A lit cell between two dead ones was collected twice. Without removing the repeats,
      // TakeHot could count it twice and too few LEDs would end up hot.
      std::sort(beside.begin(), beside.end());
      beside.erase(std::unique(beside.begin(), beside.end()), beside.end());
      left -= TakeHot(beside, left, &hot);
    }
    // The rest go anywhere among the lit cells. There is room for all of them because
    // CheckHardPhotoParams holds nHot to the number of lit cells.
    TakeHot(lit, left, &hot);
    return hot;
  }

  // Draws the grid row by row and records every cell in the truth, dead ones included with the
  // places where their spots would be. The dead cells are drawn from the random stream before the
  // brightnesses, so swapping the calls would change the photo of a seed.
  void DrawGrid(SRenderTruth& t) {
    const CGridView view(m_p, m_cx, m_cy);
    const std::vector<bool> dead = DeadCells();
    const std::vector<bool> hot = HotCells(dead);
    const std::vector<cv::Point2d> offsets = SpotOffsets(m_p.nMode);
    const double f0 = NominalFlux(), sigma = Sigma(m_p), halo = HaloSigma(m_p);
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
        cell.bHot = hot[k];
        for (const cv::Point2d& o : offsets) {
          // Grid coordinates relative to the grid's middle. The 0.5 puts a spot in the middle of
          // its cell: at pitch 10 with no offset, column 2 lies 25 from the left edge.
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
          double b = Brightness(spread(m_rng));
          // Applied after the draw, so that making an LED hot leaves the random sequence as it
          // was.
          if (cell.bHot) b *= m_p.dHotGain;
          if (cell.bLit) {
            spot.dBrightness = b;
            // The spot's width grows with the local scale and its area with the square, so the
            // flux is scaled by the square to keep the peak level: a scale of 1.1 needs 1.21 times
            // the flux.
            const double total = f0 * b * scale * scale * Vignetting(q.x, q.y);
            const double flux[3] = {total * share[0], total * share[1], total * share[2]};
            DrawSpot(m_canvas, spot, flux, m_p.dCore * scale, {m_p.dHaloShare, halo * scale});
          }
          // A cell can consist of several spots, depending on the mode; its flux and brightness
          // are the sums over them.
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
      // The limit ends the search when the grid fills the image. Every attempt uses up random
      // numbers, so a rejected place shifts the draws after it.
      for (int attempt = 0; attempt < 1000; ++attempt) {
        SRenderSpot spot;
        spot.x = ux(m_rng);
        spot.y = uy(m_rng);
        spot.sigma = sigma * size(m_rng);
        const double reach = kWindowSigmas * spot.sigma + 2.0;
        // The window must lie inside the image, so that none of the stray's light is cut off at
        // the border.
        if (spot.x < reach || spot.y < reach || spot.x > m_canvas.w - 1 - reach ||
            spot.y > m_canvas.h - 1 - reach)
          continue;
        double u = 0.0, v = 0.0;
        // Rejected only when both coordinates fall within the grid widened by keep; being far
        // enough out along one axis will do. A point that Unmap cannot take back to the grid
        // counts as outside.
        if (view.Unmap(spot.x, spot.y, &u, &v) && std::fabs(u) < view.HalfW() + keep &&
            std::fabs(v) < view.HalfH() + keep) {
          continue;
        }
        spot.dBrightness = level(m_rng);
        // Scaled by area like the grid's spots: a stray 1.5 times as wide gets 2.25 times the flux
        // for the same level.
        const double total = f0 * spot.dBrightness * spot.sigma * spot.sigma / (sigma * sigma);
        const double flux[3] = {total * share[0], total * share[1], total * share[2]};
        DrawSpot(m_canvas, spot, flux, 0.0, {m_p.dHaloShare, HaloSigma(m_p) * spot.sigma / sigma});
        // Only strays really drawn are recorded, so the list may be shorter than nStrays.
        t.strays.push_back(spot);
        break;
      }
    }
  }

  // Marks a lit cell as saturated when any one of its spots clips. Dead cells are passed over,
  // even where light from a neighbour clips at their place.
  void MarkSaturated(SRenderTruth& t) {
    const CBackground background(m_p, m_canvas.w, m_canvas.h);
    for (SRenderCell& cell : t.cells) {
      if (!cell.bLit) continue;
      for (const SRenderSpot& s : cell.spots) {
        // Gets back the view's scale at the spot, since DrawGrid stored sigma times scale; the
        // core was widened by the same factor.
        double scale = s.sigma / Sigma(m_p);
        if (ReachesSaturation(s, m_p.dCore * scale, background)) cell.bSaturated = true;
      }
    }
  }

  // Whether a pixel of the spot's window reaches the clipping level above
  // its background: in any channel, or with the mosaic in the one channel
  // the sensor samples there.
  bool ReachesSaturation(const SRenderSpot& s, double core, const CBackground& background) const {
    // A 16-bit sample cannot exceed 65535, so a higher saturation setting still clips there.
    const double top = std::min(m_p.dSaturation, 65535.0);
    const cv::Rect r = SpotWindowInImage(m_canvas, s, core);
    for (std::int32_t y = r.y; y < r.y + r.height; ++y) {
      for (std::int32_t x = r.x; x < r.x + r.width; ++x) {
        // The canvas lacks the background, so the light needed is what remains: a limit of 60000
        // over a background of 1000 is reached at 59000.
        const double level = top - background.At(x, y);
        const float* px = m_canvas.At(x, y);
        if (m_p.bBayer) {
          if (px[MosaicChannel(x, y)] >= level) return true;
          continue;
        }
        for (int c = 0; c < 3; ++c)
          if (px[c] >= level) return true;
      }
    }
    return false;
  }

  // A reference, not a copy: the caller's parameters must live as long as the renderer.
  const SRenderParams& m_p;
  // Used by DeadCells, DrawGrid and DrawStrays in turn; an extra draw in one of them changes
  // everything after it.
  std::mt19937_64 m_rng;
  std::mt19937_64 m_rngHot;
  SCanvas m_canvas;
  // Where the grid's middle lies in the image, set by Size and used for each view that draws.
  double m_cx = 0.0, m_cy = 0.0;
};

// The options that make photos harder for the analyser.
std::string CheckHardPhotoParams(const SRenderParams& p) {
  // Bounded so that the brightest LED's flux stays far inside a float.
  const double spreadMax = p.eSpreadKind == ESpreadKind::Lognormal ? 3.0 : 10.0;
  // Written as !(a <= b) instead of a > b so that NaN, which fails every comparison, is refused
  // too. The other range tests on doubles have this form for the same reason.
  if (!(p.dSpread <= spreadMax))
    return "spread may reach at most " + Num(spreadMax) + " for a " +
           (p.eSpreadKind == ESpreadKind::Lognormal ? "lognormal" : "normal") + " spread";
  if (!(p.dHaloShare >= 0.0 && p.dHaloShare <= 0.5)) return "halo share must lie between 0 and 0.5";
  if (!(p.dHaloSigma == 0.0 || p.dHaloSigma >= Sigma(p)))
    return "halo sigma must be at least the spot's sigma";
  if ((p.dHaloShare > 0.0 || p.dHaloSigma > 0.0) &&
      !(kWindowSigmas * HaloSigma(p) <= kMaxSpotReach))
    return "4 x the halo's sigma may reach at most " + Num(kMaxSpotReach) + " pixels";
  // Runs last in CheckRenderParams, so the grid sides and nDead are known to be in range here.
  // More dead LEDs than cells count as all dead: 10 cells with 12 dead leave 0 lit, and then only
  // nHot = 0 passes.
  const std::int64_t cells = static_cast<std::int64_t>(p.nCols) * p.nRows;
  const std::int64_t lit = cells - std::min<std::int64_t>(p.nDead, cells);
  if (p.nHot < 0 || p.nHot > lit)
    return "hot LEDs must number between 0 and the " + std::to_string(lit) + " lit LEDs";
  if (!(p.dHotGain >= 1.0 && p.dHotGain <= 1000.0)) return "hot gain must lie between 1 and 1000";
  if (!(p.dRampX >= -0.9 && p.dRampX <= 10.0 && p.dRampY >= -0.9 && p.dRampY <= 10.0))
    return "ramp GX and GY must lie between -0.9 and 10";
  // Only ramps that darken count, and they add up in one corner: -0.5 and -0.5 would take away the
  // whole background and are refused, while -0.9 with 5 passes.
  if (!(std::min(p.dRampX, 0.0) + std::min(p.dRampY, 0.0) >= -0.9))
    return "the ramp may take at most 0.9 of the background off its darkest corner";
  // A side of 0 passes, because it means that the size is fitted to the grid.
  if (p.bBayer && (p.nWidth == 1 || p.nHeight == 1))
    return "a Bayer mosaic needs an image of at least 2 x 2 pixels";
  return std::string();
}

}  // namespace

// Returns the first rule broken as a sentence, or an empty string when the parameters can be
// rendered. Later tests build on earlier ones; the sigma limits, for instance, are compared with a
// pitch already known to be a sensible number.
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
  // strchr also finds the terminating zero of "RGBW", so '\0' needs its own test.
  if (std::strchr("RGBW", p.cColour) == nullptr || p.cColour == '\0')
    return "colour must be R, G, B or W";
  const std::string code = CodeOf(p);
  // The code becomes a field of the photo's name, where '-' separates the fields and '/' or '\'
  // would turn it into a path.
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
  // The upper bound also keeps out infinity, which the tests for negative values let through.
  if (!(p.dPeak <= 1e6 && p.dBackground <= 1e6))
    return "peak and background may reach at most 1000000";
  if (p.nDead < 0 || p.nStrays < 0 || p.nStrays > 100000)
    return "dead and stray counts must be 0 or more (strays at most 100000)";
  if (p.nWidth < 0 || p.nHeight < 0) return "width and height may not be negative";
  return CheckHardPhotoParams(p);
}

// The name describes a single tile that covers the whole area from (0, 0): 64 x 32 LEDs with the
// code R give "(01-01)-R-(0, 0, 64, 32)-(64,32)-(1 of 1).rgb48".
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
  // On failure the reason is in *pError, and pSamples still holds what the caller had in it.
  if (!renderer.Run(pTruth, pError)) return false;
  pSamples->clear();
  pSamples->reserve(static_cast<std::size_t>(pTruth->nWidth) *
                    static_cast<std::size_t>(pTruth->nHeight) * 3);
  // Rows are appended in the order they arrive, each with three samples per pixel, which the
  // reserve above counts on.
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
  // Opened only after rendering has succeeded, so that bad parameters or a lack of memory do not
  // wipe an existing file. The pointer closes the file if the function is left early.
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!f) {
    *pError = "cannot create " + path;
    return false;
  }
  std::uint8_t header[32];
  WriteRaw48Header(header, pTruth->nWidth, pTruth->nHeight);
  bool ok = std::fwrite(header, 1, sizeof header, f.get()) == sizeof header;
  std::vector<std::uint8_t> bytes;
  // Each row is written as it comes, so the samples of the whole photo need not be held in memory
  // beside the canvas.
  EmitSensor(p, renderer.Canvas(), [&](const std::vector<std::uint16_t>& row) {
    bytes.resize(row.size() * 2);
    for (std::size_t i = 0; i < row.size(); ++i) {
      // Low byte first, whatever the machine's own byte order: 0x1234 is written as 34 12.
      bytes[2 * i] = static_cast<std::uint8_t>(row[i]);
      bytes[2 * i + 1] = static_cast<std::uint8_t>(row[i] >> 8);
    }
    // After a failed write the remaining rows are still produced but no longer written, and ok
    // stays false.
    ok = ok && std::fwrite(bytes.data(), 1, bytes.size(), f.get()) == bytes.size();
  });
  // Buffered data may reach the disk only now, so the result of fclose counts as well. It stands
  // first so that the file is closed even when ok is already false, and release keeps the pointer
  // from closing it again.
  ok = std::fclose(f.release()) == 0 && ok;
  if (!ok) {
    *pError = "cannot write " + path;
    // Half a photo must not stay behind as if it were whole. The file is closed by now, which
    // Windows needs before it can be deleted.
    std::remove(path.c_str());
  }
  return ok;
}

// The Rec. 601 luma weights for red, green, blue. They add up to 1, so equal fluxes of 100 give
// 100, while 100 in green alone gives 58.7.
double Luma(const double flux[3]) { return 0.299 * flux[0] + 0.587 * flux[1] + 0.114 * flux[2]; }
