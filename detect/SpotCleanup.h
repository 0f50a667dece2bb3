// Spot-set bookkeeping shared by the geometry steps: the x and y order
// lists, the one way to delete spots, and the removal of isolated spots.
#pragma once
#include "imageprocess/ProcessState.h"

namespace detect {

enum class ESortKey { X, Y };

HRESULT BuildSpotOrders(CProcessState& s);
void SortSpotOrder(const CProcessState& s, IndexList& list, std::int32_t first,
                   std::int32_t last, ESortKey key);
// Deletes the named spots (repetitions allowed), renumbers both order lists
// and clears every cell that referred to a deleted record. The list ends
// sorted ascending without repetitions. E_FAIL when cancelled (spots deleted
// by then stay deleted, the lists consistent with them); E_INVALIDARG, with
// nothing deleted, when an index names no spot.
HRESULT RemoveSpots(CProcessState& s, IndexList& list);
HRESULT RemoveIsolatedSpots(CProcessState& s);

}  // namespace detect
