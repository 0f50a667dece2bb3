// The matrix mapper: factory and reference counting, nearest grid point,
// collisions, column and row repair, and the rebuild of the spot and cell
// arrays with the records that leave them kept alive.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "grid/PointToMatrix.h"

namespace {

struct SIn {
  float x, y;
  double radius = 1.0;
};

// One MapToMatrix run. Every cell starts pointing at the sentinel record,
// so a cell the rebuild does not write is recognisable.
struct SMapped {
  int cols = 0, rows = 0;
  HRESULT hr = E_FAIL;
  SLedPointInfo sentinel;
  SpotArray spots;
  CellArray cells;
  SpotArray retired;
  std::vector<const SLedPointInfo*> originals;

  const SLedPointInfo* At(int c, int r) const { return cells[static_cast<size_t>(c + r * cols)]; }
  bool Kept(int c, int r) const { return At(c, r) == &sentinel; }
  // Index of the input spot the record is (or duplicates), by position and
  // radius; -1 for none.
  int InputOf(const SLedPointInfo* p) const {
    for (size_t i = 0; i < originals.size(); ++i) {
      if (originals[i]->ptPos == p->ptPos && originals[i]->dRadius == p->dRadius) {
        return static_cast<int>(i);
      }
    }
    return -1;
  }
  bool IsOriginal(const SLedPointInfo* p) const {
    for (const SLedPointInfo* q : originals) {
      if (q == p) return true;
    }
    return false;
  }
  // Input indices of the cells of column c from row 0 (-1 kept/empty).
  std::vector<int> Column(int c) const {
    std::vector<int> v;
    for (int r = 0; r < rows; ++r) v.push_back(Kept(c, r) ? -1 : InputOf(At(c, r)));
    return v;
  }
  std::vector<int> Row(int r) const {
    std::vector<int> v;
    for (int c = 0; c < cols; ++c) v.push_back(Kept(c, r) ? -1 : InputOf(At(c, r)));
    return v;
  }
};

void Map(SMapped& m, int cols, int rows, const std::vector<SIn>& in) {
  m.cols = cols;
  m.rows = rows;
  for (const SIn& s : in) {
    auto p = std::make_unique<SLedPointInfo>();
    p->ptCenter = p->ptPos = cv::Point2f(s.x, s.y);
    p->dRadius = s.radius;
    m.originals.push_back(p.get());
    m.spots.push_back(std::move(p));
  }
  m.cells.assign(static_cast<size_t>(cols) * rows, &m.sentinel);
  IPointToMatrix* pMapper = nullptr;
  ASSERT_EQ(CreatePointToMatrix(&pMapper, cols, rows), S_OK);
  m.hr = pMapper->MapToMatrix(m.spots, m.cells, m.retired);
  EXPECT_EQ(pMapper->Release(), 0u);
}

// Every input record is still alive, either in the spot array or retired,
// and every written cell points at a record of the spot array.
void ExpectAccounted(const SMapped& m) {
  for (const SLedPointInfo* o : m.originals) {
    bool bFound = false;
    for (const auto& p : m.spots) bFound = bFound || p.get() == o;
    for (const auto& p : m.retired) bFound = bFound || p.get() == o;
    EXPECT_TRUE(bFound) << "input record lost";
  }
  for (const SLedPointInfo* c : m.cells) {
    if (c == &m.sentinel) continue;
    bool bFound = false;
    for (const auto& p : m.spots) bFound = bFound || p.get() == c;
    EXPECT_TRUE(bFound) << "cell outside the spot array";
  }
}

// A column of a 4-row grid holding 1, 2 (stacked, listed in descending y),
// 0 and 1 spots at x = c.
std::vector<SIn> StackedColumn(float c) {
  return {{c, 0.0f}, {c, 1.3f}, {c, 0.7f}, {c, 3.0f}};
}

}  // namespace

TEST(MatrixMapper, FactoryAndReferenceCount) {
  EXPECT_EQ(CreatePointToMatrix(nullptr, 4, 4), E_NULL_OUT);
  IPointToMatrix* p = reinterpret_cast<IPointToMatrix*>(0x1);
  EXPECT_EQ(CreatePointToMatrix(&p, 0, 4), E_INVALIDARG);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(CreatePointToMatrix(&p, 4, -1), E_INVALIDARG);

  ASSERT_EQ(CreatePointToMatrix(&p, 4, 3), S_OK);
  ASSERT_NE(p, nullptr);
  void* pv = nullptr;
  EXPECT_EQ(p->QueryInterface(IID_IUnknown, &pv), S_OK);
  EXPECT_EQ(pv, static_cast<void*>(p));
  EXPECT_EQ(p->QueryInterface(IID_IPointToMatrix, &pv), S_OK);
  EXPECT_EQ(p->Release(), 2u);
  EXPECT_EQ(p->QueryInterface(IID_IImageProcess, &pv), E_NOINTERFACE);
  EXPECT_EQ(pv, nullptr);
  EXPECT_EQ(p->AddRef(), 3u);
  EXPECT_EQ(p->Release(), 2u);
  EXPECT_EQ(p->Release(), 1u);
  EXPECT_EQ(p->Release(), 0u);
}

TEST(MatrixMapper, CellArrayOfTheWrongSizeIsRefused) {
  IPointToMatrix* p = nullptr;
  ASSERT_EQ(CreatePointToMatrix(&p, 3, 3), S_OK);
  SpotArray spots;
  spots.push_back(std::make_unique<SLedPointInfo>());
  const SLedPointInfo* first = spots[0].get();
  CellArray cells(8, nullptr);
  SpotArray retired;
  EXPECT_EQ(p->MapToMatrix(spots, cells, retired), E_INVALIDARG);
  ASSERT_EQ(spots.size(), 1u);
  EXPECT_EQ(spots[0].get(), first);
  EXPECT_TRUE(retired.empty());
  p->Release();
}

TEST(MatrixMapper, NearestGridPointWithTiesAndClamping) {
  struct {
    const char* name;
    int cols, rows;
    std::vector<SIn> in;
    std::vector<cv::Point> cell;  // expected cell of each spot
  } cases[] = {
      {"either side of the middle", 2, 2, {{0.49f, 0.49f}, {0.51f, 0.49f}}, {{0, 0}, {1, 0}}},
      {"clamped", 5, 5, {{-3.2f, 7.9f}}, {{0, 4}}},
      {"both fractions one half", 3, 3, {{0.5f, 0.5f}}, {{0, 0}}},
      {"x one half, y above", 3, 3, {{0.5f, 0.7f}}, {{1, 1}}},
      {"x above one half, y one half", 3, 3, {{1.7f, 1.5f}}, {{2, 1}}},
      {"whole numbers", 3, 3, {{1.0f, 2.0f}, {2.0f, 0.0f}}, {{1, 2}, {2, 0}}},
      {"past the far edge", 4, 4, {{9.7f, -0.2f}, {1.2f, 1e30f}}, {{3, 0}, {1, 3}}},
      {"not a number", 4, 4, {{NAN, 2.2f}}, {{0, 2}}},
  };
  for (const auto& k : cases) {
    SMapped m;
    Map(m, k.cols, k.rows, k.in);
    EXPECT_EQ(m.hr, S_OK) << k.name;
    ASSERT_EQ(m.spots.size(), k.in.size()) << k.name;
    for (size_t i = 0; i < k.in.size(); ++i) {
      EXPECT_EQ(m.At(k.cell[i].x, k.cell[i].y), m.originals[i]) << k.name << " spot " << i;
    }
    EXPECT_TRUE(m.retired.empty()) << k.name;
  }
}

// A cell of two spots gives the one of larger radius, the second-listed on
// equal radii; a cell of three gives nothing and keeps its old value.
TEST(MatrixMapper, RebuildChoosesPerCell) {
  struct {
    const char* name;
    std::vector<SIn> in;
    int kept;  // input index in cell (1, 1), -1 for the old value
  } cases[] = {
      {"equal radii", {{1.1f, 1.0f, 2.0}, {0.9f, 1.0f, 2.0}}, 1},
      {"first larger", {{1.1f, 1.0f, 2.5}, {0.9f, 1.0f, 2.0}}, 0},
      {"second larger", {{1.1f, 1.0f, 2.0}, {0.9f, 1.0f, 2.5}}, 1},
      {"three spots", {{1.1f, 1.0f}, {0.9f, 1.0f}, {1.0f, 1.1f}}, -1},
  };
  for (const auto& k : cases) {
    SMapped m;
    Map(m, 3, 3, k.in);
    if (k.kept < 0) {
      EXPECT_TRUE(m.Kept(1, 1)) << k.name;
      EXPECT_TRUE(m.spots.empty()) << k.name;
    } else {
      EXPECT_EQ(m.At(1, 1), m.originals[static_cast<size_t>(k.kept)]) << k.name;
      EXPECT_EQ(m.spots.size(), 1u) << k.name;
    }
    EXPECT_EQ(m.spots.size() + m.retired.size(), k.in.size()) << k.name;
    ExpectAccounted(m);
  }
}

TEST(MatrixMapper, SpotsAreRebuiltInRowMajorCellOrder) {
  SMapped m;
  Map(m, 3, 2, {{2.0f, 1.0f}, {0.0f, 1.0f}, {1.0f, 0.0f}, {2.0f, 0.0f}});
  ASSERT_EQ(m.spots.size(), 4u);
  EXPECT_EQ(m.spots[0].get(), m.originals[2]);
  EXPECT_EQ(m.spots[1].get(), m.originals[3]);
  EXPECT_EQ(m.spots[2].get(), m.originals[1]);
  EXPECT_EQ(m.spots[3].get(), m.originals[0]);
  EXPECT_TRUE(m.Kept(0, 0));
  EXPECT_TRUE(m.Kept(1, 1));
}

// Columns of 1, 2 (stacked), 0 and 1 spots: three collisions leave them as
// placed, four re-spread them so the pair fills rows 1 and 2 in ascending y.
TEST(MatrixMapper, FourCollisionsStartTheRepairs) {
  struct {
    const char* name;
    int stacked;  // columns with a stacked pair, of 4
    bool bRepaired;
  } cases[] = {{"three collisions", 3, false}, {"four collisions", 4, true}};
  for (const auto& k : cases) {
    std::vector<SIn> in;
    for (int c = 0; c < 4; ++c) {
      if (c < k.stacked) {
        for (const SIn& s : StackedColumn(static_cast<float>(c))) in.push_back(s);
      } else {
        for (int r = 0; r < 4; ++r) in.push_back({static_cast<float>(c), static_cast<float>(r)});
      }
    }
    SMapped m;
    Map(m, 4, 4, in);
    for (int c = 0; c < k.stacked; ++c) {
      const int b = 4 * c;  // input index of the column's first spot
      const std::vector<int> expected = k.bRepaired ? std::vector<int>{b, b + 2, b + 1, b + 3}
                                                    : std::vector<int>{b, b + 2, -1, b + 3};
      EXPECT_EQ(m.Column(c), expected) << k.name << " column " << c;
    }
    EXPECT_EQ(m.spots.size(), k.bRepaired ? 16u : 13u) << k.name;
    if (k.bRepaired) {
      // The re-spread records are duplicates; the originals are retired.
      EXPECT_FALSE(m.IsOriginal(m.At(0, 1))) << k.name;
      EXPECT_EQ(m.At(0, 1)->ptPos, cv::Point2f(0.0f, 0.7f)) << k.name;
      EXPECT_EQ(m.retired.size(), 16u) << k.name;
    }
    ExpectAccounted(m);
  }
}

TEST(MatrixMapper, DuplicatesCopyTheOutline) {
  SpotArray spots;
  for (int c = 0; c < 4; ++c) {
    for (const SIn& s : StackedColumn(static_cast<float>(c))) {
      auto p = std::make_unique<SLedPointInfo>();
      p->ptPos = cv::Point2f(s.x, s.y);
      p->pBoundary = std::make_unique<std::vector<cv::Point>>(
          std::vector<cv::Point>{{1, 2}, {3, 4}, {static_cast<int>(s.y * 10), c}});
      spots.push_back(std::move(p));
    }
  }
  const std::vector<cv::Point>* outline = spots[2]->pBoundary.get();  // (0, 0.7)
  CellArray cells(16, nullptr);
  SpotArray retired;
  IPointToMatrix* pMapper = nullptr;
  ASSERT_EQ(CreatePointToMatrix(&pMapper, 4, 4), S_OK);
  EXPECT_EQ(pMapper->MapToMatrix(spots, cells, retired), S_OK);
  pMapper->Release();
  const SLedPointInfo* dup = cells[0 + 1 * 4];
  ASSERT_NE(dup, nullptr);
  EXPECT_EQ(dup->ptPos, cv::Point2f(0.0f, 0.7f));
  ASSERT_NE(dup->pBoundary, nullptr);
  EXPECT_NE(dup->pBoundary.get(), outline);
  EXPECT_EQ(*dup->pBoundary, *outline);
}

// A re-spread column with more spots than cells (a two-spot cell that is
// not a stacked pair counts once) is left as it was.
TEST(MatrixMapper, LineWithMoreSpotsThanCellsStaysUnchanged) {
  std::vector<SIn> in = {
      {0.0f, -0.3f}, {0.0f, 0.3f},  // stacked pair in (0, 0)
      {-0.1f, 0.85f}, {0.1f, 1.15f},  // neither pair kind in (0, 1): counts 1, holds 2
      {0.0f, 2.0f},                 // (0, 3) empty: count 4, five spots
  };
  for (int c = 1; c < 4; ++c) {  // three more stacked columns for the collisions
    for (const SIn& s : StackedColumn(static_cast<float>(c))) in.push_back(s);
  }
  SMapped m;
  Map(m, 4, 4, in);
  EXPECT_TRUE(m.IsOriginal(m.At(0, 0)));
  EXPECT_EQ(m.Column(0), (std::vector<int>{1, 3, 4, -1}));
  ExpectAccounted(m);
}

// Rows 0, 2 and 3 hold a side-by-side pair and as many spots as columns, so
// they are re-spread and fixed; row 1 has one spot too many and is open.
// Its spots move to the columns of the neighbour cells they match within
// 0.3 in x in either neighbour row; spots matching nothing leave
// the spot array.
TEST(MatrixMapper, OpenRowFollowsItsFixedNeighbours) {
  std::vector<SIn> in;
  for (int r : {0, 2, 3}) {
    for (float x : {0.6f, 1.3f, r == 2 ? 2.45f : 2.0f, 3.0f}) {
      in.push_back({x, static_cast<float>(r)});
    }
  }
  in.push_back({-0.4f, 1.0f});  // 12: matches nothing
  in.push_back({0.55f, 1.0f});  // 13
  in.push_back({1.3f, 1.0f});   // 14: pair with 13 in (1, 1)
  in.push_back({2.45f, 1.0f});  // 15: matches row 2 only
  in.push_back({3.4f, 1.0f});   // 16: matches nothing
  SMapped m;
  Map(m, 4, 4, in);
  EXPECT_EQ(m.Row(0), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(m.Row(1), (std::vector<int>{13, 14, 15, -1}));
  EXPECT_EQ(m.Row(2), (std::vector<int>{4, 5, 6, 7}));
  EXPECT_EQ(m.spots.size(), 15u);
  int nRetired = 0;
  for (const auto& p : m.retired) {
    nRetired += (p.get() == m.originals[12] || p.get() == m.originals[16]) ? 1 : 0;
  }
  EXPECT_EQ(nRetired, 2);
  ExpectAccounted(m);
}

// Open columns without two fixed neighbours scan one reference column up to
// its first empty cell; without any line to refer to they stay as placed.
TEST(MatrixMapper, OpenColumnsWithOneOrNoFixedNeighbour) {
  struct {
    const char* name;
    int cols;
    std::vector<SIn> in;
    int column;
    std::vector<int> expected;
  } cases[] = {
      {"left neighbour fixed",
       3,
       {{0, 0}, {0, 1.3f}, {0, 0.7f}, {0, 3},               // column 0: fixed
        {1, 0.75f}, {1, 1.35f}, {1, 3},                     // column 1: open
        {2, 0}, {2, 0}, {2, 0}},                            // two collisions
       1,
       {-1, 4, 5, 6}},
      {"no fixed column: the nearest column that is not open, to its first gap",
       4,
       {{1, 0}, {1, 1}, {1, 3},                             // column 1: row 2 empty
        {2, -0.25f}, {2, 0.4f}, {2, 2.9f},                  // column 2: open
        {3, 1}, {3, 1}, {3, 1}, {3, 3}, {3, 3}},            // three collisions
       2,
       {3, -1, -1, -1}},
      {"the only column",
       1,
       {{0, -0.25f, 1.0}, {0, 0.4f, 2.0}, {0, 1}, {0, 1}, {0, 1}, {0, 2}, {0, 2, 0.5}},
       0,
       {1, -1, 5, -1}},
  };
  for (const auto& k : cases) {
    SMapped m;
    Map(m, k.cols, 4, k.in);
    EXPECT_EQ(m.Column(k.column), k.expected) << k.name;
    ExpectAccounted(m);
  }
}
