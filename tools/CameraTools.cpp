// ledphoto cdinfo: a pixel-correction file from a dark frame.
// ledphoto convert: a 16-bit TIFF or PNG into the system's 48-bit raw file.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app/AnalyzeJob.h"
#include "app/Staging.h"
#include "camera/PixelCorrection.h"
#include "platform/Platform.h"
#include "tools/Cli.h"
#include "tools/PhotoNameGrammar.h"
#include "tools/Tools.h"

namespace {

const char kCdinfoHelp[] =
    "Builds a pixel-correction file from a dark frame (a photo taken with the lens\n"
    "capped, at the exposure of the measurement photos). DARKFRAME is any photo the\n"
    "analyser reads (cr2, cr3, fit, rgb48). Every pixel whose 8-bit value (the high\n"
    "byte of its 16-bit sample) reaches N in some channel gets an entry with its\n"
    "three 8-bit values as the amounts the analyser subtracts. Put the file beside\n"
    "ledphoto-analyze as CameraDetectInfo.CDInfo. For a FITS frame the tool also\n"
    "says which row it took as the top (ROWORDER, or the FITS default).";

const char kConvertHelp[] =
    "Converts a 16-bit TIFF or PNG (grey, RGB or RGBA, as a raw developer exports\n"
    "it) into the analyser's 48-bit raw file. Grey is copied into all three\n"
    "channels; an alpha channel is dropped. Either give OUT.rgb48, or let the tool\n"
    "name the photo as the analyser expects: --area (and the other name options)\n"
    "with --out DIR writes DIR/NAME.rgb48, e.g.\n"
    "  ledphoto convert tile.tif --out photos --area 0,0,128,64 --tile 3/4 --code G";

// The threshold is compared with the high byte of a sample, so 32 is reached by 16-bit values from
// 32 * 256 = 8192 upwards.
constexpr std::int32_t kDefaultMin = 32;

// A photo as rows of Stride48 bytes, red, green, blue little-endian
// samples, and the row order its decoder used.
struct SPhoto48 {
  std::int32_t nWidth = 0;
  std::int32_t nHeight = 0;
  // Holds nHeight rows of Stride48(nWidth) bytes each. Readers must step by that stride, because
  // CaptureStaged sizes the copy with it.
  std::vector<std::uint8_t> bytes;
  ERowOrder eRowOrder = ERowOrder::Unknown;
};

// How a FITS frame's rows were read; empty for other photos.
std::string RowOrderLine(ERowOrder order) {
  // Unknown falls out of the switch to the empty string, which RunCdinfoTool takes as a sign to
  // print no line about rows.
  switch (order) {
    case ERowOrder::BottomUpDefault:
      return "rows: bottom row stored first (no ROWORDER keyword: the FITS default)";
    case ERowOrder::BottomUp: return "rows: bottom row stored first (ROWORDER = 'BOTTOM-UP')";
    case ERowOrder::TopDown: return "rows: top row stored first (ROWORDER = 'TOP-DOWN')";
    case ERowOrder::Unknown: break;
  }
  return std::string();
}

// Writes the low byte first whatever the host's byte order: 0x1234 is stored as 34 12. p must have
// room for two bytes.
void PutSample(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

// StagePhoto hands the staged rows to a processor factory; this one keeps
// a copy for the tool instead of creating a processor.
SPhoto48* g_pCapture = nullptr;

// Matches the factory signature that StagePhoto calls, but uses only the 48-bit rows and their
// size. It reports success with a null processor, so the staging result tells whether the photo
// could be read. g_pCapture must point at a live SPhoto48 when this runs.
HRESULT CaptureStaged(IImageProcess** ppOut, const std::uint8_t*, const std::uint8_t* pData48,
                      std::int32_t nWidth, std::int32_t nHeight, std::int32_t, std::int32_t,
                      std::int32_t, std::int32_t, std::uint32_t, ICancelCheck*, std::uintptr_t,
                      const std::uint8_t*, const SPixelCorrectionTable*) {
  *ppOut = nullptr;
  g_pCapture->nWidth = nWidth;
  g_pCapture->nHeight = nHeight;
  // The height is widened to size_t before the multiplication, so the byte count of a large photo
  // is not computed in 32 bits.
  g_pCapture->bytes.assign(pData48,
                           pData48 + Stride48(nWidth) * static_cast<std::size_t>(nHeight));
  return S_OK;
}

// Reads a photo through the plug-in that claims it, staged as the analyser
// stages it.
HRESULT LoadPhoto48(const std::string& path, SPhoto48* pOut) {
  // A missing file gets its own result here, before a plug-in is picked from the path, so the
  // message names the real cause.
  if (!platform::Exists(path)) return E_PHOTO_NOT_FOUND;
  ICamera* pCamera = nullptr;
  HRESULT hr = CreateCameraPlugin(SelectCameraPlugin(path), &pCamera);
  if (FAILED(hr)) return hr;
  // Creation can succeed and still hand back no camera. That case is turned into an error here,
  // because the calls below use the pointer.
  if (pCamera == nullptr) return E_NOTSUPPORTED;
  // Only a camera of source kind 0 is initialised; for other kinds the step counts as done and
  // staging goes ahead.
  hr = pCamera->GetSourceKind() == 0 ? pCamera->Initialize() : S_OK;
  if (SUCCEEDED(hr)) {
    // Staging wants a command, so one is built with empty photo and result paths. The photo's real
    // path travels separately in the staging arguments below.
    const SAnalyzeCommand cmd = ParseCommandBlock(BuildCommandBlock(u"", u"", 0, 0, 0, 10, 0));
    SStagedPhoto staged;
    // The factory has no parameter for the tool's own data, so the destination passes through this
    // global. It is set just for the duration of the call, which means two loads must not run at
    // the same time.
    g_pCapture = pOut;
    hr = StagePhoto(pCamera, {&cmd, path, kColorUnknown, 1, 1, {}}, &staged, CaptureStaged);
    g_pCapture = nullptr;
    // Copied even when staging failed; callers look at the result code before they use anything in
    // pOut.
    pOut->eRowOrder = staged.eRowOrder;
  }
  // Reached on success and on failure alike, so the reference from CreateCameraPlugin is given
  // back once. The staged photo has already gone out of scope by then.
  pCamera->Release();
  return hr;
}

bool WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffered bytes, so a full disk shows up in the stream state tested next. A
  // failed open also leaves the stream in a failed state, and the write then does nothing.
  out.close();
  return static_cast<bool>(out);
}

// The 48-bit raw file: the 32-byte header, then the samples unpadded.
std::vector<std::uint8_t> Raw48Bytes(const cv::Mat& rgb) {
  // Six bytes per pixel follow the header: a 4 x 2 image takes 32 + 4 * 2 * 6 = 80 bytes. The cast
  // comes first so that the whole product is computed in size_t.
  std::vector<std::uint8_t> b(32 + static_cast<std::size_t>(rgb.cols) * rgb.rows * 6, 0);
  WriteRaw48Header(b.data(), rgb.cols, rgb.rows);
  std::uint8_t* d = b.data() + 32;
  for (int y = 0; y < rgb.rows; ++y) {
    // rgb must hold three 16-bit channels. Each row is fetched through ptr because a cv::Mat may
    // have gaps between rows, while d runs on without any.
    const std::uint16_t* s = rgb.ptr<std::uint16_t>(y);
    for (int i = 0; i < rgb.cols * 3; ++i, d += 2) PutSample(d, s[i]);
  }
  return b;
}

}  // namespace

int RunCdinfoTool(const Args& args) {
  CLI::App app{kCdinfoHelp, "ledphoto cdinfo"};
  std::string in, out;
  std::int32_t nMin = kDefaultMin;
  app.add_option("DARKFRAME", in, "the dark frame")->required();
  app.add_option("-o,--output", out, "the file to write")->required()->type_name("FILE");
  app.add_option("--min", nMin, "threshold, 1 to 255 (32)")->check(CLI::Range(1, 255));
  if (const int status = ParseArgs(app, args); status >= 0) return status;
  SPhoto48 frame;
  const HRESULT hr = LoadPhoto48(in, &frame);
  if (FAILED(hr)) {
    std::fprintf(stderr, "ledphoto cdinfo: cannot read %s (hr=0x%08X: %s)\n", in.c_str(),
                 static_cast<unsigned>(hr), ExplainResult(hr).c_str());
    return 1;
  }
  // The stride passed here has to be the one CaptureStaged copied with, otherwise rows after the
  // first would be read from the wrong offset.
  const std::vector<SPixelCorrection> hot =
      FindHotPixels(frame.bytes.data(), frame.nWidth, frame.nHeight, Stride48(frame.nWidth), nMin);
  if (!WriteBytes(out, BuildPixelCorrectionBytes(hot, frame.nWidth, frame.nHeight, nMin))) {
    std::fprintf(stderr, "ledphoto cdinfo: cannot write %s\n", out.c_str());
    return 1;
  }
  // The pixel count is multiplied in double, so large dimensions cannot overflow an int.
  const double share =
      static_cast<double>(hot.size()) / (static_cast<double>(frame.nWidth) * frame.nHeight);
  // A frame of 6000 x 4000 pixels triggers this above 240,000 entries. It is just a warning: the
  // file is already written and the exit status stays 0.
  if (share > 0.01) {
    std::fprintf(stderr,
                 "ledphoto cdinfo: warning: %.1f %% of the pixels reach %d; is %s a dark frame?\n",
                 100.0 * share, nMin, in.c_str());
  }
  if (const std::string rows = RowOrderLine(frame.eRowOrder); !rows.empty())
    std::printf("%s\n", rows.c_str());
  std::printf("%zu pixels of %d x %d reach %d: written to %s\n", hot.size(), frame.nWidth,
              frame.nHeight, nMin, out.c_str());
  return 0;
}

int RunConvertTool(const Args& args) {
  CLI::App app{kConvertHelp, "ledphoto convert"};
  std::string in, out, outDir;
  SNameParts name;
  app.add_option("IN", in, "the 16-bit TIFF or PNG")->required();
  app.add_option("OUT", out, "the 48-bit raw file to write")->type_name("OUT.rgb48");
  auto* dir = app.add_option("--out", outDir, "write DIR/NAME.rgb48, named from the name options")
                  ->type_name("DIR")
                  ->check(ExistingFolder());
  // The name options must be registered before the lines below, since get_option throws for an
  // option the app does not have.
  AddNameOptions(app, &name, false);
  // The two options require each other: an area without a folder would be ignored, and a folder
  // without an area could not be turned into a name.
  app.get_option("--area")->needs(dir);
  dir->needs(app.get_option("--area"));
  dir->excludes(app.get_option("OUT"));
  app.footer(ColourCodesHelp());
  if (const int status = ParseArgs(app, args); status >= 0) return status;
  // The image reader would wait on a pipe, so only a regular file is taken.
  if (const std::string problem = FileProblem(in); !problem.empty()) return Failure(app, problem);
  // The parser rules out giving both destinations, but not giving neither, so that case is caught
  // here.
  if (out.empty() && outDir.empty()) return UsageError(app, "needs OUT.rgb48, or --out DIR with --area");
  if (!outDir.empty()) {
    const std::string problem = CheckNameParts(name);
    if (!problem.empty()) return UsageError(app, "the name " + problem);
    // From here on out holds the destination in both cases, and the rest of the function need not
    // know which form was used.
    out = (std::filesystem::path(outDir) / (BuildPhotoName(name) + ".rgb48")).string();
  }
  // IMREAD_UNCHANGED keeps the stored depth and channels; the default mode would reduce the
  // samples to 8 bits before the depth check below could see them.
  cv::Mat image = cv::imread(in, cv::IMREAD_UNCHANGED);
  if (image.empty()) {
    std::fprintf(stderr, "ledphoto convert: cannot read %s as an image\n", in.c_str());
    return 1;
  }
  if (image.depth() != CV_16U) {
    std::fprintf(
        stderr,
        "ledphoto convert: %s does not hold 16-bit unsigned samples; export 16 bits per sample\n",
        in.c_str());
    return 1;
  }
  // Indexed by channel count. The entries for 0 and 2 just fill the gaps and are not used, because
  // the check below lets through 1, 3 and 4 alone. OpenCV holds colour images blue first, hence
  // the BGR sources.
  static const int kToRgb[5] = {0, cv::COLOR_GRAY2RGB, 0, cv::COLOR_BGR2RGB, cv::COLOR_BGRA2RGB};
  if (image.channels() != 1 && image.channels() != 3 && image.channels() != 4) {
    std::fprintf(stderr, "ledphoto convert: %s has %d channels\n", in.c_str(), image.channels());
    return 1;
  }
  cv::Mat rgb;
  cv::cvtColor(image, rgb, kToRgb[image.channels()]);
  // This can only concern an OUT given by hand, as a name built from --area ends in .rgb48. The
  // file is still written.
  if (platform::ExtensionOf(out) != "rgb48") {
    std::fprintf(
        stderr,
        "ledphoto convert: warning: the analyser reads %s only when its extension is rgb48\n",
        out.c_str());
  }
  if (!WriteBytes(out, Raw48Bytes(rgb))) {
    std::fprintf(stderr, "ledphoto convert: cannot write %s\n", out.c_str());
    return 1;
  }
  std::printf("%d x %d pixels written to %s\n", rgb.cols, rgb.rows, out.c_str());
  return 0;
}
