// Words for what a result file's numbers mean, shared by the tools that
// show or draw a result (dump, compare, overlay, heatmap), and the one way
// they open it.
#pragma once
#include <cstdint>
#include <string>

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

// A file time as "YYYY-MM-DD hh:mm:ss.fffffff UTC"; empty when it lies
// before 1970 or beyond what the C library can show.
std::string FormatFileTime(std::uint64_t ft);

// Empty when path names a regular file, else "PATH: not found" or
// "PATH: not a file".
std::string MissingFileReason(const std::string& path);
// Loads a result file; on failure *pError says why (not found, not a file,
// not a complete, intact result file).
bool LoadResultFile(const std::string& path, CPhotoLuminate* pResult, std::string* pError);
