// Random spot sets for the comparisons of a step with its reference copy:
// grids in one-spot and two-spot layouts, rotated and in perspective, with
// jitter, coordinates snapped to a coarse step (many equal coordinates),
// repeated spots, strays near and far, spots at exact fractions of the pitch
// from a grid spot, and whole rows and columns missing.
#pragma once
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "imageprocess/ProcessState.h"

namespace testsupport {

struct SSpotLayout {
  int mode = 0;            // 0 one spot per cell; 1, 2 two on the diagonal
  int cols = 8, rows = 6;  // the drawn grid
  float pitch = 10.0f;
  double degrees = 0.0;        // rotation
  double kx = 0.0, ky = 0.0;   // the scale falls to 1 / (1 + k) at the far edge
  float jitter = 0.0f;         // uniform, +-
  float snap = 0.0f;           // coordinates rounded to multiples of this; 0 none
  int repeats = 0;             // spots drawn twice at the same place
  int strays = 0;              // anywhere in and around the grid
  int farStrays = 0;           // many pitches off
  int steps = 0;               // spots at 0.3, 0.5, 0.75 or 0.25 pitches from a grid spot
  int missingRows = 0, missingCols = 0;
};

inline std::vector<cv::Point2f> RandomSpots(const SSpotLayout& g, std::mt19937& rng) {
  const double a = g.degrees * 3.14159265358979323846 / 180.0;
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  auto place = [&](double u, double v) {
    const double s = 1.0 / (1.0 + g.kx * u / std::max(1, g.cols) + g.ky * v / std::max(1, g.rows));
    const double x = u * g.pitch * s, y = v * g.pitch * s;
    return cv::Point2d(200.0 + x * std::cos(a) - y * std::sin(a), 200.0 + x * std::sin(a) + y * std::cos(a));
  };
  std::vector<int> skipRow(static_cast<size_t>(g.rows), 0), skipCol(static_cast<size_t>(g.cols), 0);
  for (int i = 0; i < g.missingRows; ++i) skipRow[rng() % static_cast<unsigned>(g.rows)] = 1;
  for (int i = 0; i < g.missingCols; ++i) skipCol[rng() % static_cast<unsigned>(g.cols)] = 1;

  std::vector<cv::Point2d> pts;
  const int halves = g.mode == 0 ? 1 : 2;
  for (int r = 0; r < g.rows; ++r) {
    for (int c = 0; c < g.cols; ++c) {
      if (skipRow[static_cast<size_t>(r)] || skipCol[static_cast<size_t>(c)]) continue;
      for (int h = 0; h < halves; ++h) {
        const double side = g.mode == 0 ? 0.0 : 0.5 * (g.mode == 1 ? h : 1 - h);
        cv::Point2d p = place(c + side, r + 0.5 * h);
        p.x += g.jitter * (2.0 * unit(rng) - 1.0);
        p.y += g.jitter * (2.0 * unit(rng) - 1.0);
        pts.push_back(p);
      }
    }
  }
  const double fractions[] = {0.25, 0.3, 0.5, 0.75};
  for (int i = 0; i < g.steps && !pts.empty(); ++i) {
    const cv::Point2d base = pts[rng() % pts.size()];
    const double d = fractions[rng() % 4] * g.pitch * ((rng() % 2) ? 1.0 : -1.0);
    pts.push_back((rng() % 2) ? cv::Point2d(base.x + d, base.y) : cv::Point2d(base.x, base.y + d));
  }
  const cv::Point2d lo = place(-1, -1), hi = place(g.cols, g.rows);
  for (int i = 0; i < g.strays; ++i) {
    pts.emplace_back(lo.x + (hi.x - lo.x) * unit(rng), lo.y + (hi.y - lo.y) * unit(rng));
  }
  for (int i = 0; i < g.farStrays; ++i) {
    const double f = 3.0 + 20.0 * unit(rng);
    pts.emplace_back((rng() % 2) ? lo.x - f * g.pitch * g.cols : hi.x + f * g.pitch,
                     (rng() % 2) ? lo.y - f * g.pitch : hi.y + f * g.pitch * g.rows);
  }
  for (int i = 0; i < g.repeats && !pts.empty(); ++i) pts.push_back(pts[rng() % pts.size()]);
  std::shuffle(pts.begin(), pts.end(), rng);

  std::vector<cv::Point2f> out;
  for (const cv::Point2d& p : pts) {
    const double x = g.snap > 0 ? std::round(p.x / g.snap) * g.snap : p.x;
    const double y = g.snap > 0 ? std::round(p.y / g.snap) * g.snap : p.y;
    out.emplace_back(static_cast<float>(x), static_cast<float>(y));
  }
  return out;
}

// A layout drawn at random from the ranges the comparisons cover.
inline SSpotLayout RandomLayout(std::mt19937& rng) {
  auto pick = [&](int lo, int hi) { return lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo + 1)); };
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  SSpotLayout g;
  g.mode = pick(0, 2);
  g.cols = pick(0, 4) == 0 ? 1 : pick(2, 40);
  g.rows = pick(0, 4) == 0 ? 1 : pick(2, 30);
  g.pitch = static_cast<float>(pick(6, 30));
  g.degrees = pick(0, 2) == 0 ? 0.0 : 6.0 * unit(rng) - 3.0;
  g.kx = pick(0, 1) ? 0.0 : 0.3 * unit(rng) - 0.1;
  g.ky = pick(0, 1) ? 0.0 : 0.3 * unit(rng) - 0.1;
  g.jitter = pick(0, 2) == 0 ? 0.0f : static_cast<float>(0.2 * g.pitch * unit(rng));
  const float snaps[] = {0.0f, 0.0f, 0.5f, 1.0f, 2.0f};
  g.snap = snaps[pick(0, 4)];
  g.repeats = pick(0, 2) == 0 ? pick(1, 10) : 0;
  g.strays = pick(0, 2) == 0 ? pick(1, 20) : 0;
  g.farStrays = pick(0, 3) == 0 ? pick(1, 4) : 0;
  g.steps = pick(0, 2) == 0 ? pick(1, 15) : 0;
  g.missingRows = pick(0, 3) == 0 ? pick(1, 3) : 0;
  g.missingCols = pick(0, 3) == 0 ? pick(1, 3) : 0;
  return g;
}

}  // namespace testsupport
