// Order-statistic selection by three-way partitioning (Bentley and McIlroy),
// run as a loop over one pending range at a time.
#include "imageprocess/Select.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// One pending range: values[first..last], wanted position k within it.
struct SFindArea {
  std::int32_t first;
  std::int32_t last;
  std::int32_t k;
};

template <typename T>
T Median3(T a, T b, T c) {
  if (a < b) {
    if (b < c) return b;
    return a < c ? c : a;
  }
  if (a < c) return a;
  return b < c ? c : b;
}

template <typename T>
T Largest(const T* v, std::int32_t lo, std::int32_t hi) {
  T m = v[lo];
  for (std::int32_t i = lo + 1; i <= hi; ++i) {
    if (v[i] > m) m = v[i];
  }
  return m;
}

template <typename T>
T Smallest(const T* v, std::int32_t lo, std::int32_t hi) {
  T m = v[lo];
  for (std::int32_t i = lo + 1; i <= hi; ++i) {
    if (v[i] < m) m = v[i];
  }
  return m;
}

// Descending insertion sort: a value moves left past every strictly smaller one.
template <typename T>
void InsertionSortDescending(T* v, std::int32_t lo, std::int32_t hi) {
  for (std::int32_t p = lo + 1; p <= hi; ++p) {
    T x = v[p];
    std::int32_t q = p;
    while (q > lo && v[q - 1] < x) {
      v[q] = v[q - 1];
      --q;
    }
    v[q] = x;
  }
}

template <typename T>
T ChoosePivot(const T* v, std::int32_t lo, std::int32_t hi) {
  std::int32_t n = hi - lo + 1;
  std::int32_t mid = lo + n / 2;
  if (n <= 40) return Median3(v[lo], v[mid], v[hi]);
  std::int32_t h = n / 8;
  return Median3(Median3(v[lo], v[lo + h], v[lo + 2 * h]),
                 Median3(v[mid - h], v[mid], v[mid + h]),
                 Median3(v[hi - 2 * h], v[hi - h], v[hi]));
}

template <typename T>
void SwapBlocks(T* v, std::int32_t a, std::int32_t b, std::int32_t count) {
  for (std::int32_t i = 0; i < count; ++i) std::swap(v[a + i], v[b + i]);
}

// Partitions v[lo..hi] into > pv, == pv, < pv. On return the greater block is
// lo..*pg-1, the equal block *pg..*pe-1, the smaller block *pe..hi.
template <typename T>
void Partition3(T* v, std::int32_t lo, std::int32_t hi, T pv, std::int32_t* pg,
                std::int32_t* pe) {
  std::int32_t a = lo, b = lo, c = hi, d = hi;
  for (;;) {
    while (b <= c && !(v[b] < pv)) {
      if (v[b] == pv) std::swap(v[a++], v[b]);
      ++b;
    }
    while (c >= b && !(v[c] > pv)) {
      if (v[c] == pv) std::swap(v[c], v[d--]);
      --c;
    }
    if (b > c) break;
    std::swap(v[b++], v[c--]);
  }
  std::int32_t s = std::min(a - lo, b - a);
  SwapBlocks(v, lo, b - s, s);
  s = std::min(d - c, hi - d);
  SwapBlocks(v, b, hi - s + 1, s);
  *pg = lo + (b - a);
  *pe = hi + 1 - (d - c);
}

template <typename T>
T Select(T* values, std::int32_t first, std::int32_t last, std::int32_t k) {
  if (last < first) return T();
  // Positions outside 0..n are not meaningful; keep them in range rather than
  // read outside the array.
  if (k < 0) k = 0;
  if (k > last - first + 1) k = last - first + 1;
  std::vector<SFindArea> work{{first, last, k}};
  while (!work.empty()) {
    SFindArea area = work.back();
    work.pop_back();
    std::int32_t lo = area.first, hi = area.last, n = hi - lo + 1;
    if (area.k == 0) return Largest(values, lo, hi);
    if (area.k == n) return Smallest(values, lo, hi);
    if (n <= 20) {
      InsertionSortDescending(values, lo, hi);
      return values[lo + area.k];
    }
    T pv = ChoosePivot(values, lo, hi);
    std::int32_t g = 0, e = 0;
    Partition3(values, lo, hi, pv, &g, &e);
    if (g == lo && e == hi + 1) return pv;
    std::int32_t t = lo + area.k;
    if (t < g) {
      // Unordered values (NaN) can leave the whole range "greater"; stop
      // instead of looping on it.
      if (g == hi + 1) return pv;
      work.push_back({lo, g - 1, area.k});
    } else if (t < e) {
      return pv;
    } else {
      work.push_back({e, hi, t - e});
    }
  }
  return T();
}

template <typename T>
T SelectCopy(const T* values, std::int32_t n, std::int32_t k) {
  if (n <= 0) return T();
  std::vector<T> copy(values, values + n);
  return Select(copy.data(), 0, n - 1, k);
}

}  // namespace

std::int32_t SelectKthLargest(std::int32_t* values, std::int32_t first, std::int32_t last,
                              std::int32_t k) {
  return Select(values, first, last, k);
}

float SelectKthLargest(float* values, std::int32_t first, std::int32_t last, std::int32_t k) {
  return Select(values, first, last, k);
}

std::int32_t SelectKthLargest(const std::int32_t* values, std::int32_t n, std::int32_t k) {
  return SelectCopy(values, n, k);
}

float SelectKthLargest(const float* values, std::int32_t n, std::int32_t k) {
  return SelectCopy(values, n, k);
}

float SelectKthLargestByScan(const float* values, std::int32_t n, std::int32_t k) {
  constexpr std::int32_t kKept = 4;  // the most values the pass keeps
  if (n <= 0) return 0.0f;
  // A position past the end is the smallest value, as in the selection.
  k = std::clamp(k, 0, n - 1);
  if (k == n - 1) return Smallest(values, 0, n - 1);
  if (k >= kKept) return SelectCopy(values, n, k);
  float top[kKept];  // top[0..k]: the k + 1 largest so far, descending
  std::copy(values, values + k + 1, top);
  InsertionSortDescending(top, 0, k);
  for (std::int32_t i = k + 1; i < n; ++i) {
    // A value equal to top[k] leaves the kept values as they are.
    if (!(values[i] > top[k])) continue;
    std::int32_t q = k;
    for (; q > 0 && top[q - 1] < values[i]; --q) top[q] = top[q - 1];
    top[q] = values[i];
  }
  return top[k];
}
