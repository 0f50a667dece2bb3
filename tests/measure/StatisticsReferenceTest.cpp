// The order-statistic methods against their forms kept here as the
// reference: the fuzzy extremum by a selection on a copy, peak clipping by a
// full sort. Over the spots of random patches, of both depths and several
// colour codes, with radii from none to more than the values, they must
// give the same bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "imageprocess/Select.h"
#include "measure/CellLoopFixture.h"

namespace {

using measuretest::Bits;

namespace reference {

std::vector<float> CollectValues(measure::CSpotWalk& walk) {
  std::vector<float> v;
  walk.Run([&](const SDiscOffset&) {
    v.push_back(static_cast<float>(walk.ChannelValue()));
    return true;
  });
  return v;
}

void FuzzyExtremum(measure::CSpotWalk& walk, SLedPointInfo& spot) {
  const std::vector<float> v = CollectValues(walk);
  if (v.empty()) return;
  spot.dY = SelectKthLargest(v.data(), static_cast<std::int32_t>(v.size()), 1);
}

void PeakClipping(measure::CSpotWalk& walk, SLedPointInfo& spot) {
  std::vector<float> v = CollectValues(walk);
  std::sort(v.begin(), v.end(), std::greater<float>());
  const double dK = std::trunc(2.0 * spot.dRadius);
  if (!(dK >= 1.0) || v.empty()) return;
  const std::int32_t k = dK >= static_cast<double>(v.size()) ? static_cast<std::int32_t>(v.size())
                                                             : static_cast<std::int32_t>(dK);
  for (std::int32_t i = 0; i < k; ++i) spot.dY += v[i];
  const float fMean = static_cast<float>(spot.dY / k);
  spot.dY = static_cast<float>(std::pow(static_cast<double>(fMean), 2.0));
}

}  // namespace reference

using FnMethod = void (*)(measure::CSpotWalk&, SLedPointInfo&);

TEST(StatisticsReference, OrderStatisticMethodsMatchBitForBit) {
  const struct {
    const char* what;
    FnMethod got, want;
  } methods[] = {{"fuzzy extremum", measure::FuzzyExtremum, reference::FuzzyExtremum},
                 {"peak clipping", measure::PeakClipping, reference::PeakClipping}};
  cv::RNG rng(12);
  int nLit = 0;
  for (int n = 0; n < 30; ++n) {
    CProcessState s;
    measuretest::RandomPatch(rng, n % 3 != 0, false, s, [](cv::RNG& r, SLedPointInfo& p) {
      p.dRadius = r.uniform(0, 4) == 0 ? r.uniform(0.0, 1.0) : r.uniform(0.0, 40.0);
    });
    const std::int32_t codes[] = {0, 1, 2, 12};
    s.m_nColor = codes[n % 4];
    const cv::Mat& image = measuretest::Working(s);
    for (const auto& p : s.m_arrSpots) {
      const cv::Rect roi = measuretest::RefSquare(*p, s.m_fSpotSize, image);
      for (const auto& m : methods) {
        std::uint64_t want;
        {
          measure::CSpotWalk walk(s, image, roi, *p, measure::CSpotWalk::kLuminance);
          m.want(walk, *p);
          want = Bits(p->dY);
        }
        measure::CSpotWalk walk(s, image, roi, *p, measure::CSpotWalk::kLuminance);
        m.got(walk, *p);
        ASSERT_EQ(Bits(p->dY), want) << m.what << ", patch " << n;
        nLit += p->dY > 0.0 ? 1 : 0;
      }
    }
  }
  EXPECT_GT(nLit, 500);
}

}  // namespace
