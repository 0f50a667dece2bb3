#include "processor/Fallback.h"

#include <algorithm>
#include <cmath>

#include "detect/Homography.h"
#include "detect/OuterLines.h"

namespace fallback {
namespace {

// A rectified record lies in its own cell when less than this far from it
// along both axes, in cells.
constexpr double kOwnCell = 0.5;

// Closes the gaps records taken back left in m_arrRetired from nFirst on.
void DropRetiredHoles(CProcessState& s, std::size_t nFirst) {
  const auto first = s.m_arrRetired.begin() + static_cast<std::ptrdiff_t>(nFirst);
  s.m_arrRetired.erase(std::remove(first, s.m_arrRetired.end(), nullptr), s.m_arrRetired.end());
}

}  // namespace

SChainRecords NoteChainRecords(const CProcessState& s) {
  SChainRecords chain{s.m_arrRetired.size(), CPointerSet(s.m_arrSpots.size())};
  for (const auto& p : s.m_arrSpots) chain.records.Insert(p.get());
  return chain;
}

void MapToGrid(CProcessState& s, IPointToMatrix* pMapper, CellArray& chainCells, bool* pbMapped) {
  chainCells.assign(s.m_arrCells.size(), nullptr);
  s.m_arrCells.swap(chainCells);
  *pbMapped = SUCCEEDED(pMapper->MapToMatrix(s.m_arrSpots, s.m_arrCells, s.m_arrRetired));
  if (!*pbMapped) s.m_arrCells.swap(chainCells);
}

// A record demonstrably belongs to a cell when its image position,
// rectified like the mapped spots, lies less than half a cell from the cell
// each way (so a record can belong to one cell only). The image position,
// because the chain alignment has moved ptPos by whole pixels. A record
// taken back joins the spot set, which stays in row-major cell order, so
// that the perspective step treats it like the mapped spots.
void KeepChainRecords(CProcessState& s, const CellArray& chainCells, const SChainRecords& chain) {
  const cv::Mat H = detect::GridTransform(s);
  if (!detect::IsUsableTransform(H) || chainCells.size() != s.m_arrCells.size()) return;
  using COwners = CPointerMap<std::unique_ptr<SLedPointInfo>*>;
  COwners chainOwner(s.m_arrRetired.size() - chain.nFirstRetired), owner(s.m_arrSpots.size());
  for (std::size_t i = chain.nFirstRetired; i < s.m_arrRetired.size(); ++i) {
    const SLedPointInfo* p = s.m_arrRetired[i].get();
    if (chain.records.Contains(p)) chainOwner.Insert(p, &s.m_arrRetired[i]);
  }
  for (auto& p : s.m_arrSpots) owner.Insert(p.get(), &p);
  for (std::size_t k = 0; k < s.m_arrCells.size(); ++k) {
    SLedPointInfo* p = chainCells[k];
    std::unique_ptr<SLedPointInfo>* const* pOwner = chainOwner.Find(p);
    if (s.m_arrCells[k] != nullptr || pOwner == nullptr) continue;
    const cv::Point2f q = detect::MapPoint(H, p->ptCenter);
    const double c = static_cast<double>(k % static_cast<std::size_t>(s.m_nCols));
    const double r = static_cast<double>(k / static_cast<std::size_t>(s.m_nCols));
    if (!(std::fabs(q.x - c) < kOwnCell && std::fabs(q.y - r) < kOwnCell)) continue;
    p->ptPos = q;
    s.m_arrCells[k] = p;
    owner.Insert(p, *pOwner);
  }
  SpotArray spots;
  spots.reserve(owner.Size());
  for (SLedPointInfo* p : s.m_arrCells) {
    std::unique_ptr<SLedPointInfo>* const* pOwner = owner.Find(p);
    if (pOwner != nullptr && **pOwner) spots.push_back(std::move(**pOwner));
  }
  for (auto& p : s.m_arrSpots) {
    if (p) spots.push_back(std::move(p));  // a mapped spot without a cell
  }
  s.m_arrSpots = std::move(spots);
  DropRetiredHoles(s, chain.nFirstRetired);
}

// The second detection's spots retire; the chain cycle's records come back
// into the spot set in the order they were retired.
void KeepChainCycle(CProcessState& s, const SChainRecords& chain) {
  s.RetireAllSpots();
  s.m_arrSpots.reserve(s.m_arrSpots.size() + chain.records.Size());
  for (std::size_t i = chain.nFirstRetired; i < s.m_arrRetired.size(); ++i) {
    if (chain.records.Contains(s.m_arrRetired[i].get())) {
      s.m_arrSpots.push_back(std::move(s.m_arrRetired[i]));
    }
  }
  DropRetiredHoles(s, chain.nFirstRetired);
}

}  // namespace fallback
