/*
 * Takes an assembled LED grid through checking, reassembly, gap filling and a list of the places
 * left without an LED. The steps hand results on through SVerification: both grid checks compare
 * with the centres noted there, and the last check's lattice fit tells the gap search and the site
 * list where a missing spot should lie. The centres must therefore be noted before the first
 * check. Spot records belong to m_arrSpots while the cells hold plain pointers to them, so the two
 * have to change together.
 */
#include "processor/Verify.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "detect/Homography.h"
#include "detect/LocalSpot.h"
#include "detect/OuterLines.h"
#include "grid/Lattice.h"

namespace verify {
namespace {

// Spots of a two-spot cell lie a cell's half diagonal apart.
constexpr double kHalfDiagonal = 0.70710678118654752;

// The typical spot radius of the cells' spots: their median dRadius.
double MedianRadius(const CProcessState& s) {
  std::vector<double> radii;
  for (const auto* cells : {&s.m_arrCells, &s.m_arrLowerCells}) {
    for (const SLedPointInfo* p : *cells) {
      if (p != nullptr && p->dRadius > 0.0) radii.push_back(p->dRadius);
    }
  }
  if (radii.empty()) return 0.0;
  const auto mid = radii.begin() + static_cast<std::ptrdiff_t>(radii.size() / 2);
  // Only the middle element needs its sorted place. An even count gives the upper middle value:
  // radii 3, 9, 4, 5 have mid at index 2, which yields 5.
  std::nth_element(radii.begin(), mid, radii.end());
  return *mid;
}

// The grid's cells, order lists and chains emptied for a new assembly.
void ClearGrid(CProcessState& s) {
  // The cells are set to null rather than removed, because TakeCells reads the cell count from the
  // size of m_arrCells.
  std::fill(s.m_arrCells.begin(), s.m_arrCells.end(), nullptr);
  std::fill(s.m_arrLowerCells.begin(), s.m_arrLowerCells.end(), nullptr);
  s.m_arrXOrder.clear();
  s.m_arrYOrder.clear();
  s.m_arrRowChains.clear();
  s.m_arrColChains.clear();
}

// The lattice's cells put into the state. The spots without a cell leave
// the spot set, as the chains' rejects do; the others stay in row-major
// cell order, a cell's first spot first.
void TakeCells(CProcessState& s, const grid::SLatticeCells& lattice) {
  const std::size_t nCells = s.m_arrCells.size();
  std::vector<std::unique_ptr<SLedPointInfo>> first(nCells), second(nCells);
  for (std::size_t i = 0; i < s.m_arrSpots.size(); ++i) {
    const std::int32_t k = lattice.cell[i];
    if (k < 0 || static_cast<std::size_t>(k) >= nCells) continue;
    auto& slot = lattice.slot[i] == 0 || !s.TwoSpot() ? first[static_cast<std::size_t>(k)]
                                                       : second[static_cast<std::size_t>(k)];
    // The first spot to claim a slot keeps it; a later one for the same slot stays in m_arrSpots
    // and is retired with the rest.
    if (!slot) slot = std::move(s.m_arrSpots[i]);
  }
  // The spots to keep must have been moved out by now, or they would be retired too.
  s.RetireAllSpots();
  for (std::size_t k = 0; k < nCells; ++k) {
    if (first[k]) {
      // The pointer is taken before the move empties first[k]; moving a unique_ptr leaves the
      // record at its address, so the cell stays valid.
      s.m_arrCells[k] = first[k].get();
      s.m_arrSpots.push_back(std::move(first[k]));
    }
    if (second[k]) {
      s.m_arrLowerCells[k] = second[k].get();
      s.m_arrSpots.push_back(std::move(second[k]));
    }
  }
}

}  // namespace

void NoteDetection(const CProcessState& s, SVerification& v) {
  v.detected.clear();
  v.detected.reserve(s.m_arrSpots.size());
  for (const auto& p : s.m_arrSpots) {
    if (p) v.detected.push_back(p->ptCenter);
  }
}

HRESULT CheckGrid(const CProcessState& s, SVerification& v) {
  v.check = gridcheck::CheckGrid(s, v.detected);
  // Kept apart from v.check, which a rebuild overwrites, so the first grid's failures can still be
  // reported.
  v.dwFailed = v.check.dwFailed;
  return v.check.dwFailed == 0 ? S_OK : S_FALSE;
}

HRESULT RebuildFromLattice(CProcessState& s, SVerification& v, const detect::CKeptDetection& kept,
                           const std::function<HRESULT()>& redetect) {
  // Copied now because the second check replaces v.check, and both failure messages begin with the
  // first reason.
  const std::string why = v.check.strWhy;
  if (!kept.Empty()) {
    kept.Restore(s);
  } else {
    const HRESULT hr = redetect();
    if (FAILED(hr)) return hr;
  }
  ClearGrid(s);
  std::vector<cv::Point2f> centres;
  centres.reserve(s.m_arrSpots.size());
  // Centre i must stay spot i, since TakeCells applies lattice.cell[i] to m_arrSpots[i]; skipping
  // an entry here would shift the spots after it into wrong cells.
  for (const auto& p : s.m_arrSpots) centres.push_back(p->ptCenter);
  grid::SLatticeCells lattice;
  if (!grid::AssembleFromLattice(centres, s.m_nMode, s.m_nCols, s.m_nRows, &lattice)) {
    if (lattice.nPatternMode >= 0 && lattice.nPatternMode != s.m_nMode) {
      v.nSuggestedMode = lattice.nPatternMode;
    }
    v.strFailure = why + "; the lattice could not assemble the tile either: " + lattice.strWhy;
    return E_FAIL;
  }
  TakeCells(s, lattice);
  // Set before the check, so a lattice grid that fails is still reported as one.
  v.bLatticeAssembly = true;
  v.check = gridcheck::CheckGrid(s, v.detected);
  if (v.check.dwFailed != 0) {
    v.strFailure = why + "; the grid the lattice assembled fails too: " + v.check.strWhy;
    return E_FAIL;
  }
  return S_OK;
}

// A cell gets its LED only when every spot it lacked is found.
HRESULT RecoverEmptyCells(CProcessState& s, SVerification& v) {
  const gridcheck::SGridCheck& check = v.check;
  if (!check.fit.Usable()) return S_OK;
  const double dRadius = MedianRadius(s);
  if (!(dRadius > 0.0)) return S_OK;
  const std::vector<cv::Point2d> offsets = gridcheck::SpotOffsets(s.m_nMode);
  // Scales the cell pitch to the distance between neighbouring spots: a pitch of 20 pixels gives
  // about 14.1 with two spots per cell, and 20 with one.
  const double dSpacingShare = s.TwoSpot() ? kHalfDiagonal : 1.0;
  // After the fallback the spots' positions are rectified into grid units:
  // a spot found now joins them rectified alike.
  const cv::Mat toGrid = s.m_bGridUnits ? detect::GridTransform(s) : cv::Mat();
  // Without a usable transform a new spot's ptPos could not match the rectified ones, so the cells
  // stay empty.
  if (s.m_bGridUnits && !detect::IsUsableTransform(toGrid)) return S_OK;
  for (std::int32_t r = 0; r < s.m_nRows; ++r) {
    for (std::int32_t c = 0; c < s.m_nCols; ++c) {
      if (s.LedAt(c, r) != nullptr) continue;
      const std::size_t k = static_cast<std::size_t>(c) + static_cast<std::size_t>(r) * s.m_nCols;
      // The second entry is null with one spot per cell, so SpotOffsets must give a single offset
      // there.
      SLedPointInfo** cells[2] = {&s.m_arrCells[k], s.TwoSpot() ? &s.m_arrLowerCells[k] : nullptr};
      std::unique_ptr<SLedPointInfo> found[2];
      bool bAll = true;
      for (std::size_t j = 0; j < offsets.size() && bAll; ++j) {
        if (*cells[j] != nullptr) continue;
        double pitch = 0;
        const cv::Point2d at = check.fit.MapWithPitch(cv::Point2d(c, r) + offsets[j], &pitch);
        const detect::SLocalQuery q{cv::Point2f(at), pitch * dSpacingShare, dRadius};
        // A lattice too fine for the search has no room for a ring.
        if (!(q.dSpacing >= detect::kMinLocalSpacing)) return S_OK;
        // Held locally until the whole cell is complete; if its other spot is missing, this one is
        // freed and the state is unchanged.
        found[j] = std::make_unique<SLedPointInfo>();
        const HRESULT hr = detect::FindSpotNear(s, q, found[j].get());
        // A place the search cannot judge (outside the image) holds nothing.
        if (FAILED(hr) && hr != E_INVALIDARG) return hr;
        bAll = hr == S_OK;
      }
      if (!bAll) continue;
      double worst = 0;
      for (std::size_t j = 0; j < offsets.size(); ++j) {
        if (found[j]) {
          if (s.m_bGridUnits) found[j]->ptPos = detect::MapPoint(toGrid, found[j]->ptCenter);
          *cells[j] = found[j].get();
          s.m_arrSpots.push_back(std::move(found[j]));
        }
        // Spots the cell already had count as well, so the cell records the larger residual of its
        // spots.
        worst = std::max(worst, check.fit.Residual(cv::Point2d(c, r) + offsets[j],
                                                   cv::Point2d((*cells[j])->ptCenter)));
      }
      SCellCheck& cell = v.check.cells[k];
      cell.source = ELedSource::Recovered;
      cell.fResidual = static_cast<float>(worst);
      ++v.nRecovered;
    }
    // Tested once per row, after that row's finds have been stored.
    if (s.IsCancelled()) return E_FAIL;
  }
  return S_OK;
}

void NoteUnmeasuredSites(CProcessState& s, const SVerification& v) {
  // This assignment replaces any earlier list, so it has to come before the lattice points are
  // appended.
  s.m_arrUnmeasuredSites = gridcheck::UnheldCentres(s, v.detected);
  if (!v.check.fit.Usable()) return;
  const std::vector<cv::Point2d> offsets = gridcheck::SpotOffsets(s.m_nMode);
  for (std::int32_t r = 0; r < s.m_nRows; ++r) {
    for (std::int32_t c = 0; c < s.m_nCols; ++c) {
      const std::size_t k = static_cast<std::size_t>(c) + static_cast<std::size_t>(r) * s.m_nCols;
      for (std::size_t j = 0; j < offsets.size(); ++j) {
        const CellArray& cells = j == 0 ? s.m_arrCells : s.m_arrLowerCells;
        // Tested per spot, so a two-spot cell lacking one spot adds just that point. The size test
        // skips a cell array that has no entry for k.
        if (k < cells.size() && cells[k] == nullptr) {
          s.m_arrUnmeasuredSites.push_back(cv::Point2f(v.check.fit.Map(cv::Point2d(c, r) + offsets[j])));
        }
      }
    }
  }
}

}  // namespace verify
