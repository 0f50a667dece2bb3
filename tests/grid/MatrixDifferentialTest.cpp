// The matrix mapper against its reference copy, which keeps every cell in
// an allocation of its own: on many random grids with missing spots, extra
// spots, whole stretches of columns and rows one cell off and spots far
// outside, both leave the same spot array, the same cells and the same
// retired records, record for record (originals by identity, duplicates by
// origin) and bit for bit.
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "grid/PointToMatrix.h"
#include "tests/grid/LedToMatrixReference.h"

namespace {

struct SInput {
  int cols = 0, rows = 0;
  std::vector<cv::Point2f> pts;
  std::vector<double> radii;
};

SInput RandomInput(std::mt19937& rng) {
  SInput in;
  in.cols = 2 + static_cast<int>(rng() % 30);
  in.rows = 2 + static_cast<int>(rng() % 30);
  std::normal_distribution<float> noise(0.0f, 0.12f);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  const float shiftCol = u(rng) < 0.5f ? 0.0f : 0.55f + 0.3f * u(rng);
  const float shiftRow = u(rng) < 0.5f ? 0.0f : 0.55f + 0.3f * u(rng);
  for (int r = 0; r < in.rows; ++r) {
    for (int c = 0; c < in.cols; ++c) {
      if (u(rng) < 0.08f) continue;  // missing
      cv::Point2f p(c + noise(rng), r + noise(rng));
      // Stretches of some columns (rows) one cell off along them.
      if (c % 3 == 1 && r > in.rows / 3) p.y += shiftCol;
      if (r % 4 == 2 && c > in.cols / 2) p.x += shiftRow;
      in.pts.push_back(p);
      if (u(rng) < 0.05f) in.pts.push_back(p + cv::Point2f(noise(rng), 0.6f + noise(rng)));
      if (u(rng) < 0.02f) in.pts.push_back(p + cv::Point2f(0.7f, noise(rng)));
    }
  }
  for (int k = static_cast<int>(rng() % 4); k > 0; --k) {
    in.pts.emplace_back(-3.0f + 10.0f * u(rng) * in.cols, -3.0f + 10.0f * u(rng) * in.rows);
  }
  std::shuffle(in.pts.begin(), in.pts.end(), rng);
  for (size_t i = 0; i < in.pts.size(); ++i) {
    in.radii.push_back(1.0 + static_cast<double>(rng() % 3));
  }
  return in;
}

struct SRun {
  SLedPointInfo sentinel;
  SpotArray spots, retired;
  CellArray cells;
  std::unordered_set<const SLedPointInfo*> originals;
  HRESULT hr = E_FAIL;
};

// dX carries the input index, duplicates included.
void MapOnce(const SInput& in, decltype(&CreatePointToMatrix) factory, SRun& run) {
  for (size_t i = 0; i < in.pts.size(); ++i) {
    auto p = std::make_unique<SLedPointInfo>();
    p->ptCenter = p->ptPos = in.pts[i];
    p->dRadius = in.radii[i];
    p->dX = static_cast<double>(i);
    run.originals.insert(p.get());
    run.spots.push_back(std::move(p));
  }
  run.cells.assign(static_cast<size_t>(in.cols) * in.rows, &run.sentinel);
  IPointToMatrix* pMapper = nullptr;
  ASSERT_EQ(factory(&pMapper, in.cols, in.rows), S_OK);
  run.hr = pMapper->MapToMatrix(run.spots, run.cells, run.retired);
  pMapper->Release();
}

// A record as the comparison sees it: its input, whether it is that input's
// own record, and its fields.
std::string Describe(const SRun& run, const SLedPointInfo* p) {
  if (p == &run.sentinel) return "kept";
  if (p == nullptr) return "null";
  std::string d = std::to_string(p->dX) + (run.originals.count(p) ? " own " : " copy ");
  d.append(reinterpret_cast<const char*>(&p->ptPos), sizeof p->ptPos);
  d.append(reinterpret_cast<const char*>(&p->ptCenter), sizeof p->ptCenter);
  d.append(reinterpret_cast<const char*>(&p->dRadius), sizeof p->dRadius);
  return d;
}

std::vector<std::string> Describe(const SRun& run, const SpotArray& records) {
  std::vector<std::string> v;
  for (const auto& p : records) v.push_back(Describe(run, p.get()));
  return v;
}

TEST(MatrixDifferential, SameSpotsCellsAndRetiredRecordsAsTheReference) {
  std::mt19937 rng(11);
  int nRepaired = 0;
  for (int trial = 0; trial < 600; ++trial) {
    const SInput in = RandomInput(rng);
    SRun got, want;
    MapOnce(in, CreatePointToMatrix, got);
    MapOnce(in, gridref::CreatePointToMatrix, want);
    const std::string what = "trial " + std::to_string(trial);
    ASSERT_EQ(got.hr, want.hr) << what;
    ASSERT_EQ(Describe(got, got.spots), Describe(want, want.spots)) << what;
    ASSERT_EQ(Describe(got, got.retired), Describe(want, want.retired)) << what;
    for (size_t k = 0; k < got.cells.size(); ++k) {
      ASSERT_EQ(Describe(got, got.cells[k]), Describe(want, want.cells[k]))
          << what << ", cell " << k;
    }
    for (const auto& p : got.spots) nRepaired += got.originals.count(p.get()) ? 0 : 1;
  }
  EXPECT_GT(nRepaired, 1000) << "too few repaired lines to compare the repairs";
}

}  // namespace
