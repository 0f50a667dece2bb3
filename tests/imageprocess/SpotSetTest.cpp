#include "imageprocess/SpotSet.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "support/SpotFixtures.h"
#include "support/SpotOrderReference.h"

namespace {

using spotset::ESortKey;
using testsupport::AddSpots;
using testsupport::CCountingCancel;

std::vector<float> Keys(const CProcessState& s, const IndexList& list, ESortKey key) {
  std::vector<float> k;
  for (std::int32_t e : list) k.push_back(key == ESortKey::X ? s.m_arrSpots[e]->ptPos.x
                                                               : s.m_arrSpots[e]->ptPos.y);
  return k;
}

TEST(SortSpotOrder, ShortRangesKeepTheOrderOfEqualKeys) {
  CProcessState s;
  AddSpots(s, {{3, 0}, {1, 0}, {3, 0}, {2, 0}, {1, 0}, {3, 0}, {2, 0}, {1, 0}, {0, 0}, {3, 0}});
  IndexList list = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  spotset::SortSpotOrder(s, list, 0, 9, ESortKey::X);
  EXPECT_EQ(list, (IndexList{8, 1, 4, 7, 3, 6, 0, 2, 5, 9}));
}

// Eleven entries take one partition step; the tie order it leaves is part of
// what the chain building sees.
TEST(SortSpotOrder, PartitionStepLeavesItsOwnTieOrder) {
  CProcessState s;
  for (int i = 0; i <= 10; ++i) AddSpots(s, {{0.0f, static_cast<float>(1 - i % 2)}});
  IndexList list = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  spotset::SortSpotOrder(s, list, 0, 10, ESortKey::Y);
  EXPECT_EQ(list, (IndexList{9, 1, 7, 3, 5, 0, 6, 4, 8, 2, 10}));
}

TEST(SortSpotOrder, SortsLongRangesAndLeavesTheRestAlone) {
  CProcessState s;
  std::mt19937 rng(4);
  std::uniform_int_distribution<int> dist(0, 50);
  for (int i = 0; i < 2000; ++i) {
    AddSpots(s, {{static_cast<float>(dist(rng)) * 0.5f, static_cast<float>(dist(rng))}});
  }
  for (ESortKey key : {ESortKey::X, ESortKey::Y}) {
    IndexList list(2000);
    for (int i = 0; i < 2000; ++i) list[i] = 1999 - i;
    spotset::SortSpotOrder(s, list, 100, 1899, key);
    std::vector<float> k = Keys(s, IndexList(list.begin() + 100, list.begin() + 1900), key);
    EXPECT_TRUE(std::is_sorted(k.begin(), k.end()));
    for (int i = 0; i < 100; ++i) {
      EXPECT_EQ(list[i], 1999 - i);
      EXPECT_EQ(list[1900 + i], 99 - i);
    }
    IndexList middle(list.begin() + 100, list.begin() + 1900);
    std::sort(middle.begin(), middle.end());
    for (int i = 0; i < 1800; ++i) ASSERT_EQ(middle[i], 100 + i);
  }
}

// The sort on gathered keys against the reference that reads the records at
// every comparison: the same permutation, ties, signed zeros and NaN keys
// included, for every range length up to a few partition steps and longer.
TEST(SortSpotOrder, MatchesTheReferenceEntryForEntry) {
  std::mt19937 rng(11);
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  for (int round = 0; round < 400; ++round) {
    const int n = round < 300 ? round % 60 + 1 : 200 + static_cast<int>(rng() % 3000);
    const int distinct = 1 + static_cast<int>(rng() % static_cast<unsigned>(2 * n));
    CProcessState s;
    for (int i = 0; i < n; ++i) {
      float x = static_cast<float>(rng() % static_cast<unsigned>(distinct)) * 0.5f - 3.0f;
      float y = static_cast<float>(rng() % 1000) / 7.0f;
      if (rng() % 50 == 0) x = (rng() % 2) ? -0.0f : 0.0f;
      if (round % 7 == 0 && rng() % 40 == 0) y = kNaN;
      AddSpots(s, {{x, y}});
    }
    IndexList list(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) list[static_cast<size_t>(i)] = static_cast<std::int32_t>(rng() % static_cast<unsigned>(n));
    const std::int32_t first = static_cast<std::int32_t>(rng() % 3 == 0 ? rng() % static_cast<unsigned>(n) : 0);
    const std::int32_t last = n - 1 - static_cast<std::int32_t>(rng() % 3 == 0 ? rng() % static_cast<unsigned>(n - first) : 0);
    for (ESortKey key : {ESortKey::X, ESortKey::Y}) {
      IndexList got = list, want = list;
      spotset::SortSpotOrder(s, got, first, last, key);
      spotorderref::SortSpotOrder(s, want, first, last,
                                  key == ESortKey::X ? spotorderref::EKey::X : spotorderref::EKey::Y);
      ASSERT_EQ(got, want) << "round " << round << ", entries " << first << ".." << last;
    }
  }
}

// Ranges long enough to be shared out over the worker threads, with keys as
// detected spots have them (nearly all distinct) and with many equal keys,
// signed zeros and NaN keys.
TEST(SortSpotOrder, LongRangesMatchTheReferenceToo) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  for (int round = 0; round < 24; ++round) {
    const int n = 4096 + static_cast<int>(rng() % 30000);
    CProcessState s;
    for (int i = 0; i < n; ++i) {
      float x = u(rng) * 8000.0f;
      if (round % 3 == 1) x = std::round(x / 50.0f);  // many equal keys
      if (round % 3 == 2 && rng() % 100 == 0) {
        x = (rng() % 3 == 0) ? kNaN : ((rng() % 2) ? -0.0f : 0.0f);
      }
      AddSpots(s, {{x, static_cast<float>(i % 977) * 0.25f}});
    }
    IndexList list(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) list[static_cast<size_t>(i)] = i;
    std::shuffle(list.begin(), list.end(), rng);
    for (ESortKey key : {ESortKey::X, ESortKey::Y}) {
      IndexList got = list, want = list;
      spotset::SortSpotOrder(s, got, 0, n - 1, key);
      spotorderref::SortSpotOrder(s, want, 0, n - 1,
                                  key == ESortKey::X ? spotorderref::EKey::X : spotorderref::EKey::Y);
      ASSERT_EQ(got, want) << "round " << round;
    }
  }
}

// Every rebuild gives the lists a fresh sort of the current positions
// would, also when it takes them from an earlier sort of the same
// positions: through moved spots, deletions, lists changed behind its back,
// and returns to an earlier spot set. The positions carry many equal keys,
// whose order only the sort itself decides.
TEST(BuildSpotOrders, RebuildsAreFreshSorts) {
  std::mt19937 rng(21);
  CProcessState s;
  for (int i = 0; i < 600; ++i) {
    AddSpots(s, {{static_cast<float>(rng() % 90), static_cast<float>(rng() % 70) * 0.5f}});
  }
  auto expectFresh = [&](int step) {
    ASSERT_EQ(spotset::BuildSpotOrders(s), S_OK);
    const std::int32_t n = static_cast<std::int32_t>(s.m_arrSpots.size());
    IndexList x(static_cast<size_t>(n)), y(static_cast<size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) x[static_cast<size_t>(i)] = y[static_cast<size_t>(i)] = i;
    spotorderref::SortSpotOrder(s, x, 0, n - 1, spotorderref::EKey::X);
    spotorderref::SortSpotOrder(s, y, 0, n - 1, spotorderref::EKey::Y);
    ASSERT_EQ(s.m_arrXOrder, x) << "step " << step;
    ASSERT_EQ(s.m_arrYOrder, y) << "step " << step;
  };
  std::vector<cv::Point2f> first;
  for (const auto& p : s.m_arrSpots) first.push_back(p->ptPos);
  for (int step = 0; step < 60; ++step) {
    switch (step % 6) {
      case 0: break;  // the same positions again
      case 1: s.m_arrSpots[rng() % s.m_arrSpots.size()]->ptPos.x += 1.0f; break;
      case 2: {
        IndexList gone = {static_cast<std::int32_t>(rng() % s.m_arrSpots.size())};
        ASSERT_EQ(spotset::RemoveSpots(s, gone), S_OK);
        break;
      }
      case 3: std::swap(s.m_arrXOrder.front(), s.m_arrXOrder.back()); break;
      case 4:  // back to the first spot set
        s.m_arrSpots.clear();
        AddSpots(s, first);
        break;
      default: s.m_arrSpots[rng() % s.m_arrSpots.size()]->ptPos.y = -0.0f; break;
    }
    expectFresh(step);
  }
}

// Sets long enough that both lists are split over the threads in several
// rounds, with distinct keys, many equal keys, and signed zeros and NaN
// keys: entry for entry the reference's sorts of the identity lists.
TEST(BuildSpotOrders, LongSetsMatchTheReference) {
  std::mt19937 rng(8);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  for (int round = 0; round < 9; ++round) {
    const int n = 8192 + static_cast<int>(rng() % 60000);
    CProcessState s;
    std::vector<cv::Point2f> pts;
    for (int i = 0; i < n; ++i) {
      cv::Point2f p(u(rng) * 9000.0f, u(rng) * 6000.0f);
      if (round % 3 == 1) p = {std::round(p.x / 40.0f), std::round(p.y / 3.0f)};
      if (round % 3 == 2 && rng() % 50 == 0) {
        p.x = (rng() % 3 == 0) ? kNaN : ((rng() % 2) ? -0.0f : 0.0f);
        p.y = (rng() % 3 == 0) ? -0.0f : kNaN;
      }
      pts.push_back(p);
    }
    AddSpots(s, pts);
    ASSERT_EQ(spotset::BuildSpotOrders(s), S_OK);
    const IndexList x = s.m_arrXOrder, y = s.m_arrYOrder;
    ASSERT_EQ(spotorderref::BuildSpotOrders(s), S_OK);
    EXPECT_EQ(x, s.m_arrXOrder) << "round " << round;
    EXPECT_EQ(y, s.m_arrYOrder) << "round " << round;
  }
}

TEST(BuildSpotOrders, EmptySetFailsAndKeepsTheLists) {
  CProcessState s;
  s.m_arrXOrder = {7};
  s.m_arrYOrder = {8};
  EXPECT_EQ(spotset::BuildSpotOrders(s), E_FAIL);
  EXPECT_EQ(s.m_arrXOrder, IndexList{7});
  EXPECT_EQ(s.m_arrYOrder, IndexList{8});

  AddSpots(s, {{5, 1}, {2, 9}, {8, 4}});
  EXPECT_EQ(spotset::BuildSpotOrders(s), S_OK);
  EXPECT_EQ(s.m_arrXOrder, (IndexList{1, 0, 2}));
  EXPECT_EQ(s.m_arrYOrder, (IndexList{0, 2, 1}));
}

// Eight spots whose x and y orders differ, with cells pointing at some.
struct SEightSpots {
  CProcessState s;
  std::vector<SLedPointInfo*> records;
  SEightSpots() {
    AddSpots(s, {{40, 3}, {10, 7}, {70, 1}, {20, 5}, {60, 0}, {30, 6}, {0, 2}, {50, 4}});
    for (auto& p : s.m_arrSpots) records.push_back(p.get());
    spotset::BuildSpotOrders(s);
    s.m_nCols = 2;
    s.m_nRows = 2;
    s.m_nMode = MODE_DIAGONAL_UL_LR;
    s.m_arrCells = {records[5], records[3], nullptr, records[2]};
    s.m_arrLowerCells = {records[6], records[2], records[7], nullptr};
  }
};

TEST(RemoveSpots, DeletesRenumbersAndClearsCells) {
  SEightSpots f;
  CProcessState& s = f.s;
  ASSERT_EQ(s.m_arrXOrder, (IndexList{6, 1, 3, 5, 0, 7, 4, 2}));
  ASSERT_EQ(s.m_arrYOrder, (IndexList{4, 2, 6, 0, 7, 3, 5, 1}));

  IndexList list = {5, 2, 5};
  EXPECT_EQ(spotset::RemoveSpots(s, list), S_OK);
  EXPECT_EQ(list, (IndexList{2, 5}));
  std::vector<SLedPointInfo*> left;
  for (auto& p : s.m_arrSpots) left.push_back(p.get());
  EXPECT_EQ(left, (std::vector<SLedPointInfo*>{f.records[0], f.records[1], f.records[3],
                                               f.records[4], f.records[6], f.records[7]}));
  // Old 6 1 3 5 0 7 4 2 without 5 and 2, renumbered: 3->2, 4->3, 6->4, 7->5.
  EXPECT_EQ(s.m_arrXOrder, (IndexList{4, 1, 2, 0, 5, 3}));
  EXPECT_EQ(s.m_arrYOrder, (IndexList{3, 4, 0, 5, 2, 1}));
  EXPECT_EQ(s.m_arrCells, (CellArray{nullptr, f.records[3], nullptr, nullptr}));
  EXPECT_EQ(s.m_arrLowerCells, (CellArray{f.records[6], nullptr, f.records[7], nullptr}));
}

// The deletion as it was before it marked the named spots: sort, drop
// repetitions, delete, and renumber each order entry by searching the
// deleted indices below it.
void ReferenceRemove(std::vector<cv::Point2f>& spots, IndexList& x, IndexList& y, IndexList& list) {
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  for (auto it = list.rbegin(); it != list.rend(); ++it) spots.erase(spots.begin() + *it);
  for (IndexList* order : {&x, &y}) {
    IndexList out;
    for (std::int32_t e : *order) {
      const auto it = std::lower_bound(list.begin(), list.end(), e);
      if (it != list.end() && *it == e) continue;
      out.push_back(e - static_cast<std::int32_t>(it - list.begin()));
    }
    *order = out;
  }
}

// Long and short lists with repetitions, on sets whose cells are all empty,
// against the reference: the same spots left, lists and returned list.
TEST(RemoveSpots, SameAsTheReferenceOnLongLists) {
  std::mt19937 rng(4);
  for (int round = 0; round < 40; ++round) {
    CProcessState s;
    const int n = 5 + static_cast<int>(rng() % 3000);
    std::vector<cv::Point2f> pts;
    for (int i = 0; i < n; ++i) {
      pts.emplace_back(static_cast<float>(rng() % 500), static_cast<float>(i));
    }
    AddSpots(s, pts);
    s.m_arrCells.assign(64, nullptr);
    ASSERT_EQ(spotset::BuildSpotOrders(s), S_OK);
    IndexList list;
    const int nList = round % 2 ? static_cast<int>(rng() % 5) : static_cast<int>(rng() % (2 * n));
    for (int i = 0; i < nList; ++i) {
      list.push_back(static_cast<std::int32_t>(rng() % static_cast<unsigned>(n)));
    }
    IndexList want = list, x = s.m_arrXOrder, y = s.m_arrYOrder;
    ReferenceRemove(pts, x, y, want);
    ASSERT_EQ(spotset::RemoveSpots(s, list), S_OK);
    EXPECT_EQ(list, want) << round;
    EXPECT_EQ(s.m_arrXOrder, x) << round;
    EXPECT_EQ(s.m_arrYOrder, y) << round;
    ASSERT_EQ(s.m_arrSpots.size(), pts.size()) << round;
    for (size_t i = 0; i < pts.size(); ++i) ASSERT_EQ(s.m_arrSpots[i]->ptPos, pts[i]) << round;
  }
}

TEST(RemoveSpots, CancelAndBadInput) {
  struct SCase {
    const char* name;
    IndexList list;
    int cancelFrom;
    HRESULT expected;
    size_t spotsLeft;
    int asked;
  };
  const std::vector<SCase> cases = {
      {"empty list asks nothing", {}, 1, S_OK, 8, 0},
      {"one index asks once, after deleting", {3}, 1, E_FAIL, 7, 1},
      {"cancelled after removing repetitions", {5, 2, 5}, 1, E_FAIL, 8, 1},
      {"cancelled after sorting", {5, 2, 5}, 2, E_FAIL, 8, 2},
      {"cancelled after deleting", {5, 2, 5}, 3, E_FAIL, 6, 3},
      {"never cancelled", {5, 2, 5}, 0, S_OK, 6, 3},
      {"index past the end", {1, 8}, 0, E_INVALIDARG, 8, 2},
      {"negative index", {-1, 1}, 0, E_INVALIDARG, 8, 2},
  };
  for (const SCase& c : cases) {
    SEightSpots f;
    CCountingCancel cancel(c.cancelFrom);
    f.s.m_pCancel = &cancel;
    IndexList list = c.list;
    EXPECT_EQ(spotset::RemoveSpots(f.s, list), c.expected) << c.name;
    EXPECT_EQ(f.s.m_arrSpots.size(), c.spotsLeft) << c.name;
    EXPECT_EQ(f.s.m_arrXOrder.size(), c.spotsLeft) << c.name;
    EXPECT_EQ(f.s.m_arrYOrder.size(), c.spotsLeft) << c.name;
    EXPECT_EQ(cancel.m_nAsked, c.asked) << c.name;
  }
}

}  // namespace
