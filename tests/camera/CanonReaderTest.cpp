// The Canon plug-in decoding real raw files with LibRaw: small DNGs made
// here, developed with the plug-in's fixed development.
#include <gtest/gtest.h>
#include <libraw/libraw.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <opencv2/imgcodecs.hpp>

#include "camera/Camera.h"
#include "camera/DngFixture.h"
#include "camera/canon/IsoMedia.h"
#include "support/TestSupport.h"

namespace {

using dngfixture::Rgb;
using testsupport::TempDir;

// Lets a unique_ptr hold a plug-in object: the end of its life gives back one reference through
// Release and leaves deletion to the object. A null pointer never gets here, because unique_ptr
// skips its deleter then.
struct SCameraDeleter {
  void operator()(IUnknown* p) const { p->Release(); }
};
template <class T>
using Ref = std::unique_ptr<T, SCameraDeleter>;

// Takes over the reference that the factory hands out, without adding one. EXPECT_EQ does not stop
// the test, so after a failed creation the caller still gets the holder, possibly with a null
// pointer.
Ref<ICamera> Canon() {
  ICamera* p = nullptr;
  EXPECT_EQ(CreateCameraCanon(&p), S_OK);
  return Ref<ICamera>(p);
}

Ref<IPhotoReader> Reader(ICamera* pCamera) {
  IPhotoReader* p = nullptr;
  EXPECT_EQ(pCamera->CreateReader(&p), S_OK);
  return Ref<IPhotoReader>(p);
}

// A developed photo, its buffer given back to the camera.
struct SDeveloped {
  // Both results start as failures, so a step that Develop did not reach cannot pass for a
  // success.
  HRESULT hrOpen = E_FAIL;
  HRESULT hrRead = E_FAIL;
  std::int32_t nWidth = 0;
  std::int32_t nHeight = 0;
  std::vector<std::uint8_t> bytes;  // Stride48 rows, as ReadPixels gave them
  SPhotoInfo info;

  std::array<int, 3> At(int x, int y) const {
    // A pixel is three 16-bit samples, low byte first, in the order red, green, blue. At (16, 16)
    // in a photo 96 wide the row takes 576 bytes, so the pixel starts at 16 * 576 + 16 * 6 = 9312.
    // Nothing checks the range, and bytes is empty after a failed read, so tests assert hrRead
    // before they call this.
    const std::uint8_t* p = bytes.data() + y * Stride48(nWidth) + x * 6;
    return {p[0] | p[1] << 8, p[2] | p[3] << 8, p[4] | p[5] << 8};
  }
};

// Runs one photo through a fresh camera and reader. The pixels are copied out before the buffer
// goes back to the camera, so the result outlives both objects. The reader is declared after the
// camera and is therefore released before it.
SDeveloped Develop(const std::string& path) {
  auto camera = Canon();
  auto reader = Reader(camera.get());
  SDeveloped d;
  d.hrOpen = reader->Open(path);
  std::uint8_t* buffer = nullptr;
  if (SUCCEEDED(d.hrOpen)) {
    d.hrRead = reader->ReadPixels(&d.nWidth, &d.nHeight, &buffer, 0, nullptr);
    if (buffer != nullptr) d.bytes.assign(buffer, buffer + Stride48(d.nWidth) * d.nHeight);
    EXPECT_EQ(reader->ReadInfo(&d.info), S_OK);
  }
  // Reached with a null buffer too when Open or ReadPixels failed.
  camera->ReleaseBuffer(buffer);
  reader->Close();
  return d;
}

std::string WriteDng(const TempDir& dir, const std::string& name,
                     const dngfixture::SDngPhoto& photo) {
  std::string path = dir / name;
  testsupport::WriteFile(path, dngfixture::MakeDng(photo));
  return path;
}

// Linear sRGB to linear Adobe RGB (1998), both with the D65 white.
Rgb ToAdobe(const Rgb& c) {
  // Each row sums to 1 within 0.00001, so greys keep their value. Pure red 0.5 becomes (0.3576, 0,
  // 0), and green 0.4 spreads to about (0.114, 0.4, 0.016).
  static const double m[3][3] = {
      {0.715146, 0.284856, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.041166, 0.958839}};
  Rgb out{};
  for (int i = 0; i < 3; ++i) out[i] = m[i][0] * c[0] + m[i][1] * c[1] + m[i][2] * c[2];
  return out;
}

// The Adobe RGB transfer curve, a pure power with exponent 256/563, on a
// 16-bit scale.
int Encoded(double linear) {
  // The cap is needed for linear 1.0, which gives 65536 and would not fit 16 bits. Linear 0.25
  // gives about 34890, and 0.02 about 11065.
  return std::min(65535, static_cast<int>(65536.0 * std::pow(linear, 256.0 / 563.0)));
}

// A 96 x 64 photo of six flat 32 x 32 patches.
struct SPatch {
  const char* name;
  Rgb colour;
};
// The order is the layout: the first three patches form the top row, the last three the bottom
// row.
const SPatch kPatches[6] = {
    {"grey 0.8 (above LibRaw's adjust-maximum threshold)", {0.8, 0.8, 0.8}},
    {"grey 0.25", {0.25, 0.25, 0.25}},
    {"black", {0.0, 0.0, 0.0}},
    {"red", {0.5, 0.0, 0.0}},
    {"green", {0.0, 0.4, 0.0}},
    {"blue", {0.0, 0.0, 0.6}},
};

// Black and white level stay at the fixture's 512 and 16383, so grey 0.8 is stored as 13209. The
// as-shot white balance stays far from neutral as well, and using it would show in the grey
// patches.
dngfixture::SDngPhoto PatchPhoto() {
  dngfixture::SDngPhoto p;
  p.nWidth = 96;
  p.nHeight = 64;
  // Column plus three times the row picks the patch: (70, 40) gives 2 + 3 * 1 = 5, the blue one.
  p.scene = [](std::int32_t x, std::int32_t y) { return kPatches[x / 32 + 3 * (y / 32)].colour; };
  return p;
}

TEST(CanonReader, DevelopsTheSceneWithTheFixedDevelopment) {
  TempDir dir;
  SDeveloped d = Develop(WriteDng(dir, "patches.cr2", PatchPhoto()));
  ASSERT_EQ(d.hrOpen, S_OK);
  ASSERT_EQ(d.hrRead, S_OK);
  ASSERT_EQ(d.nWidth, 96);
  ASSERT_EQ(d.nHeight, 64);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(kPatches[i].name);
    Rgb adobe = ToAdobe(kPatches[i].colour);
    // Samples the middle of the patch, for example (48, 48) for patch 4. With 16 pixels to the
    // nearest edge, interpolating the Bayer pattern cannot mix in a neighbour's colour.
    auto px = d.At(16 + 32 * (i % 3), 16 + 32 * (i / 3));
    // 0.3 % of full scale: far below the difference to the BT.709 curve,
    // to an automatic brightening or to a lowered data maximum.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(px[c], Encoded(adobe[c]), 200) << "channel " << c;
  }
}

TEST(CanonReader, BrightSpotsStayWhereTheSensorSawThem) {
  // Orientation 6 asks viewers to turn the image; measurement keeps the
  // sensor's layout so that a session's photos match pixel for pixel.
  TempDir dir;
  dngfixture::SDngPhoto p;
  p.nWidth = 65;  // odd: the rows carry 2 bytes of padding
  p.nHeight = 40;
  p.nOrientation = 6;
  // Each spot is a 5 x 5 square around its centre, so the sampled pixel has bright neighbours for
  // the interpolation. The third one covers columns 60 to 64 and so touches the right edge.
  const int spots[3][2] = {{10, 8}, {50, 30}, {62, 20}};
  p.scene = [&](std::int32_t x, std::int32_t y) {
    for (const auto& s : spots) {
      if (std::abs(x - s[0]) <= 2 && std::abs(y - s[1]) <= 2) return Rgb{0.6, 0.6, 0.6};
    }
    return Rgb{0.02, 0.02, 0.02};
  };
  SDeveloped d = Develop(WriteDng(dir, "spots.cr2", p));
  ASSERT_EQ(d.hrRead, S_OK);
  // A turned image would be 40 x 65, so the unequal sides already reveal a rotation here.
  ASSERT_EQ(d.nWidth, 65);
  ASSERT_EQ(d.nHeight, 40);
  // 65 pixels take 390 bytes, and the row is filled up to 392, a multiple of four. At uses the
  // same function to find a row.
  ASSERT_EQ(Stride48(65), 392u);
  const int bright = Encoded(0.6), dark = Encoded(0.02);
  for (const auto& s : spots) {
    SCOPED_TRACE(testing::Message() << "spot at " << s[0] << ", " << s[1]);
    EXPECT_NEAR(d.At(s[0], s[1])[1], bright, 200);
    EXPECT_NEAR(d.At(s[0] + 5, s[1])[1], dark, 200);
  }
  // This pixel ends at byte 39 * 392 + 390 = 15678 of 15680, so the buffer has to reach to the end
  // of the last row.
  EXPECT_NEAR(d.At(64, 39)[0], dark, 200);  // the last pixel of the last row
}

TEST(CanonReader, ReadInfoReportsTheCameraAndExposure) {
  TempDir dir;
  dngfixture::SDngPhoto p = PatchPhoto();
  p.strMake = "LEDPHOTO";
  p.strModel = "BAYER TEST";
  p.nIso = 400;
  p.exposure = {1, 250};
  p.fNumber = {56, 10};
  p.strTime = "2026:03:14 15:09:26";
  std::string path = WriteDng(dir, "info.cr2", p);

  auto camera = Canon();
  auto reader = Reader(camera.get());
  ASSERT_EQ(reader->Open(path), S_OK);
  SPhotoInfo info;
  // Open alone is enough for ReadInfo: no pixels have been developed at this point.
  ASSERT_EQ(reader->ReadInfo(&info), S_OK);
  EXPECT_EQ(info.strMake, "LEDPHOTO");
  EXPECT_EQ(info.strModel, "BAYER TEST");
  EXPECT_DOUBLE_EQ(info.dIso, 400.0);
  // LibRaw keeps shutter and aperture as float, so neither 1/250 nor 5.6 comes back as the exact
  // double. ISO 400 is a whole number and does.
  EXPECT_NEAR(info.dShutter, 1.0 / 250.0, 1e-7);
  EXPECT_NEAR(info.dAperture, 5.6, 1e-6);
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0, so March is 2.
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 14;
  tm.tm_hour = 15;
  tm.tm_min = 9;
  tm.tm_sec = 26;
  // Lets mktime work out whether summer time applies on that day. A fixed 0 would be an hour off
  // wherever it does.
  tm.tm_isdst = -1;
  EXPECT_EQ(info.nCaptureTime,
            static_cast<std::int64_t>(std::mktime(&tm)));  // camera clocks have no zone
  EXPECT_EQ(info.nWidth, 96);
  EXPECT_EQ(info.nHeight, 64);
  reader->Close();
}

TEST(CanonReader, OneReaderServesPhotoAfterPhotoAndReadsAgain) {
  TempDir dir;
  dngfixture::SDngPhoto dark = PatchPhoto(), bright = PatchPhoto();
  dark.scene = [](std::int32_t, std::int32_t) { return Rgb{0.1, 0.1, 0.1}; };
  bright.scene = [](std::int32_t, std::int32_t) { return Rgb{0.7, 0.7, 0.7}; };
  auto camera = Canon();
  auto reader = Reader(camera.get());
  // Dark, bright and dark again, all under the same path: pixels or settings kept from the photo
  // before would miss the expected value by far, about 23000 against 55700.
  for (const auto* photo : {&dark, &bright, &dark}) {
    ASSERT_EQ(reader->Open(WriteDng(dir, "photo.cr3", *photo)), S_OK);
    std::int32_t w = 0, h = 0;
    std::uint8_t* buffer = nullptr;
    ASSERT_EQ(reader->ReadPixels(&w, &h, &buffer, 0, nullptr), S_OK);
    // Green of pixel (10, 10), low byte first: with rows of 576 bytes these are bytes 5822 and
    // 5823. Green needs no ToAdobe, since the matrix leaves that channel as it is.
    int green = buffer[(10 * Stride48(w)) + 10 * 6 + 2] | buffer[(10 * Stride48(w)) + 10 * 6 + 3]
                                                              << 8;
    EXPECT_NEAR(green, Encoded(photo->scene(0, 0)[1]), 200);
    // Reading again develops the same pixels.
    std::uint8_t* again = nullptr;
    // The first buffer is still held here, so the second read must neither free nor overwrite it.
    // Each buffer is given back separately.
    ASSERT_EQ(reader->ReadPixels(&w, &h, &again, 0, nullptr), S_OK);
    EXPECT_EQ(std::memcmp(buffer, again, Stride48(w) * h), 0);
    camera->ReleaseBuffer(again);
    camera->ReleaseBuffer(buffer);
    reader->Close();
  }
}

TEST(CanonReader, CallsOutOfOrderFailCleanly) {
  auto camera = Canon();
  auto reader = Reader(camera.get());
  std::int32_t w = 7, h = 7;
  // Any non-null address will do: it shows that the failing call itself sets the pointer to null.
  // The sevens do the same for the size.
  std::uint8_t* buffer = reinterpret_cast<std::uint8_t*>(&w);
  EXPECT_EQ(reader->ReadPixels(&w, &h, &buffer, 0, nullptr), E_FAIL);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(w, 0);
  SPhotoInfo info;
  EXPECT_EQ(reader->ReadInfo(&info), E_FAIL);
  // The null argument is reported ahead of the missing photo, which would give E_FAIL.
  EXPECT_EQ(reader->ReadInfo(nullptr), E_INVALIDARG);
  EXPECT_EQ(reader->Close(), S_OK);
  EXPECT_EQ(camera->CreateReader(nullptr), E_NULL_OUT);
  camera->ReleaseBuffer(nullptr);
}

TEST(CanonReader, DamagedTruncatedAndForeignFilesFail) {
  TempDir dir;
  const std::string dng = dngfixture::MakeDng(PatchPhoto());
  std::string foreignTiff = dir / "rgb.tif";
  cv::imwrite(foreignTiff, cv::Mat(40, 40, CV_16UC3, cv::Scalar(1000, 2000, 3000)));
  std::string badMagic = dng;
  badMagic[0] = 'X';
  std::string badIfd = dng;
  // Bytes 4 to 7 hold the offset of the first IFD, low byte first, normally 8. With byte 7 still 0
  // it becomes 0x00FFFFF0, about 16 million, in a file of some 13000 bytes.
  badIfd[4] = '\xF0';
  badIfd[5] = '\xFF';
  badIfd[6] = '\xFF';
  struct SCase {
    const char* name;
    std::string path;
    HRESULT hrOpen;  // S_OK when the failure comes from ReadPixels
    HRESULT hrRead;
  } cases[] = {
      {"missing", dir / "missing.cr2", E_PHOTO_NOT_FOUND, E_FAIL},
      {"empty", dir / "empty.cr2", E_FORMAT_UNSUPPORTED, E_FAIL},
      {"text", dir / "text.cr2", E_FORMAT_UNSUPPORTED, E_FAIL},
      {"16-bit RGB TIFF", foreignTiff, E_FORMAT_UNSUPPORTED, E_FAIL},
      {"wrong byte-order mark", dir / "magic.cr2", E_FORMAT_UNSUPPORTED, E_FAIL},
      {"IFD offset past the end", dir / "ifd.cr2", E_FORMAT_UNSUPPORTED, E_FAIL},
      {"cut in the header", dir / "head.cr2", E_FILE_DAMAGED, E_FAIL},
      {"cut in the pixels", dir / "pixels.cr2", S_OK, E_FILE_DAMAGED},
      {"last row missing", dir / "row.cr2", S_OK, E_FILE_DAMAGED},
      {"a directory", dir.path(), E_FORMAT_UNSUPPORTED, E_FAIL},
      {"a pipe (refused, not waited on)", dir / "pipe.cr2", E_FORMAT_UNSUPPORTED, E_FAIL},
  };
  // The table holds just the paths; the files are made from here on, and missing.cr2 is left out
  // on purpose. Nobody writes to the pipe, so a plain blocking open would hang the test.
  ASSERT_EQ(mkfifo((dir / "pipe.cr2").c_str(), 0600), 0);
  testsupport::WriteFile(dir / "empty.cr2", "");
  testsupport::WriteFile(dir / "text.cr2", "not a photo\n");
  testsupport::WriteFile(dir / "magic.cr2", badMagic);
  testsupport::WriteFile(dir / "ifd.cr2", badIfd);
  // The first IFD has 26 entries and runs from byte 8 to byte 326, so 200 bytes end inside its
  // table.
  testsupport::WriteFile(dir / "head.cr2", dng.substr(0, 200));
  // The pixels are the last 12288 bytes, with less than 1 KB in front of them. Half the file keeps
  // the whole header, and Open still succeeds.
  testsupport::WriteFile(dir / "pixels.cr2", dng.substr(0, dng.size() / 2));
  testsupport::WriteFile(dir / "row.cr2", dng.substr(0, dng.size() - 96 * 2));
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    auto camera = Canon();
    auto reader = Reader(camera.get());
    EXPECT_EQ(reader->Open(c.path), c.hrOpen);
    // hrRead counts just for the rows whose Open succeeds. Width and height start at -1, so the
    // zeros must come from the failed read.
    if (SUCCEEDED(c.hrOpen)) {
      std::int32_t w = -1, h = -1;
      std::uint8_t* buffer = nullptr;
      EXPECT_EQ(reader->ReadPixels(&w, &h, &buffer, 0, nullptr), c.hrRead);
      EXPECT_EQ(buffer, nullptr);
      EXPECT_EQ(w, 0);
      EXPECT_EQ(h, 0);
    }
    EXPECT_EQ(reader->Close(), S_OK);
    std::string err = testing::internal::GetCapturedStderr();
    // A missing file is exempt from the message check.
    if (c.hrOpen != E_PHOTO_NOT_FOUND) {
      EXPECT_NE(err.find("ledphoto: cannot"), std::string::npos) << err;
    }
  }
}

TEST(CanonReader, LibRawsOwnTextGoesToStandardError) {
  // A TIFF that is no raw photo: LibRaw itself says why it refuses it.
  TempDir dir;
  const std::string path = dir / "rgb.cr2";
  // OpenCV picks its encoder by the extension and has none for .cr2, so the photo is written as
  // .tif and then renamed.
  ASSERT_TRUE(cv::imwrite(dir / "rgb.tif", cv::Mat(8, 8, CV_16UC3, cv::Scalar::all(100))));
  std::filesystem::rename(dir / "rgb.tif", path);
  auto camera = Canon();
  auto reader = Reader(camera.get());
  testing::internal::CaptureStderr();
  EXPECT_EQ(reader->Open(path), E_FORMAT_UNSUPPORTED);
  const std::string err = testing::internal::GetCapturedStderr();
  // The expected words come from the linked LibRaw itself, so the test holds when a release
  // rewords them.
  EXPECT_NE(err.find(libraw_strerror(LIBRAW_FILE_UNSUPPORTED)), std::string::npos) << err;
  EXPECT_NE(err.find(path), std::string::npos) << err;
}

// Every plug-in object answers for IUnknown with itself and a new
// reference, and for nothing else.
TEST(CameraObjects, AnswerForIUnknownOnly) {
  auto canon = Canon();
  auto reader = Reader(canon.get());
  ICamera* pQsi = nullptr;
  ASSERT_EQ(CreateCameraQSI(&pQsi), S_OK);
  Ref<ICamera> qsi(pQsi);
  const GUID other = MakeGuid(0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8});
  for (IUnknown* p : {static_cast<IUnknown*>(canon.get()), static_cast<IUnknown*>(reader.get()),
                      static_cast<IUnknown*>(qsi.get())}) {
    void* pv = nullptr;
    ASSERT_EQ(p->QueryInterface(IID_IUnknown, &pv), S_OK);
    // The answer must be the very same pointer. Release then returns 1, the reference that the Ref
    // still owns, so the loop leaves the counts as it found them.
    EXPECT_EQ(pv, p);
    EXPECT_EQ(p->Release(), 1u);  // the reference the query added
    // Starts from a non-null value to show that the refused query clears it.
    pv = p;
    EXPECT_EQ(p->QueryInterface(other, &pv), E_NOINTERFACE);
    EXPECT_EQ(pv, nullptr);
    EXPECT_EQ(p->QueryInterface(IID_IUnknown, nullptr), E_INVALIDARG);
  }
}

TEST(CanonCamera, ReportsItsSourceKindAndExtensions) {
  auto camera = Canon();
  EXPECT_EQ(camera->Initialize(), S_OK);
  EXPECT_EQ(camera->GetSourceKind(), 0);
  EXPECT_EQ(camera->GetExtension(0), "cr2");
  EXPECT_EQ(camera->GetExtension(1), "cr3");
  EXPECT_EQ(camera->GetExtension(2), "");
}

}  // namespace

namespace {

// Writes the size as given, high byte first, and does not check it against the body, so that cases
// can state a false one. A true size counts the 8 header bytes: ftyp is 8 + 8 = 16.
std::string Box(std::uint32_t size, const char* type, const std::string& body = "") {
  std::string s;
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>(size >> (8 * i)));
  return s + std::string(type, 4) + body;
}

// The 64-bit size follows the type when the 32-bit size is 1, which makes the header 16 bytes
// long. So 20 covers four bytes of content, and 15 is too small.
std::string LargeSize(std::uint64_t size) {
  std::string s;
  for (int i = 7; i >= 0; --i) s.push_back(static_cast<char>(size >> (8 * i)));
  return s;
}

TEST(IsoMediaBoxes, OnlyBoxesThatTileTheFileAreAccepted) {
  // The explicit length keeps the zero bytes, at which a plain C string would end.
  const std::string ftyp = Box(16, "ftyp", "crx " + std::string("\0\0\0\1", 4));
  // 8 + 4 = 12 bytes, which fill a moov box of 20 exactly. A child that claims 13 sticks out by
  // one byte.
  const std::string mvhd = Box(12, "mvhd", "abcd");
  const struct {
    const char* what;
    std::string bytes;
    bool bGood;
  } cases[] = {
      {"ftyp and a movie box", ftyp + Box(20, "moov", mvhd), true},
      {"last box running to the end (size 0)", ftyp + Box(0, "mdat", "pixels"), true},
      {"64-bit size", ftyp + Box(1, "mdat", LargeSize(20) + "pixe"), true},
      {"64-bit size 0", ftyp + Box(1, "moov", LargeSize(0)), false},
      {"64-bit size below its header", ftyp + Box(1, "moov", LargeSize(15)), false},
      {"size below its header", ftyp + Box(7, "moov", "x"), false},
      {"box past the end of the file", ftyp + Box(100, "moov", mvhd), false},
      {"header cut short", ftyp + std::string("\0\0\0", 3), false},
      {"child past its container", ftyp + Box(20, "moov", Box(13, "mvhd", "abcd")), false},
      {"size 0 inside a container", ftyp + Box(20, "moov", Box(0, "trak", "abcd")), false},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const std::string path = dir / "p.cr3";
    testsupport::WriteFile(path, c.bytes);
    // The broken files must be recognised as well, because the fault check is meant for files of
    // this kind.
    ASSERT_TRUE(IsIsoMediaFile(path)) << c.what;
    EXPECT_EQ(IsoBoxFault(path) == nullptr, c.bGood) << c.what;
    // The reader refuses a broken structure as damaged before LibRaw sees it.
    if (!c.bGood) {
      auto camera = Canon();
      EXPECT_EQ(Reader(camera.get())->Open(path), E_FILE_DAMAGED) << c.what;
    }
  }
}

}  // namespace
