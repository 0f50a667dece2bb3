// Option lists and the record bookkeeping of the processor state.
#include <gtest/gtest.h>

#include "imageprocess/ProcessState.h"

namespace {

TEST(OptionList, SelectsByLabelText) {
  COptionList list = opt::MakeBoundaryList();
  EXPECT_EQ(list.pTitle, "边界类型");
  EXPECT_EQ(list.pLabels, (std::vector<std::string>{"圆形边界", "外轮廓", "凸包"}));
  list.Select("外轮廓");
  EXPECT_EQ(list.nCurrent, 1);
  EXPECT_TRUE(list.IsCurrent("外轮廓"));
  EXPECT_FALSE(list.IsCurrent("凸包"));
  // An unknown label leaves the choice one past the last label, where no
  // label is current.
  list.Select("OuterContour");
  EXPECT_EQ(list.nCurrent, 3);
  EXPECT_FALSE(list.IsCurrent("圆形边界"));
  EXPECT_FALSE(list.IsCurrent("凸包"));
  // An index below the first label must also read as no label being current.
  list.nCurrent = -1;
  EXPECT_FALSE(list.IsCurrent("圆形边界"));
}

TEST(OptionList, ListsHoldTheirLabelsInOrder) {
  struct {
    COptionList list;
    size_t nLabels;
    std::string title, defaultLabel;
  } cases[] = {{opt::MakeBoundaryList(), 3, "边界类型", "圆形边界"},
               {opt::MakeMethodList(), 12, "提取方法", "YUV亮度提取"},
               {opt::MakeChannelList(), 2, "通道类型", "单色"}};
  for (const auto& tc : cases) {
    EXPECT_EQ(tc.list.pLabels.size(), tc.nLabels) << tc.title;
    EXPECT_EQ(tc.list.pTitle, tc.title);
    // nSize is 16 whether the list has 3, 12 or 2 labels, so it cannot serve as the label count.
    EXPECT_EQ(tc.list.nSize, 16);
    EXPECT_TRUE(tc.list.IsCurrent(tc.defaultLabel)) << tc.title;
  }
  EXPECT_EQ(opt::MakeMethodList().pLabels[3], "k邻域剔除异常");
  EXPECT_EQ(opt::MakeMethodList().pLabels[8], "指数和双曲线复合模型");
  EXPECT_EQ(opt::MakeMethodList().pLabels[11], "孔径测光");
  // Names and labels are parallel lists: index 11 is the same method in both, so an entry added to
  // one needs its partner in the other.
  EXPECT_EQ(opt::kMethodNames.size(), opt::MakeMethodList().pLabels.size());
  EXPECT_EQ(opt::kMethodNames[11], "AperturePhotometry");
}

TEST(ProcessState, ForgottenRecordsLeaveTheirCellsNull) {
  CProcessState s;
  s.m_nMode = 1;
  for (int i = 0; i < 3; ++i) s.m_arrSpots.push_back(std::make_unique<SLedPointInfo>());
  SLedPointInfo* a = s.m_arrSpots[0].get();
  SLedPointInfo* b = s.m_arrSpots[1].get();
  SLedPointInfo* c = s.m_arrSpots[2].get();
  // The record a stands twice here and once in the lower cells, and every occurrence must become
  // null; b, c and the cell that is already null stay as they are.
  s.m_arrCells = {a, b, c, a};
  s.m_arrLowerCells = {b, a, nullptr, c};
  CPointerSet gone;
  gone.Insert(a);
  s.ForgetCells(gone);
  EXPECT_EQ(s.m_arrCells, (CellArray{nullptr, b, c, nullptr}));
  EXPECT_EQ(s.m_arrLowerCells, (CellArray{b, nullptr, nullptr, c}));
}

TEST(ProcessState, RetiredRecordsStayAliveForTheirCells) {
  CProcessState s;
  s.m_arrSpots.push_back(std::make_unique<SLedPointInfo>());
  s.m_arrSpots.back()->dY = 42.0;
  s.m_arrCells = {s.m_arrSpots.back().get()};
  // Cells are plain pointers to records that m_arrSpots owns, so deleting the records would leave
  // them dangling. Ownership passes to m_arrRetired instead, the address stays the same, and 42.0
  // can still be read through the cell.
  s.RetireAllSpots();
  EXPECT_TRUE(s.m_arrSpots.empty());
  ASSERT_EQ(s.m_arrRetired.size(), 1u);
  EXPECT_EQ(s.m_arrCells[0], s.m_arrRetired[0].get());
  EXPECT_EQ(s.m_arrCells[0]->dY, 42.0);
}

}  // namespace
