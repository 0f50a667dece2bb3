#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

#include "camera/FileCamera.h"
#include "camera/qsi/Fits.h"
#include "platform/IsolatedDecoder.h"

namespace {

// What the FITS decoder's process sends back: ReadFitsImage's result and,
// on success, the image's size and row order; the samples are its pixel
// memory. They are copied twice more than when decoding in this process
// (into that memory, out of it into the image), little beside CFITSIO's
// conversion of every sample.
struct SFitsDecoded {
  HRESULT hr = E_FAIL;
  std::int32_t nWidth = 0;
  std::int32_t nHeight = 0;
  ERowOrder eRowOrder = ERowOrder::Unknown;
};

// A FITS decoder always says which row it took as the top.
bool IsFitsRowOrder(ERowOrder order) {
  return order == ERowOrder::BottomUpDefault || order == ERowOrder::BottomUp ||
         order == ERowOrder::TopDown;
}

void DecodeFitsPhoto(const std::string& path, platform::CDecoderChannel& channel) {
  SFitsDecoded decoded;
  SImage16 image;
  decoded.hr = ReadFitsImage(path, &image);
  if (SUCCEEDED(decoded.hr)) {
    const std::size_t bytes = image.samples.size() * sizeof(std::uint16_t);
    std::uint8_t* pPixels = channel.Pixels(bytes);
    if (pPixels == nullptr) {
      decoded.hr = E_OUTOFMEMORY;
    } else {
      std::memcpy(pPixels, image.samples.data(), bytes);
      decoded.nWidth = image.nWidth;
      decoded.nHeight = image.nHeight;
      decoded.eRowOrder = image.eRowOrder;
    }
  }
  channel.Send(&decoded, sizeof decoded);
}

// The samples of a finished decoder, or why there are none.
HRESULT TakeSamples(const SFitsDecoded& decoded, const platform::SDecoderPixels& pixels,
                    const std::string& path, SImage16* pImage) {
  if (FAILED(decoded.hr)) return decoded.hr;
  if (pixels.p == nullptr) return E_OUTOFMEMORY;  // the memory cannot be mapped here
  const std::size_t count =
      static_cast<std::size_t>(decoded.nWidth) * static_cast<std::size_t>(decoded.nHeight);
  if (decoded.nWidth <= 0 || decoded.nHeight <= 0 || pixels.n < count * sizeof(std::uint16_t) ||
      !IsFitsRowOrder(decoded.eRowOrder)) {
    std::fprintf(stderr, "ledphoto: the decoder's pixels of %s are incomplete\n", path.c_str());
    return E_FILE_DAMAGED;
  }
  try {
    const auto* pSamples = reinterpret_cast<const std::uint16_t*>(pixels.p);
    pImage->samples.assign(pSamples, pSamples + count);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  pImage->nWidth = decoded.nWidth;
  pImage->nHeight = decoded.nHeight;
  pImage->eRowOrder = decoded.eRowOrder;
  return S_OK;
}

// Decodes in a process of its own (platform/IsolatedDecoder.h): a photo
// that makes CFITSIO crash, overrun a buffer or hang past our checks ends
// that process and is answered as damaged. The checks run here first, so
// that damage they find costs no process (and a fault of theirs is this
// process's own).
HRESULT DecodeIsolated(const std::string& path, SImage16* pImage) {
  if (const HRESULT hr = CheckFitsFile(path); FAILED(hr)) return hr;
  std::error_code ec;
  const std::uintmax_t bytes = std::filesystem::file_size(path, ec);
  platform::CIsolatedDecoder decoder;
  if (!decoder.Start([&path](platform::CDecoderChannel& c) { DecodeFitsPhoto(path, c); }, path,
                     platform::DecodeTimeLimitSeconds(ec ? 0 : bytes)))
    return E_OUTOFMEMORY;
  SFitsDecoded decoded;
  decoder.Receive(&decoded, sizeof decoded);
  platform::SDecoderPixels pixels;
  // Crashed or timed out: Finish left the note.
  HRESULT hr = E_FILE_DAMAGED;
  if (decoder.Finish(&pixels) == platform::EDecoderEnd::kFinished)
    hr = TakeSamples(decoded, pixels, path, pImage);
  platform::ReleaseDecoderPixels(pixels.p);
  return hr;
}

// Plug-in for photo files: monochrome FITS (decoded here) and the system's
// own 48-bit raw file (read by the job itself).
class CCameraQSI final : public CFileCamera {
 public:
  HRESULT DecodeImage(const std::string& path, SImage16** ppImage) override {
    if (ppImage == nullptr) return E_INVALIDARG;
    *ppImage = nullptr;
    SImage16* pImage = new (std::nothrow) SImage16();
    if (pImage == nullptr) return E_OUTOFMEMORY;
    HRESULT hr = DecodeIsolated(path, pImage);
    if (FAILED(hr)) {
      delete pImage;
      return hr;
    }
    *ppImage = pImage;
    return S_OK;
  }
};

}  // namespace

HRESULT CreateCameraQSI(ICamera** ppOut) { return CreateWithReference<CCameraQSI>(ppOut); }
