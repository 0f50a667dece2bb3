// Spot-set bookkeeping that every step after detection shares: the x and y
// order lists and the one way to delete spots.
#pragma once
#include "imageprocess/ProcessState.h"

namespace spotset {

enum class ESortKey { X, Y };

HRESULT BuildSpotOrders(CProcessState& s);
// The positions of the spots that order names, in its order. Each record is
// read once, in spot order, walking memory forward rather than at random.
std::vector<cv::Point2f> PositionsInOrder(const CProcessState& s, const IndexList& order);
void SortSpotOrder(const CProcessState& s, IndexList& list, std::int32_t first,
                   std::int32_t last, ESortKey key);
// Deletes the named spots (repetitions allowed), renumbers both order lists
// and clears every cell that referred to a deleted record. The list ends
// sorted ascending without repetitions. E_FAIL when cancelled (spots deleted
// by then stay deleted, the lists consistent with them); E_INVALIDARG, with
// nothing deleted, when an index names no spot.
HRESULT RemoveSpots(CProcessState& s, IndexList& list);

}  // namespace spotset
