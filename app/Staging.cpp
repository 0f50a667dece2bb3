#include "app/Staging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>

#include "platform/DecoderGuard.h"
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

HRESULT ReadRawSamples(int fd, std::int32_t w, std::int32_t h, SImage16* pImage) {
  std::size_t count = 0;
  if (!SampleCount(w, h, 3, &count)) return E_FAIL;
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) < kRawHeaderSize ||
      static_cast<std::uint64_t>(st.st_size) - kRawHeaderSize < count * sizeof(std::uint16_t)) {
    return E_FAIL;
  }
  SImage16 image;
  try {
    image.samples.resize(count);
  } catch (const std::exception&) {
    return E_OUTOFMEMORY;
  }
  if (!ReadAll(fd, reinterpret_cast<std::uint8_t*>(image.samples.data()),
               count * sizeof(std::uint16_t))) {
    return E_FAIL;
  }
  if constexpr (std::endian::native == std::endian::big) {
    for (std::uint16_t& s : image.samples) s = static_cast<std::uint16_t>((s << 8) | (s >> 8));
  }
  image.nVersion = kRawVersion;
  image.nWidth = w;
  image.nHeight = h;
  *pImage = std::move(image);
  return S_OK;
}

// The staging buffer: rows of Stride48(width) bytes, padding zeroed.
class CStagingBuffer {
 public:
  HRESULT Allocate(std::int32_t w, std::int32_t h) {
    if (w <= 0 || h <= 0) return E_FAIL;
    m_stride = Stride48(w);
    std::size_t bytes = 0;
    if (__builtin_mul_overflow(m_stride, static_cast<std::size_t>(h), &bytes)) return E_FAIL;
    m_data.reset(new (std::nothrow) std::uint8_t[bytes]);
    if (!m_data) return E_OUTOFMEMORY;
    m_width = w;
    m_height = h;
    const std::size_t used = static_cast<std::size_t>(w) * 6;
    for (std::int32_t y = 0; y < h; ++y) std::memset(Row(y) + used, 0, m_stride - used);
    return S_OK;
  }
  std::uint8_t* Row(std::int32_t y) {
    return m_data.get() + static_cast<std::size_t>(y) * m_stride;
  }
  const std::uint8_t* data() const { return m_data.get(); }
  std::int32_t width() const { return m_width; }
  std::int32_t height() const { return m_height; }

  // One sample per pixel, copied into all three channels.
  void CopyGrey(const std::uint16_t* src) {
    for (std::int32_t y = 0; y < m_height; ++y) {
      std::uint8_t* d = Row(y);
      for (std::int32_t x = 0; x < m_width; ++x, ++src, d += 6) {
        PutSample(d, *src);
        PutSample(d + 2, *src);
        PutSample(d + 4, *src);
      }
    }
  }
  // Three samples per pixel, red, green, blue, copied unchanged.
  void CopyRgb(const std::uint16_t* src) {
    for (std::int32_t y = 0; y < m_height; ++y) {
      std::uint8_t* d = Row(y);
      const std::size_t n = static_cast<std::size_t>(m_width) * 3;
      for (std::size_t i = 0; i < n; ++i, ++src, d += 2) PutSample(d, *src);
    }
  }

 private:
  std::unique_ptr<std::uint8_t[]> m_data;
  std::size_t m_stride = 0;
  std::int32_t m_width = 0;
  std::int32_t m_height = 0;
};

// Guards the plug-in's decoding when the job asks for it.
void GuardDecoding(const SStagingJob& job, std::optional<platform::CDecoderGuard>* pGuard) {
  if (job.strDecoderAnswer.empty()) return;
  struct stat st {};
  const std::uint64_t bytes =
      stat(job.strPhoto.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  std::fflush(stdout);  // the answer bypasses stdio
  pGuard->emplace(job.strDecoderAnswer, job.strPhoto, DecodeTimeLimitSeconds(bytes), 0);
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
    if (FAILED(hr)) return hr;
    std::optional<platform::CDecoderGuard> guard;
    GuardDecoding(job, &guard);
    if (FAILED(hr = pReader->Open(job.strPhoto))) return hr;
    std::int32_t w = 0, h = 0;
    if (FAILED(hr = pReader->ReadPixels(&w, &h, &pBuffer, 0, job.pCommand->bytes.data()))) {
      return hr;
    }
    guard.reset();
    // A reader that reports success without pixels must not reach the processor.
    if (pBuffer == nullptr || w <= 0 || h <= 0) return E_FAIL;
    SPhotoInfo info;
    if (FAILED(hr = pReader->ReadInfo(&info))) return hr;
    SPixelCorrectionTable* pTable = nullptr;
    pCamera->LoadPixelCorrection(platform::GetModuleDirectory() + kPixelCorrectionFile, &pTable);
    table.reset(pTable);
    return CreateProcessor(factory, pBuffer, w, h, job, table.get(), &pProcess);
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
  if (pRecord == nullptr) return FAILED(hrDecode) ? hrDecode : E_FAIL;
  CStagingBuffer staging;
  std::size_t count = 0;
  HRESULT hr = SampleCount(pRecord->nWidth, pRecord->nHeight, 1, &count) &&
                       pRecord->samples.size() >= count
                   ? staging.Allocate(pRecord->nWidth, pRecord->nHeight)
                   : E_FAIL;
  if (SUCCEEDED(hr)) staging.CopyGrey(pRecord->samples.data());
  pCamera->FreeImage(&pRecord);
  if (FAILED(hr)) return hr;
  IImageProcess* pProcess = nullptr;
  hr = CreateProcessor(factory, staging.data(), staging.width(), staging.height(), job, nullptr,
                       &pProcess);
  return Finish(hr, pProcess, pOut);
}

HRESULT StageRaw(const SStagingJob& job, SStagedPhoto* pOut, ProcessFactory factory) {
  CStagingBuffer staging;
  {
    SImage16 image;
    HRESULT hr = ReadRaw48File(job.strPhoto, &image);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = staging.Allocate(image.nWidth, image.nHeight))) return hr;
    staging.CopyRgb(image.samples.data());
  }  // the record is freed before the processor copies the pixels again
  IImageProcess* pProcess = nullptr;
  const HRESULT hr = CreateProcessor(factory, staging.data(), staging.width(), staging.height(),
                                     job, nullptr, &pProcess);
  return Finish(hr, pProcess, pOut);
}

// The extension is compared exactly as written: the plug-in was chosen by
// a case-insensitive match, but stages only the spellings it reports.
HRESULT StageFromFile(ICamera* pCamera, const SStagingJob& job, SStagedPhoto* pOut,
                      ProcessFactory factory) {
  const std::string ext = platform::ExtensionOf(job.strPhoto);
  if (ext == pCamera->GetExtension(0)) return StageDecoded(pCamera, job, pOut, factory);
  if (ext == pCamera->GetExtension(1)) return StageRaw(job, pOut, factory);
  return E_EXTENSION_NOT_STAGED;
}

}  // namespace

unsigned DecodeTimeLimitSeconds(std::uint64_t nBytes) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  const std::uint64_t seconds = 30 + (nBytes + kMiB - 1) / kMiB;
  // setitimer takes any value, but a limit beyond a day protects nothing.
  return static_cast<unsigned>(std::min<std::uint64_t>(seconds, 86400));
}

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
  if (pImage == nullptr || path.empty()) return E_FAIL;
  // Non-blocking, so that a pipe at the path is refused instead of waited on.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return E_FAIL;
  std::uint8_t header[kRawHeaderSize];
  HRESULT hr = E_FAIL;
  if (ReadAll(fd, header, kRawHeaderSize) &&
      std::memcmp(header, kRawMagic, sizeof kRawMagic) == 0 &&
      GetU32(header + 16) == kRawVersion) {
    hr = ReadRawSamples(fd, static_cast<std::int32_t>(GetU32(header + 20)),
                        static_cast<std::int32_t>(GetU32(header + 24)), pImage);
  }
  close(fd);
  return hr;
}

HRESULT StagePhoto(ICamera* pCamera, const SStagingJob& job, SStagedPhoto* pOut,
                   ProcessFactory factory) {
  if (pCamera == nullptr) return E_NOTSUPPORTED;
  if (pOut == nullptr || job.pCommand == nullptr || factory == nullptr) return E_INVALIDARG;
  switch (pCamera->GetSourceKind()) {
    case 0: return StageFromReader(pCamera, job, pOut, factory);
    case 1: return StageFromFile(pCamera, job, pOut, factory);
    default: return E_UNKNOWN_SOURCE_KIND;
  }
}
