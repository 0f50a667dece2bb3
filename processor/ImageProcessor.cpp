// Identity, initialisation and the step forwarding of the processor classes.
#include "processor/ImageProcessor.h"

#include <bit>
#include <cstring>

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

#include "detect/Detect.h"
#include "detect/OuterLines.h"
#include "detect/Perspective.h"
#include "detect/SpotCleanup.h"
#include "grid/Cells.h"
#include "grid/Chains.h"
#include "imageprocess/PixelMemory.h"
#include "imageprocess/RowBands.h"
#include "measure/Measure.h"

namespace {

// The chosen index of option record i: bytes 4-7, little-endian.
std::int32_t OptionIndex(const std::uint8_t* pOptions, int i) {
  // Records are 16 bytes apart, so the index of record 2 sits at bytes 36 to 39. InitShared reads
  // records 0 to 2, which means the caller's block must hold at least 40 bytes.
  const std::uint8_t* p = pOptions + 16 * i + 4;
  // Each byte is widened to unsigned before the shift, so a top byte of 0x80 or more cannot
  // overflow a signed int. Bytes FF FF FF FF come out as -1, which IndexInList rejects. Reading
  // byte by byte also works at any alignment and on any host byte order.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) |
                                   static_cast<std::uint32_t>(p[1]) << 8 |
                                   static_cast<std::uint32_t>(p[2]) << 16 |
                                   static_cast<std::uint32_t>(p[3]) << 24);
}

// One row of the 8-bit conversion: the high byte of each little-endian
// sample, red, green, blue in, blue, green, red out.
void HighBytesRow(const std::uint8_t* src, std::uint8_t* dst, std::int32_t nWidth) {
  // Shared by both loops: the vector loop leaves x at the first pixel it has not converted, and
  // the scalar loop carries on from there.
  std::int32_t x = 0;
#if CV_SIMD
  // The vector path loads whole samples in the host's byte order, so shifting right by 8 yields
  // the high byte only on a little-endian host. Other hosts convert the whole row in the scalar
  // loop.
  if constexpr (std::endian::native == std::endian::little) {
    constexpr int kStep = cv::v_uint8::nlanes;
    const auto* s16 = reinterpret_cast<const ushort*>(src);
    // Only full blocks run here, so no load or store passes the row's end. With 16 byte lanes and
    // a width of 100, x goes from 0 to 80, the loop ends at 96 and the scalar loop converts the
    // last 4 pixels.
    for (; x + kStep <= nWidth; x += kStep) {
      cv::v_uint16 r0, g0, b0, r1, g1, b1;
      cv::v_load_deinterleave(s16 + 3 * x, r0, g0, b0);
      // A 16-bit register holds half as many samples as a byte register, so a block of kStep
      // pixels needs two loads, the second starting kStep / 2 pixels further on.
      cv::v_load_deinterleave(s16 + 3 * (x + kStep / 2), r1, g1, b1);
      // The packing saturates, but after the shift no sample exceeds 255, so nothing is clamped.
      // Storing blue first turns the order round.
      cv::v_store_interleave(dst + 3 * x, cv::v_pack(b0 >> 8, b1 >> 8),
                             cv::v_pack(g0 >> 8, g1 >> 8), cv::v_pack(r0 >> 8, r1 >> 8));
    }
  }
#endif
  for (src += 6 * x, dst += 3 * x; x < nWidth; ++x, src += 6, dst += 3) {
    // A pixel's six bytes are red low, red high, green low, green high, blue low, blue high, hence
    // the odd offsets. A sample of 0x12FF gives 0x12.
    dst[0] = src[5];
    dst[1] = src[3];
    dst[2] = src[1];
  }
}

// The 16-bit image as a block copy of the 48-bit rows, in bands of rows.
void CopyRows(const std::uint8_t* pData48, size_t nStride, cv::Mat& dst) {
  // Only the pixel bytes of a row are copied, so the source stride and the row step of dst may
  // differ.
  const size_t nRow = static_cast<size_t>(dst.cols) * dst.elemSize();
  ForEachRowBand(dst.rows, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y)
      std::memcpy(dst.ptr<std::uint8_t>(y), pData48 + static_cast<size_t>(y) * nStride, nRow);
  });
}

// The sign is tested first, and an empty list accepts no index.
bool IndexInList(const COptionList& list, std::int32_t n) {
  return n >= 0 && n < static_cast<std::int32_t>(list.pLabels.size());
}

}  // namespace

HRESULT CImageProcessBase::QueryInterface(const GUID& iid, void** ppv) {
  return QueryFor(IID_IImageProcess, iid, ppv);
}

// The call is qualified because the derived part is already gone when this destructor runs. A
// derived class therefore has to drop its own cells in its own destructor, as C2RImageProcess
// does.
CImageProcessBase::~CImageProcessBase() { CImageProcessBase::Uninit(); }

HRESULT CImageProcessBase::Init(const std::uint8_t* pData24, const std::uint8_t* pData48,
                                std::int32_t nWidth, std::int32_t nHeight, std::int32_t nColor,
                                std::int32_t nMode, std::int32_t nCols, std::int32_t nRows,
                                std::uint32_t dwSteps, ICancelCheck* pCancel,
                                std::uintptr_t cookie, const std::uint8_t* pOptions,
                                const SPixelCorrectionTable* pPixelCorrection) {
  return GuardedCall([&] {
    return InitShared(pData24, pData48, nWidth, nHeight, nColor, nMode, nCols, nRows, dwSteps,
                      pCancel, cookie, pOptions, pPixelCorrection);
  });
}

HRESULT CImageProcessBase::InitShared(const std::uint8_t* pData24, const std::uint8_t* pData48,
                                      std::int32_t nWidth, std::int32_t nHeight,
                                      std::int32_t nColor, std::int32_t nMode, std::int32_t nCols,
                                      std::int32_t nRows, std::uint32_t dwSteps,
                                      ICancelCheck* pCancel, std::uintptr_t cookie,
                                      const std::uint8_t* pOptions,
                                      const SPixelCorrectionTable* pPixelCorrection) {
  // Refuse before storing anything: a bad option index would later fail every
  // label comparison, and a bad size could not be allocated.
  if (pOptions == nullptr || nWidth <= 0 || nHeight <= 0 || nCols <= 0 || nRows <= 0 ||
      static_cast<long long>(nCols) * nRows > kMaxCells ||
      !IndexInList(m_optBoundary, OptionIndex(pOptions, 0)) ||
      !IndexInList(m_optMethod, OptionIndex(pOptions, 1)) ||
      !IndexInList(m_optChannel, OptionIndex(pOptions, 2))) {
    // The order of the tests matters: pOptions is known to be non-null before OptionIndex reads
    // it. The cell count is multiplied in 64 bits, since 65536 x 65536 would wrap to 0 in 32 bits
    // and pass the limit.
    return E_INVALIDARG;
  }
  m_pCancel = pCancel;
  m_cancelCookie = cookie;
  m_optBoundary.nCurrent = OptionIndex(pOptions, 0);
  m_optMethod.nCurrent = OptionIndex(pOptions, 1);
  m_optChannel.nCurrent = OptionIndex(pOptions, 2);
  // This has to follow the assignment of m_optChannel.nCurrent, which IsCurrent depends on. The
  // multi-colour option overrides the caller's nColor.
  m_nColor = m_optChannel.IsCurrent(opt::kMultiColor) ? kMultiColourCode : nColor;
  m_nMode = nMode;
  m_nCols = nCols;
  m_nRows = nRows;
  m_dwSteps = dwSteps == 0 ? STEP_DEFAULT : dwSteps;

  if (pData24 != nullptr) {
    // The header wraps the caller's memory without copying it. The const_cast is needed only
    // because cv::Mat takes a non-const pointer; src is just read.
    const cv::Mat src(nHeight, nWidth, CV_8UC3, const_cast<std::uint8_t*>(pData24),
                      Stride24(nWidth));
    // Equal sizes: the bicubic resample is an exact copy.
    cv::resize(src, m_pImage8, src.size(), 0, 0, cv::INTER_CUBIC);
  }
  if (pData48 != nullptr) {
    // When both images are given, the 8-bit one comes from pData24 and the conversion is skipped.
    if (pData24 == nullptr) {
      HRESULT hr = Convert48To8(pData48, nWidth, nHeight);
      if (FAILED(hr)) return hr;
    }
    // Samples keep their order: channel 0 is red. A staging buffer handed
    // over by its job becomes the image itself.
    const size_t nStride = Stride48(nWidth);
    m_pImage16 = TakeHandedOverImage(pData48, nHeight, nWidth, CV_16UC3, nStride);
    // Empty means no buffer was handed over, so the rows are copied into an image of our own.
    if (m_pImage16.empty()) {
      m_pImage16 = CreatePixelImage(nHeight, nWidth, CV_16UC3);
      CopyRows(pData48, nStride, m_pImage16);
    }
  }

  m_arrXOrder.clear();
  m_arrYOrder.clear();
  m_arrRowChains.clear();
  m_arrColChains.clear();
  // A null table leaves the member as it was.
  if (pPixelCorrection != nullptr) m_pPixelCorrection = pPixelCorrection;
  return S_OK;
}

// The 8-bit working image takes the high byte of every sample, unrounded, in
// blue-green-red order. Bands of rows run in parallel; a cancel check
// follows every row of every band.
HRESULT CImageProcessBase::Convert48To8(const std::uint8_t* pData48, std::int32_t nWidth,
                                        std::int32_t nHeight) {
  const size_t nStride = Stride48(nWidth);
  // The image must have its full size before the bands start, because they write their rows into
  // it in parallel.
  EnsurePixelImage(m_pImage8, nHeight, nWidth, CV_8UC3);
  CRowCancel cancel(m_pCancel, m_cancelCookie);
  ForEachRowBand(nHeight, [&](int y0, int y1) {
    // All bands share one cancel object, so a cancel noticed in one band also stops the others
    // before their next row.
    for (int y = y0; y < y1 && !cancel.Cancelled(); ++y) {
      HighBytesRow(pData48 + static_cast<size_t>(y) * nStride, m_pImage8.ptr<std::uint8_t>(y),
                   nWidth);
      // This leaves only the current band; the result of the whole conversion is decided after all
      // bands have ended.
      if (cancel.AfterRow()) return;
    }
  });
  // After a cancel the 8-bit image may be only partly converted.
  return cancel.Cancelled() ? E_FAIL : S_OK;
}

HRESULT CImageProcessBase::ApplyPixelCorrection() { return detect::ApplyPixelCorrection(*this); }
HRESULT CImageProcessBase::Binarize() { return detect::Binarize(*this); }
HRESULT CImageProcessBase::ExtractSpots() { return detect::ExtractSpots(*this); }
HRESULT CImageProcessBase::FilterByShape() { return detect::FilterByShape(*this); }
HRESULT CImageProcessBase::FilterBySize() { return detect::FilterBySize(*this); }
HRESULT CImageProcessBase::RemoveIsolatedSpots() { return detect::RemoveIsolatedSpots(*this); }
HRESULT CImageProcessBase::FitOuterLines() { return detect::FitOuterLines(*this); }
HRESULT CImageProcessBase::CompensatePerspective() { return detect::CompensatePerspective(*this); }
HRESULT CImageProcessBase::CreatePointToMatrix(IPointToMatrix** ppOut, std::int32_t nCols,
                                               std::int32_t nRows) {
  // The leading :: selects the free function. Without it the name would find this member and call
  // itself forever.
  return ::CreatePointToMatrix(ppOut, nCols, nRows);
}

// --- CImageProcess: one spot per cell -------------------------------------

HRESULT CImageProcess::Init(const std::uint8_t* pData24, const std::uint8_t* pData48,
                            std::int32_t nWidth, std::int32_t nHeight, std::int32_t nColor,
                            std::int32_t nMode, std::int32_t nCols, std::int32_t nRows,
                            std::uint32_t dwSteps, ICancelCheck* pCancel, std::uintptr_t cookie,
                            const std::uint8_t* pOptions,
                            const SPixelCorrectionTable* pPixelCorrection) {
  // The mode is refused before the base class stores anything.
  if (nMode != MODE_ONE_SPOT) return E_FAIL;
  HRESULT hr = CImageProcessBase::Init(pData24, pData48, nWidth, nHeight, nColor, MODE_ONE_SPOT,
                                       nCols, nRows, dwSteps, pCancel, cookie, pOptions,
                                       pPixelCorrection);
  if (FAILED(hr)) return hr;
  // The base Init guards only its own work, so this allocation needs a guard of its own. The sizes
  // are already checked there, and cells are stored by row: in a 4 x 3 grid, column 1 of row 2 is
  // entry 1 + 2 * 4 = 9.
  return GuardedCall([&] {
    m_arrCells.assign(static_cast<size_t>(m_nCols) * static_cast<size_t>(m_nRows), nullptr);
    return S_OK;
  });
}

std::int32_t CImageProcess::AssignCells() { return grid::AssignCells(*this, false); }
HRESULT CImageProcess::MeasureLeds() {
  m_bCompensated = false;  // new values, not yet compensated
  const HRESULT hr = measure::MeasureLeds(*this, false);
  // The result is noted on failure as well as on success, and then returned unchanged.
  NoteMeasurement(hr);
  return hr;
}
SLedPointInfo* CImageProcess::GetLed(std::int32_t c, std::int32_t r) { return LedAt(c, r); }
std::int32_t CImageProcess::BuildChains(std::int32_t first) {
  return grid::BuildChains(*this, first, false);
}

// --- C2RImageProcess: two spots per cell ----------------------------------

HRESULT C2RImageProcess::Init(const std::uint8_t* pData24, const std::uint8_t* pData48,
                              std::int32_t nWidth, std::int32_t nHeight, std::int32_t nColor,
                              std::int32_t nMode, std::int32_t nCols, std::int32_t nRows,
                              std::uint32_t dwSteps, ICancelCheck* pCancel, std::uintptr_t cookie,
                              const std::uint8_t* pOptions,
                              const SPixelCorrectionTable* pPixelCorrection) {
  if (nMode != MODE_DIAGONAL_UL_LR && nMode != MODE_DIAGONAL_UR_LL) return E_FAIL;
  HRESULT hr = CImageProcessBase::Init(pData24, pData48, nWidth, nHeight, nColor, nMode, nCols,
                                       nRows, dwSteps, pCancel, cookie, pOptions,
                                       pPixelCorrection);
  if (FAILED(hr)) return hr;
  return GuardedCall([&] {
    const size_t n = static_cast<size_t>(m_nCols) * static_cast<size_t>(m_nRows);
    m_arrCells.assign(n, nullptr);
    // Both arrays have the same size and indexing, so entry k of each belongs to the same cell.
    m_arrLowerCells.assign(n, nullptr);
    return S_OK;
  });
}

void C2RImageProcess::Uninit() {
  CImageProcessBase::Uninit();
  m_arrLowerCells.clear();
}

// The lower cells go first, so no cell refers to a record while the base
// teardown deletes the records.
C2RImageProcess::~C2RImageProcess() { m_arrLowerCells.clear(); }

std::int32_t C2RImageProcess::AssignCells() { return grid::AssignCells(*this, true); }
HRESULT C2RImageProcess::MeasureLeds() {
  // Cleared before measuring, so the flag is down during the measurement even if that fails.
  m_bCompensated = false;
  const HRESULT hr = measure::MeasureLeds(*this, true);
  NoteMeasurement(hr);
  return hr;
}
// A two-spot cell is an LED only when both its spots were found.
SLedPointInfo* C2RImageProcess::GetLed(std::int32_t c, std::int32_t r) { return LedAt(c, r); }
std::int32_t C2RImageProcess::BuildChains(std::int32_t first) {
  return grid::BuildChains(*this, first, true);
}
