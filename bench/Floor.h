// The floor a run of one photo cannot go below: the photo file read once
// from the page cache, plus one copy of its pixels, both into memory that
// is already touched. Whole runs and steps are shown as multiples of it.
#pragma once
#include <string>
#include <vector>

// Milliseconds, median of nRepeats; 0 when the file cannot be read.
double MeasureFloorMs(const std::string& photo, int nRepeats = 5);
// The median of values (sorted in place); 0 for none.
double Median(std::vector<double>& values);
