#include "app/Staging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>

#include "imageprocess/PixelMemory.h"
#include "imageprocess/RowBands.h"
#include "platform/DecoderGuard.h"
#include "platform/IsolatedDecoder.h"
#include "platform/Platform.h"

namespace {

constexpr std::uint8_t kRawMagic[16] = {0x90, 0x08, 0x4F, 0x1D, 0x30, 0x63, 0xD3, 0x4B,
                                        0x9C, 0x4E, 0xDD, 0x9E, 0x16, 0xC4, 0x72, 0x46};
constexpr std::uint32_t kRawVersion = 1;
constexpr std::size_t kRawHeaderSize = 32;

std::uint32_t GetU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void PutSample(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

bool ReadAll(int fd, std::uint8_t* p, std::size_t n) { return platform::ReadFully(fd, p, n) == n; }

// width x height x perPixel, false when a size is not positive or the
// count does not fit in memory's address range.
bool SampleCount(std::int32_t w, std::int32_t h, std::size_t perPixel, std::size_t* pCount) {
  if (w <= 0 || h <= 0) return false;
  std::size_t n = 0, bytes = 0;
  return !__builtin_mul_overflow(static_cast<std::size_t>(w), static_cast<std::size_t>(h), &n) &&
         !__builtin_mul_overflow(n, perPixel, pCount) &&
         !__builtin_mul_overflow(*pCount, sizeof(std::uint16_t), &bytes) &&
         bytes <= static_cast<std::size_t>(PTRDIFF_MAX);
}

// An open raw file whose header and size passed every check: nothing
// large is allocated before that.
class CRawFile {
 public:
  CRawFile() = default;
  CRawFile(const CRawFile&) = delete;
  CRawFile& operator=(const CRawFile&) = delete;
  ~CRawFile() {
    if (m_fd >= 0) close(m_fd);
  }
  HRESULT Open(const std::string& path);
  // Rows [y0, y1) of samples into rows of stride bytes from pFirst (row y0).
  bool ReadRows(std::int32_t y0, std::int32_t y1, std::uint8_t* pFirst, std::size_t stride) const;
  std::int32_t width() const { return m_width; }
  std::int32_t height() const { return m_height; }
  std::size_t count() const { return m_count; }

 private:
  int m_fd = -1;
  std::int32_t m_width = 0;
  std::int32_t m_height = 0;
  std::size_t m_count = 0;
};

HRESULT CRawFile::Open(const std::string& path) {
  if (path.empty()) return E_FAIL;
  // Non-blocking, so that a pipe at the path is refused instead of waited on.
  m_fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (m_fd < 0) return E_FAIL;
  std::uint8_t header[kRawHeaderSize];
  if (!ReadAll(m_fd, header, kRawHeaderSize) ||
      std::memcmp(header, kRawMagic, sizeof kRawMagic) != 0 ||
      GetU32(header + 16) != kRawVersion) {
    return E_FAIL;
  }
  m_width = static_cast<std::int32_t>(GetU32(header + 20));
  m_height = static_cast<std::int32_t>(GetU32(header + 24));
  if (!SampleCount(m_width, m_height, 3, &m_count)) return E_FAIL;
  struct stat st{};
  if (fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) < kRawHeaderSize ||
      static_cast<std::uint64_t>(st.st_size) - kRawHeaderSize < m_count * sizeof(std::uint16_t)) {
    return E_FAIL;
  }
  return S_OK;
}

bool PreadFully(int fd, std::uint8_t* p, std::size_t n, off_t at) {
  while (n > 0) {
    const ssize_t r = pread(fd, p, n, at);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
    at += r;
  }
  return true;
}

// Samples are little-endian in the file.
void ToNativeOrder(std::uint8_t* p, std::size_t nSamples) {
  if constexpr (std::endian::native == std::endian::big) {
    for (std::size_t i = 0; i < nSamples; ++i) std::swap(p[2 * i], p[2 * i + 1]);
  }
}

bool CRawFile::ReadRows(std::int32_t y0, std::int32_t y1, std::uint8_t* pFirst,
                        std::size_t stride) const {
  const std::size_t row = static_cast<std::size_t>(m_width) * 6;
  const off_t at = static_cast<off_t>(kRawHeaderSize + static_cast<std::size_t>(y0) * row);
  const std::size_t nRows = static_cast<std::size_t>(y1 - y0);
  if (stride == row) {  // packed rows: one read
    if (!PreadFully(m_fd, pFirst, nRows * row, at)) return false;
  } else {
    for (std::size_t y = 0; y < nRows; ++y) {
      std::uint8_t* d = pFirst + y * stride;
      if (!PreadFully(m_fd, d, row, at + static_cast<off_t>(y * row))) return false;
      std::memset(d + row, 0, stride - row);
    }
  }
  for (std::size_t y = 0; y < nRows; ++y) ToNativeOrder(pFirst + y * stride, row / 2);
  return true;
}

// The staging buffer: rows of Stride48(width) bytes, padding zeroed, in
// memory the processor may keep as its 16-bit image.
class CStagingBuffer {
 public:
  HRESULT Allocate(std::int32_t w, std::int32_t h) {
    if (w <= 0 || h <= 0) return E_FAIL;
    try {
      m_image = CreatePixelImage(h, w, CV_16UC3, 4);
    } catch (const std::exception&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  std::uint8_t* Row(std::int32_t y) { return m_image.ptr<std::uint8_t>(y); }
  const std::uint8_t* data() const { return m_image.data; }
  const cv::Mat& image() const { return m_image; }
  std::int32_t width() const { return m_image.cols; }
  std::int32_t height() const { return m_image.rows; }
  std::size_t stride() const { return m_image.step[0]; }

  // One sample per pixel, copied into all three channels.
  void CopyGrey(const std::uint16_t* src) {
    const std::size_t used = static_cast<std::size_t>(width()) * 6;
    for (std::int32_t y = 0; y < height(); ++y) {
      std::uint8_t* d = Row(y);
      std::memset(d + used, 0, stride() - used);
      for (std::int32_t x = 0; x < width(); ++x, ++src, d += 6) {
        PutSample(d, *src);
        PutSample(d + 2, *src);
        PutSample(d + 4, *src);
      }
    }
  }
  // The raw file's rows read straight into the buffer, bands in parallel.
  bool ReadFrom(const CRawFile& file) {
    std::atomic<bool> ok{true};
    ForEachRowBand(height(), [&](int y0, int y1) {
      if (!file.ReadRows(y0, y1, Row(y0), stride())) ok = false;
    });
    return ok;
  }

 private:
  cv::Mat m_image;
};

// The two steps a failure is told by: reading the photo's pixels, and
// staging them for a new processor.
constexpr const char* kReading = "reading";
constexpr const char* kStaging = "staging";

// The failed step in one line on standard error; the console stays as it is.
HRESULT StepFailed(const char* step, const SStagingJob& job, HRESULT hr) {
  std::fprintf(stderr, "ledphoto: %s the photo %s failed (hr=%d)\n", step, job.strPhoto.c_str(),
               static_cast<int>(hr));
  return hr;
}

// The guard stands behind the plug-ins' own time limit: they decode in
// processes of their own, which they kill at the limit.
constexpr unsigned kGuardGraceSeconds = 10;

// Guards the plug-in's decoding when the job asks for it.
void GuardDecoding(const SStagingJob& job, std::optional<platform::CDecoderGuard>* pGuard) {
  if (job.strDecoderAnswer.empty()) return;
  struct stat st {};
  const std::uint64_t bytes =
      stat(job.strPhoto.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  std::fflush(stdout);  // the answer bypasses stdio
  pGuard->emplace(job.strDecoderAnswer, job.strPhoto,
                  platform::DecodeTimeLimitSeconds(bytes) + kGuardGraceSeconds, 0);
}

HRESULT CreateProcessor(ProcessFactory factory, const std::uint8_t* pData48, std::int32_t w,
                        std::int32_t h, const SStagingJob& job,
                        const SPixelCorrectionTable* pTable, IImageProcess** ppOut) {
  const SAnalyzeCommand& cmd = *job.pCommand;
  return factory(ppOut, nullptr, pData48, w, h, job.nColor, cmd.nMode, job.nCols, job.nRows,
                 cmd.dwSteps, nullptr, reinterpret_cast<std::uintptr_t>(job.pCommand),
                 cmd.Options(), pTable);
}

// Hands the processor over on success; releases one a failed factory left.
HRESULT Finish(HRESULT hr, IImageProcess* pProcess, SStagedPhoto* pOut) {
  if (FAILED(hr)) {
    if (pProcess != nullptr) pProcess->Release();
    return hr;
  }
  pOut->pProcess = pProcess;
  return S_OK;
}

HRESULT StageFromReader(ICamera* pCamera, const SStagingJob& job, SStagedPhoto* pOut,
                        ProcessFactory factory) {
  IPhotoReader* pReader = nullptr;
  std::uint8_t* pBuffer = nullptr;
  std::unique_ptr<SPixelCorrectionTable> table;
  IImageProcess* pProcess = nullptr;
  auto steps = [&]() -> HRESULT {
    HRESULT hr = pCamera->CreateReader(&pReader);
    if (FAILED(hr)) return StepFailed(kStaging, job, hr);
    std::optional<platform::CDecoderGuard> guard;
    GuardDecoding(job, &guard);
    if (FAILED(hr = pReader->Open(job.strPhoto))) return StepFailed(kReading, job, hr);
    std::int32_t w = 0, h = 0;
    if (FAILED(hr = pReader->ReadPixels(&w, &h, &pBuffer, 0, job.pCommand->bytes.data()))) {
      return StepFailed(kReading, job, hr);
    }
    guard.reset();
    // A reader that reports success without pixels must not reach the processor.
    if (pBuffer == nullptr || w <= 0 || h <= 0) return StepFailed(kReading, job, E_FAIL);
    SPhotoInfo info;
    if (FAILED(hr = pReader->ReadInfo(&info))) return StepFailed(kReading, job, hr);
    SPixelCorrectionTable* pTable = nullptr;
    // Without the program's folder the bare name would read the current
    // folder's file: no correction then, as without a file.
    const std::string dir = platform::GetModuleDirectory();
    if (dir.empty()) {
      std::fprintf(stderr, "ledphoto: the program's folder is unknown; no pixel correction\n");
    } else {
      pCamera->LoadPixelCorrection(dir + kPixelCorrectionFile, &pTable);
    }
    table.reset(pTable);
    hr = CreateProcessor(factory, pBuffer, w, h, job, table.get(), &pProcess);
    return FAILED(hr) ? StepFailed(kStaging, job, hr) : hr;
  };
  const HRESULT hr = steps();
  // The plug-in gets its buffer back even when none was delivered.
  pCamera->ReleaseBuffer(pBuffer);
  if (pReader != nullptr) {
    pReader->Close();
    pReader->Release();
  }
  if (SUCCEEDED(hr)) pOut->pTable = std::move(table);
  return Finish(hr, pProcess, pOut);
}

HRESULT StageDecoded(ICamera* pCamera, const SStagingJob& job, SStagedPhoto* pOut,
                     ProcessFactory factory) {
  SImage16* pRecord = nullptr;
  std::optional<platform::CDecoderGuard> guard;
  GuardDecoding(job, &guard);
  const HRESULT hrDecode = pCamera->DecodeImage(job.strPhoto, &pRecord);
  guard.reset();
  if (pRecord == nullptr) return StepFailed(kReading, job, FAILED(hrDecode) ? hrDecode : E_FAIL);
  CStagingBuffer staging;
  std::size_t count = 0;
  const bool bComplete =
      SampleCount(pRecord->nWidth, pRecord->nHeight, 1, &count) && pRecord->samples.size() >= count;
  HRESULT hr = bComplete ? staging.Allocate(pRecord->nWidth, pRecord->nHeight) : E_FAIL;
  if (SUCCEEDED(hr)) staging.CopyGrey(pRecord->samples.data());
  const ERowOrder eRowOrder = pRecord->eRowOrder;
  pCamera->FreeImage(&pRecord);
  if (FAILED(hr)) return StepFailed(bComplete ? kStaging : kReading, job, hr);
  IImageProcess* pProcess = nullptr;
  {
    const CImageHandOver handOver(staging.image());
    hr = CreateProcessor(factory, staging.data(), staging.width(), staging.height(), job, nullptr,
                         &pProcess);
  }
  if (FAILED(hr)) return Finish(StepFailed(kStaging, job, hr), pProcess, pOut);
  pOut->eRowOrder = eRowOrder;
  return Finish(hr, pProcess, pOut);
}

HRESULT StageRaw(const SStagingJob& job, SStagedPhoto* pOut, ProcessFactory factory) {
  CStagingBuffer staging;
  {
    CRawFile file;
    HRESULT hr = file.Open(job.strPhoto);
    if (FAILED(hr)) return StepFailed(kReading, job, hr);
    if (FAILED(hr = staging.Allocate(file.width(), file.height())))
      return StepFailed(kStaging, job, hr);
    if (!staging.ReadFrom(file)) return StepFailed(kReading, job, E_FAIL);
  }
  IImageProcess* pProcess = nullptr;
  HRESULT hr = S_OK;
  {
    const CImageHandOver handOver(staging.image());
    hr = CreateProcessor(factory, staging.data(), staging.width(), staging.height(), job, nullptr,
                         &pProcess);
  }
  return Finish(FAILED(hr) ? StepFailed(kStaging, job, hr) : hr, pProcess, pOut);
}

// The extension is compared exactly as written: the plug-in was chosen by
// a case-insensitive match, but stages only the spellings it reports.
HRESULT StageFromFile(ICamera* pCamera, const SStagingJob& job, SStagedPhoto* pOut,
                      ProcessFactory factory) {
  const std::string ext = platform::ExtensionOf(job.strPhoto);
  if (ext == pCamera->GetExtension(0)) return StageDecoded(pCamera, job, pOut, factory);
  if (ext == pCamera->GetExtension(1)) return StageRaw(job, pOut, factory);
  return StepFailed(kStaging, job, E_EXTENSION_NOT_STAGED);
}

}  // namespace

void WriteRaw48Header(std::uint8_t header[32], std::int32_t nWidth, std::int32_t nHeight) {
  std::memset(header, 0, 32);
  std::memcpy(header, kRawMagic, sizeof kRawMagic);
  const std::uint32_t fields[3] = {1, static_cast<std::uint32_t>(nWidth),
                                   static_cast<std::uint32_t>(nHeight)};
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < 4; ++k) header[16 + 4 * i + k] = static_cast<std::uint8_t>(fields[i] >> (8 * k));
  }
}

HRESULT ReadRaw48File(const std::string& path, SImage16* pImage) {
  if (pImage == nullptr) return E_FAIL;
  CRawFile file;
  HRESULT hr = file.Open(path);
  if (FAILED(hr)) return hr;
  SImage16 image;
  try {
    image.samples.resize(file.count());
  } catch (const std::exception&) {
    return E_OUTOFMEMORY;
  }
  const std::size_t row = static_cast<std::size_t>(file.width()) * 6;
  if (!file.ReadRows(0, file.height(), reinterpret_cast<std::uint8_t*>(image.samples.data()), row))
    return E_FAIL;
  image.nVersion = kRawVersion;
  image.nWidth = file.width();
  image.nHeight = file.height();
  *pImage = std::move(image);
  return S_OK;
}

HRESULT StagePhoto(ICamera* pCamera, const SStagingJob& job, SStagedPhoto* pOut,
                   ProcessFactory factory) {
  if (pCamera == nullptr) return E_NOTSUPPORTED;
  if (pOut == nullptr || job.pCommand == nullptr || factory == nullptr) return E_INVALIDARG;
  switch (pCamera->GetSourceKind()) {
    case 0: return StageFromReader(pCamera, job, pOut, factory);
    case 1: return StageFromFile(pCamera, job, pOut, factory);
    default: return StepFailed(kStaging, job, E_UNKNOWN_SOURCE_KIND);
  }
}
