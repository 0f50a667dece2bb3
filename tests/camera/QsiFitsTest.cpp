// The QSI plug-in decoding FITS photos that the tests write with CFITSIO.
#include <fitsio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>

#include "camera/Camera.h"
#include "camera/qsi/Fits.h"
#include "camera/qsi/FitsCheck.h"
#include "support/TestSupport.h"

namespace {

using testsupport::TempDir;

// Deleter that lets unique_ptr hold a camera: the object is given back through its own Release()
// instead of delete. unique_ptr does not call a deleter for a null pointer, so p needs no check.
struct SReleaser {
  void operator()(ICamera* p) const { p->Release(); }
};

// Hands each test a camera of its own, released when the test's scope ends, even if an ASSERT_
// leaves early. The check is EXPECT_EQ because ASSERT_ macros return without a value and so cannot
// stand in a function that returns one.
std::unique_ptr<ICamera, SReleaser> Qsi() {
  ICamera* p = nullptr;
  EXPECT_EQ(CreateCameraQSI(&p), S_OK);
  return std::unique_ptr<ICamera, SReleaser>(p);
}

// Writes values (FITS order: the first row is the bottom one) as one image
// of the given BITPIX, with an empty primary array first when asked.
void WriteFits(const std::string& path, int bitpix, long width, long height,
               const std::vector<double>& values, bool inExtension = false,
               std::vector<long> moreAxes = {}) {
  // CFITSIO does not create a file over an existing one, so a path used before, such as types.fit
  // in a loop of cases, has to be cleared first.
  std::remove(path.c_str());
  // CFITSIO functions do nothing once status holds an error, so the whole chain of calls can run
  // unchecked and be judged once at the end.
  int status = 0;
  fitsfile* f = nullptr;
  fits_create_diskfile(&f, path.c_str(), &status);
  // Zero axes make an array without data. The next fits_create_img then appends an image extension
  // instead of filling the primary array.
  if (inExtension) fits_create_img(f, BYTE_IMG, 0, nullptr, &status);
  // Width comes first, as NAXIS1. moreAxes follow it: {1} turns a 2 x 2 image into 2 x 2 x 1, {3}
  // turns 4 x 4 into three planes.
  std::vector<long> axes = {width, height};
  axes.insert(axes.end(), moreAxes.begin(), moreAxes.end());
  fits_create_img(f, bitpix, static_cast<int>(axes.size()), axes.data(), &status);
  // fits_write_img takes a pointer to non-const data, hence the copy.
  std::vector<double> copy = values;
  // The values are given as doubles whatever the file's type is; CFITSIO converts them to bitpix
  // while writing. Element numbers start at 1.
  fits_write_img(f, TDOUBLE, 1, static_cast<LONGLONG>(copy.size()), copy.data(), &status);
  fits_close_file(f, &status);
  // A failed ASSERT_ leaves only this helper, not the test that called it, so the calling test
  // still runs on and then fails at its own checks as well.
  ASSERT_EQ(status, 0) << "CFITSIO status " << status;
}

// Result of one decoding. hr starts as a failure so that a value never set cannot pass for
// success. The struct does not free pImage: whoever receives it must hand it to the camera's
// FreeImage.
struct SDecoded {
  HRESULT hr = E_FAIL;
  SImage16* pImage = nullptr;
};

// Bundles the result code and the image so that a test can check hr before it touches pImage.
SDecoded Decode(ICamera* pCamera, const std::string& path) {
  SDecoded d;
  d.hr = pCamera->DecodeImage(path, &d.pImage);
  return d;
}

// The value of each pixel names its FITS row and column, so a flipped, mirrored or transposed
// result shows in the numbers.
TEST(QsiFits, RowsComeOutTopFirst) {
  // 3 x 4 pixels, value 100 * FITS row + column; FITS row 0 is the bottom.
  TempDir dir;
  std::vector<double> v;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 3; ++x) v.push_back(100 * y + x);
  }
  WriteFits(dir / "rows.fit", USHORT_IMG, 3, 4, v);
  auto camera = Qsi();
  SDecoded d = Decode(camera.get(), dir / "rows.fit");
  ASSERT_EQ(d.hr, S_OK);
  ASSERT_NE(d.pImage, nullptr);
  EXPECT_EQ(d.pImage->nWidth, 3);
  EXPECT_EQ(d.pImage->nHeight, 4);
  // The record starts with FITS row 3 (300, 301, 302) and ends with FITS row 0, while the columns
  // keep their order.
  EXPECT_EQ(d.pImage->samples,
            (std::vector<std::uint16_t>{300, 301, 302, 200, 201, 202, 100, 101, 102, 0, 1, 2}));
  // WriteFits writes no ROWORDER card, so the order is reported as the default and not as one the
  // file stated.
  EXPECT_EQ(d.pImage->eRowOrder, ERowOrder::BottomUpDefault);
  camera->FreeImage(&d.pImage);
  EXPECT_EQ(d.pImage, nullptr);
}

// Where the test image lies in its file.
enum class EImageAt { Primary, FirstExtension, SecondExtension, CompressedExtension };

// Gives text the fixed length of a FITS header card: short text is filled up with blanks, longer
// text is cut at 80 characters. Searching for a whole card therefore also matches its trailing
// blanks.
std::string Card(const std::string& text) { return (text + std::string(80, ' ')).substr(0, 80); }

// A 3 x 2 image whose FITS row r (from 1, stored first) holds 10 r + column,
// with header cards written as given: primary into the primary header,
// image into the image's own (for an image in the primary array, both).
// CFITSIO writes keyword names in upper case; a name given in lower case
// is put back afterwards.
void WriteRowOrderFits(const std::string& path, EImageAt at,
                       const std::vector<std::string>& primary,
                       const std::vector<std::string>& image) {
  std::remove(path.c_str());
  int status = 0;
  fitsfile* f = nullptr;
  long axes[2] = {3, 2};
  std::vector<std::uint16_t> v = {11, 12, 13, 21, 22, 23};
  // Appends each card to the header of the HDU created last, so the place of a call in the
  // sequence decides which header receives the cards.
  const auto cards = [&](const std::vector<std::string>& list) {
    for (const std::string& c : list) fits_write_record(f, c.c_str(), &status);
  };
  fits_create_diskfile(&f, path.c_str(), &status);
  if (at != EImageAt::Primary) {
    fits_create_img(f, BYTE_IMG, 0, nullptr, &status);
    cards(primary);
  }
  // A second empty HDU moves the image to the third HDU, where it is no longer the first
  // extension.
  if (at == EImageAt::SecondExtension) fits_create_img(f, BYTE_IMG, 0, nullptr, &status);
  // The compression type applies to images created from now on. It is set after the empty primary
  // array so that only the real image becomes a compressed table.
  if (at == EImageAt::CompressedExtension) fits_set_compression_type(f, RICE_1, &status);
  fits_create_img(f, USHORT_IMG, 2, axes, &status);
  // For an image in the primary array this header is also the image's own, so both lists land in
  // it, primary first.
  if (at == EImageAt::Primary) cards(primary);
  cards(image);
  fits_write_img(f, TUSHORT, 1, 6, v.data(), &status);
  fits_close_file(f, &status);
  ASSERT_EQ(status, 0) << "CFITSIO status " << status;
  // The lower-case names can only be restored in the finished bytes, after CFITSIO has closed the
  // file.
  std::string bytes = testsupport::ReadFile(path);
  for (const auto* list : {&primary, &image}) {
    for (const std::string& c : *list) {
      std::string upper = c;
      // Only the first 8 characters, the keyword name, are raised. The value keeps its case, so
      // 'top-Down' is searched for as it was written.
      for (std::size_t i = 0; i < 8 && i < upper.size(); ++i)
        upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
      // A card whose name was in upper case already stands in the file as given.
      if (upper == c) continue;
      const std::size_t at = bytes.find(Card(upper));
      ASSERT_NE(at, std::string::npos) << c;
      // One 80-byte card replaces another, so nothing behind it moves.
      bytes.replace(at, 80, Card(c));
    }
  }
  testsupport::WriteFile(path, bytes);
}

// ROWORDER decides which stored row is the top, as the image's header (or,
// for the first extension, the primary header) gives it; the isolated
// decoder hands back what the reader found, row order included.
TEST(QsiFits, RowOrderKeywordDecidesWhichStoredRowIsTheTop) {
  // Expected samples, top row first. With bottom-up storage the row stored second (21, 22, 23) is
  // the top one; with top-down storage the stored order is kept.
  const std::vector<std::uint16_t> kBottomUp = {21, 22, 23, 11, 12, 13};
  const std::vector<std::uint16_t> kTopDown = {11, 12, 13, 21, 22, 23};
  const std::string kTop = "ROWORDER= 'TOP-DOWN'", kBottom = "ROWORDER= 'BOTTOM-UP'";
  const std::string kOther = "ROWORDER= 'LEFT-RIGHT'";
  const char* kUnknown = "neither 'TOP-DOWN' nor 'BOTTOM-UP'";
  const char* kTwice = "is damaged: ROWORDER is given twice with different values";
  using O = ERowOrder;
  // Each case gives the cards for the two headers and the expected outcome. The repeated-keyword
  // cases separate two rules: values that differ only in case or surrounding blanks count as the
  // same, and differing values make the file damaged even if one of them is unknown by itself.
  const struct {
    const char* what;
    EImageAt at;
    std::vector<std::string> primary, image;
    HRESULT hr;
    ERowOrder order;     // on success
    std::string note;    // on failure
  } cases[] = {
      {"no keyword", EImageAt::Primary, {}, {}, S_OK, O::BottomUpDefault, ""},
      {"bottom-up", EImageAt::Primary, {}, {kBottom}, S_OK, O::BottomUp, ""},
      {"top-down", EImageAt::Primary, {}, {kTop}, S_OK, O::TopDown, ""},
      {"any case, surrounding blanks", EImageAt::Primary, {}, {"ROWORDER= '  top-Down '"}, S_OK,
       O::TopDown, ""},
      {"keyword name in lower case", EImageAt::Primary, {}, {"roworder= 'Bottom-Up'"}, S_OK,
       O::BottomUp, ""},
      {"given twice alike", EImageAt::Primary, {}, {kTop, "ROWORDER= ' top-down'"}, S_OK,
       O::TopDown, ""},
      {"unknown value", EImageAt::Primary, {}, {kOther}, E_FORMAT_UNSUPPORTED, O::Unknown,
       "ROWORDER = 'LEFT-RIGHT', " + std::string(kUnknown)},
      {"empty value", EImageAt::Primary, {}, {"ROWORDER= ''"}, E_FORMAT_UNSUPPORTED, O::Unknown,
       "ROWORDER = '', " + std::string(kUnknown)},
      {"no value", EImageAt::Primary, {}, {"ROWORDER=                      / none"},
       E_FORMAT_UNSUPPORTED, O::Unknown, kUnknown},
      {"given twice differently", EImageAt::Primary, {}, {kTop, "COMMENT between", kBottom},
       E_FILE_DAMAGED, O::Unknown, kTwice},
      {"an order and an unknown value", EImageAt::Primary, {}, {kBottom, kOther}, E_FILE_DAMAGED,
       O::Unknown, kTwice},
      {"first extension takes the primary header's", EImageAt::FirstExtension, {kTop}, {}, S_OK,
       O::TopDown, ""},
      {"first extension's own keyword wins", EImageAt::FirstExtension, {kTop}, {kBottom}, S_OK,
       O::BottomUp, ""},
      {"a primary keyword not taken is not judged", EImageAt::FirstExtension, {kOther, kBottom},
       {kTop}, S_OK, O::TopDown, ""},
      {"primary header's unknown value", EImageAt::FirstExtension, {kOther}, {},
       E_FORMAT_UNSUPPORTED, O::Unknown, kUnknown},
      {"primary header's two values", EImageAt::FirstExtension, {kTop, kBottom}, {},
       E_FILE_DAMAGED, O::Unknown, kTwice},
      {"a later extension takes nothing from the primary header", EImageAt::SecondExtension,
       {kTop}, {}, S_OK, O::BottomUpDefault, ""},
      {"tile-compressed image", EImageAt::CompressedExtension, {}, {kTop}, S_OK, O::TopDown, ""},
      {"tile-compressed image takes the primary header's", EImageAt::CompressedExtension,
       {kBottom}, {}, S_OK, O::BottomUp, ""},
  };
  TempDir dir;
  const std::string path = dir / "rows.fit";
  auto camera = Qsi();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteRowOrderFits(path, c.at, c.primary, c.image);
    // The capture covers both readings, the direct call and the one through the plug-in, so err
    // holds the messages of both.
    testing::internal::CaptureStderr();
    SImage16 inProcess;
    const HRESULT hrInProcess = ReadFitsImage(path, &inProcess);
    SDecoded d = Decode(camera.get(), path);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(hrInProcess, c.hr) << err;
    // This one is an ASSERT because the success path below dereferences d.pImage.
    ASSERT_EQ(d.hr, c.hr) << err;
    if (FAILED(c.hr)) {
      EXPECT_EQ(d.pImage, nullptr);
      // Both the reader here and the decoder's process say why.
      const std::string note = "ledphoto: FITS photo " + path;
      // The first and the last occurrence differ only if the note appears at least twice. A single
      // message, or none at all, gives equal positions and fails.
      EXPECT_NE(err.find(note), err.rfind(note)) << err;
      EXPECT_NE(err.find(c.note), std::string::npos) << err;
      continue;
    }
    // A successful reading must not print anything, also when the keyword is absent and the
    // default is used.
    EXPECT_EQ(err, "");
    EXPECT_EQ(inProcess.eRowOrder, c.order);
    // Only TopDown keeps the stored order; BottomUp and BottomUpDefault both turn the rows over.
    EXPECT_EQ(inProcess.samples, c.order == O::TopDown ? kTopDown : kBottomUp);
    EXPECT_EQ(d.pImage->eRowOrder, inProcess.eRowOrder);
    EXPECT_EQ(d.pImage->samples, inProcess.samples);
    camera->FreeImage(&d.pImage);
  }
}

// Values are cut to whole numbers, not rounded (1.99 gives 1, 65534.9 gives 65534), and limited to
// 0..65535 (-5 gives 0, 100000 gives 65535). NaN becomes 0.
TEST(QsiFits, SampleTypesAreReadAsUnsigned16BitWithClamping) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // values and expected are both in FITS order, so the two lists can be compared column by column;
  // the loop below turns the rows over.
  struct SCase {
    const char* name;
    int bitpix;
    std::vector<double> values;  // what is stored (after BZERO/BSCALE)
    std::vector<std::uint16_t> expected;
  } cases[] = {
      {"16-bit with BZERO 32768",
       USHORT_IMG,
       {0, 1, 32767, 32768, 65534, 65535},
       {0, 1, 32767, 32768, 65534, 65535}},
      {"8-bit", BYTE_IMG, {0, 1, 128, 200, 254, 255}, {0, 1, 128, 200, 254, 255}},
      {"signed 16-bit", SHORT_IMG, {-32768, -1, 0, 1, 1000, 32767}, {0, 0, 0, 1, 1000, 32767}},
      {"32-bit",
       LONG_IMG,
       {-5, 0, 65535, 65536, 100000, 2000000000},
       {0, 0, 65535, 65535, 65535, 65535}},
      {"float", FLOAT_IMG, {-0.5, 0.9, 1.99, 65534.9, 70000.5, nan}, {0, 0, 1, 65534, 65535, 0}},
      {"double",
       DOUBLE_IMG,
       {-1e300, 12.75, 4095.5, 65535.0, 1e300, nan},
       {0, 12, 4095, 65535, 65535, 0}},
  };
  TempDir dir;
  auto camera = Qsi();
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Six values make two rows of three, and the path is reused because WriteFits removes the old
    // file.
    WriteFits(dir / "types.fit", c.bitpix, 3, 2, c.values);
    SDecoded d = Decode(camera.get(), dir / "types.fit");
    ASSERT_EQ(d.hr, S_OK);
    // Stored bottom row first: record row 0 holds values 3..5.
    std::vector<std::uint16_t> expected(c.expected.begin() + 3, c.expected.end());
    // Appends the first three values as the lower row. The 8-bit case thus expects 200, 254, 255,
    // 0, 1, 128.
    expected.insert(expected.end(), c.expected.begin(), c.expected.begin() + 3);
    EXPECT_EQ(d.pImage->samples, expected);
    camera->FreeImage(&d.pImage);
  }
}

// Three files hold the same 2 x 2 pixels in different layouts, so all of them must decode to the
// same samples: 3, 4 on top and 1, 2 below.
TEST(QsiFits, FindsTheImageBehindAnEmptyPrimaryArrayAndAcceptsUnitAxes) {
  TempDir dir;
  auto camera = Qsi();
  WriteFits(dir / "ext.fit", USHORT_IMG, 2, 2, {1, 2, 3, 4}, true);
  SDecoded d = Decode(camera.get(), dir / "ext.fit");
  ASSERT_EQ(d.hr, S_OK);
  EXPECT_EQ(d.pImage->samples, (std::vector<std::uint16_t>{3, 4, 1, 2}));
  camera->FreeImage(&d.pImage);

  // The third axis has length 1, which adds no pixels: NAXIS is 3, yet the image is still a single
  // plane.
  WriteFits(dir / "unit.fit", USHORT_IMG, 2, 2, {1, 2, 3, 4}, false, {1});
  d = Decode(camera.get(), dir / "unit.fit");
  ASSERT_EQ(d.hr, S_OK);
  EXPECT_EQ(d.pImage->samples, (std::vector<std::uint16_t>{3, 4, 1, 2}));
  camera->FreeImage(&d.pImage);

  // A primary array with two axes of length 0 holds no data either.
  {
    const std::string path = dir / "zeroaxes.fit";
    int status = 0;
    fitsfile* f = nullptr;
    // none describes a primary array whose NAXIS is 2 but whose pixel count is 0 x 0, so looking
    // at NAXIS alone would take it for the image.
    long none[2] = {0, 0}, axes[2] = {2, 2};
    std::vector<std::uint16_t> v = {1, 2, 3, 4};
    fits_create_diskfile(&f, path.c_str(), &status);
    fits_create_img(f, SHORT_IMG, 2, none, &status);
    // The primary array exists by now, so this image becomes the first extension.
    fits_create_img(f, USHORT_IMG, 2, axes, &status);
    fits_write_img(f, TUSHORT, 1, 4, v.data(), &status);
    fits_close_file(f, &status);
    ASSERT_EQ(status, 0);
  }
  d = Decode(camera.get(), dir / "zeroaxes.fit");
  ASSERT_EQ(d.hr, S_OK);
  EXPECT_EQ(d.pImage->samples, (std::vector<std::uint16_t>{3, 4, 1, 2}));
  camera->FreeImage(&d.pImage);
}

// A compressed image is stored as a binary table with one packed tile per row. The test compares
// every pixel, since an error in one tile could leave the others intact.
TEST(QsiFits, ReadsTileCompressedImages) {
  TempDir dir;
  const std::string path = dir / "rice.fit";
  int status = 0;
  fitsfile* f = nullptr;
  long axes[2] = {40, 30};
  std::vector<std::uint16_t> fitsOrder(40 * 30);
  // The largest value is 1199 * 37 = 44363, so nothing wraps at 16 bits, and no two pixels are
  // alike.
  for (std::size_t i = 0; i < fitsOrder.size(); ++i)
    fitsOrder[i] = static_cast<std::uint16_t>(i * 37);
  fits_create_diskfile(&f, path.c_str(), &status);
  // Must come before fits_create_img, which decides between a plain and a compressed image.
  fits_set_compression_type(f, RICE_1, &status);
  fits_create_img(f, USHORT_IMG, 2, axes, &status);
  fits_write_img(f, TUSHORT, 1, static_cast<LONGLONG>(fitsOrder.size()), fitsOrder.data(), &status);
  fits_close_file(f, &status);
  ASSERT_EQ(status, 0);
  auto camera = Qsi();
  SDecoded d = Decode(camera.get(), path);
  ASSERT_EQ(d.hr, S_OK);
  ASSERT_EQ(d.pImage->nWidth, 40);
  ASSERT_EQ(d.pImage->nHeight, 30);
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 40; ++x) {
      // Record row y is FITS row 29 - y: the first sample is fitsOrder[1160], which is 42920.
      // ASSERT stops at the first wrong pixel instead of reporting up to 1200 of them.
      ASSERT_EQ(d.pImage->samples[y * 40 + x], fitsOrder[(29 - y) * 40 + x]) << x << ", " << y;
    }
  }
  camera->FreeImage(&d.pImage);
}

// A 40 x 30 RICE-compressed image as CFITSIO writes it: one tile per
// image row in a table of 30 rows, its header at byte 2880, its data at
// 5760 (8-byte P descriptors, then a heap of 1290 bytes).
constexpr std::size_t kTableHeader = 2880, kTableData = 5760, kRows = 30, kHeap = 1290;

// Writes the image through CFITSIO and returns the file's bytes, which the helpers below then
// patch at the fixed offsets given above.
std::string RiceFits(const std::string& path) {
  int status = 0;
  fitsfile* f = nullptr;
  long axes[2] = {40, 30};
  std::vector<std::uint16_t> v(40 * 30);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint16_t>(i * 37);
  std::remove(path.c_str());
  fits_create_diskfile(&f, path.c_str(), &status);
  fits_set_compression_type(f, RICE_1, &status);
  fits_create_img(f, USHORT_IMG, 2, axes, &status);
  fits_write_img(f, TUSHORT, 1, static_cast<LONGLONG>(v.size()), v.data(), &status);
  fits_close_file(f, &status);
  EXPECT_EQ(status, 0);
  return testsupport::ReadFile(path);
}

// Adds a card to the table's header, before END.
void AddCard(std::string* fits, const std::string& card) {
  // The search starts at the table's header; from the start of the file it would find the END of
  // the primary header.
  const std::size_t end = fits->find(Card("END"), kTableHeader);
  // Overwrites END and the card after it, 160 bytes in all, so the file keeps its length and the
  // table data stays at kTableData. This relies on a blank card following END within the header
  // block.
  fits->replace(end, 160, Card(card) + Card("END"));
}

// Replaces the table header's card of key, or adds it.
void SetCard(std::string* fits, const std::string& key, const std::string& value) {
  // The name is filled up to 8 characters, so that comparing 8 bytes matches the whole keyword:
  // NAXIS1 does not match NAXIS or NAXIS2.
  const std::string card = Card((key + "        ").substr(0, 8) + "= " + value);
  // Cards start at multiples of 80 from the header's start, so stepping by whole cards cannot hit
  // text inside a value.
  for (std::size_t at = kTableHeader; at < kTableData; at += 80) {
    if (fits->compare(at, 8, card, 0, 8) == 0) {
      fits->replace(at, 80, card);
      return;
    }
  }
  AddCard(fits, card);
}

// Overwrites bytes in place, highest byte first as FITS stores integers. The length of s does not
// change, so at + bytes must lie within it. For example, 0xFFFF000B in 4 bytes becomes FF FF 00
// 0B.
void PutBigEndian(std::string* s, std::size_t at, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) (*s)[at + i] = static_cast<char>(v >> (8 * (bytes - 1 - i)));
}

std::uint64_t GetBigEndian(const std::string& s, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  // The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended and setting
  // all the higher bits of v.
  for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// The same image with 16-byte Q descriptors.
std::string WithQDescriptors(const std::string& p) {
  // Takes over both headers unchanged, up to the first byte of table data.
  std::string q = p.substr(0, kTableData);
  // Two 8-byte numbers per row instead of two 4-byte ones. NAXIS1 and TFORM1 have to change
  // together with the data, or rows would be read at the wrong places.
  SetCard(&q, "NAXIS1", "16");
  SetCard(&q, "TFORM1", "'1QB(43)'");
  std::string table(kRows * 16, '\0');
  for (std::size_t r = 0; r < kRows; ++r) {
    // The first number of a descriptor is the tile's length, the second its offset. Offsets count
    // from the start of the heap, so they stay valid although the table grows from 240 to 480
    // bytes.
    PutBigEndian(&table, 16 * r, GetBigEndian(p, kTableData + 8 * r, 4), 8);
    PutBigEndian(&table, 16 * r + 8, GetBigEndian(p, kTableData + 8 * r + 4, 4), 8);
  }
  q += table + p.substr(kTableData + kRows * 8, kHeap);
  // Fills up to a whole 2880-byte block: 5760 + 480 + 1290 = 7530 bytes need 1110 more. The outer
  // remainder gives 0 when the size already fits, instead of a whole extra block.
  return q + std::string((2880 - q.size() % 2880) % 2880, '\0');
}

// CFITSIO would allocate what a damaged tile table claims, or overrun its
// tile buffer; the table is checked first. Keywords count as CFITSIO
// names them.
TEST(QsiFits, DamagedTileTablesAreRefusedBeforeCfitsioReadsThem) {
  TempDir dir;
  const std::string p = RiceFits(dir / "rice.fit"), q = WithQDescriptors(p);
  const std::size_t qData = kTableData;
  using Patch = std::function<void(std::string*)>;
  // The first two cases are undamaged and show that the checks let both descriptor forms through.
  // The others each spoil one thing: a length or offset in a descriptor, a size in the header, or
  // a card's spelling. Offset 4480 is the 21st card of the table header, and resize(4880) cuts the
  // file after its 25th.
  const struct {
    const char* what;
    const std::string* base;
    Patch patch;
    const char* fault;  // null: decodes
  } cases[] = {
      {"as CFITSIO wrote it", &p, [](std::string*) {}, nullptr},
      {"with Q descriptors", &q, [](std::string*) {}, nullptr},
      {"a tile of 4 GiB", &p, [](std::string* f) { PutBigEndian(f, kTableData, 0xFFFF000B, 4); },
       "a compressed tile lies outside the heap"},
      {"the last tile past the heap", &p,
       [](std::string* f) { PutBigEndian(f, kTableData + 8 * (kRows - 1) + 4, kHeap - 10, 4); },
       "a compressed tile lies outside the heap"},
      {"a Q tile of 1 TiB", &q,
       [&](std::string* f) { PutBigEndian(f, qData + 16 * 3, std::uint64_t{1} << 40, 8); },
       "a compressed tile lies outside the heap"},
      {"a Q tile at a negative offset", &q,
       [&](std::string* f) { PutBigEndian(f, qData + 16 * 3 + 8, ~std::uint64_t{0}, 8); },
       "a compressed tile lies outside the heap"},
      {"a row fewer than tiles", &p, [](std::string* f) { SetCard(f, "NAXIS2", "29"); },
       "not one row per tile"},
      {"a heap past the end of the file", &p,
       [](std::string* f) { SetCard(f, "PCOUNT", "100000"); },
       "reaches past the end of the file"},
      {"a heap inside the table", &p, [](std::string* f) { SetCard(f, "THEAP", "8"); },
       "heap starts inside its table"},
      {"a tile of 2^26 pixels", &p, [](std::string* f) { SetCard(f, "ZTILE1", "67108864"); },
       "tile is larger than the image"},
      {"tiles stored uncompressed, longer than a tile", &p,
       [](std::string* f) { SetCard(f, "TTYPE1", "'UNCOMPRESSED_DATA'"); },
       "an uncompressed tile holds more pixels than a tile"},
      {"a column format given twice", &p, [](std::string* f) { AddCard(f, "TFORM1  = '1QB(43)'"); },
       "given twice with different values"},
      {"a keyword named up to its first blank", &p,
       [](std::string* f) { f->replace(4480, 80, Card("ZVAL1  != 0")); },
       "block size is not positive"},
      {"a keyword in lower case", &p,
       [](std::string* f) { f->replace(4480, 80, Card("zval1   = 0")); },
       "block size is not positive"},
      {"a header without END", &p, [](std::string* f) { f->resize(4880); }, "has no END card"},
  };
  auto camera = Qsi();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case patches a fresh copy, so no damage carries over to the next one.
    std::string bytes = *c.base;
    c.patch(&bytes);
    testsupport::WriteFile(dir / "t.fit", bytes);
    testing::internal::CaptureStderr();
    SDecoded d = Decode(camera.get(), dir / "t.fit");
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.fault == nullptr) {
      ASSERT_EQ(d.hr, S_OK) << err;
      // The record's last row is the first FITS row.
      EXPECT_EQ(d.pImage->samples[29 * 40 + 39], 39 * 37);
      camera->FreeImage(&d.pImage);
      continue;
    }
    EXPECT_EQ(d.hr, E_FILE_DAMAGED);
    EXPECT_NE(err.find("is damaged: "), std::string::npos) << err;
    EXPECT_NE(err.find(c.fault), std::string::npos) << err;
  }
}

// The HDUs are checked before CFITSIO is given the file, walked as CFITSIO
// walks them: past a table with data to a broken compressed image, but no
// further than the image CFITSIO reads.
TEST(QsiFits, FileIsCheckedAsFarAsCfitsioWillRead) {
  TempDir dir;
  const std::string image = dir / "image.fit", table = dir / "table.fit";
  // image.fit has a plain photo in its primary array; table.fit has an empty one followed by an
  // ordinary table. Both end with the same broken compressed image, so only what stands before it
  // differs.
  for (const std::string& path : {image, table}) {
    int status = 0;
    fitsfile* f = nullptr;
    long axes[2] = {4, 4};
    std::vector<std::uint16_t> v(16, 500);
    fits_create_diskfile(&f, path.c_str(), &status);
    if (path == image) {
      fits_create_img(f, USHORT_IMG, 2, axes, &status);
      fits_write_img(f, TUSHORT, 1, 16, v.data(), &status);
    } else {
      // fits_create_tbl takes pointers to non-const characters, so string literals cannot be
      // passed directly.
      char type[] = "N", form[] = "1J";
      char* types[] = {type};
      char* forms[] = {form};
      // 1000 rows of 4 bytes are 4000 bytes and fill two blocks. A check that went from header to
      // header without skipping table data would not arrive at the broken image.
      std::vector<int> rows(1000, 7);
      fits_create_img(f, BYTE_IMG, 0, nullptr, &status);
      fits_create_tbl(f, BINARY_TBL, 1000, 1, types, forms, nullptr, nullptr, &status);
      fits_write_col(f, TINT, 1, 1, 1, 1000, rows.data(), &status);
    }
    // Set only now, so that the HDUs above are written uncompressed.
    fits_set_compression_type(f, RICE_1, &status);
    fits_create_img(f, USHORT_IMG, 2, axes, &status);
    fits_write_img(f, TUSHORT, 1, 16, v.data(), &status);
    fits_close_file(f, &status);
    ASSERT_EQ(status, 0);
    // The compressed image's first tile claims 4 GiB.
    std::string bytes = testsupport::ReadFile(path);
    // The last match is the compressed image; in table.fit the ordinary table carries the same
    // card earlier on.
    const std::size_t header = bytes.rfind("XTENSION= 'BINTABLE'");
    const std::size_t end = bytes.find(Card("END"), header);
    // Data starts at the block after the one that holds END: with END at byte 5600 that is (5600 /
    // 2880 + 1) * 2880 = 5760. The first 4 bytes there are the length of the first tile.
    PutBigEndian(&bytes, (end / 2880 + 1) * 2880, 0xFFFF000B, 4);
    testsupport::WriteFile(path, bytes);
  }
  // The photo in the primary array is the image that will be read, so the fault behind it is not
  // reported.
  EXPECT_EQ(FitsFileFault(image), nullptr);
  auto camera = Qsi();
  SDecoded d = Decode(camera.get(), image);
  ASSERT_EQ(d.hr, S_OK);
  EXPECT_EQ(d.pImage->samples, std::vector<std::uint16_t>(16, 500));
  camera->FreeImage(&d.pImage);
  // Here the checker is asked directly, which shows that the fault is found without decoding the
  // file.
  const char* fault = FitsFileFault(table);
  ASSERT_NE(fault, nullptr);
  EXPECT_STREQ(fault, "a compressed tile lies outside the heap");
}

// Reading back with the project's own reader could hide a mistake made the same way on both sides,
// so the stored rows are first checked with CFITSIO alone.
TEST(QsiFits, WriterAndReaderAgreeOnTheRowOrder) {
  TempDir dir;
  std::vector<std::uint16_t> top_first = {10, 11, 12, 20, 21, 22};
  ASSERT_EQ(WriteFitsImage(dir / "w.fit", top_first.data(), 3, 2), S_OK);
  // Read back raw with CFITSIO: the first FITS row is the image's bottom.
  int status = 0;
  fitsfile* f = nullptr;
  fits_open_diskfile(&f, (dir / "w.fit").c_str(), READONLY, &status);
  int bitpix = 0;
  // Returns the BITPIX stored in the file, not the unsigned type that results once BZERO is
  // applied.
  fits_get_img_type(f, &bitpix, &status);
  std::vector<std::uint16_t> raw(6);
  fits_read_img(f, TUSHORT, 1, 6, nullptr, raw.data(), nullptr, &status);
  fits_close_file(f, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(bitpix, SHORT_IMG);  // stored as 16 bits with BZERO 32768
  EXPECT_EQ(raw, (std::vector<std::uint16_t>{20, 21, 22, 10, 11, 12}));
  // Writing again replaces the file.
  ASSERT_EQ(WriteFitsImage(dir / "w.fit", top_first.data(), 2, 3), S_OK);
  // The second file holds the same six samples as 2 x 3, so a width of 2 proves that the 3 x 2
  // file is gone.
  SImage16 image;
  ASSERT_EQ(ReadFitsImage(dir / "w.fit", &image), S_OK);
  EXPECT_EQ(image.nWidth, 2);
  EXPECT_EQ(image.samples, top_first);
}

// Each order the writer is given is stored as it says and read back the
// right way up.
TEST(QsiFits, WriterStoresTheRowOrderItIsGiven) {
  // The samples are handed to the writer top row first in every case; the order asked for changes
  // only how the rows lie in the file.
  const std::vector<std::uint16_t> topFirst = {10, 11, 12, 20, 21, 22};
  const std::vector<std::uint16_t> bottomFirst = {20, 21, 22, 10, 11, 12};
  const struct {
    ERowOrder order;
    const char* keyword;  // null: none written
    const std::vector<std::uint16_t>* stored;
  } cases[] = {
      {ERowOrder::BottomUpDefault, nullptr, &bottomFirst},
      {ERowOrder::BottomUp, "BOTTOM-UP", &bottomFirst},
      {ERowOrder::TopDown, "TOP-DOWN", &topFirst},
  };
  TempDir dir;
  const std::string path = dir / "w.fit";
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.order));
    // BottomUpDefault and BottomUp store the same rows and differ only in the keyword, which is
    // why keyword and pixels are checked separately.
    ASSERT_EQ(WriteFitsImage(path, topFirst.data(), 3, 2, c.order), S_OK);
    int status = 0;
    fitsfile* f = nullptr;
    fits_open_diskfile(&f, path.c_str(), READONLY, &status);
    std::vector<std::uint16_t> raw(6);
    fits_read_img(f, TUSHORT, 1, 6, nullptr, raw.data(), nullptr, &status);
    char value[FLEN_VALUE] = "";
    // A missing keyword is an expected result in the first case. With a status of its own it does
    // not spoil the check of the calls that must succeed.
    int keyStatus = 0;
    fits_read_key_str(f, "ROWORDER", value, nullptr, &keyStatus);
    fits_close_file(f, &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(raw, *c.stored);
    if (c.keyword == nullptr) {
      EXPECT_EQ(keyStatus, KEY_NO_EXIST);
    } else {
      EXPECT_EQ(keyStatus, 0);
      EXPECT_STREQ(value, c.keyword);
    }
    SImage16 image;
    ASSERT_EQ(ReadFitsImage(path, &image), S_OK);
    EXPECT_EQ(image.samples, topFirst);
    // The order survives the round trip, including the difference between a default and a stated
    // BOTTOM-UP.
    EXPECT_EQ(image.eRowOrder, c.order);
  }
  // Unknown cannot be expressed in a file, so the writer refuses it, and it must do so without
  // leaving a file behind.
  EXPECT_EQ(WriteFitsImage(dir / "u.fit", topFirst.data(), 3, 2, ERowOrder::Unknown), E_INVALIDARG);
  EXPECT_FALSE(std::ifstream(dir / "u.fit").good());
}

TEST(QsiFits, DamagedTruncatedAndForeignFilesFail) {
  TempDir dir;
  std::vector<double> v(64 * 64, 1000.0);
  WriteFits(dir / "good.fit", USHORT_IMG, 64, 64, v);
  // Source for the damaged files below: one header block of 2880 bytes, then 64 * 64 * 2 = 8192
  // bytes of pixels, padded to whole blocks.
  const std::string good = testsupport::ReadFile(dir / "good.fit");
  // 4 x 4 x 3 = 48 values: unlike an axis of length 1, a third axis of length 3 makes several
  // planes.
  WriteFits(dir / "cube.fit", USHORT_IMG, 4, 4, std::vector<double>(48, 7.0), false, {3});
  WriteFits(dir / "line.fit", USHORT_IMG, 16, 1, std::vector<double>(16, 7.0));
  {
    int status = 0;
    fitsfile* f = nullptr;
    fits_create_diskfile(&f, (dir / "noimage.fit").c_str(), &status);
    fits_create_img(f, BYTE_IMG, 0, nullptr, &status);
    fits_close_file(f, &status);
    // A one-dimensional image is not a photo.
    fits_create_diskfile(&f, (dir / "vector.fit").c_str(), &status);
    long n = 16;
    fits_create_img(f, USHORT_IMG, 1, &n, &status);
    fits_close_file(f, &status);
    ASSERT_EQ(status, 0);
  }
  testsupport::WriteFile(dir / "empty.fit", "");
  testsupport::WriteFile(dir / "text.fit", std::string(5000, 'x'));
  // Ends inside the first header block, before any pixel data.
  testsupport::WriteFile(dir / "header.fit", good.substr(0, 1000));
  testsupport::WriteFile(dir / "pixels.fit", good.substr(0, 2880 + 4000));
  // 63 of the 64 rows are present. The one missing is stored last and is therefore the top of the
  // photo.
  testsupport::WriteFile(dir / "lastrow.fit", good.substr(0, 2880 + 64 * 63 * 2));
  std::string broken = good;
  // The third card of the header, at 2 * 80. The text is exactly 30 characters long, so the rest
  // of the card and everything behind it stay in place.
  broken.replace(160, 30, "NAXIS   =                   -3");  // bad NAXIS card
  testsupport::WriteFile(dir / "badaxis.fit", broken);
  std::string huge = good;
  // Cards four and five, at 240 and 320. Together they claim 4 * 10^18 pixels for a file of 11520
  // bytes, so the size has to be refused before memory is requested for it.
  huge.replace(240, 30, "NAXIS1  =           2000000000");
  huge.replace(320, 30, "NAXIS2  =           2000000000");
  testsupport::WriteFile(dir / "huge.fit", huge);
  struct SCase {
    const char* name;
    const char* file;
    HRESULT hr;
  } cases[] = {
      {"missing", "missing.fit", E_PHOTO_NOT_FOUND},
      {"empty", "empty.fit", E_FORMAT_UNSUPPORTED},
      {"no FITS signature", "text.fit", E_FORMAT_UNSUPPORTED},
      {"no image at all", "noimage.fit", E_FORMAT_UNSUPPORTED},
      {"one-dimensional", "vector.fit", E_FORMAT_UNSUPPORTED},
      {"three planes", "cube.fit", E_FORMAT_UNSUPPORTED},
      {"header cut short", "header.fit", E_FILE_DAMAGED},
      {"pixels cut short", "pixels.fit", E_FILE_DAMAGED},
      {"top row missing", "lastrow.fit", E_FILE_DAMAGED},
      {"broken axis card", "badaxis.fit", E_FILE_DAMAGED},
      {"header claims a huge image", "huge.fit", E_FILE_DAMAGED},
      {"a pipe (refused, not waited on)", "pipe.fit", E_FORMAT_UNSUPPORTED},
  };
  // Opening a pipe for reading normally blocks until someone writes to it. Nobody does in this
  // test, so a decoder that waited would hang it.
  ASSERT_EQ(mkfifo((dir / "pipe.fit").c_str(), 0600), 0);
  auto camera = Qsi();
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    // Starts as a non-null value, the variable's own address, so that the null check below proves
    // that DecodeImage clears the output on failure.
    SImage16* pImage = reinterpret_cast<SImage16*>(&pImage);
    EXPECT_EQ(camera->DecodeImage(dir / c.file, &pImage), c.hr);
    EXPECT_EQ(pImage, nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    // A missing file is told by its result code alone, so no message is demanded for it; all the
    // other failures must print one.
    if (c.hr != E_PHOTO_NOT_FOUND) {
      EXPECT_NE(err.find("ledphoto: "), std::string::npos);
    }
  }
  // A single row is an image of height 1.
  SImage16* pImage = nullptr;
  ASSERT_EQ(camera->DecodeImage(dir / "line.fit", &pImage), S_OK);
  EXPECT_EQ(pImage->nHeight, 1);
  camera->FreeImage(&pImage);
  // The file itself is good, so the refusal can only come from the null output pointer.
  EXPECT_EQ(camera->DecodeImage(dir / "good.fit", nullptr), E_INVALIDARG);
}

// Extension 0 is the FITS one and 1 the raw one, so the order of the list is part of what is
// checked.
TEST(QsiCamera, ReportsItsSourceKindAndExtensions) {
  auto camera = Qsi();
  EXPECT_EQ(camera->GetSourceKind(), 1);
  EXPECT_EQ(camera->GetExtension(0), "fit");
  EXPECT_EQ(camera->GetExtension(1), "rgb48");
  SImage16* pNone = nullptr;
  // Freeing must accept both a pointer to a null image and a null pointer, so a caller can clean
  // up without knowing whether decoding succeeded.
  camera->FreeImage(&pNone);
  camera->FreeImage(nullptr);
}

}  // namespace
