// The processor's state: every step of detection, grid assembly and
// measurement is a function over this one object and talks to the other
// steps only through its members.
//
// Ownership: m_arrSpots alone owns the spot records. Cells, chains and the
// order lists only refer to them. A record that leaves m_arrSpots while a
// cell may still point at it (a repeated detection, the matrix mapping)
// moves to m_arrRetired and lives until Uninit; a record that is deleted
// outright is first cleared from every cell (ForgetCells).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "imageprocess/ImageProcess.h"
#include "imageprocess/DiscOffsetTable.h"
#include "imageprocess/OptionNames.h"
#include "imageprocess/PointerTable.h"

// A titled list of labels with one chosen entry. Labels are identifiers:
// options are always compared by label text, never by index.
class COptionList {
 public:
  COptionList(std::string title, std::vector<std::string> labels, const std::string& def)
      : pTitle(std::move(title)), pLabels(std::move(labels)) {
    Select(def);
  }

  // nCurrent := first label equal to text, or one past the last label.
  void Select(const std::string& text) {
    nCurrent = static_cast<std::int32_t>(pLabels.size());
    for (size_t i = 0; i < pLabels.size(); ++i) {
      if (pLabels[i] == text) {
        nCurrent = static_cast<std::int32_t>(i);
        break;
      }
    }
  }
  // An index outside the list is refused at initialisation, so here it can
  // only answer false.
  bool IsCurrent(const std::string& text) const { return InRange() && pLabels[nCurrent] == text; }
  bool InRange() const { return nCurrent >= 0 && nCurrent < static_cast<std::int32_t>(pLabels.size()); }

  std::int32_t nSize = 16;
  std::int32_t nCurrent = 0;
  std::string pTitle;
  std::vector<std::string> pLabels;
};

// Labels of the three option lists (UTF-8).
namespace opt {
inline const std::string kBoundaryTitle = "边界类型";
inline const std::string kCircleBoundary = "圆形边界";
inline const std::string kOuterContour = "外轮廓";
inline const std::string kConvexHull = "凸包";

inline const std::string kMethodTitle = "提取方法";
inline const std::string kThresholdAverage = "阈值平均";
inline const std::string kGaussian2DWeighted = "二维高斯加权";
inline const std::string kMeanSquareWeighted = "均方加权";
inline const std::string kKNeighbourOutlierRejection = "k邻域剔除异常";
inline const std::string kFuzzyExtremum = "模糊极值";
inline const std::string kModeling = "建模法";
inline const std::string kParabolaModeling = "抛物线建模";
inline const std::string kHyperbolaModel = "双曲线模型";
inline const std::string kExpHyperbolaModel = "指数和双曲线复合模型";
inline const std::string kPeakClipping = "摘顶法";
inline const std::string kYuvLuminance = "YUV亮度提取";
inline const std::string kAperturePhotometry = "孔径测光";

inline const std::string kChannelTitle = "通道类型";
inline const std::string kSingleColor = "单色";
inline const std::string kMultiColor = "多色";

inline COptionList MakeBoundaryList() {
  return COptionList(kBoundaryTitle, {kCircleBoundary, kOuterContour, kConvexHull},
                     kCircleBoundary);
}
inline COptionList MakeMethodList() {
  return COptionList(kMethodTitle,
                     {kThresholdAverage, kGaussian2DWeighted, kMeanSquareWeighted,
                      kKNeighbourOutlierRejection, kFuzzyExtremum, kModeling, kParabolaModeling,
                      kHyperbolaModel, kExpHyperbolaModel, kPeakClipping, kYuvLuminance,
                      kAperturePhotometry},
                     kYuvLuminance);
}
inline COptionList MakeChannelList() {
  return COptionList(kChannelTitle, {kSingleColor, kMultiColor}, kSingleColor);
}
}  // namespace opt

using SpotArray = std::vector<std::unique_ptr<SLedPointInfo>>;
using CellArray = std::vector<SLedPointInfo*>;
using IndexList = std::vector<std::int32_t>;

// Order lists as BuildSpotOrders sorted them, with the positions (by spot
// index) they were sorted by.
struct SSortedOrders {
  std::vector<cv::Point2f> positions;
  IndexList x, y;
};

struct CProcessState {
  ICancelCheck* m_pCancel = nullptr;
  std::uintptr_t m_cancelCookie = 0;
  std::uint32_t m_dwSteps = 0;
  std::int32_t m_nMode = 0;
  std::int32_t m_nColor = -1;
  std::int32_t m_nCols = 0;
  std::int32_t m_nRows = 0;
  cv::Mat m_pImage8;    // CV_8UC3, blue-green-red
  cv::Mat m_pChannel;   // CV_8UC1, the plane detection binarised
  cv::Mat m_pImage16;   // CV_16UC3, red-green-blue; empty without 48-bit data
  cv::Mat m_pBinary;    // CV_8UC1, 0 or 255
  SpotArray m_arrSpots;
  CellArray m_arrCells;       // cell (c, r) at c + r * m_nCols; null = empty
  CellArray m_arrLowerCells;  // modes 1 and 2: the second spot of each cell
  const SPixelCorrectionTable* m_pPixelCorrection = nullptr;
  IndexList m_arrXOrder;  // spot indices ascending by ptPos.x
  IndexList m_arrYOrder;  // spot indices ascending by ptPos.y
  std::vector<IndexList> m_arrRowChains;  // topmost first
  std::vector<IndexList> m_arrColChains;  // leftmost first
  // The sorts of the last two spot sets BuildSpotOrders saw, latest first:
  // the lists follow from the positions alone, so the same positions need
  // no second sort.
  SSortedOrders m_sortedOrders[2];
  // Cache of the k-neighbour extraction method.
  std::vector<std::vector<float>> m_ppDistRows;
  std::vector<float> m_pScores;
  std::int32_t m_nDistCapacity = 0;
  float m_fSpotSize = 0.0f;
  double m_dReserved = 0.0;
  COptionList m_optBoundary = opt::MakeBoundaryList();
  COptionList m_optMethod = opt::MakeMethodList();
  COptionList m_optChannel = opt::MakeChannelList();
  CDiscOffsetTable m_discOffsets;
  float m_fBackground[3] = {0.0f, 0.0f, 0.0f};
  std::vector<cv::Point2f> m_arrCorners;
  // Records no longer in m_arrSpots that cells may still refer to.
  SpotArray m_arrRetired;
  // What the run did to the numbers it reports (GetProcessInfo). Each is
  // set by the step that does it and cleared where that step's work is
  // replaced: detection makes new records in image pixels, measuring makes
  // new uncompensated values.
  bool m_bGridUnits = false;     // spot positions rectified into grid units
  bool m_bCompensated = false;   // X, Y, Z scaled by the perspective compensation
  bool m_bColourPass = false;    // X, Y, Z measured by the colour pass
  float m_fPitchPixels = 0.0f;   // last pitch estimate in image pixels; 0 none
  // Where light lies that no cell's LED measures, for measurements that
  // share light between neighbours: the centres of detected spots that no
  // cell holds, and the lattice points of spots the cells lack. Filled by
  // the grid checks before the measurement; empty without them.
  std::vector<cv::Point2f> m_arrUnmeasuredSites;

  // The cancel check of every step: true when the hook asks to stop.
  bool IsCancelled() const { return m_pCancel != nullptr && m_pCancel->IsCancelled(m_cancelCookie) != 0; }

  bool TwoSpot() const { return m_nMode != 0; }

  // The LED of cell (c, r): mode 0 the cell's spot; modes 1 and 2 the first
  // spot, only when both spots of the cell exist. Columns are not checked
  // against m_nCols, only the flat index against the array.
  SLedPointInfo* LedAt(std::int32_t c, std::int32_t r) const {
    long long k = static_cast<long long>(c) + static_cast<long long>(r) * m_nCols;
    if (k < 0 || k >= static_cast<long long>(m_arrCells.size())) return nullptr;
    SLedPointInfo* p = m_arrCells[static_cast<size_t>(k)];
    if (!TwoSpot()) return p;
    if (k >= static_cast<long long>(m_arrLowerCells.size())) return nullptr;
    return (p != nullptr && m_arrLowerCells[static_cast<size_t>(k)] != nullptr) ? p : nullptr;
  }

  // Clears every cell that refers to one of the given records.
  void ForgetCells(const CPointerSet& gone) {
    if (gone.Size() == 0) return;
    for (auto* cells : {&m_arrCells, &m_arrLowerCells}) {
      for (SLedPointInfo*& p : *cells) {
        if (gone.Contains(p)) p = nullptr;
      }
    }
  }

  // Moves every spot record to m_arrRetired and empties m_arrSpots; cells
  // keep pointing at live records.
  void RetireAllSpots() {
    for (auto& p : m_arrSpots) {
      if (p) m_arrRetired.push_back(std::move(p));
    }
    m_arrSpots.clear();
  }
};
