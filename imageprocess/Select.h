// Order-statistic selection: the value that stands at 0-based position k of
// a range sorted in descending order, found without sorting the range.
#pragma once
#include <cstdint>

// Range first..last inclusive; the range is left reordered. k = 0 gives the
// largest value, k = last - first + 1 the smallest. A k outside 0..n is taken
// as the nearer end; an empty range gives 0.
std::int32_t SelectKthLargest(std::int32_t* values, std::int32_t first, std::int32_t last,
                              std::int32_t k);
float SelectKthLargest(float* values, std::int32_t first, std::int32_t last, std::int32_t k);

// Copying form: selects over a copy of values[0..n-1]; values is untouched.
std::int32_t SelectKthLargest(const std::int32_t* values, std::int32_t n, std::int32_t k);
float SelectKthLargest(const float* values, std::int32_t n, std::int32_t k);

// The copying form's value for a small k, by one pass that keeps the k + 1
// largest values in order instead of copying the range; any other k is
// selected on a copy. Equal to SelectKthLargest for values without NaN and
// without negative zeros (where equal values are the same float).
float SelectKthLargestByScan(const float* values, std::int32_t n, std::int32_t k);
