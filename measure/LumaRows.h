// Rows of single-precision luma, four or eight pixels at a time: the luma
// of red, green, blue samples, the sums of a run, and the pixels far from a
// line through them.
#pragma once
#include <cstdint>

#include <emmintrin.h>

namespace measure {

// The luma of n pixels of red, green, blue from p into v; true when a
// channel of one is at full scale. 16-bit samples come red, green, blue;
// 8-bit ones blue, green, red.
bool RowLuma(const std::uint16_t* p, std::int32_t n, float* v);
bool RowLuma(const std::uint8_t* p, std::int32_t n, float* v);

// The sums over i in [a, b] of v[i] and of v[i] times i, in double (the
// products are exact, the order of the additions is the function's own).
void RunSums(const float* v, std::int32_t a, std::int32_t b, double* pSum, double* pMoment);

// The sum over i in [a, b] of the square of v[i]'s distance from the line
// base + slope * (i - x0), in single precision summed in double.
double SquaredDistances(const float* v, std::int32_t a, std::int32_t b, double base, double slope, double x0);

// Calls beyond(i) for each i in [a, b] whose v[i] lies farther than
// sqrt(dLimit2) from the line base + slope * (i - x0).
template <class Beyond>
void ForEachBeyond(const float* v, std::int32_t a, std::int32_t b, double base, double slope, double x0,
                   double dLimit2, Beyond&& beyond);

template <class Beyond>
void ForEachBeyond(const float* v, std::int32_t a, std::int32_t b, double base, double slope, double x0,
                   double dLimit2, Beyond&& beyond) {
  // Single precision suffices to pick them out; four at a time, the rest
  // one by one.
  const __m128 vBase = _mm_set1_ps(static_cast<float>(base - slope * x0));
  const __m128 vSlope = _mm_set1_ps(static_cast<float>(slope)), vLimit = _mm_set1_ps(static_cast<float>(dLimit2));
  const __m128 vStep = _mm_set1_ps(4.0f);
  __m128 vIndex = _mm_setr_ps(static_cast<float>(a), a + 1.0f, a + 2.0f, a + 3.0f);
  std::int32_t i = a;
  for (; i + 3 <= b; i += 4, vIndex = _mm_add_ps(vIndex, vStep)) {
    const __m128 r = _mm_sub_ps(_mm_loadu_ps(v + i), _mm_add_ps(vBase, _mm_mul_ps(vSlope, vIndex)));
    const int nMask = _mm_movemask_ps(_mm_cmpgt_ps(_mm_mul_ps(r, r), vLimit));
    if (nMask == 0) continue;
    for (int k = 0; k < 4; ++k) {
      if ((nMask >> k) & 1) beyond(i + k);
    }
  }
  const float fBase = static_cast<float>(base - slope * x0), fSlope = static_cast<float>(slope);
  const float fLimit = static_cast<float>(dLimit2);
  for (; i <= b; ++i) {
    const float r = v[i] - (fBase + fSlope * static_cast<float>(i));
    if (r * r > fLimit) beyond(i);
  }
}

inline void RunSums(const float* v, std::int32_t a, std::int32_t b, double* pSum, double* pMoment) {
  // Four pixels a step as two pairs of doubles, each pair with its own sums.
  __m128d sum0 = _mm_setzero_pd(), sum1 = sum0, moment0 = sum0, moment1 = sum0;
  __m128d index0 = _mm_setr_pd(a, a + 1.0), index1 = _mm_setr_pd(a + 2.0, a + 3.0);
  const __m128d step = _mm_set1_pd(4.0);
  std::int32_t i = a;
  for (; i + 3 <= b; i += 4) {
    const __m128 f = _mm_loadu_ps(v + i);
    const __m128d lo = _mm_cvtps_pd(f), hi = _mm_cvtps_pd(_mm_movehl_ps(f, f));
    sum0 = _mm_add_pd(sum0, lo), sum1 = _mm_add_pd(sum1, hi);
    moment0 = _mm_add_pd(moment0, _mm_mul_pd(lo, index0));
    moment1 = _mm_add_pd(moment1, _mm_mul_pd(hi, index1));
    index0 = _mm_add_pd(index0, step), index1 = _mm_add_pd(index1, step);
  }
  double s[2], m[2];
  _mm_storeu_pd(s, _mm_add_pd(sum0, sum1));
  _mm_storeu_pd(m, _mm_add_pd(moment0, moment1));
  double sum = s[0] + s[1], moment = m[0] + m[1];
  for (; i <= b; ++i) {
    const double l = v[i];
    sum += l, moment += l * i;
  }
  *pSum = sum;
  *pMoment = moment;
}

inline double SquaredDistances(const float* v, std::int32_t a, std::int32_t b, double base, double slope, double x0) {
  const float fBase = static_cast<float>(base - slope * x0), fSlope = static_cast<float>(slope);
  const __m128 vBase = _mm_set1_ps(fBase), vSlope = _mm_set1_ps(fSlope), vStep = _mm_set1_ps(4.0f);
  __m128 vIndex = _mm_setr_ps(static_cast<float>(a), a + 1.0f, a + 2.0f, a + 3.0f), sum = _mm_setzero_ps();
  std::int32_t i = a;
  for (; i + 3 <= b; i += 4, vIndex = _mm_add_ps(vIndex, vStep)) {
    const __m128 r = _mm_sub_ps(_mm_loadu_ps(v + i), _mm_add_ps(vBase, _mm_mul_ps(vSlope, vIndex)));
    sum = _mm_add_ps(sum, _mm_mul_ps(r, r));
  }
  float lanes[4];
  _mm_storeu_ps(lanes, sum);
  double total = (static_cast<double>(lanes[0]) + lanes[1]) + (static_cast<double>(lanes[2]) + lanes[3]);
  for (; i <= b; ++i) {
    const double r = v[i] - (fBase + fSlope * static_cast<float>(i));
    total += r * r;
  }
  return total;
}

}  // namespace measure
