// Test doubles of the camera plug-in contract and of the processor. Every
// call that matters for order goes into one shared log.
#pragma once
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "camera/Camera.h"
#include "imageprocess/ImageProcess.h"
#include "platform/RefCounted.h"

namespace fakes {

using Log = std::vector<std::string>;

// What the fake plug-in and its reader answer.
struct SCameraScript {
  std::int32_t nSourceKind = 0;
  std::string ext0 = "fit";
  std::string ext1 = "rgb48";
  HRESULT hrCreateReader = S_OK;
  HRESULT hrOpen = S_OK;
  HRESULT hrReadPixels = S_OK;
  HRESULT hrReadInfo = S_OK;
  // ReadPixels reports this size and allocates its buffer from it, so the two agree by default.
  std::int32_t nReaderWidth = 2;
  std::int32_t nReaderHeight = 1;
  // When false, ReadPixels still succeeds and sets the size but leaves the caller's buffer pointer
  // untouched.
  bool bReaderBuffer = true;
  bool bTable = true;              // LoadPixelCorrection delivers a table
  HRESULT hrDecode = S_OK;
  // Independent of hrDecode: a failing decode can still hand out a record, and a successful one
  // can deliver null.
  bool bDecodeRecord = true;
  std::int32_t nDecodeWidth = 3;
  std::int32_t nDecodeHeight = 2;
  // The default fits 3 x 2. Any other count gives a record whose samples disagree with its stated
  // width and height.
  std::size_t nDecodeSamples = 6;  // samples actually delivered
  ERowOrder eDecodeRowOrder = ERowOrder::Unknown;
};

// Plays back its script and logs each step of a read. The destructor logs too, so a test can tell
// whether the last reference went before or after calls such as Close and ReleaseBuffer.
class CFakeReader final : public CRefCounted<IPhotoReader> {
 public:
  // The script is copied, so later changes to the test's own copy don't reach this reader. The log
  // is only borrowed and has to outlive the reader, whose destructor still writes to it.
  CFakeReader(Log* pLog, const SCameraScript& s) : m_pLog(pLog), m_s(s) {}
  ~CFakeReader() override { m_pLog->push_back("reader destroyed"); }
  HRESULT QueryInterface(const GUID&, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT Open(const std::string& path) override {
    m_pLog->push_back("Open " + path);
    return m_s.hrOpen;
  }
  HRESULT Close() override {
    m_pLog->push_back("Close");
    return S_OK;
  }
  HRESULT ReadInfo(SPhotoInfo*) override {
    m_pLog->push_back("ReadInfo");
    return m_s.hrReadInfo;
  }
  HRESULT ReadPixels(std::int32_t* pW, std::int32_t* pH, std::uint8_t** ppBuffer,
                     std::int32_t reserved, const std::uint8_t* pCommand) override {
    // Logged before the result is chosen, so a failing read shows up in the log as well.
    m_pLog->push_back("ReadPixels " + std::to_string(reserved));
    pCommandSeen = pCommand;
    // A failure leaves the size and buffer outputs as the caller set them; only the log and
    // pCommandSeen change.
    if (FAILED(m_s.hrReadPixels)) return m_s.hrReadPixels;
    *pW = m_s.nReaderWidth;
    *pH = m_s.nReaderHeight;
    if (m_s.bReaderBuffer) {
      // The size covers whole rows of Stride48 bytes, and the pattern below fills all of them,
      // including any bytes beyond the pixels.
      const std::size_t n =
          Stride48(m_s.nReaderWidth) * static_cast<std::size_t>(m_s.nReaderHeight);
      *ppBuffer = new std::uint8_t[n];
      // Neighbouring bytes differ, so shifted or swapped data is noticed: 1, 8, 15 and so on,
      // wrapping at 256, where byte 37 is 260 - 256 = 4.
      for (std::size_t i = 0; i < n; ++i) (*ppBuffer)[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    return S_OK;
  }
  // Static because the camera creates the reader, and a test may have no pointer to it. It is
  // shared by all readers and holds the address from the latest ReadPixels, meant for comparison;
  // the memory behind it belongs to the caller.
  static inline const std::uint8_t* pCommandSeen = nullptr;

 private:
  Log* m_pLog;
  SCameraScript m_s;
};

// Hands its own log and script on to the readers it creates, so calls on the camera and on its
// readers appear in one sequence.
class CFakeCamera final : public CRefCounted<ICamera> {
 public:
  using SScript = SCameraScript;
  CFakeCamera(Log* pLog, const SScript& s) : m_pLog(pLog), m_s(s) {}
  HRESULT QueryInterface(const GUID&, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT Initialize() override { return S_OK; }
  std::int32_t GetSourceKind() override { return m_s.nSourceKind; }
  // Index 0 gives ext0; every other index gives ext1.
  std::string GetExtension(std::int32_t index) override { return index == 0 ? m_s.ext0 : m_s.ext1; }
  // Counterpart of the new[] in ReadPixels. Null gets its own log text, so a test can tell a
  // release without a buffer from a real one; delete[] accepts null.
  void ReleaseBuffer(std::uint8_t* pBuffer) override {
    m_pLog->push_back(pBuffer == nullptr ? "ReleaseBuffer null" : "ReleaseBuffer buffer");
    delete[] pBuffer;
  }
  HRESULT CreateReader(IPhotoReader** ppReader) override {
    m_pLog->push_back("CreateReader");
    // On failure the caller's pointer is not written. On success the caller receives the reference
    // taken by AddRef and has to release it.
    if (FAILED(m_s.hrCreateReader)) return m_s.hrCreateReader;
    *ppReader = new CFakeReader(m_pLog, m_s);
    (*ppReader)->AddRef();
    return S_OK;
  }
  // Returns S_OK even without a table, so callers must look at the pointer and not only at the
  // result. The fake keeps no pointer to the table it hands out.
  HRESULT LoadPixelCorrection(const std::string& path, SPixelCorrectionTable** ppTable) override {
    m_pLog->push_back("LoadPixelCorrection " + path);
    *ppTable = m_s.bTable ? new SPixelCorrectionTable{{1, 2, 3}} : nullptr;
    return S_OK;
  }
  // Takes the address of the pointer in order to null it, so a repeated call deletes nothing but
  // is still logged.
  void FreeImage(SImage16** ppImage) override {
    m_pLog->push_back("FreeImage");
    delete *ppImage;
    *ppImage = nullptr;
  }
  HRESULT DecodeImage(const std::string& path, SImage16** ppImage) override {
    m_pLog->push_back("DecodeImage " + path);
    *ppImage = nullptr;
    if (m_s.bDecodeRecord) {
      auto* p = new SImage16;
      // One allocation of the final size, so a large nDecodeSamples never needs old and new
      // storage at the same time.
      p->samples.reserve(m_s.nDecodeSamples);
      p->nWidth = m_s.nDecodeWidth;
      p->nHeight = m_s.nDecodeHeight;
      p->eRowOrder = m_s.eDecodeRowOrder;
      for (std::size_t i = 0; i < m_s.nDecodeSamples; ++i) {
        // Gives 0x0100, 0x0201, 0x0302 and so on: the two bytes of a sample differ, which makes a
        // swapped byte order visible.
        p->samples.push_back(static_cast<std::uint16_t>(0x0100 * (i + 1) + i));
      }
      *ppImage = p;
    }
    // Returned after the record was handed out, so on failure the caller may still hold an image
    // to free.
    return m_s.hrDecode;
  }

 private:
  Log* m_pLog;
  SScript m_s;
};

// A processor whose per-cell answers come from the test.
class CFakeProcess final : public CRefCounted<IImageProcess> {
 public:
  using XyzAnswer = std::function<HRESULT(std::int32_t, std::int32_t, double*, double*, double*)>;
  using PosAnswer = std::function<HRESULT(std::int32_t, std::int32_t, cv::Point2f*)>;
  // Both answers must be callable: GetXYZ and GetCoordinate invoke them unchecked, and an empty
  // std::function throws.
  CFakeProcess(Log* pLog, XyzAnswer xyz, PosAnswer pos, HRESULT hrProcess = S_OK)
      : m_pLog(pLog), m_xyz(std::move(xyz)), m_pos(std::move(pos)), m_hrProcess(hrProcess) {}
  ~CFakeProcess() override { m_pLog->push_back("processor destroyed"); }
  HRESULT QueryInterface(const GUID& iid, void** ppv) override {
    return QueryFor(IID_IImageProcess, iid, ppv);
  }
  HRESULT Process() override { return m_hrProcess; }
  HRESULT Detect() override { return E_NOTIMPL; }
  HRESULT GetFindAreas(std::vector<SRect>&) override { return E_NOTIMPL; }
  HRESULT GetContours(std::vector<std::unique_ptr<std::vector<cv::Point2f>>>&) override {
    return E_NOTIMPL;
  }
  std::int32_t GetSpotCount() override { return 0; }
  double GetLuminance(std::int32_t, std::int32_t) override { return kNoLedValue; }
  HRESULT GetXYZ(std::int32_t c, std::int32_t r, double* pX, double* pY, double* pZ) override {
    // Column first, then row: column 2, row 5 is logged as "GetXYZ 2,5".
    m_pLog->push_back("GetXYZ " + std::to_string(c) + "," + std::to_string(r));
    return m_xyz(c, r, pX, pY, pZ);
  }
  HRESULT GetCoordinate(std::int32_t c, std::int32_t r, cv::Point2f* pPoint) override {
    m_pLog->push_back("GetCoordinate " + std::to_string(c) + "," + std::to_string(r));
    return m_pos(c, r, pPoint);
  }
  double GetReserved() override { return 0.0; }
  HRESULT Init(const std::uint8_t*, const std::uint8_t*, std::int32_t, std::int32_t,
               std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::uint32_t,
               ICancelCheck*, std::uintptr_t, const std::uint8_t*,
               const SPixelCorrectionTable*) override {
    // Accepts anything and keeps nothing; the arguments of a run are recorded by RecordingFactory
    // instead.
    return S_OK;
  }
  void Uninit() override {}
  HRESULT MeasureBackground(const cv::Mat&) override { return E_NOTIMPL; }
  std::int32_t AssignCells() override { return 0; }
  HRESULT MeasureLeds() override { return E_NOTIMPL; }
  SLedPointInfo* GetLed(std::int32_t c, std::int32_t r) override {
    // Without m_led every cell is without a record. The pointer comes from the test, which keeps
    // ownership.
    return m_led ? m_led(c, r) : nullptr;
  }
  std::int32_t BuildChains(std::int32_t) override { return 0; }
  HRESULT GetProcessInfo(SProcessInfo* pInfo) override {
    // On failure the caller's structure stays untouched.
    if (SUCCEEDED(m_hrInfo)) *pInfo = m_info;
    return m_hrInfo;
  }
  HRESULT GetCellCheck(std::int32_t c, std::int32_t r, SCellCheck* pCheck) override {
    *pCheck = SCellCheck{};
    // The check was reset above, so m_check needs to set only the fields its test cares about.
    if (m_check) return m_check(c, r, pCheck);
    if (GetLed(c, r) != nullptr) pCheck->source = ELedSource::Detected;
    return S_OK;
  }

  // What GetProcessInfo, GetLed and GetCellCheck answer; without m_check a
  // cell with a record is detected and no cell has a lattice point.
  SProcessInfo m_info;
  HRESULT m_hrInfo = S_OK;
  std::function<SLedPointInfo*(std::int32_t, std::int32_t)> m_led;
  std::function<HRESULT(std::int32_t, std::int32_t, SCellCheck*)> m_check;

 private:
  Log* m_pLog;
  XyzAnswer m_xyz;
  PosAnswer m_pos;
  HRESULT m_hrProcess;
};

// A factory that records what staging hands it: the arguments and a copy
// of the 48-bit rows (Stride48(width) x height bytes).
struct SFactoryCall {
  bool bCalled = false;
  // Only the address is kept, unlike the 48-bit rows, which are copied.
  const std::uint8_t* pData24 = nullptr;
  std::vector<std::uint8_t> pixels;
  std::int32_t nWidth = 0, nHeight = 0, nColor = 0, nMode = 0, nCols = 0, nRows = 0;
  std::uint32_t dwSteps = 0;
  ICancelCheck* pCancel = nullptr;
  std::uintptr_t cookie = 0;
  const std::uint8_t* pOptions = nullptr;
  const SPixelCorrectionTable* pTable = nullptr;
  // Copied from the table so that its content can still be compared after the table itself is
  // gone.
  std::vector<std::uint8_t> tableBytes;
};

struct SFactoryScript {
  HRESULT hr = S_OK;  // a failure creates nothing
  Log* pLog = nullptr;
  SFactoryCall call;
};
// One object for all translation units. Its script and last call carry over to the next test in
// the same process unless they are reset.
inline SFactoryScript g_factory;

// A plain function has no state of its own, so its script and its record live in g_factory.
inline HRESULT RecordingFactory(IImageProcess** ppOut, const std::uint8_t* pData24,
                                const std::uint8_t* pData48, std::int32_t nWidth,
                                std::int32_t nHeight, std::int32_t nColor, std::int32_t nMode,
                                std::int32_t nCols, std::int32_t nRows, std::uint32_t dwSteps,
                                ICancelCheck* pCancel, std::uintptr_t cookie,
                                const std::uint8_t* pOptions,
                                const SPixelCorrectionTable* pTable) {
  SFactoryCall& c = g_factory.call;
  c.bCalled = true;
  c.pData24 = pData24;
  // Copied during the call because the caller may free the rows afterwards. pData48 must hold the
  // full stride times height.
  c.pixels.assign(pData48, pData48 + Stride48(nWidth) * static_cast<std::size_t>(nHeight));
  c.nWidth = nWidth;
  c.nHeight = nHeight;
  c.nColor = nColor;
  c.nMode = nMode;
  c.nCols = nCols;
  c.nRows = nRows;
  c.dwSteps = dwSteps;
  c.pCancel = pCancel;
  c.cookie = cookie;
  c.pOptions = pOptions;
  c.pTable = pTable;
  if (pTable != nullptr) c.tableBytes = pTable->bytes;
  if (g_factory.pLog != nullptr) g_factory.pLog->push_back("CreateImageProcess");
  // Checked after recording, so a refused call still leaves its arguments to inspect, while *ppOut
  // is not written.
  if (FAILED(g_factory.hr)) return g_factory.hr;
  *ppOut = new CFakeProcess(
      g_factory.pLog, [](std::int32_t, std::int32_t, double*, double*, double*) { return E_FAIL; },
      [](std::int32_t, std::int32_t, cv::Point2f*) { return E_FAIL; });
  (*ppOut)->AddRef();
  // The processor handed out reports success from Process but E_FAIL for each cell's XYZ and
  // position. The caller owns the reference taken above.
  return S_OK;
}

}  // namespace fakes
