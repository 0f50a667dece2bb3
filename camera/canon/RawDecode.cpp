#include "camera/canon/RawDecode.h"

#include <libraw/libraw.h>

#include <cstring>
#include <new>

#include "imageprocess/ImageProcess.h"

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

static_assert(sizeof SRawOpened::szMake == sizeof libraw_iparams_t::make &&
              sizeof SRawOpened::szModel == sizeof libraw_iparams_t::model);

void Describe(const libraw_data_t& d, SRawOpened* pOpened) {
  // LibRaw's fields as they are; the reader ends them with a zero.
  std::memcpy(pOpened->szMake, d.idata.make, sizeof pOpened->szMake);
  std::memcpy(pOpened->szModel, d.idata.model, sizeof pOpened->szModel);
  pOpened->dIso = d.other.iso_speed;
  pOpened->dShutter = d.other.shutter;
  pOpened->dAperture = d.other.aperture;
  pOpened->nTimestamp = static_cast<std::int64_t>(d.other.timestamp);
  pOpened->nWidth = d.sizes.width;
  pOpened->nHeight = d.sizes.height;
}

// Copies LibRaw's developed image (host-order samples, no row padding) into
// rows of little-endian samples with the stride rounded up to 4 bytes; the
// padding stays as the zeroed memory came.
void PadRows(const libraw_processed_image_t& img, std::uint8_t* buffer) {
  const std::size_t stride = Stride48(img.width);
  const auto* src = reinterpret_cast<const std::uint16_t*>(img.data);
  for (std::size_t y = 0; y < img.height; ++y) {
    std::uint8_t* dst = buffer + y * stride;
    for (std::size_t i = 0; i < static_cast<std::size_t>(img.width) * 3; ++i) {
      std::uint16_t v = *src++;
      dst[2 * i] = static_cast<std::uint8_t>(v);
      dst[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
    }
  }
}

// The step is set before it is taken, so that running out of memory in it
// is reported for it.
void Develop(LibRaw& raw, platform::CDecoderChannel& channel, SRawDeveloped* pOut) {
  pOut->step = ERawStep::kUnpack;
  if ((pOut->nError = raw.unpack()) != LIBRAW_SUCCESS) return;
  // LibRaw carries on over short reads and corrupt data with made-up
  // pixels; such a photo is not measured.
  if (raw.error_count() > 0) {
    pOut->step = ERawStep::kDataError;
    pOut->nError = LIBRAW_DATA_ERROR;
    return;
  }
  pOut->step = ERawStep::kProcess;
  if ((pOut->nError = raw.dcraw_process()) != LIBRAW_SUCCESS) return;
  pOut->step = ERawStep::kImage;
  const libraw_processed_image_t* img = raw.dcraw_make_mem_image(&pOut->nError);
  if (img == nullptr) return;
  if (img->type != LIBRAW_IMAGE_BITMAP || img->colors != 3 || img->bits != 16) {
    pOut->step = ERawStep::kNot16BitRgb;
    return;
  }
  std::uint8_t* buffer = channel.Pixels(Stride48(img->width) * img->height);
  if (buffer == nullptr) {
    pOut->nError = LIBRAW_UNSUFFICIENT_MEMORY;
    return;
  }
  PadRows(*img, buffer);
  pOut->step = ERawStep::kDeveloped;
  pOut->nWidth = img->width;
  pOut->nHeight = img->height;
}

}  // namespace

void DecodeRawPhoto(const std::string& path, platform::CDecoderChannel& channel) {
  SRawOpened opened;
  LibRaw* pRaw = new (std::nothrow) LibRaw(0);  // large, and never deleted: see the header
  if (pRaw == nullptr) {
    opened.nError = LIBRAW_UNSUFFICIENT_MEMORY;
    channel.Send(&opened, sizeof opened);
    return;
  }
  SetDevelopment(pRaw->imgdata.params);
  try {
    opened.nError = pRaw->open_file(path.c_str());
  } catch (const std::bad_alloc&) {
    opened.nError = LIBRAW_UNSUFFICIENT_MEMORY;
  }
  if (opened.nError == LIBRAW_SUCCESS) Describe(pRaw->imgdata, &opened);
  if (!channel.Send(&opened, sizeof opened) || opened.nError != LIBRAW_SUCCESS) return;
  SRawDeveloped developed;
  try {
    Develop(*pRaw, channel, &developed);
  } catch (const std::bad_alloc&) {
    developed.nError = LIBRAW_UNSUFFICIENT_MEMORY;
  }
  channel.Send(&developed, sizeof developed);
}
