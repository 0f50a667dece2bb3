#include "camera/qsi/Fits.h"

#include <fitsio.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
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

// The keyword with which capture software says which row it stored first.
constexpr char kRowOrderKey[] = "ROWORDER";

// The ROWORDER cards of the current HDU's header as CFITSIO reads them:
// how many, the first one's value, whether another gives a different value
// (compared without case and surrounding blanks) and a CFITSIO failure.
struct SRowOrderCards {
  int nCount = 0;
  std::string strValue;
  bool bConflict = false;
  int nStatus = 0;
};

// The value without surrounding blanks, in upper case.
std::string NormalisedValue(const char* pValue) {
  std::string v(pValue);
  const std::size_t b = v.find_first_not_of(' ');
  v = b == std::string::npos ? std::string() : v.substr(b, v.find_last_not_of(' ') - b + 1);
  for (char& c : v) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return v;
}

// CFITSIO looks a keyword up from the card after the last one read and
// wraps around to the header's start, so from the first card on it hands
// out every ROWORDER card in order until it returns to an earlier one.
SRowOrderCards ReadRowOrderCards(fitsfile* f) {
  SRowOrderCards cards;
  int status = 0;
  char record[FLEN_CARD] = "";
  fits_write_errmark();
  fits_read_record(f, 0, record, &status);  // back to the first card
  for (int nLastNext = 0; status == 0;) {
    char value[FLEN_VALUE] = "", comment[FLEN_COMMENT] = "";
    fits_read_key_str(f, kRowOrderKey, value, comment, &status);
    if (status == KEY_NO_EXIST) break;
    // A card without a value is read as an empty one: it names no order.
    if (status == VALUE_UNDEFINED) status = 0;
    int nKeys = 0, nNext = 0;
    fits_get_hdrpos(f, &nKeys, &nNext, &status);
    if (status != 0 || nNext <= nLastNext) break;
    nLastNext = nNext;
    if (cards.nCount++ == 0) {
      cards.strValue = value;
    } else if (NormalisedValue(value) != NormalisedValue(cards.strValue.c_str())) {
      cards.bConflict = true;
    }
  }
  if (status != KEY_NO_EXIST) cards.nStatus = status;
  // The search's "not found" is no error for later reports.
  if (cards.nStatus == 0) fits_clear_errmark();
  return cards;
}

// The value as the note prints it: characters a header may not hold
// become '?'.
std::string Printable(std::string v) {
  for (char& c : v) {
    if (c < 0x20 || c > 0x7E) c = '?';
  }
  return v;
}

// The row order the cards give: BottomUpDefault without a card; refuses a
// value that names no order and cards that disagree.
HRESULT RowOrderOf(const SRowOrderCards& cards, const std::string& path, ERowOrder* pOrder) {
  if (cards.nStatus != 0) return Damaged(path, cards.nStatus);
  if (cards.bConflict) return DamagedBefore(path, "ROWORDER is given twice with different values");
  const std::string v = NormalisedValue(cards.strValue.c_str());
  if (cards.nCount == 0) {
    *pOrder = ERowOrder::BottomUpDefault;
  } else if (v == "BOTTOM-UP") {
    *pOrder = ERowOrder::BottomUp;
  } else if (v == "TOP-DOWN") {
    *pOrder = ERowOrder::TopDown;
  } else {
    std::fprintf(stderr,
                 "ledphoto: FITS photo %s gives ROWORDER = '%s', neither 'TOP-DOWN' nor "
                 "'BOTTOM-UP': its row order is not known\n",
                 path.c_str(), Printable(cards.strValue).c_str());
    return E_FORMAT_UNSUPPORTED;
  }
  return S_OK;
}

// The row order of the image in the current HDU: its own header's, or
// for the first extension the primary header's when its own says nothing.
HRESULT ImageRowOrder(fitsfile* f, const SRowOrderCards& primary, const std::string& path,
                      ERowOrder* pOrder) {
  const SRowOrderCards own = ReadRowOrderCards(f);
  int hdu = 0;
  fits_get_hdu_num(f, &hdu);
  const bool bInherits = own.nCount == 0 && own.nStatus == 0 && hdu == 2;
  return RowOrderOf(bInherits ? primary : own, path, pOrder);
}

// The FITS row (from 1) that holds the image's row y (from 0, the top).
LONGLONG FitsRow(LONGLONG y, LONGLONG height, ERowOrder order) {
  return order == ERowOrder::TopDown ? y + 1 : height - y;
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
  const SRowOrderCards primary = ReadRowOrderCards(f.get());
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
  ERowOrder order = ERowOrder::Unknown;
  if (const HRESULT hr = ImageRowOrder(f.get(), primary, path, &order); FAILED(hr)) return hr;
  try {
    // Filled as the rows are read, so a header that claims more data than
    // the file holds fails on reading before much memory is touched.
    std::vector<std::uint16_t> samples;
    samples.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    constexpr LONGLONG kChunk = 65536;
    std::vector<double> chunk(static_cast<std::size_t>(std::min(width, kChunk)));
    double undefined = std::numeric_limits<double>::quiet_NaN();
    for (LONGLONG y = 0; y < height; ++y) {
      for (LONGLONG x = 0; x < width; x += kChunk) {
        LONGLONG first[kMaxAxes] = {x + 1, FitsRow(y, height, order), 1, 1, 1, 1, 1, 1, 1};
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
    pImage->eRowOrder = order;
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
                       std::int32_t nHeight, ERowOrder order) {
  if (pSamples == nullptr || nWidth <= 0 || nHeight <= 0) return E_INVALIDARG;
  const char* pKeyword = order == ERowOrder::BottomUp  ? "BOTTOM-UP"
                         : order == ERowOrder::TopDown ? "TOP-DOWN"
                                                       : nullptr;
  if (pKeyword == nullptr && order != ERowOrder::BottomUpDefault) return E_INVALIDARG;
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
  if (pKeyword != nullptr) {
    fits_write_key_str(f.get(), kRowOrderKey, pKeyword, "the row stored first", &status);
  }
  std::vector<std::uint16_t> row(static_cast<std::size_t>(nWidth));
  for (std::int32_t y = 0; y < nHeight && status == 0; ++y) {
    const std::uint16_t* src = pSamples + static_cast<std::size_t>(y) * nWidth;
    row.assign(src, src + nWidth);
    LONGLONG first[2] = {1, FitsRow(y, nHeight, order)};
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
