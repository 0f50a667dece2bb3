// The row routines of aperture photometry against the one-pixel-at-a-time
// loops they replace, on random rows of luma.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "measure/LumaRows.h"

namespace {

// The patch's former sums of a run: running sums of the luma and of the
// luma times the column from the row's first pixel, differenced at the
// run's ends.
void PrefixRunSums(const std::vector<float>& v, std::int32_t a, std::int32_t b, double* pSum, double* pMoment) {
  std::vector<double> sum(v.size() + 1, 0.0), moment(v.size() + 1, 0.0);
  for (size_t i = 0; i < v.size(); ++i) {
    const double l = v[i];
    sum[i + 1] = sum[i] + l;
    moment[i + 1] = moment[i] + l * static_cast<double>(i);
  }
  *pSum = sum[static_cast<size_t>(b) + 1] - sum[static_cast<size_t>(a)];
  *pMoment = moment[static_cast<size_t>(b) + 1] - moment[static_cast<size_t>(a)];
}

std::vector<float> RandomRow(cv::RNG& rng, std::int32_t n) {
  std::vector<float> v(static_cast<size_t>(n));
  // Luma of 16-bit samples: up to 0.859 of full scale.
  for (float& x : v) x = static_cast<float>(rng.uniform(0.0, 56294.0));
  return v;
}

TEST(LumaRows, RunSumsMatchThePrefixSumsOfTheRow) {
  cv::RNG rng(11);
  for (int t = 0; t < 2000; ++t) {
    const std::int32_t n = rng.uniform(1, 90);
    const std::vector<float> v = RandomRow(rng, n);
    const std::int32_t a = rng.uniform(0, n), b = rng.uniform(a - 1, n);  // b = a - 1: an empty run
    double sum = 0.0, moment = 0.0, refSum = 0.0, refMoment = 0.0;
    measure::RunSums(v.data(), a, b, &sum, &moment);
    PrefixRunSums(v, a, b, &refSum, &refMoment);
    // Both are rounded sums of exact terms: apart by no more than a few
    // roundings of the row's whole sums.
    double whole = 0.0;
    for (const float x : v) whole += x;
    const double tol = 8.0 * n * 1.2e-16;
    EXPECT_NEAR(sum, refSum, tol * whole) << "n " << n << ", run " << a << " to " << b;
    EXPECT_NEAR(moment, refMoment, tol * whole * n) << "n " << n << ", run " << a << " to " << b;
    if (b < a) {
      EXPECT_EQ(sum, 0.0);
    }
  }
}

TEST(LumaRows, TheFarPixelsAreThoseTheSingleLoopPicks) {
  cv::RNG rng(12);
  for (int t = 0; t < 500; ++t) {
    const std::int32_t n = rng.uniform(1, 60);
    std::vector<float> v = RandomRow(rng, n);
    const double base = rng.uniform(0.0, 40000.0), slope = rng.uniform(-50.0, 50.0), x0 = rng.uniform(0.0, 60.0);
    const double limit2 = std::pow(rng.uniform(100.0, 30000.0), 2);
    const std::int32_t a = rng.uniform(0, n), b = rng.uniform(a, n);
    std::vector<std::int32_t> picked, expected;
    measure::ForEachBeyond(v.data(), a, b, base, slope, x0, limit2, [&](std::int32_t i) { picked.push_back(i); });
    const float fBase = static_cast<float>(base - slope * x0), fSlope = static_cast<float>(slope);
    for (std::int32_t i = a; i <= b; ++i) {
      const float r = v[static_cast<size_t>(i)] - (fBase + fSlope * static_cast<float>(i));
      if (r * r > static_cast<float>(limit2)) expected.push_back(i);
    }
    EXPECT_EQ(picked, expected) << "trial " << t;
  }
}

}  // namespace
