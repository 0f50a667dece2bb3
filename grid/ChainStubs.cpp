// Placeholders until grid assembly lands.
#include "grid/Cells.h"
#include "grid/Chains.h"

namespace grid {
std::int32_t BuildChains(CProcessState&, std::int32_t, bool) { return 0; }
std::int32_t AssignCells(CProcessState&, bool) { return 0; }
bool RowChainContains(const CProcessState&, std::int32_t, std::int32_t) { return false; }
}  // namespace grid
