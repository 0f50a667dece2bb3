// The four model-fitting methods: collect the lit pixels as samples, fit the
// method's profile model, report its figure. The fit results are not
// checked: a model that did not fit keeps m_fValue = 0.
#include <vector>

#include "measure/Extraction.h"
#include "measure/Models.h"
#include "measure/PixelWalk.h"

namespace measure {

namespace {

std::vector<cv::Point3f> CollectSamples(CSpotWalk& walk) {
  std::vector<cv::Point3f> samples;
  walk.Run([&](const SDiscOffset& e) {
    if (walk.Passes()) {
      samples.emplace_back(static_cast<float>(e.dx), static_cast<float>(e.dy),
                           static_cast<float>(walk.ChannelValue()));
    }
    return true;
  });
  return samples;
}

}  // namespace

void Modeling(CSpotWalk& walk, SLedPointInfo& spot) {
  const std::vector<cv::Point3f> s = CollectSamples(walk);
  const CConeModel model(s.data(), static_cast<std::int32_t>(s.size()));
  spot.dY = model.m_fValue;
}

void ParabolaModeling(CSpotWalk& walk, SLedPointInfo& spot) {
  const std::vector<cv::Point3f> s = CollectSamples(walk);
  CSurfaceFit model(s.data(), static_cast<std::int32_t>(s.size()));
  model.Fit(2);
  spot.dY = model.m_fValue;
}

void HyperbolaModel(CSpotWalk& walk, SLedPointInfo& spot) {
  const std::vector<cv::Point3f> s = CollectSamples(walk);
  ChyperbolaFit model(s.data(), static_cast<std::int32_t>(s.size()));
  model.Run();
  spot.dY = model.m_fValue;
}

void ExpHyperbolaModel(CSpotWalk& walk, SLedPointInfo& spot) {
  const std::vector<cv::Point3f> s = CollectSamples(walk);
  CExpAndHyperbola model(s.data(), static_cast<std::int32_t>(s.size()));
  model.Run();
  spot.dY = model.m_fValue;
}

}  // namespace measure
