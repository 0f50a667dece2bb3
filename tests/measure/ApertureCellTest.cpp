// Apertures cut to the spots' cells: the exact area of a polygon inside a
// circle, and neighbours' cells that share every pixel between them.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <opencv2/core.hpp>

#include "measure/ApertureCell.h"
#include "measure/CircleOverlap.h"

namespace {

using measure::SVertex;

constexpr double kPi = 3.14159265358979323846;

std::vector<SVertex> PixelSquare(double dx, double dy) {
  return {{dx - 0.5, dy - 0.5}, {dx + 0.5, dy - 0.5}, {dx + 0.5, dy + 0.5}, {dx - 0.5, dy + 0.5}};
}

double Overlap(double r, const std::vector<SVertex>& v) {
  return measure::CirclePolygonOverlap(r, v.data(), static_cast<std::int32_t>(v.size()));
}

// The part of v on one side of a x + b y = c.
std::vector<SVertex> Clip(const std::vector<SVertex>& v, double a, double b, double c) {
  std::vector<SVertex> out(v.size() + 1);
  out.resize(static_cast<size_t>(
      measure::ClipToHalfPlane(v.data(), static_cast<std::int32_t>(v.size()), a, b, c, out.data())));
  return out;
}

TEST(ApertureWeights, PolygonsCutFromAPixelAddUpToItsCircleArea) {
  // Known pieces: a quarter of the unit disc, a triangle wholly inside,
  // one wholly outside.
  EXPECT_NEAR(Overlap(1.0, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}), kPi / 4, 1e-12);
  EXPECT_NEAR(Overlap(2.0, {{0, 0}, {1, 0}, {0, 1}}), 0.5, 1e-12);
  EXPECT_EQ(Overlap(1.0, {{3, 3}, {4, 3}, {4, 4}}), 0.0);
  // Pixels on, inside and outside a circle's edge, each cut in two by a
  // line: the halves hold what the whole pixel holds.
  const struct {
    double dx, dy, r;
    double a, b, c;  // the line a x + b y = c
  } cases[] = {{4.3, 2.1, 5.0, 1.0, 0.2, 4.4},   {0.2, -0.4, 3.3, -0.6, 0.8, 0.1},
               {7.1, 7.2, 10.0, 0.7, 0.7, 10.0}, {2.0, 0.0, 2.0, 0.0, 1.0, 0.3},
               {-9.6, 0.4, 10.0, 1.0, -1.0, -9.3}, {0.0, 6.0, 5.5, 3.0, 1.0, 6.2}};
  for (const auto& c : cases) {
    const std::vector<SVertex> square = PixelSquare(c.dx, c.dy);
    const double whole = measure::PixelOverlap(c.dx, c.dy, c.r);
    EXPECT_NEAR(Overlap(c.r, square), whole, 1e-12) << c.dx << ", " << c.dy;
    const double halves = Overlap(c.r, Clip(square, c.a, c.b, c.c)) + Overlap(c.r, Clip(square, -c.a, -c.b, -c.c));
    EXPECT_NEAR(halves, whole, 1e-12) << c.dx << ", " << c.dy;
  }
}

TEST(ApertureCell, NeighboursCellsShareEveryPixel) {
  // Four spots at irregular places, each circle wide enough to hold all of
  // the region between them, centred a little off its spot as a refined
  // centre would be.
  const std::vector<cv::Point2d> spots = {{20.3, 20.1}, {31.7, 24.4}, {24.9, 32.2}, {13.2, 30.5}};
  std::vector<measure::CApertureCell> cells(spots.size());
  for (size_t k = 0; k < spots.size(); ++k) {
    std::vector<cv::Point2d> others;
    for (size_t j = 0; j < spots.size(); ++j) {
      if (j != k) others.push_back(spots[j]);
    }
    cells[k].Reset(spots[k], others, spots[k] + cv::Point2d(0.31, -0.17), 40.0);
  }
  int nShared = 0;
  for (int y = 15; y <= 32; ++y) {
    for (int x = 14; x <= 32; ++x) {
      double sum = 0.0;
      int nCells = 0;
      for (measure::CApertureCell& cell : cells) {
        const double w = cell.Weight(x, y, 1.0);
        EXPECT_GE(w, 0.0);
        EXPECT_LE(w, 1.0 + 1e-12);
        sum += w;
        nCells += w > 0.0 ? 1 : 0;
      }
      EXPECT_NEAR(sum, 1.0, 1e-12) << x << ", " << y;
      nShared += nCells > 1 ? 1 : 0;
    }
  }
  EXPECT_GT(nShared, 40);  // pixels the borders cross
}

TEST(ApertureCell, FarSitesLeaveTheCircleWhole) {
  measure::CApertureCell cell;
  cell.Reset({50.0, 50.0}, {{80.0, 50.0}, {50.0, 20.5}}, {50.2, 49.9}, 12.0);
  for (const double w : {0.0, 0.25, 1.0}) EXPECT_EQ(cell.Weight(61.0, 50.0, w), w);
  // A site whose border crosses the circle cuts the pixels beyond it.
  cell.Reset({50.0, 50.0}, {{70.0, 50.0}}, {50.2, 49.9}, 12.0);
  EXPECT_EQ(cell.Weight(61.0, 50.0, 1.0), 0.0);
  EXPECT_NEAR(cell.Weight(60.0, 50.0, 1.0), 0.5, 1e-12);
  EXPECT_EQ(cell.Weight(58.0, 50.0, 0.7), 0.7);
}

}  // namespace
