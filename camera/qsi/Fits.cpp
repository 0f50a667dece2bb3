#include "camera/qsi/Fits.h"

#include <fitsio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "camera/qsi/FitsCheck.h"
#include "platform/Platform.h"

namespace {

// Every FITS file opens with this keyword in its first header card.
constexpr char kFitsSignature[] = "SIMPLE  =";

// Only a regular file is opened: a pipe would be waited on.
bool HasFitsSignature(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  char head[sizeof kFitsSignature - 1] = {};
  std::ifstream in(path, std::ios::binary);
  in.read(head, sizeof head);
  return in.gcount() == sizeof head && std::memcmp(head, kFitsSignature, sizeof head) == 0;
}

// Closes the file on every way out.
struct SFitsCloser {
  void operator()(fitsfile* f) const {
    int status = 0;
    fits_close_file(f, &status);
  }
};
using FitsPtr = std::unique_ptr<fitsfile, SFitsCloser>;

HRESULT Damaged(const std::string& path, int status) {
  std::fprintf(stderr, "ledphoto: cannot read FITS photo %s\n", path.c_str());
  fits_report_error(stderr, status);
  return E_FILE_DAMAGED;
}

// Whether an image's axes hold pixels: an axis of length 0 means the HDU
// has no data, as an empty primary array may be written.
bool HasPixels(int naxis, const LONGLONG naxes[], int nMaxAxes) {
  for (int i = 0; i < std::min(naxis, nMaxAxes); ++i) {
    if (naxes[i] <= 0) return false;
  }
  return naxis > 0;
}

HRESULT DamagedBefore(const std::string& path, const char* fault) {
  std::fprintf(stderr, "ledphoto: FITS photo %s is damaged: %s\n", path.c_str(), fault);
  return E_FILE_DAMAGED;
}

// Moves to the first HDU holding an image with pixels; status END_OF_FILE
// when there is none. Each next HDU's header is checked before CFITSIO
// reads it; *pFault then says why it was not.
int FindImage(fitsfile* f, const std::string& path, int* pNaxis, LONGLONG naxes[], int nMaxAxes,
              const char** pFault) {
  int status = 0;
  for (;;) {
    int type = 0;
    fits_get_hdu_type(f, &type, &status);
    if (status == 0 && type == IMAGE_HDU) {
      int bitpix = 0;
      fits_get_img_paramll(f, nMaxAxes, &bitpix, pNaxis, naxes, &status);
      if (status == 0 && HasPixels(*pNaxis, naxes, nMaxAxes)) return 0;
    }
    if (status != 0) return status;
    LONGLONG headStart = 0, dataStart = 0, next = 0;
    if (fits_get_hduaddrll(f, &headStart, &dataStart, &next, &status) != 0) return status;
    if ((*pFault = FitsHduFault(path, next)) != nullptr) return 0;
    fits_movrel_hdu(f, 1, nullptr, &status);
    if (status != 0) return status;
  }
}

// Width and height of an image whose axes beyond the second have length 1;
// false for any other shape.
bool PlaneSize(int naxis, const LONGLONG naxes[], LONGLONG* pWidth, LONGLONG* pHeight) {
  if (naxis < 2) return false;
  for (int i = 2; i < naxis; ++i) {
    if (naxes[i] != 1) return false;
  }
  *pWidth = naxes[0];
  *pHeight = naxes[1];
  return *pWidth > 0 && *pHeight > 0 && *pWidth <= INT32_MAX && *pHeight <= INT32_MAX;
}

// Whether an uncompressed image's data fits in the file, so that a header
// claiming a huge image is found damaged before memory is sought for it.
// A tile-compressed image is checked by reading it.
bool HoldsItsData(fitsfile* f, const std::string& path, LONGLONG width, LONGLONG height) {
  int status = 0;
  if (fits_is_compressed_image(f, &status)) return true;
  int bitpix = 0;
  LONGLONG headStart = 0, dataStart = 0, dataEnd = 0;
  fits_get_img_type(f, &bitpix, &status);
  fits_get_hduaddrll(f, &headStart, &dataStart, &dataEnd, &status);
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (status != 0 || ec) return false;
  // In long double: two sizes up to 2^31 and 8 bytes a sample overflow
  // 64-bit integers.
  const long double need = static_cast<long double>(dataStart) +
                           static_cast<long double>(width) * height * (std::abs(bitpix) / 8);
  return need <= static_cast<long double>(size);
}

std::uint16_t Clamp16(double v) {
  // !(v > 0) also catches undefined values read as NaN.
  if (!(v > 0.0)) return 0;
  if (v >= 65535.0) return 65535;
  return static_cast<std::uint16_t>(v);  // truncation toward zero
}

}  // namespace

HRESULT ReadFitsImage(const std::string& path, SImage16* pImage) {
  if (pImage == nullptr) return E_INVALIDARG;
  if (!platform::Exists(path)) return E_PHOTO_NOT_FOUND;
  if (!HasFitsSignature(path)) {
    std::fprintf(stderr, "ledphoto: %s is not a FITS file\n", path.c_str());
    return E_FORMAT_UNSUPPORTED;
  }
  int status = 0;
  fitsfile* raw = nullptr;
  fits_open_diskfile(&raw, path.c_str(), READONLY, &status);
  if (status != 0) return Damaged(path, status);
  FitsPtr f(raw);
  constexpr int kMaxAxes = 9;
  int naxis = 0;
  LONGLONG naxes[kMaxAxes] = {};
  const char* fault = nullptr;
  status = FindImage(f.get(), path, &naxis, naxes, kMaxAxes, &fault);
  if (fault != nullptr) return DamagedBefore(path, fault);
  if (status == END_OF_FILE || (status == 0 && naxis > kMaxAxes)) {
    std::fprintf(stderr, "ledphoto: FITS photo %s holds no image\n", path.c_str());
    return E_FORMAT_UNSUPPORTED;
  }
  if (status != 0) return Damaged(path, status);
  LONGLONG width = 0, height = 0;
  if (!PlaneSize(naxis, naxes, &width, &height)) {
    std::fprintf(stderr, "ledphoto: FITS photo %s is not a single two-dimensional image\n",
                 path.c_str());
    return E_FORMAT_UNSUPPORTED;
  }
  if (!HoldsItsData(f.get(), path, width, height)) {
    std::fprintf(stderr, "ledphoto: FITS photo %s is shorter than its image\n", path.c_str());
    return E_FILE_DAMAGED;
  }
  try {
    // Filled as the rows are read, so a header that claims more data than
    // the file holds fails on reading before much memory is touched.
    std::vector<std::uint16_t> samples;
    samples.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    constexpr LONGLONG kChunk = 65536;
    std::vector<double> chunk(static_cast<std::size_t>(std::min(width, kChunk)));
    double undefined = std::numeric_limits<double>::quiet_NaN();
    // The record's top row is the last FITS row.
    for (LONGLONG y = height; y >= 1; --y) {
      for (LONGLONG x = 0; x < width; x += kChunk) {
        LONGLONG first[kMaxAxes] = {x + 1, y, 1, 1, 1, 1, 1, 1, 1};
        LONGLONG n = std::min(kChunk, width - x);
        int anyUndefined = 0;
        fits_read_pixll(f.get(), TDOUBLE, first, n, &undefined, chunk.data(), &anyUndefined,
                        &status);
        if (status != 0) return Damaged(path, status);
        for (LONGLONG i = 0; i < n; ++i) samples.push_back(Clamp16(chunk[i]));
      }
    }
    pImage->nVersion = 1;
    pImage->nWidth = static_cast<std::int32_t>(width);
    pImage->nHeight = static_cast<std::int32_t>(height);
    pImage->samples = std::move(samples);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const std::length_error&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CheckFitsFile(const std::string& path) {
  const char* fault = FitsFileFault(path);
  return fault != nullptr ? DamagedBefore(path, fault) : S_OK;
}

HRESULT WriteFitsImage(const std::string& path, const std::uint16_t* pSamples, std::int32_t nWidth,
                       std::int32_t nHeight) {
  if (pSamples == nullptr || nWidth <= 0 || nHeight <= 0) return E_INVALIDARG;
  // CFITSIO refuses to create over an existing file.
  std::remove(path.c_str());
  int status = 0;
  fitsfile* raw = nullptr;
  fits_create_diskfile(&raw, path.c_str(), &status);
  if (status != 0) {
    std::fprintf(stderr, "ledphoto: cannot create FITS file %s\n", path.c_str());
    fits_report_error(stderr, status);
    return E_FAIL;
  }
  FitsPtr f(raw);
  LONGLONG naxes[2] = {nWidth, nHeight};
  fits_create_imgll(f.get(), USHORT_IMG, 2, naxes, &status);
  std::vector<std::uint16_t> row(static_cast<std::size_t>(nWidth));
  for (std::int32_t y = 0; y < nHeight && status == 0; ++y) {
    const std::uint16_t* src = pSamples + static_cast<std::size_t>(nHeight - 1 - y) * nWidth;
    row.assign(src, src + nWidth);
    LONGLONG first[2] = {1, y + 1};
    fits_write_pixll(f.get(), TUSHORT, first, nWidth, row.data(), &status);
  }
  int closeStatus = 0;
  fits_close_file(f.release(), &closeStatus);
  if (status == 0) status = closeStatus;
  if (status != 0) {
    std::fprintf(stderr, "ledphoto: cannot write FITS file %s\n", path.c_str());
    fits_report_error(stderr, status);
    return E_FAIL;
  }
  return S_OK;
}
