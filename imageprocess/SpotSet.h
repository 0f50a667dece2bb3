// Spot-set bookkeeping that every step after detection shares: the x and y
// order lists and the one way to delete spots.
#pragma once
#include "imageprocess/ProcessState.h"

namespace spotset {

enum class ESortKey { X, Y };

// Sorts both order lists by the current positions. *pPositions, when
// given, receives the positions by spot index, which it had to read anyway.
HRESULT BuildSpotOrders(CProcessState& s, std::vector<cv::Point2f>* pPositions = nullptr);
// The positions of all spots by spot index, each record read once, in spot
// order, walking memory forward rather than at random.
std::vector<cv::Point2f> SpotPositions(const CProcessState& s);
// The positions (by spot index) of the spots that order names, in its order.
std::vector<cv::Point2f> PositionsInOrder(const std::vector<cv::Point2f>& bySpot,
                                          const IndexList& order);
// Every field of src, the outline in a copy of its own.
SLedPointInfo CopyOfSpot(const SLedPointInfo& src);
void SortSpotOrder(const CProcessState& s, IndexList& list, std::int32_t first,
                   std::int32_t last, ESortKey key);
// Deletes the named spots (repetitions allowed), renumbers both order lists
// and clears every cell that referred to a deleted record. The list ends
// sorted ascending without repetitions. E_FAIL when cancelled (spots deleted
// by then stay deleted, the lists consistent with them); E_INVALIDARG, with
// nothing deleted, when an index names no spot.
HRESULT RemoveSpots(CProcessState& s, IndexList& list);

}  // namespace spotset
