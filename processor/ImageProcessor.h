// The processor classes behind IImageProcess.
//
// CImageProcessBase holds the state and runs the drivers (Process, Detect),
// the result queries and the shared part of Init. The steps the drivers call
// are protected virtual functions, so a subclass can replace any of them;
// BuildChains, AssignCells, MeasureLeds and GetLed are the interface's own
// and differ per class:
//   CImageProcess    mode 0, one spot per LED cell;
//   C2RImageProcess  modes 1 and 2, two spots per cell on a diagonal.
//
// Every interface entry that can allocate turns an escaping exception into a
// result code (E_OUTOFMEMORY or E_FAIL); nothing throws across the interface.
#pragma once
#include <cstdint>
#include <new>

#include "detect/KeptDetection.h"
#include "grid/PointToMatrix.h"
#include "imageprocess/ImageProcess.h"
#include "imageprocess/ProcessState.h"
#include "platform/RefCounted.h"
#include "processor/Verify.h"

// The colour code a multi-colour channel choice substitutes for the photo's.
inline constexpr std::int32_t kMultiColourCode = 12;
// Largest grid Init accepts, in cells.
inline constexpr long long kMaxCells = 1LL << 24;

class CImageProcessBase : public CRefCounted<IImageProcess>, public CProcessState {
 public:
  HRESULT QueryInterface(const GUID& iid, void** ppv) override;

  HRESULT Process() override;
  HRESULT Detect() override;
  HRESULT GetFindAreas(std::vector<SRect>& rects) override;
  HRESULT GetContours(std::vector<std::unique_ptr<std::vector<cv::Point2f>>>& arrays) override;
  std::int32_t GetSpotCount() override;
  double GetLuminance(std::int32_t c, std::int32_t r) override;
  HRESULT GetXYZ(std::int32_t c, std::int32_t r, double* pX, double* pY, double* pZ) override;
  HRESULT GetCoordinate(std::int32_t c, std::int32_t r, cv::Point2f* pPoint) override;
  double GetReserved() override;
  // The shared part: refuses bad arguments with E_INVALIDARG before storing
  // anything, then stores the parameters and builds the working images. E_FAIL
  // when cancelled during the 8-bit conversion.
  HRESULT Init(const std::uint8_t* pData24, const std::uint8_t* pData48, std::int32_t nWidth,
               std::int32_t nHeight, std::int32_t nColor, std::int32_t nMode, std::int32_t nCols,
               std::int32_t nRows, std::uint32_t dwSteps, ICancelCheck* pCancel,
               std::uintptr_t cookie, const std::uint8_t* pOptions,
               const SPixelCorrectionTable* pPixelCorrection) override;
  void Uninit() override;
  // image must be m_pImage16's kind (CV_16UC3) when that exists, else
  // CV_8UC3; another kind is refused with E_INVALIDARG.
  HRESULT MeasureBackground(const cv::Mat& image) override;
  HRESULT GetProcessInfo(SProcessInfo* pInfo) override;
  HRESULT GetCellCheck(std::int32_t c, std::int32_t r, SCellCheck* pCheck) override;

  ~CImageProcessBase() override;

 protected:
  CImageProcessBase() = default;

  // Detection (each forwards to the detection room).
  virtual HRESULT ApplyPixelCorrection();
  virtual HRESULT Binarize();
  virtual HRESULT ExtractSpots();
  virtual HRESULT FilterByShape();
  virtual HRESULT FilterBySize();
  virtual HRESULT RemoveIsolatedSpots();
  // Geometry.
  virtual HRESULT FitOuterLines();
  virtual HRESULT CompensatePerspective();
  // The fallback mapper; *ppOut may be set even when this fails.
  virtual HRESULT CreatePointToMatrix(IPointToMatrix** ppOut, std::int32_t nCols,
                                      std::int32_t nRows);

 private:
  HRESULT InitShared(const std::uint8_t* pData24, const std::uint8_t* pData48,
                      std::int32_t nWidth, std::int32_t nHeight, std::int32_t nColor,
                      std::int32_t nMode, std::int32_t nCols, std::int32_t nRows,
                      std::uint32_t dwSteps, ICancelCheck* pCancel, std::uintptr_t cookie,
                      const std::uint8_t* pOptions,
                      const SPixelCorrectionTable* pPixelCorrection);
  HRESULT Convert48To8(const std::uint8_t* pData48, std::int32_t nWidth, std::int32_t nHeight);
  HRESULT RunProcess();
  HRESULT RunDetect();
  HRESULT RunDetectCorrected();
  HRESULT RunFallback();
  HRESULT Redetect();
  bool CanKeepDetection() const;
  HRESULT RepeatDetect();
  HRESULT VerifyGrid();
  HRESULT MeasureStrip(const cv::Mat& image);

  // The first detection, for the fallback's second one (CanKeepDetection).
  detect::CKeptDetection m_keptDetection;
  bool m_bFallback = false;
  // Process has assembled the grid.
  bool m_bProcessed = false;
  // The grid checks and what they found.
  verify::SVerification m_verification;

 protected:
  // After a measurement: notes whether the colour pass ran and counts the
  // clipped samples of every measured LED whose method did not count them.
  void NoteMeasurement(HRESULT hr);
};

class CImageProcess : public CImageProcessBase {
 public:
  // Accepts only mode 0; sizes m_arrCells to nCols x nRows nulls.
  HRESULT Init(const std::uint8_t* pData24, const std::uint8_t* pData48, std::int32_t nWidth,
               std::int32_t nHeight, std::int32_t nColor, std::int32_t nMode, std::int32_t nCols,
               std::int32_t nRows, std::uint32_t dwSteps, ICancelCheck* pCancel,
               std::uintptr_t cookie, const std::uint8_t* pOptions,
               const SPixelCorrectionTable* pPixelCorrection) override;
  std::int32_t AssignCells() override;
  HRESULT MeasureLeds() override;
  SLedPointInfo* GetLed(std::int32_t c, std::int32_t r) override;
  std::int32_t BuildChains(std::int32_t first) override;
};

class C2RImageProcess : public CImageProcessBase {
 public:
  // Accepts only modes 1 and 2; sizes m_arrCells and m_arrLowerCells.
  HRESULT Init(const std::uint8_t* pData24, const std::uint8_t* pData48, std::int32_t nWidth,
               std::int32_t nHeight, std::int32_t nColor, std::int32_t nMode, std::int32_t nCols,
               std::int32_t nRows, std::uint32_t dwSteps, ICancelCheck* pCancel,
               std::uintptr_t cookie, const std::uint8_t* pOptions,
               const SPixelCorrectionTable* pPixelCorrection) override;
  void Uninit() override;
  std::int32_t AssignCells() override;
  HRESULT MeasureLeds() override;
  SLedPointInfo* GetLed(std::int32_t c, std::int32_t r) override;
  std::int32_t BuildChains(std::int32_t first) override;

  ~C2RImageProcess() override;
};

// Runs f and turns an escaping exception into a result code.
template <class F>
HRESULT GuardedCall(F&& f) noexcept {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}
