// ledphoto cdinfo, convert and render --fits as processes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <opencv2/imgcodecs.hpp>

#include "app/Staging.h"
#include "camera/qsi/Fits.h"
#include "camera/PixelCorrection.h"
#include "support/TestSupport.h"

namespace {

using testsupport::RunTool;
using testsupport::TempDir;

// A 48-bit raw file of w x h pixels with samples from f(x, y, channel).
template <class F>
std::string Raw48(std::int32_t w, std::int32_t h, F f) {
  // The header is 32 bytes: these 16, then four 32-bit words with width and height in the middle.
  // Samples follow row by row from y = 0, red, green and blue together, so channel c of (x, y)
  // lies at 32 + 2 * (3 * (y * w + x) + c): for w = 5, the red of (1, 3) is at byte 128.
  std::string s("\x90\x08\x4F\x1D\x30\x63\xD3\x4B\x9C\x4E\xDD\x9E\x16\xC4\x72\x46", 16);
  const std::uint32_t head[4] = {1, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                                 0};
  // Words and samples are copied as the machine holds them in memory, so their byte order is the
  // machine's.
  s.append(reinterpret_cast<const char*>(head), 16);
  for (std::int32_t y = 0; y < h; ++y) {
    for (std::int32_t x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) {
        std::uint16_t v = f(x, y, c);
        s.append(reinterpret_cast<const char*>(&v), 2);
      }
    }
  }
  return s;
}

// Reads a correction file back through the library and unpacks its entries, so that tests can
// compare them as a list. A file that cannot be read marks the test as failed and gives an empty
// list; the test goes on, because ASSERT cannot be used in a function that returns a value.
std::vector<SPixelCorrection> LoadEntries(const std::string& path) {
  SPixelCorrectionTable* pTable = nullptr;
  EXPECT_EQ(ReadPixelCorrectionFile(path, &pTable), S_OK);
  std::vector<SPixelCorrection> out;
  if (pTable == nullptr) return out;
  std::int32_t n = 0;
  // The count lies at byte 52 and the entries start at byte 56, 20 bytes each: two 4-byte integers
  // and three floats. Entry 1 therefore starts at byte 76. memcpy is used because the bytes are
  // not typed or known to be aligned.
  std::memcpy(&n, pTable->bytes.data() + 52, 4);
  for (std::int32_t i = 0; i < n; ++i) {
    SPixelCorrection e;
    const std::uint8_t* p = pTable->bytes.data() + 56 + 20 * i;
    std::memcpy(&e.x, p, 4);
    std::memcpy(&e.y, p + 4, 4);
    std::memcpy(&e.fRed, p + 8, 4);
    std::memcpy(&e.fGreen, p + 12, 4);
    std::memcpy(&e.fBlue, p + 16, 4);
    out.push_back(e);
  }
  // The reader hands the table over to the caller, who has to delete it.
  delete pTable;
  return out;
}

// Checks which pixels count as hot and what is stored for them, first with the default threshold
// of 32, then with --min 200, then for a frame with one sample per pixel.
TEST(CdinfoTool, FindsHotPixelsOfRawAndFitsDarkFrames) {
  TempDir dir;
  // 5 x 4, background 8-bit 3; (4, 0) hot in green only, (1, 3) hot in all.
  testsupport::WriteFile(dir / "dark.rgb48", Raw48(5, 4, [](int x, int y, int c) -> std::uint16_t {
                           if (x == 4 && y == 0) return c == 1 ? 0x4000 : 0x0300;
                           if (x == 1 && y == 3)
                             return static_cast<std::uint16_t>(0xC000 + 0x1000 * c);
                           return 0x0300;
                         }));
  auto r = RunTool("ledphoto", {"cdinfo", dir / "dark.rgb48", "-o", dir / "a.CDInfo"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "2 pixels of 5 x 4 reach 32: written to " + (dir / "a.CDInfo") + "\n");
  // Values are the 16-bit samples divided by 256: 0x4000 gives 64, and 0xC000, 0xD000 and 0xE000
  // give 192, 208 and 224. One channel at the threshold is enough, and the entry then holds all
  // three, which is why (4, 0) has its quiet red and blue of 3 as well.
  EXPECT_EQ(LoadEntries(dir / "a.CDInfo"),
            (std::vector<SPixelCorrection>{{4, 0, 3.f, 64.f, 3.f}, {1, 3, 192.f, 208.f, 224.f}}));

  // At 200 the pixel (1, 3) stays because of its green and blue, though its red is only 192; (4,
  // 0) with its 64 drops out.
  r = RunTool("ledphoto", {"cdinfo", "--min", "200", dir / "dark.rgb48", "-o", dir / "b.CDInfo"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(LoadEntries(dir / "b.CDInfo"),
            (std::vector<SPixelCorrection>{{1, 3, 192.f, 208.f, 224.f}}));

  // A FITS dark frame: one sample per pixel, rows stored from the bottom.
  const std::vector<std::uint16_t> mono = {0, 0, 0, 0x9000, 0, 0};  // top row first: (0, 1) is hot
  // Index 3 of a frame 3 wide is x = 0, y = 1. If the rows were not turned round on reading, the
  // hot pixel would appear at (0, 0).
  ASSERT_EQ(WriteFitsImage(dir / "dark.fit", mono.data(), 3, 2), S_OK);
  r = RunTool("ledphoto", {"cdinfo", dir / "dark.fit", "-o", dir / "c.CDInfo"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The single sample 0x9000, 144 after the division by 256, is entered for all three colours.
  EXPECT_EQ(LoadEntries(dir / "c.CDInfo"),
            (std::vector<SPixelCorrection>{{0, 1, 144.f, 144.f, 144.f}}));
}

// A FITS dark frame's rows are read in the order its header gives, and
// the tool says which order that was.
TEST(CdinfoTool, SaysInWhichRowOrderAFitsFrameWasRead) {
  TempDir dir;
  const std::vector<std::uint16_t> mono = {0, 0, 0, 0x9000, 0, 0};  // top row first: (0, 1) is hot
  const struct {
    ERowOrder order;
    const char* line;
  } cases[] = {
      {ERowOrder::BottomUpDefault,
       "rows: bottom row stored first (no ROWORDER keyword: the FITS default)\n"},
      {ERowOrder::BottomUp, "rows: bottom row stored first (ROWORDER = 'BOTTOM-UP')\n"},
      {ERowOrder::TopDown, "rows: top row stored first (ROWORDER = 'TOP-DOWN')\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The same top-first samples go in each time and only the stored order changes, so the hot
    // pixel has to come out at (0, 1) in all three cases.
    ASSERT_EQ(WriteFitsImage(dir / "dark.fit", mono.data(), 3, 2, c.order), S_OK);
    auto r = RunTool("ledphoto", {"cdinfo", dir / "dark.fit", "-o", dir / "c.CDInfo"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The whole output is compared, so the line about the rows must come first and nothing else
    // may be printed.
    EXPECT_EQ(r.out, c.line + std::string("1 pixels of 3 x 2 reach 32: written to ") +
                         (dir / "c.CDInfo") + "\n");
    EXPECT_EQ(LoadEntries(dir / "c.CDInfo"),
              (std::vector<SPixelCorrection>{{0, 1, 144.f, 144.f, 144.f}}));
  }
}

// Faults in the arguments end with status 2; a photo that cannot be read or an output that cannot
// be written ends with status 1.
TEST(CdinfoTool, RefusesBadArgumentsAndUnreadablePhotos) {
  TempDir dir;
  testsupport::WriteFile(dir / "dark.rgb48",
                         Raw48(2, 2, [](int, int, int) -> std::uint16_t { return 0; }));
  testsupport::WriteFile(dir / "bad.cr2", "not a raw photo");
  struct SCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    // An empty string is found in any text, so a case without words checks only the status and the
    // "ledphoto cdinfo: " prefix.
    const char* words = "";
  } cases[] = {
      {"no output", {"cdinfo", dir / "dark.rgb48"}, 2},
      {"no dark frame", {"cdinfo", "-o", dir / "x"}, 2},
      {"-o without a value", {"cdinfo", dir / "dark.rgb48", "-o"}, 2},
      {"--min 0", {"cdinfo", dir / "dark.rgb48", "-o", dir / "x", "--min", "0"}, 2},
      {"--min 256", {"cdinfo", dir / "dark.rgb48", "-o", dir / "x", "--min", "256"}, 2},
      {"--min not a number", {"cdinfo", dir / "dark.rgb48", "-o", dir / "x", "--min", "1e1"}, 2},
      {"two dark frames", {"cdinfo", dir / "dark.rgb48", dir / "dark.rgb48", "-o", dir / "x"}, 2},
      {"missing photo", {"cdinfo", dir / "none.rgb48", "-o", dir / "x"}, 1, "photo file not found"},
      {"foreign raw photo", {"cdinfo", dir / "bad.cr2", "-o", dir / "x"}, 1},
      {"extension no plug-in claims",
       {"cdinfo", dir / "dark.jpg", "-o", dir / "x"},
       1,
       "no camera plug-in claims the photo's extension"},
      {"unwritable output", {"cdinfo", dir / "dark.rgb48", "-o", dir / "no/such/dir/x"}, 1},
  };
  // The file must exist before the loop runs, so that the .jpg case is refused for its extension
  // and not as a missing photo.
  testsupport::WriteFile(dir / "dark.jpg", "x");
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = RunTool("ledphoto", c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find("ledphoto cdinfo: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
  }
  // Help that was asked for is no error: it goes to standard output with status 0.
  auto help = RunTool("ledphoto", {"cdinfo", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: ledphoto cdinfo [OPTIONS] DARKFRAME"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("--min INT:INT in [1 - 255]"), std::string::npos) << help.out;
}

// Writes images whose samples tell their own pixel and channel, converts them, and checks the raw
// file sample by sample, so a swapped channel or a shifted row shows at once.
TEST(ConvertTool, WritesTheRawFileInRedGreenBlueOrder) {
  TempDir dir;
  // OpenCV holds colour images blue first; the raw file is red first.
  cv::Mat bgr(2, 3, CV_16UC3);
  cv::Mat grey(2, 3, CV_16UC1);
  cv::Mat bgra(2, 3, CV_16UC4);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      // Pixel i, counted row by row, gets 1000 * i plus 1 for red, 2 for green and 3 for blue:
      // pixel 4 at (1, 1) holds 4001, 4002 and 4003. The assignments below list blue first, as
      // OpenCV stores it.
      const std::uint16_t base = static_cast<std::uint16_t>(1000 * (3 * y + x));
      bgr.at<cv::Vec<std::uint16_t, 3>>(y, x) = {static_cast<std::uint16_t>(base + 3),
                                                 static_cast<std::uint16_t>(base + 2),
                                                 static_cast<std::uint16_t>(base + 1)};
      // The fourth channel is a constant 65535, a value no colour sample here has, so it would
      // stand out if it slipped into the raw file.
      bgra.at<cv::Vec<std::uint16_t, 4>>(y, x) = {static_cast<std::uint16_t>(base + 3),
                                                  static_cast<std::uint16_t>(base + 2),
                                                  static_cast<std::uint16_t>(base + 1), 65535};
      // The last pixel becomes 5000 + 60000 = 65000, which needs the full unsigned 16 bits and
      // would change if it passed through a signed type.
      grey.at<std::uint16_t>(y, x) = static_cast<std::uint16_t>(base + 60000 * (x == 2 && y == 1));
    }
  }
  ASSERT_TRUE(cv::imwrite(dir / "rgb.tif", bgr));
  ASSERT_TRUE(cv::imwrite(dir / "rgb.png", bgr));
  ASSERT_TRUE(cv::imwrite(dir / "rgba.png", bgra));
  ASSERT_TRUE(cv::imwrite(dir / "grey.tif", grey));
  struct SCase {
    const char* file;
    bool bGrey;
  } cases[] = {{"rgb.tif", false}, {"rgb.png", false}, {"rgba.png", false}, {"grey.tif", true}};
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.file);
    // All cases write to the same output, so convert must also replace a file that is already
    // there.
    auto r = RunTool("ledphoto", {"convert", dir / c.file, dir / "out.rgb48"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    SImage16 image;
    ASSERT_EQ(ReadRaw48File(dir / "out.rgb48", &image), S_OK);
    ASSERT_EQ(image.nWidth, 3);
    ASSERT_EQ(image.nHeight, 2);
    for (int i = 0; i < 6; ++i) {
      for (int ch = 0; ch < 3; ++ch) {
        // A grey image has one sample per pixel, which is expected in all three channels of the
        // raw file.
        const std::uint16_t want = c.bGrey ? grey.at<std::uint16_t>(i / 3, i % 3)
                                           : static_cast<std::uint16_t>(1000 * i + 1 + ch);
        EXPECT_EQ(image.samples[3 * i + ch], want) << "pixel " << i << " channel " << ch;
      }
    }
  }
}

TEST(ConvertTool, RefusesWhatItCannotConvert) {
  TempDir dir;
  ASSERT_TRUE(cv::imwrite(dir / "eight.png", cv::Mat(4, 4, CV_8UC3, cv::Scalar(1, 2, 3))));
  // The file starts with "II*", as a little-endian TIFF does, but no image follows.
  testsupport::WriteFile(dir / "junk.tif", "II*\0 not really");
  // Opening a pipe for reading normally blocks until someone writes to it, and nobody does here,
  // so a tool that simply opened its input would hang the test.
  ASSERT_EQ(mkfifo((dir / "pipe.png").c_str(), 0600), 0);
  struct SCase {
    const char* name;
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {"8-bit samples", {"convert", dir / "eight.png", dir / "o.rgb48"}, 1},
      {"damaged TIFF", {"convert", dir / "junk.tif", dir / "o.rgb48"}, 1},
      {"missing input", {"convert", dir / "none.png", dir / "o.rgb48"}, 1},
      {"a pipe, not waited on", {"convert", dir / "pipe.png", dir / "o.rgb48"}, 1},
      {"no output named", {"convert", dir / "eight.png"}, 2},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = RunTool("ledphoto", c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find("ledphoto convert: "), std::string::npos) << r.err;
  }
  // The refused conversions with an output name all use this one, so a single check shows that
  // none of them left a file behind.
  EXPECT_FALSE(std::ifstream(dir / "o.rgb48").good());
}

TEST(RenderTool, FitsPhotoHoldsTheLumaOfTheRawPhoto) {
  TempDir dir;
  const std::vector<std::string> params = {"render", "--cols", "5", "--rows", "3",       "--colour",
                                           "W",      "--seed", "4", "--out",  dir.path()};
  auto raw = RunTool("ledphoto", params);
  ASSERT_EQ(raw.status, 0) << raw.err;
  std::vector<std::string> fitsParams = params;
  // --fits goes right after the command's name and the rest stays the same, seed included, so both
  // runs render the same picture and can be compared pixel by pixel.
  fitsParams.insert(fitsParams.begin() + 1, "--fits");
  auto fits = RunTool("ledphoto", fitsParams);
  ASSERT_EQ(fits.status, 0) << fits.err;
  const std::string rawPath = raw.out.substr(0, raw.out.find('\n'));
  const std::string fitsPath = fits.out.substr(0, fits.out.find('\n'));
  // Cutting 5 characters removes "rgb48" but keeps the dot, so the two photos may differ in
  // nothing but the extension.
  ASSERT_EQ(fitsPath, rawPath.substr(0, rawPath.size() - 5) + "fit");
  SImage16 rgb, mono;
  ASSERT_EQ(ReadRaw48File(rawPath, &rgb), S_OK);
  ASSERT_EQ(ReadFitsImage(fitsPath, &mono), S_OK);
  ASSERT_EQ(mono.nWidth, rgb.nWidth);
  ASSERT_EQ(mono.nHeight, rgb.nHeight);
  for (std::size_t i = 0; i < mono.samples.size(); ++i) {
    // The weights add up to 1, so the luma stays within the 16-bit range. Rounding to the nearest
    // integer is off by 0.5 at most; the 1e-9 allows for floating-point error in this sum.
    const double luma = 0.299 * rgb.samples[3 * i] + 0.587 * rgb.samples[3 * i + 1] +
                        0.114 * rgb.samples[3 * i + 2];
    ASSERT_NEAR(mono.samples[i], luma, 0.5 + 1e-9) << "pixel " << i;
  }
}

// Whatever row order the FITS photo is written in, it holds the same
// image, and its raw twin holds that image's samples in all three
// channels.
TEST(RenderTool, FitsRowOrdersHoldOneImageAndTheTwinHoldsItsSamples) {
  TempDir dir;
  const struct {
    const char* rows;
    ERowOrder order;
  } cases[] = {{"none", ERowOrder::BottomUpDefault},
               {"bottom-up", ERowOrder::BottomUp},
               {"top-down", ERowOrder::TopDown}};
  std::vector<std::string> stored;  // the files' bytes
  SImage16 first;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    const std::string out = dir / c.rows;
    // The slight rotation helps to keep the image from looking the same upside down, which the
    // check for unequal bytes at the end relies on.
    auto r = RunTool("ledphoto", {"render", "--fits", "--fits-rows", c.rows, "--fits-twin",
                                  "--cols", "5", "--rows", "3", "--rotation", "5", "--out", out});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    // Splits the output at its line ends; text after the last one would not be counted. The three
    // lines are the photo, its truth file and the twin, in this order.
    for (std::size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
      lines.push_back(r.out.substr(at, end - at));
    ASSERT_EQ(lines.size(), 3u) << r.out;
    const std::string stem = lines[0].substr(0, lines[0].size() - 4);  // without ".fit"
    ASSERT_EQ(lines[0], stem + ".fit");
    EXPECT_EQ(lines[1], stem + ".truth.json");
    ASSERT_EQ(lines[2], stem + ".rgb48");
    SImage16 mono, twin;
    ASSERT_EQ(ReadFitsImage(lines[0], &mono), S_OK);
    EXPECT_EQ(mono.eRowOrder, c.order);
    ASSERT_EQ(ReadRaw48File(lines[2], &twin), S_OK);
    ASSERT_EQ(twin.nWidth, mono.nWidth);
    ASSERT_EQ(twin.nHeight, mono.nHeight);
    ASSERT_EQ(twin.samples.size(), 3 * mono.samples.size());
    for (std::size_t i = 0; i < mono.samples.size(); ++i) {
      for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(twin.samples[3 * i + ch], mono.samples[i]) << i;
    }
    // The first case becomes the reference for the later ones; on that pass the image is compared
    // with itself.
    if (first.samples.empty()) first = mono;
    EXPECT_EQ(mono.samples, first.samples);
    stored.push_back(testsupport::ReadFile(lines[0]));
  }
  // Top-down stores the rows the other way round.
  EXPECT_NE(stored[2].substr(2880), stored[0].substr(2880));
  // The first 2880 bytes, one FITS block, are left out because the header there differs by its
  // ROWORDER keyword. What follows must be equal for the default and for BOTTOM-UP, as both store
  // the bottom row first. The indexes follow the order of cases.
  EXPECT_EQ(stored[1].substr(2880), stored[0].substr(2880));
}

}  // namespace
