// The fallback mapper: puts every spot (ptPos in grid units) into its
// nearest grid cell, repairs lines that landed one cell off, and rebuilds the
// spot array and the cell array.
#pragma once
#include "imageprocess/ProcessState.h"
#include "platform/Com.h"

// {CEA6210B-4602-4885-9F6D-FC5BCD9C4A4F}
inline constexpr GUID IID_IPointToMatrix =
    MakeGuid(0xCEA6210B, 0x4602, 0x4885, {0x9F, 0x6D, 0xFC, 0x5B, 0xCD, 0x9C, 0x4A, 0x4F});

struct IPointToMatrix : IUnknown {
  // Rewrites spots and cells; records that leave the spot array move to
  // retired, because other cell arrays may still point at them.
  virtual HRESULT MapToMatrix(SpotArray& spots, CellArray& cells, SpotArray& retired) = 0;
};

HRESULT CreatePointToMatrix(IPointToMatrix** ppOut, std::int32_t nCols, std::int32_t nRows);
