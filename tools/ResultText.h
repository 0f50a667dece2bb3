// Words for what a result file's numbers mean, shared by the tools that
// show or draw a result (dump, compare, overlay, heatmap), and the one way
// they open it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "caldata/PhotoLuminate.h"

// "image pixels", "grid units (columns, rows)" or "unknown (...)".
std::string UnitsText(EPositionUnits units);
std::string CompensationText(ETriState compensated);
std::string ColourPassText(ETriState colourPass);
// The CSV position columns, named with their units: "pos_x_px,pos_y_px",
// "pos_col,pos_row" or "pos_x_unknown_units,pos_y_unknown_units".
std::string CsvPositionColumns(EPositionUnits units);
// "yes", "no" or "" (unknown).
std::string CsvTriState(ETriState t);
// "imagePixels", "gridUnits" or "unknown".
std::string JsonUnits(EPositionUnits units);

// What the grid checks found, for files of version 3 on; older files
// recorded none of it.
bool RecordsGridChecks(const CPhotoLuminate& r);
// "chains", "matrix mapping (fallback)", "lattice (the chains' grid
// failed: WHAT)" or "unknown".
std::string AssemblyText(EAssembly assembly, std::uint32_t dwChecks);
// The findings of dwChecks, joined by "; ": "no lattice fitted it",
// "an LED more than half a pitch from its lattice point", "spots on
// lattice points outside it", "the spots show another mode's pattern".
std::string FailedChecksText(std::uint32_t dwChecks);
// The findings as short words for machines: "fit", "residual", "outside",
// "mode".
std::vector<std::string> FailedCheckWords(std::uint32_t dwChecks);
// "chains", "matrixMapping", "lattice" or "unknown".
std::string JsonAssembly(EAssembly assembly);
// "mode 1 (two spots per cell, upper left with lower right)".
std::string ModeText(std::int32_t nMode);
// "bottom-up (FITS default, no ROWORDER)", "bottom-up (ROWORDER)",
// "top-down (ROWORDER)" or "" (not a FITS photo, or unknown).
std::string RowOrderText(EPhotoRowOrder order);
// "bottomUpDefault", "bottomUp", "topDown" or "" (unknown).
std::string JsonRowOrder(EPhotoRowOrder order);
// How a cell's LED was found: "detected", "recovered", or "dark" for a
// cell without one.
std::string SourceWord(ECellSource source);
// Whether a lattice was fitted: some cell holds its lattice point.
bool HasLattice(const CPhotoLuminate& r);

// A file time as "YYYY-MM-DD hh:mm:ss.fffffff UTC"; empty when it lies
// before 1970 or beyond what the C library can show.
std::string FormatFileTime(std::uint64_t ft);

// Empty when path names a regular file, else "PATH: not found" or
// "PATH: not a file".
std::string MissingFileReason(const std::string& path);
// Loads a result file; on failure *pError says why (not found, not a file,
// not a complete, intact result file).
bool LoadResultFile(const std::string& path, CPhotoLuminate* pResult, std::string* pError);
