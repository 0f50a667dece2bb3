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

}  // namespace measure
