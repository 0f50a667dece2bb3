// Spots measured ahead: each band's measurer hears of every spot one spot
// before it measures it, measures each once, and the loop gets the values.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "measure/SpotsAhead.h"

namespace {

using measure::CBandMeasurer;
using measure::CSpotsAhead;
using measure::SSpotValues;

// One band's calls in order: the spot's index, expected (E) or measured (M).
struct SCall {
  char what;
  int spot;
};

// Stands in for a real measurer. Calls are logged in the recorder's own list without locking and
// handed to the shared list only on destruction, under the mutex, since bands may end on different
// threads. The bands therefore arrive in no fixed order.
class CRecorder final : public CBandMeasurer {
 public:
  CRecorder(const SLedPointInfo* pFirst, std::mutex* pMutex, std::vector<std::vector<SCall>>* pBands)
      : m_pFirst(pFirst), m_pMutex(pMutex), m_pBands(pBands) {}
  ~CRecorder() override {
    std::lock_guard<std::mutex> lock(*m_pMutex);
    m_pBands->push_back(m_calls);
  }
  SSpotValues Measure(const SLedPointInfo& spot) override {
    const int n = Index(spot);
    m_calls.push_back({'M', n});
    // The values follow from the index, so a stored result tells which spot it came from: spot 7
    // gives 3.5, 7, 14 and 7.
    return {0.5 * n, 1.0 * n, 2.0 * n, n};
  }
  void Expect(const SLedPointInfo& spot) noexcept override { m_calls.push_back({'E', Index(spot)}); }

 private:
  // Valid only while all spots lie in one array that is not reallocated.
  int Index(const SLedPointInfo& spot) const { return static_cast<int>(&spot - m_pFirst); }

  const SLedPointInfo* m_pFirst;
  std::mutex* m_pMutex;
  std::vector<std::vector<SCall>>* m_pBands;
  std::vector<SCall> m_calls;
};

TEST(SpotsAhead, EachSpotIsExpectedOneSpotBeforeItIsMeasured) {
  for (const bool bTwoSpot : {false, true}) {
    // Every third cell empty; spots 0 .. n - 1 of the first spots, n .. of
    // the second ones.
    const size_t nCells = 1000;
    std::vector<SLedPointInfo> spots(2 * nCells);
    CellArray first(nCells, nullptr), second(nCells, nullptr);
    for (size_t i = 0; i < nCells; ++i) {
      if (i % 3 == 2) continue;
      first[i] = &spots[i];
      // Filled in one-spot mode too, so that the counts below can show those spots stay untouched
      // there.
      second[i] = &spots[nCells + i];
    }
    std::mutex mutex;
    std::vector<std::vector<SCall>> bands;
    // The bands are read right after this without the lock, which relies on construction having
    // finished all measuring and destroyed the recorders.
    const CSpotsAhead ahead(first, bTwoSpot ? &second : nullptr, nCells, true,
                            [&] { return std::make_unique<CRecorder>(spots.data(), &mutex, &bands); });
    std::vector<int> nExpected(spots.size(), 0), nMeasured(spots.size(), 0);
    for (const std::vector<SCall>& calls : bands) {
      // E(s0), then E(s[k + 1]) M(s[k]) for each k, and M(s[last]).
      std::vector<int> order;
      for (const SCall& c : calls) {
        if (c.what == 'E') order.push_back(c.spot);
      }
      // Counts the measurements seen so far. For spots 0, 1, 3 the calls are E0 E1 M0 E3 M1 M3: at
      // M0 it becomes 1, and the call just before must be E1, the entry order[1].
      size_t nNext = 0;
      for (size_t q = 0; q < calls.size(); ++q) {
        const SCall& c = calls[q];
        if (c.what == 'E') {
          ++nExpected[static_cast<size_t>(c.spot)];
          continue;
        }
        ++nMeasured[static_cast<size_t>(c.spot)];
        ASSERT_LT(nNext, order.size());
        EXPECT_EQ(c.spot, order[nNext]) << "spots are measured in the order they were announced";
        ++nNext;
        const bool bLast = nNext == order.size();
        if (!bLast) {
          ASSERT_GT(q, 0u);
          EXPECT_EQ(calls[q - 1].what, 'E');
          EXPECT_EQ(calls[q - 1].spot, order[nNext]) << "the next spot is announced just before";
        }
      }
      EXPECT_EQ(nNext, order.size());
    }
    for (size_t i = 0; i < nCells; ++i) {
      const size_t nSpots = bTwoSpot ? 2 : 1;
      for (size_t k = 0; k < 2; ++k) {
        const size_t n = i + k * nCells;
        // Empty cells, and second spots in one-spot mode, must be neither announced nor measured.
        const int nOnce = first[i] != nullptr && k < nSpots ? 1 : 0;
        EXPECT_EQ(nExpected[n], nOnce) << "spot " << n;
        EXPECT_EQ(nMeasured[n], nOnce) << "spot " << n;
      }
      if (first[i] == nullptr) continue;
      for (size_t k = 0; k < nSpots; ++k) {
        SLedPointInfo stored;
        ASSERT_TRUE(ahead.Store(i, k, stored));
        const double n = static_cast<double>(i + k * nCells);
        EXPECT_EQ(stored.dY, n);
        EXPECT_EQ(stored.dZ, 2.0 * n);
        EXPECT_EQ(stored.nClipped, static_cast<int>(n));
      }
    }
  }
}

}  // namespace
