// The bookkeeping of the driver's fallback, one function per step, for the
// driver and for tools that time the steps one by one.
//
// The fallback detects again, which retires the chain cycle's records (the
// cells refer to them), rectifies into grid units and lets the matrix
// mapper put every spot into its nearest cell. Whatever it ends with, the
// spot set then holds the records the cells refer to, so that the
// perspective step rectifies and compensates those.
#pragma once
#include <cstddef>

#include "grid/PointToMatrix.h"
#include "imageprocess/PointerTable.h"
#include "imageprocess/ProcessState.h"

namespace fallback {

// The chain cycle's records, noted before the second detection retires
// them: they go to m_arrRetired from nFirstRetired on.
struct SChainRecords {
  std::size_t nFirstRetired = 0;
  CPointerSet records;
};
SChainRecords NoteChainRecords(const CProcessState& s);

// The mapper writes only the cells it fills, so they all start empty; when
// it has run (*pbMapped), chainCells receives the cells as they were. A
// failed mapping changes nothing, and the cells are restored.
void MapToGrid(CProcessState& s, IPointToMatrix* pMapper, CellArray& chainCells, bool* pbMapped);

// After a mapping: a cell the mapper left empty takes back its chain-cycle
// record when that record lies in it; the spot set ends in row-major cell
// order, mapped spots without a cell last.
void KeepChainRecords(CProcessState& s, const CellArray& chainCells, const SChainRecords& chain);

// Without a mapping the chain cycle's cells stay, and with them its spots.
void KeepChainCycle(CProcessState& s, const SChainRecords& chain);

}  // namespace fallback
