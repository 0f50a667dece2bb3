// The Canon plug-in: raw photos (CR2, CR3 and any other raw format LibRaw
// reads) developed by LibRaw with one fixed development, so that photos of
// one session compare:
//   16 bits per sample, full resolution, AHD demosaicing;
//   no automatic brightening and no per-file lowering of the data maximum,
//     so equal exposures give equal values;
//   the daylight (D65) balance of the camera's colour matrix, never the
//     as-shot or an automatic balance;
//   Adobe RGB (1998) primaries with the pure power curve of exponent
//     256/563 (the transfer curve 563/256 the colour pass expects);
//   highlights clipped; the sensor's orientation (no rotation by the
//     orientation tag).
#include <libraw/libraw.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <system_error>

#include "camera/Camera.h"
#include "camera/canon/IsoMedia.h"
#include "camera/PixelCorrection.h"
#include "platform/Platform.h"
#include "platform/RefCounted.h"

namespace {

constexpr int kOutputAdobeRgb = 2;
constexpr int kDemosaicAhd = 3;

void SetDevelopment(libraw_output_params_t& p) {
  p.output_bps = 16;
  p.half_size = 0;
  p.user_qual = kDemosaicAhd;
  p.no_auto_bright = 1;
  p.adjust_maximum_thr = 0.0f;
  p.use_camera_wb = 0;
  p.use_auto_wb = 0;
  for (float& m : p.user_mul) m = 0.0f;
  // The built-in colour matrix for camera raws, the file's own for DNG.
  p.use_camera_matrix = 1;
  p.output_color = kOutputAdobeRgb;
  // LibRaw keeps its default BT.709 curve for every output space, so the
  // Adobe RGB curve is set here: a pure power (toe slope 0).
  p.gamm[0] = 256.0 / 563.0;
  p.gamm[1] = 0.0;
  p.bright = 1.0f;
  p.highlight = 0;
  p.user_flip = 0;
  p.user_black = -1;
  p.user_sat = -1;
}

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

// Copies LibRaw's developed image (host-order samples, no row padding) into
// rows of little-endian samples with the stride rounded up to 4 bytes.
std::uint8_t* PadRows(const libraw_processed_image_t& img) {
  const std::size_t stride = Stride48(img.width);
  auto* buffer = new std::uint8_t[stride * img.height]();
  const auto* src = reinterpret_cast<const std::uint16_t*>(img.data);
  for (std::size_t y = 0; y < img.height; ++y) {
    std::uint8_t* dst = buffer + y * stride;
    for (std::size_t i = 0; i < static_cast<std::size_t>(img.width) * 3; ++i) {
      std::uint16_t v = *src++;
      dst[2 * i] = static_cast<std::uint8_t>(v);
      dst[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
    }
  }
  return buffer;
}

class CCanonReader final : public CRefCounted<IPhotoReader> {
 public:
  explicit CCanonReader(std::unique_ptr<LibRaw> pRaw) : m_pRaw(std::move(pRaw)) {}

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
    try {
      SetDevelopment(m_pRaw->imgdata.params);
      int err = m_pRaw->open_file(path.c_str());
      if (err != LIBRAW_SUCCESS) return Fail("cannot open photo", err, path, false);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    m_bOpen = true;
    return S_OK;
  }

  HRESULT Close() override {
    if (m_bOpen) m_pRaw->recycle();
    m_bOpen = m_bUnpacked = false;
    m_nWidth = m_nHeight = 0;
    return S_OK;
  }

  HRESULT ReadInfo(SPhotoInfo* pInfo) override {
    if (pInfo == nullptr) return E_INVALIDARG;
    if (!m_bOpen) return E_FAIL;
    const libraw_data_t& d = m_pRaw->imgdata;
    pInfo->strMake = d.idata.make;
    pInfo->strModel = d.idata.model;
    pInfo->dIso = d.other.iso_speed;
    pInfo->dShutter = d.other.shutter;
    pInfo->dAperture = d.other.aperture;
    pInfo->nCaptureTime = static_cast<std::int64_t>(d.other.timestamp);
    // The developed size once ReadPixels ran, the sensor's image size before.
    pInfo->nWidth = m_nWidth != 0 ? m_nWidth : d.sizes.width;
    pInfo->nHeight = m_nHeight != 0 ? m_nHeight : d.sizes.height;
    return S_OK;
  }

  HRESULT ReadPixels(std::int32_t* pWidth, std::int32_t* pHeight, std::uint8_t** ppBuffer,
                     std::int32_t, const std::uint8_t*) override {
    if (pWidth == nullptr || pHeight == nullptr || ppBuffer == nullptr) return E_INVALIDARG;
    *pWidth = *pHeight = 0;
    *ppBuffer = nullptr;
    if (!m_bOpen) return E_FAIL;
    try {
      return Develop(pWidth, pHeight, ppBuffer);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }

  ~CCanonReader() override { Close(); }

 private:
  HRESULT Develop(std::int32_t* pWidth, std::int32_t* pHeight, std::uint8_t** ppBuffer) {
    // The raw data is unpacked once per photo; each ReadPixels develops it.
    if (!m_bUnpacked) {
      int err = m_pRaw->unpack();
      if (err != LIBRAW_SUCCESS) return Fail("cannot decode photo", err, m_path, true);
      // LibRaw carries on over short reads and corrupt data with made-up
      // pixels; such a photo is not measured.
      if (m_pRaw->error_count() > 0)
        return Fail("cannot decode photo", LIBRAW_DATA_ERROR, m_path, true);
      m_bUnpacked = true;
    }
    int err = m_pRaw->dcraw_process();
    if (err != LIBRAW_SUCCESS) return Fail("cannot develop photo", err, m_path, true);
    std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> img(
        m_pRaw->dcraw_make_mem_image(&err), LibRaw::dcraw_clear_mem);
    if (!img) return Fail("cannot develop photo", err, m_path, true);
    if (img->type != LIBRAW_IMAGE_BITMAP || img->colors != 3 || img->bits != 16) {
      std::fprintf(stderr, "ledphoto: photo %s did not develop into 16-bit RGB\n", m_path.c_str());
      return E_FORMAT_UNSUPPORTED;
    }
    *ppBuffer = PadRows(*img);
    *pWidth = m_nWidth = img->width;
    *pHeight = m_nHeight = img->height;
    return S_OK;
  }

  std::unique_ptr<LibRaw> m_pRaw;  // large: one per reader, on the heap
  std::string m_path;
  bool m_bOpen = false;
  bool m_bUnpacked = false;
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
  void ReleaseBuffer(std::uint8_t* pBuffer) override { delete[] pBuffer; }
  HRESULT CreateReader(IPhotoReader** ppReader) override {
    if (ppReader == nullptr) return E_NULL_OUT;
    *ppReader = nullptr;
    try {
      *ppReader = new CCanonReader(std::make_unique<LibRaw>(0));
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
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
