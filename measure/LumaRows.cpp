#include "measure/LumaRows.h"

#include "measure/Aperture.h"

namespace measure {

namespace {

const float kRed = static_cast<float>(kLumaWeights[0]);
const float kGreen = static_cast<float>(kLumaWeights[1]);
const float kBlue = static_cast<float>(kLumaWeights[2]);

// One pixel as the eight-at-a-time loop takes it: the products summed red,
// green, blue in turn.
template <class T, int nRed, int nBlue>
bool ScalarLuma(const T* p, std::int32_t n, float* v) {
  constexpr T kFull = static_cast<T>(~T{0});
  bool bFull = false;
  for (std::int32_t i = 0; i < n; ++i, p += 3) {
    v[i] = kRed * p[nRed] + kGreen * p[1] + kBlue * p[nBlue];
    bFull = bFull || p[0] == kFull || p[1] == kFull || p[2] == kFull;
  }
  return bFull;
}

// Four pixels' luma from three vectors holding their twelve products in
// sample order: each pixel's red, green and blue gathered, then summed.
__m128 FourLuma(__m128 t0, __m128 t1, __m128 t2) {
  const __m128 x = _mm_shuffle_ps(t1, t2, _MM_SHUFFLE(0, 1, 0, 2));
  const __m128 red = _mm_shuffle_ps(t0, x, _MM_SHUFFLE(2, 0, 3, 0));
  const __m128 green = _mm_shuffle_ps(_mm_shuffle_ps(t0, t1, _MM_SHUFFLE(0, 0, 0, 1)),
                                      _mm_shuffle_ps(t1, t2, _MM_SHUFFLE(0, 2, 0, 3)), _MM_SHUFFLE(2, 0, 2, 0));
  const __m128 blue = _mm_shuffle_ps(_mm_shuffle_ps(t0, t1, _MM_SHUFFLE(0, 1, 0, 2)),
                                     _mm_shuffle_ps(t2, t2, _MM_SHUFFLE(0, 3, 0, 0)), _MM_SHUFFLE(2, 0, 2, 0));
  return _mm_add_ps(_mm_add_ps(red, green), blue);
}

}  // namespace

bool RowLuma(const std::uint16_t* p, std::int32_t n, float* v) {
  // Eight pixels are 24 samples: as floats times the weights in their
  // repeating order, red, green, blue, red, ...
  const __m128 w0 = _mm_setr_ps(kRed, kGreen, kBlue, kRed), w1 = _mm_setr_ps(kGreen, kBlue, kRed, kGreen);
  const __m128 w2 = _mm_setr_ps(kBlue, kRed, kGreen, kBlue);
  const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi16(-1);
  __m128i atFull = zero;
  auto low = [&](__m128i s, __m128 w) { return _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(s, zero)), w); };
  auto high = [&](__m128i s, __m128 w) { return _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(s, zero)), w); };
  std::int32_t i = 0;
  for (; i + 8 <= n; i += 8, p += 24) {
    const __m128i s0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i s1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
    const __m128i s2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    atFull = _mm_or_si128(atFull, _mm_or_si128(_mm_cmpeq_epi16(s0, full),
                                               _mm_or_si128(_mm_cmpeq_epi16(s1, full), _mm_cmpeq_epi16(s2, full))));
    _mm_storeu_ps(v + i, FourLuma(low(s0, w0), high(s0, w1), low(s1, w2)));
    _mm_storeu_ps(v + i + 4, FourLuma(high(s1, w0), low(s2, w1), high(s2, w2)));
  }
  const bool bFull = _mm_movemask_epi8(atFull) != 0;
  return ScalarLuma<std::uint16_t, 0, 2>(p, n - i, v + i) || bFull;
}

bool RowLuma(const std::uint8_t* p, std::int32_t n, float* v) { return ScalarLuma<std::uint8_t, 2, 0>(p, n, v); }

void RunSums(const float* v, std::int32_t a, std::int32_t b, double* pSum, double* pMoment) {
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

double SquaredDistances(const float* v, std::int32_t a, std::int32_t b, double base, double slope, double x0) {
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
