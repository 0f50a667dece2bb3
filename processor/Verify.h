// The grid checks' place in a run, one function per step, for the driver
// and for tools that time the steps one by one.
//
// After the grid steps and before any LED is measured, the grid is checked
// against the photo (processor/GridCheck.h). A grid that fails is assembled
// again from the first detection's spots by their lattice alone
// (grid/Lattice.h) and must pass the same checks; a grid that still fails
// ends the run, so that no result ever puts an LED into another LED's cell.
// Then every cell still lacking a spot is searched at its lattice point
// (detect/LocalSpot.h); what is found is measured like any detected spot.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "detect/KeptDetection.h"
#include "imageprocess/ProcessState.h"
#include "processor/GridCheck.h"

namespace verify {

struct SVerification {
  // The centres of every spot the first detection found.
  std::vector<cv::Point2f> detected;
  // The checks of the grid the run ends with.
  gridcheck::SGridCheck check;
  // What the checks found wrong with the grid steps' grid (CHECK_* bits).
  std::uint32_t dwFailed = 0;
  // Why the run failed when no grid passed; empty otherwise.
  std::string strFailure;
  // The mode the spots show when it is not the run's; -1 none.
  std::int32_t nSuggestedMode = -1;
  bool bLatticeAssembly = false;
  std::int32_t nRecovered = 0;
};

// Notes the centres of the spot set detection ended with.
void NoteDetection(const CProcessState& s, SVerification& v);

// Checks the state's grid: S_OK when it passed or was too small to check,
// S_FALSE when it failed (v.dwFailed says how).
HRESULT CheckGrid(const CProcessState& s, SVerification& v);

// Assembles the grid again from the first detection: the kept one when
// there is one, else what redetect (the detection steps run again) leaves.
// S_OK with a grid that passes the checks; E_FAIL, with v.strFailure and
// perhaps v.nSuggestedMode, when the lattice cannot assemble the tile or its
// grid fails too; a failure of redetect as it is.
HRESULT RebuildFromLattice(CProcessState& s, SVerification& v, const detect::CKeptDetection& kept,
                           const std::function<HRESULT()>& redetect);

// Searches every cell still lacking a spot at its lattice point. E_FAIL
// when cancelled (cells filled by then stay filled), E_OUTOFMEMORY.
HRESULT RecoverEmptyCells(CProcessState& s, SVerification& v);

// Fills s.m_arrUnmeasuredSites: the detected spots no cell holds, then the
// lattice points of the spots the cells lack (none without a lattice).
void NoteUnmeasuredSites(CProcessState& s, const SVerification& v);

}  // namespace verify
