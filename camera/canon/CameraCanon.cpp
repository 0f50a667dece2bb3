// The Canon plug-in: raw photos (CR2, CR3 and any other raw format LibRaw
// reads) developed by LibRaw with one fixed development
// (camera/canon/RawDecode.h). LibRaw runs in a process of its own for each
// photo: a damaged photo that makes it overrun a buffer, crash or loop
// ends that process, and the reader answers that the photo is damaged.
#include <libraw/libraw.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <system_error>

#include "camera/Camera.h"
#include "camera/canon/IsoMedia.h"
#include "camera/canon/RawDecode.h"
#include "camera/PixelCorrection.h"
#include "platform/IsolatedDecoder.h"
#include "platform/Platform.h"
#include "platform/RefCounted.h"

namespace {

// Whether the file begins as raw photos do: a TIFF header (CR2 and most
// other raw formats) or an ISO media box (CR3).
bool LooksLikeRaw(const std::string& path) {
  char head[8] = {};
  std::ifstream in(path, std::ios::binary);
  in.read(head, sizeof head);
  if (in.gcount() != sizeof head) return false;
  return std::memcmp(head, "II", 2) == 0 || std::memcmp(head, "MM", 2) == 0 ||
         std::memcmp(head + 4, "ftyp", 4) == 0;
}

// Our code for a LibRaw failure. Once LibRaw has recognised the photo,
// every failure means damage. Before, LibRaw reports a short foreign file
// as an input error, so a file that does not begin like a raw photo counts
// as foreign, not as damaged.
HRESULT ResultOf(int err, const std::string& path, bool bRecognised) {
  if (err == LIBRAW_UNSUFFICIENT_MEMORY || err == LIBRAW_MEMPOOL_OVERFLOW) return E_OUTOFMEMORY;
  if (bRecognised) return E_FILE_DAMAGED;
  if (!platform::Exists(path)) return E_PHOTO_NOT_FOUND;
  if (err == LIBRAW_FILE_UNSUPPORTED || !LooksLikeRaw(path)) return E_FORMAT_UNSUPPORTED;
  return E_FILE_DAMAGED;
}

HRESULT Fail(const char* what, int err, const std::string& path, bool bRecognised) {
  std::fprintf(stderr, "ledphoto: %s %s: %s\n", what, path.c_str(), libraw_strerror(err));
  return ResultOf(err, path, bRecognised);
}

HRESULT FailDevelopment(const SRawDeveloped& developed, const std::string& path) {
  switch (developed.step) {
    case ERawStep::kUnpack:
    case ERawStep::kDataError:
      return Fail("cannot decode photo", developed.nError, path, true);
    case ERawStep::kNot16BitRgb:
      std::fprintf(stderr, "ledphoto: photo %s did not develop into 16-bit RGB\n", path.c_str());
      return E_FORMAT_UNSUPPORTED;
    default:
      return Fail("cannot develop photo", developed.nError, path, true);
  }
}

// Each decoder opens, unpacks and develops the photo. The one Open starts
// goes on developing after its first record, so that ReadPixels collects
// what it made; a later ReadPixels starts another and develops anew.
class CCanonReader final : public CRefCounted<IPhotoReader> {
 public:
  HRESULT QueryInterface(const GUID& iid, void** ppv) override {
    return QueryFor(IID_IUnknown, iid, ppv);
  }

  HRESULT Open(const std::string& path) override {
    Close();
    m_path = path;
    // LibRaw would wait on a pipe for data that may never come.
    std::error_code ec;
    if (platform::Exists(path) && !std::filesystem::is_regular_file(path, ec)) {
      std::fprintf(stderr, "ledphoto: cannot open photo %s: not a regular file\n", path.c_str());
      return E_FORMAT_UNSUPPORTED;
    }
    // LibRaw would loop for ever over some broken CR3 box structures.
    if (IsIsoMediaFile(path)) {
      if (const char* fault = IsoBoxFault(path)) {
        std::fprintf(stderr, "ledphoto: photo %s is damaged: %s\n", path.c_str(), fault);
        return E_FILE_DAMAGED;
      }
    }
    const HRESULT hr = StartDecoder(false);
    m_bOpen = m_bDeveloping = SUCCEEDED(hr);
    return hr;
  }

  HRESULT Close() override {
    m_decoder.Stop();
    m_bOpen = m_bDeveloping = false;
    m_nWidth = m_nHeight = 0;
    return S_OK;
  }

  HRESULT ReadInfo(SPhotoInfo* pInfo) override {
    if (pInfo == nullptr) return E_INVALIDARG;
    if (!m_bOpen) return E_FAIL;
    pInfo->strMake = m_opened.szMake;
    pInfo->strModel = m_opened.szModel;
    pInfo->dIso = m_opened.dIso;
    pInfo->dShutter = m_opened.dShutter;
    pInfo->dAperture = m_opened.dAperture;
    pInfo->nCaptureTime = m_opened.nTimestamp;
    // The developed size once ReadPixels ran, the sensor's image size before.
    pInfo->nWidth = m_nWidth != 0 ? m_nWidth : m_opened.nWidth;
    pInfo->nHeight = m_nHeight != 0 ? m_nHeight : m_opened.nHeight;
    return S_OK;
  }

  HRESULT ReadPixels(std::int32_t* pWidth, std::int32_t* pHeight, std::uint8_t** ppBuffer,
                     std::int32_t, const std::uint8_t*) override {
    if (pWidth == nullptr || pHeight == nullptr || ppBuffer == nullptr) return E_INVALIDARG;
    *pWidth = *pHeight = 0;
    *ppBuffer = nullptr;
    if (!m_bOpen) return E_FAIL;
    HRESULT hr = m_bDeveloping ? S_OK : StartDecoder(true);
    m_bDeveloping = false;
    if (SUCCEEDED(hr)) hr = Collect(pWidth, pHeight, ppBuffer);
    return hr;
  }

  ~CCanonReader() override { Close(); }

 private:
  // Starts a decoder and waits for its first record. bRecognised: the
  // photo opened before, so that any failure now means damage.
  HRESULT StartDecoder(bool bRecognised) {
    std::error_code ec;
    const std::uintmax_t bytes = std::filesystem::file_size(m_path, ec);
    const std::string path = m_path;
    if (!m_decoder.Start([path](platform::CDecoderChannel& c) { DecodeRawPhoto(path, c); },
                         m_path, platform::DecodeTimeLimitSeconds(ec ? 0 : bytes)))
      return E_OUTOFMEMORY;
    SRawOpened opened;
    if (!m_decoder.Receive(&opened, sizeof opened)) return Ended();  // crashed in open_file
    if (opened.nError != LIBRAW_SUCCESS) {
      m_decoder.Finish(nullptr);
      return Fail("cannot open photo", opened.nError, m_path, bRecognised);
    }
    m_opened = opened;
    m_opened.szMake[sizeof m_opened.szMake - 1] = '\0';
    m_opened.szModel[sizeof m_opened.szModel - 1] = '\0';
    return S_OK;
  }

  // A decoder that ended before its record was whole: crashed, timed out
  // or broke off (Finish leaves the note).
  HRESULT Ended() {
    m_decoder.Finish(nullptr);
    return E_FILE_DAMAGED;
  }

  HRESULT Collect(std::int32_t* pWidth, std::int32_t* pHeight, std::uint8_t** ppBuffer) {
    SRawDeveloped developed;
    if (!m_decoder.Receive(&developed, sizeof developed)) return Ended();
    platform::SDecoderPixels pixels;
    if (m_decoder.Finish(&pixels) != platform::EDecoderEnd::kFinished) return E_FILE_DAMAGED;
    if (developed.step != ERawStep::kDeveloped) {
      platform::ReleaseDecoderPixels(pixels.p);
      return FailDevelopment(developed, m_path);
    }
    if (pixels.p == nullptr) return E_OUTOFMEMORY;  // the memory cannot be mapped here
    if (developed.nWidth <= 0 || developed.nHeight <= 0 ||
        pixels.n < Stride48(developed.nWidth) * static_cast<std::size_t>(developed.nHeight)) {
      platform::ReleaseDecoderPixels(pixels.p);
      std::fprintf(stderr, "ledphoto: the decoder's pixels of %s are incomplete\n", m_path.c_str());
      return E_FILE_DAMAGED;
    }
    *ppBuffer = pixels.p;
    *pWidth = m_nWidth = developed.nWidth;
    *pHeight = m_nHeight = developed.nHeight;
    return S_OK;
  }

  platform::CIsolatedDecoder m_decoder;
  std::string m_path;
  SRawOpened m_opened;
  bool m_bOpen = false;
  bool m_bDeveloping = false;  // the decoder Open started has not been collected
  std::int32_t m_nWidth = 0;
  std::int32_t m_nHeight = 0;
};

class CCameraCanon final : public CRefCounted<ICamera> {
 public:
  HRESULT QueryInterface(const GUID& iid, void** ppv) override {
    return QueryFor(IID_IUnknown, iid, ppv);
  }
  HRESULT Initialize() override { return S_OK; }
  std::int32_t GetSourceKind() override { return 0; }
  std::string GetExtension(std::int32_t index) override {
    return index == 0 || index == 1 ? kCanonExtensions[index] : std::string();
  }
  // The reader's buffers are the decoders' pixel memory.
  void ReleaseBuffer(std::uint8_t* pBuffer) override { platform::ReleaseDecoderPixels(pBuffer); }
  HRESULT CreateReader(IPhotoReader** ppReader) override {
    if (ppReader == nullptr) return E_NULL_OUT;
    *ppReader = new (std::nothrow) CCanonReader();
    if (*ppReader == nullptr) return E_OUTOFMEMORY;
    (*ppReader)->AddRef();
    return S_OK;
  }
  HRESULT LoadPixelCorrection(const std::string& path, SPixelCorrectionTable** ppTable) override {
    return ReadPixelCorrectionFile(path, ppTable);
  }
  void FreeImage(SImage16** ppImage) override {
    if (ppImage) {
      delete *ppImage;
      *ppImage = nullptr;
    }
  }
  HRESULT DecodeImage(const std::string&, SImage16** ppImage) override {
    if (ppImage) *ppImage = nullptr;
    return E_NOTIMPL;
  }
};

}  // namespace

HRESULT CreateCameraCanon(ICamera** ppOut) {
  if (ppOut == nullptr) return E_NULL_OUT;
  *ppOut = new (std::nothrow) CCameraCanon();
  if (*ppOut == nullptr) return E_OUTOFMEMORY;
  (*ppOut)->AddRef();
  return S_OK;
}
