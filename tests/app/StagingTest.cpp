// Photo staging: the 48-bit raw file, the three ways to the pixels and the
// order in which the plug-in gets its buffers back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <opencv2/core.hpp>

#include "Fakes.h"
#include "Limits.h"
#include "app/Staging.h"
#include "platform/Platform.h"
#include "support/TestSupport.h"

namespace {

using fakes::CFakeCamera;
using fakes::g_factory;
using fakes::Log;
using testsupport::TempDir;
using testsupport::WriteFile;

// The low byte goes first, so 0xDEADBEEF becomes EF BE AD DE whatever the byte order of the
// machine that runs the test.
std::string U32(std::uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
  return s;
}

const std::string kRawMagic("\x90\x08\x4F\x1D\x30\x63\xD3\x4B\x9C\x4E\xDD\x9E\x16\xC4\x72\x46", 16);

// Sixteen magic bytes and four 32-bit words make 32 bytes, the offset at which the tests split
// header from samples. A negative size goes in as its two's complement, -2 as FE FF FF FF. Files
// with this last word are expected to load, so the reader must not reject it.
std::string RawHeader(std::int32_t w, std::int32_t h, std::uint32_t version = 1) {
  return kRawMagic + U32(version) + U32(static_cast<std::uint32_t>(w)) +
         U32(static_cast<std::uint32_t>(h)) + U32(0xDEADBEEF);
}

// Sample i of a raw photo: distinct high and low bytes.
std::uint16_t Sample(std::size_t i) { return static_cast<std::uint16_t>(0x1100 * (i + 1) + i); }

// Rows follow each other without padding, three samples to a pixel and two bytes to a sample, low
// byte first: a 3 x 2 photo is 32 + 36 = 68 bytes. Sample wraps at 16 bits, from 0xFF0E at i = 14
// to 0x100F at i = 15.
std::string RawFile(std::int32_t w, std::int32_t h) {
  std::string s = RawHeader(w, h);
  for (std::size_t i = 0; i < static_cast<std::size_t>(w) * h * 3; ++i) {
    s.push_back(static_cast<char>(Sample(i)));
    s.push_back(static_cast<char>(Sample(i) >> 8));
  }
  return s;
}

// The offset counts bytes, not samples, and offset + 1 must still lie inside rows.
std::uint16_t At(const std::vector<std::uint8_t>& rows, std::size_t offset) {
  return static_cast<std::uint16_t>(rows[offset] | (rows[offset + 1] << 8));
}

// Runs StagePhoto with the recording factory.
struct SStaging {
  // The camera and g_factory both get a pointer to this log. Declared first, it is destroyed last,
  // after staged has let go of what it holds.
  Log log;
  SAnalyzeCommand cmd;
  SStagedPhoto staged;
  HRESULT hr = S_OK;

  // The constructor does the whole run, so a test builds the struct and then looks at hr, log,
  // staged and g_factory.call. hrFactory is the status the recording factory is told to return.
  SStaging(const CFakeCamera::SScript& camera, const std::string& photo, HRESULT hrFactory = S_OK) {
    cmd = ParseCommandBlock(BuildCommandBlock(u"p", u"b", 0, 64, 1, 2, 0));
    // The factory is a global; without this reset the call recorded by an earlier run could
    // satisfy the checks of this one.
    g_factory = {};
    g_factory.hr = hrFactory;
    g_factory.pLog = &log;
    auto* pCamera = new CFakeCamera(&log, camera);
    // This reference keeps the camera alive until the Release after the call, whatever references
    // StagePhoto takes and drops in between.
    pCamera->AddRef();
    // 7, 5 and 4 reach the factory as nColor, nCols and nRows, different values so that a mix-up
    // shows. The empty last member is the job's answer, which only the crash tests fill in.
    hr = StagePhoto(pCamera, {&cmd, photo, 7, 5, 4, {}}, &staged, fakes::RecordingFactory);
    pCamera->Release();
  }
};

TEST(RawFile, ReadsSamplesAndIgnoresWhatFollows) {
  TempDir dir;
  // The header asks for 18 samples and fourteen more bytes follow them, so the sample count has to
  // come from the header and not from the file size.
  WriteFile(dir / "p.rgb48", RawFile(3, 2) + "trailing bytes");
  SImage16 image;
  ASSERT_EQ(ReadRaw48File(dir / "p.rgb48", &image), S_OK);
  EXPECT_EQ(image.nWidth, 3);
  EXPECT_EQ(image.nHeight, 2);
  // A wrong count ends the test here, since the loop would otherwise index past the end.
  ASSERT_EQ(image.samples.size(), 18u);
  for (std::size_t i = 0; i < 18; ++i) EXPECT_EQ(image.samples[i], Sample(i)) << i;
}

TEST(RawFile, RefusesForeignDamagedAndImpossibleFiles) {
  TempDir dir;
  const std::string good = RawFile(3, 2);
  std::string foreign = good;
  // Only the last magic byte differs, so a comparison that stopped short of sixteen bytes would
  // take this file.
  foreign[15] = 0x47;
  // Bad header fields mostly keep the good file's 36 sample bytes, so that the field is the fault.
  // Width 0 has no body because 0 x 2 needs none: the size agrees and only the width is left to
  // refuse. INT32_MAX squared times 6 does not fit 64 bits, and 100000 x 100000 asks for 60 GB.
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"version 2", RawHeader(3, 2, 2) + good.substr(32)},
      {"version 0", RawHeader(3, 2, 0) + good.substr(32)},
      {"foreign magic", foreign},
      {"one sample byte short", good.substr(0, good.size() - 1)},
      {"header only", good.substr(0, 32)},
      {"header cut short", good.substr(0, 31)},
      {"empty", ""},
      {"width 0", RawHeader(0, 2)},
      {"negative height", RawHeader(3, -2) + good.substr(32)},
      {"size overflows", RawHeader(INT32_MAX, INT32_MAX) + good.substr(32)},
      {"huge size, small file", RawHeader(100000, 100000) + good.substr(32)},
  };
  for (const auto& c : cases) {
    WriteFile(dir / "p.rgb48", c.bytes);
    SImage16 image;
    // A marker that none of the files contains; finding it afterwards shows that a refused file
    // did not get halfway into the record.
    image.nWidth = 99;
    EXPECT_EQ(ReadRaw48File(dir / "p.rgb48", &image), E_FAIL) << c.what;
    EXPECT_EQ(image.nWidth, 99) << c.what << ": the record must stay as it was";
  }
  SImage16 image;
  EXPECT_EQ(ReadRaw48File(dir / "missing.rgb48", &image), E_FAIL);
  EXPECT_EQ(ReadRaw48File(dir.path(), &image), E_FAIL);
  // Opening a pipe for reading normally blocks until a writer comes, and none does here, so a
  // plain open would hang the test.
  ASSERT_EQ(mkfifo((dir / "pipe.rgb48").c_str(), 0600), 0);
  EXPECT_EQ(ReadRaw48File(dir / "pipe.rgb48", &image), E_FAIL);  // refused, not waited on
  EXPECT_EQ(ReadRaw48File("", &image), E_FAIL);
}

TEST(RawFile, SamplesThatCannotBeAllocatedAreOutOfMemory) {
  TempDir dir;
  const std::string path = dir / "big.rgb48";
  // Only the header is written; truncate then extends the file to the length the header promises
  // without filling the disk. That leaves the allocation as the step that fails.
  WriteFile(path, RawHeader(16384, 16384));  // 1.5 GiB of samples
  ASSERT_EQ(truncate(path.c_str(), 32 + 16384ll * 16384 * 6), 0);  // sparse
  SImage16 image;
  HRESULT hr = S_OK;
  {
    // The limit lives only in this block. hr is declared outside it so that the check runs without
    // the limit.
    limits::CAddressSpaceLimit limit(256u << 20);
    ASSERT_TRUE(limit.ok());
    hr = ReadRaw48File(path, &image);
  }
  EXPECT_EQ(hr, E_OUTOFMEMORY);
}

TEST(Staging, RawPhotoRowsHaveTheRoundedStride) {
  TempDir dir;
  WriteFile(dir / "p.rgb48", RawFile(3, 2));
  // Source kind 1 is the decoder route, yet a .rgb48 photo is read directly, as the log at the end
  // shows.
  SStaging s({.nSourceKind = 1}, dir / "p.rgb48");
  ASSERT_EQ(s.hr, S_OK);
  ASSERT_NE(s.staged.pProcess, nullptr);
  EXPECT_EQ(s.staged.pTable, nullptr);
  const auto& c = g_factory.call;
  EXPECT_EQ(c.nWidth, 3);
  EXPECT_EQ(c.nHeight, 2);
  ASSERT_EQ(c.pixels.size(), 40u);  // two rows of 18 bytes rounded up to 20
  // Row y holds samples y * 9 to y * 9 + 8. Sample 9 directly follows sample 8 in the file but
  // starts at byte 20 in the buffer, after two bytes of padding.
  for (std::size_t y = 0; y < 2; ++y) {
    for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(At(c.pixels, y * 20 + 2 * i), Sample(y * 9 + i));
    EXPECT_EQ(At(c.pixels, y * 20 + 18), 0) << "padding of row " << y;
  }
  // The file route asks the plug-in for nothing.
  EXPECT_EQ(s.log, (Log{"CreateImageProcess"}));
}

// The former staging: the whole record read first, then copied row by row
// into Stride48 rows with zeroed padding.
std::vector<std::uint8_t> ReferenceStaging(const SImage16& image) {
  // n counts samples and stride counts bytes. For width 3 they are 9 and 20, so sample 10 (y = 1,
  // i = 1) goes to bytes 22 and 23.
  const std::size_t stride = Stride48(image.nWidth), n = static_cast<std::size_t>(image.nWidth) * 3;
  std::vector<std::uint8_t> rows(stride * static_cast<std::size_t>(image.nHeight), 0);
  for (std::int32_t y = 0; y < image.nHeight; ++y) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint16_t v = image.samples[static_cast<std::size_t>(y) * n + i];
      rows[y * stride + 2 * i] = static_cast<std::uint8_t>(v);
      rows[y * stride + 2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
    }
  }
  return rows;
}

TEST(Staging, RawRowsReadInBandsEqualTheRecordCopiedRowByRow) {
  // 97 and 67 are prime, so bands of several rows, short of the full height, leave an uneven rest.
  // Thread count 0 turns OpenCV's threading off, 1 and 5 ask for that many threads; the rows must
  // not depend on it.
  const struct {
    std::int32_t w, h;
    int nThreads;
  } cases[] = {{1, 1, 0}, {3, 2, 0}, {4, 97, 0}, {101, 67, 0}, {101, 67, 1}, {64, 130, 5}};
  const int saved = cv::getNumThreads();
  for (const auto& c : cases) {
    TempDir dir;
    WriteFile(dir / "p.rgb48", RawFile(c.w, c.h) + "trailing bytes");
    SImage16 image;
    ASSERT_EQ(ReadRaw48File(dir / "p.rgb48", &image), S_OK);
    cv::setNumThreads(c.nThreads);
    SStaging s({.nSourceKind = 1}, dir / "p.rgb48");
    // The thread count is process-wide. It is put back before the next ASSERT_EQ, which leaves the
    // function when it fails.
    cv::setNumThreads(saved);
    ASSERT_EQ(s.hr, S_OK);
    EXPECT_EQ(g_factory.call.pixels, ReferenceStaging(image)) << c.w << " x " << c.h;
  }
}

TEST(Staging, FactoryGetsTheJobsParameters) {
  TempDir dir;
  WriteFile(dir / "p.rgb48", RawFile(2, 1));
  SStaging s({.nSourceKind = 1}, dir / "p.rgb48");
  ASSERT_EQ(s.hr, S_OK);
  const auto& c = g_factory.call;
  EXPECT_EQ(c.pData24, nullptr);
  EXPECT_EQ(c.nColor, 7);
  EXPECT_EQ(c.nMode, 0);
  EXPECT_EQ(c.nCols, 5);
  EXPECT_EQ(c.nRows, 4);
  EXPECT_EQ(c.dwSteps, 64u);
  EXPECT_EQ(c.pCancel, nullptr);
  // The cookie is the command's address as an integer and pOptions points into its bytes. The
  // factory gets no copy, so the command has to outlive their use.
  EXPECT_EQ(c.cookie, reinterpret_cast<std::uintptr_t>(&s.cmd));
  EXPECT_EQ(c.pOptions, s.cmd.bytes.data() + kOptionsOffset);
  EXPECT_EQ(c.pTable, nullptr);
}

TEST(Staging, DecodedPhotoFillsAllThreeChannels) {
  SStaging s({.nSourceKind = 1}, "/a/p.fit");
  ASSERT_EQ(s.hr, S_OK);
  const auto& c = g_factory.call;
  ASSERT_EQ(c.pixels.size(), 40u);
  for (std::size_t y = 0; y < 2; ++y) {
    for (std::size_t x = 0; x < 3; ++x) {
      // The record has one sample per pixel. For y = 1, x = 2 it is 0x0605, expected at bytes 32,
      // 34 and 36, once for each channel.
      const std::uint16_t v = static_cast<std::uint16_t>(0x0100 * (y * 3 + x + 1) + y * 3 + x);
      for (std::size_t ch = 0; ch < 3; ++ch) EXPECT_EQ(At(c.pixels, y * 20 + x * 6 + ch * 2), v);
    }
  }
  // The record goes back before the processor is made.
  EXPECT_EQ(s.log, (Log{"DecodeImage /a/p.fit", "FreeImage", "CreateImageProcess"}));
}

// The decoder's row order goes on with a staged photo, and only with one.
TEST(Staging, DecodedPhotoKeepsItsDecodersRowOrder) {
  TempDir dir;
  WriteFile(dir / "p.rgb48", RawFile(2, 1));
  // The camera reports TopDown in each run, so Unknown means that staging left the value out: no
  // processor was made, or the decoder was not used.
  const struct {
    const char* what;
    std::string photo;
    HRESULT hrFactory;
    ERowOrder order;
  } cases[] = {
      {"decoded", "/a/p.fit", S_OK, ERowOrder::TopDown},
      {"no processor", "/a/p.fit", E_OUTOFMEMORY, ERowOrder::Unknown},
      {"our raw file", dir / "p.rgb48", S_OK, ERowOrder::Unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SStaging s({.nSourceKind = 1, .eDecodeRowOrder = ERowOrder::TopDown}, c.photo, c.hrFactory);
    EXPECT_EQ(s.hr, c.hrFactory);
    EXPECT_EQ(s.staged.eRowOrder, c.order);
  }
  // Without a source kind the fake takes the reader route, which must ignore the decoder's row
  // order.
  SStaging reader({.eDecodeRowOrder = ERowOrder::TopDown}, "/a/p.cr2");
  ASSERT_EQ(reader.hr, S_OK);
  EXPECT_EQ(reader.staged.eRowOrder, ERowOrder::Unknown);
}

TEST(Staging, ExtensionMustMatchExactlyAsWritten) {
  // Case counts, and so does the place of the dot: in "/a.fit/p" it belongs to a folder. A null
  // first stands for an empty log, so the refusal comes before any logged plug-in call.
  const struct {
    const char* photo;
    const char* first;  // first plug-in call, or none
    HRESULT hr;
  } cases[] = {
      {"/a/p.fit", "DecodeImage /a/p.fit", S_OK},
      {"/a/p.FIT", nullptr, E_EXTENSION_NOT_STAGED},
      {"/a/p.Fit", nullptr, E_EXTENSION_NOT_STAGED},
      {"/a/p.RGB48", nullptr, E_EXTENSION_NOT_STAGED},
      {"/a/p", nullptr, E_EXTENSION_NOT_STAGED},
      {"/a.fit/p", nullptr, E_EXTENSION_NOT_STAGED},
  };
  for (const auto& c : cases) {
    SStaging s({.nSourceKind = 1}, c.photo);
    EXPECT_EQ(s.hr, c.hr) << c.photo;
    EXPECT_EQ(g_factory.call.bCalled, c.first != nullptr) << c.photo;
    if (c.first != nullptr) {
      ASSERT_FALSE(s.log.empty());
      EXPECT_EQ(s.log[0], c.first);
    } else {
      EXPECT_TRUE(s.log.empty()) << c.photo;
      EXPECT_EQ(s.staged.pProcess, nullptr);
    }
  }
}

TEST(Staging, DecoderWithoutAUsableRecordCreatesNothing) {
  // The record decides, not the status. Without one a failure status is handed on and a success
  // status becomes E_FAIL; with one even a failing status is overlooked. The usual record is 3 x 2
  // and needs six samples, so five are refused. A record that did arrive is freed, usable or not.
  const struct {
    const char* what;
    CFakeCamera::SScript camera;
    HRESULT hr;
    Log log;
  } cases[] = {
      {"no record, failure status",
       {.nSourceKind = 1, .hrDecode = E_NOTIMPL, .bDecodeRecord = false}, E_NOTIMPL,
       {"DecodeImage /a/p.fit"}},
      {"no record, success status", {.nSourceKind = 1, .bDecodeRecord = false},
       E_FAIL, {"DecodeImage /a/p.fit"}},
      {"too few samples", {.nSourceKind = 1, .nDecodeSamples = 5},
       E_FAIL, {"DecodeImage /a/p.fit", "FreeImage"}},
      {"width 0", {.nSourceKind = 1, .nDecodeWidth = 0, .nDecodeSamples = 0},
       E_FAIL, {"DecodeImage /a/p.fit", "FreeImage"}},
      {"a record is used whatever the status", {.nSourceKind = 1, .hrDecode = E_FAIL},
       S_OK, {"DecodeImage /a/p.fit", "FreeImage", "CreateImageProcess"}},
  };
  for (const auto& c : cases) {
    SStaging s(c.camera, "/a/p.fit");
    EXPECT_EQ(s.hr, c.hr) << c.what;
    EXPECT_EQ(s.log, c.log) << c.what;
    EXPECT_EQ(s.staged.pProcess != nullptr, SUCCEEDED(c.hr)) << c.what;
  }
}

TEST(Staging, ReaderRouteCallsInOrderAndKeepsTheTable) {
  SStaging s({.nReaderWidth = 3, .nReaderHeight = 2}, "/a/p.cr2");
  ASSERT_EQ(s.hr, S_OK);
  const std::string table = platform::GetModuleDirectory() + "CameraDetectInfo.CDInfo";
  // The pixel buffer belongs to the reader: it goes back after the factory has had it and before
  // Close, and the reader is destroyed last.
  EXPECT_EQ(s.log, (Log{"CreateReader", "Open /a/p.cr2", "ReadPixels 0", "ReadInfo",
                        "LoadPixelCorrection " + table, "CreateImageProcess",
                        "ReleaseBuffer buffer", "Close", "reader destroyed"}));
  EXPECT_EQ(fakes::CFakeReader::pCommandSeen, s.cmd.bytes.data());
  const auto& c = g_factory.call;
  EXPECT_EQ(c.nWidth, 3);
  EXPECT_EQ(c.nHeight, 2);
  ASSERT_EQ(c.pixels.size(), 40u);
  // The pattern wraps at 256: byte 36 is 253, byte 37 is 4. Padding is compared too, so this route
  // hands on the reader's bytes 18 and 19 (127 and 134) and does not clear them.
  for (std::size_t i = 0; i < 40; ++i) EXPECT_EQ(c.pixels[i], static_cast<std::uint8_t>(i * 7 + 1));
  // staged holds the table and the factory got a plain pointer to the same one, so staged must
  // keep it as long as the processor uses it.
  ASSERT_NE(s.staged.pTable, nullptr);
  EXPECT_EQ(c.pTable, s.staged.pTable.get());
  EXPECT_EQ(c.tableBytes, (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST(Staging, ReaderFailuresStillReturnBufferThenClose) {
  // None of the fixed E_ results in the table equals this code, so finding it in hr shows that the
  // step's own status came through.
  const HRESULT kOwn = static_cast<HRESULT>(0x80990001u);
  const std::string table = "LoadPixelCorrection " + platform::GetModuleDirectory() +
                            "CameraDetectInfo.CDInfo";
  // ReleaseBuffer comes in each case, with null when no pixels arrived. Close follows once a
  // reader exists, even if Open failed. With height 0 a buffer was delivered, so the run fails but
  // the buffer still goes back.
  const struct {
    const char* what;
    CFakeCamera::SScript camera;
    HRESULT hrFactory;
    HRESULT hr;
    Log log;
  } cases[] = {
      {"CreateReader", {.hrCreateReader = kOwn}, S_OK, kOwn,
       {"CreateReader", "ReleaseBuffer null"}},
      {"Open", {.hrOpen = kOwn}, S_OK, kOwn,
       {"CreateReader", "Open /a/p.cr2", "ReleaseBuffer null", "Close", "reader destroyed"}},
      {"ReadPixels", {.hrReadPixels = kOwn}, S_OK, kOwn,
       {"CreateReader", "Open /a/p.cr2", "ReadPixels 0", "ReleaseBuffer null", "Close",
        "reader destroyed"}},
      {"no pixels delivered", {.bReaderBuffer = false}, S_OK, E_FAIL,
       {"CreateReader", "Open /a/p.cr2", "ReadPixels 0", "ReleaseBuffer null", "Close",
        "reader destroyed"}},
      {"height 0", {.nReaderHeight = 0}, S_OK, E_FAIL,
       {"CreateReader", "Open /a/p.cr2", "ReadPixels 0", "ReleaseBuffer buffer", "Close",
        "reader destroyed"}},
      {"ReadInfo", {.hrReadInfo = kOwn}, S_OK, kOwn,
       {"CreateReader", "Open /a/p.cr2", "ReadPixels 0", "ReadInfo", "ReleaseBuffer buffer",
        "Close", "reader destroyed"}},
      {"factory", {}, kOwn, kOwn,
       {"CreateReader", "Open /a/p.cr2", "ReadPixels 0", "ReadInfo", table, "CreateImageProcess",
        "ReleaseBuffer buffer", "Close", "reader destroyed"}},
  };
  for (const auto& c : cases) {
    SStaging s(c.camera, "/a/p.cr2", c.hrFactory);
    EXPECT_EQ(s.hr, c.hr) << c.what;
    EXPECT_EQ(s.log, c.log) << c.what;
    EXPECT_EQ(s.staged.pProcess, nullptr) << c.what;
    EXPECT_EQ(s.staged.pTable, nullptr) << c.what;
  }
}

TEST(Staging, FileRouteFailuresArePassedThrough) {
  TempDir dir;
  const HRESULT kOwn = static_cast<HRESULT>(0x80990002u);
  WriteFile(dir / "p.rgb48", RawFile(2, 2));
  SStaging factoryFails({.nSourceKind = 1}, dir / "p.rgb48", kOwn);
  EXPECT_EQ(factoryFails.hr, kOwn);
  EXPECT_EQ(factoryFails.staged.pProcess, nullptr);

  // The 24 sample bytes fit a 2 x 2 photo, so only the version is wrong.
  WriteFile(dir / "v2.rgb48", RawHeader(2, 2, 2) + RawFile(2, 2).substr(32));
  SStaging badRaw({.nSourceKind = 1}, dir / "v2.rgb48");
  EXPECT_EQ(badRaw.hr, E_FAIL);
  EXPECT_FALSE(g_factory.call.bCalled);
}

TEST(Staging, UnknownSourceKindOrNoPluginCreatesNothing) {
  for (std::int32_t kind : {2, -1}) {
    SStaging s({.nSourceKind = kind}, "/a/p.fit");
    EXPECT_EQ(s.hr, E_UNKNOWN_SOURCE_KIND) << kind;
    EXPECT_TRUE(s.log.empty()) << kind;
    EXPECT_EQ(s.staged.pProcess, nullptr);
  }
  // StagePhoto is called directly because SStaging always supplies a camera.
  SAnalyzeCommand cmd;
  SStagedPhoto staged;
  EXPECT_EQ(StagePhoto(nullptr, {&cmd, "/a/p.fit", 0, 1, 1, {}}, &staged, fakes::RecordingFactory),
            E_NOTSUPPORTED);
}

TEST(Staging, StagingBufferThatCannotBeAllocatedIsOutOfMemory) {
  // A decoded record of 32 MiB fits; its 96 MiB staging buffer does not.
  const std::int32_t side = 4096;
  // Set up by hand and not through SStaging, so that the limit covers StagePhoto alone and not the
  // making of the fake.
  Log log;
  SAnalyzeCommand cmd;
  auto* pCamera = new CFakeCamera(&log, {.nSourceKind = 1, .nDecodeWidth = side,
                                         .nDecodeHeight = side,
                                         .nDecodeSamples = std::size_t{side} * side});
  pCamera->AddRef();
  g_factory = {};
  g_factory.pLog = &log;
  SStagedPhoto staged;
  HRESULT hr = S_OK;
  {
    limits::CAddressSpaceLimit limit(64u << 20);
    ASSERT_TRUE(limit.ok());
    hr = StagePhoto(pCamera, {&cmd, "/a/p.fit", 0, 1, 1, {}}, &staged, fakes::RecordingFactory);
  }
  pCamera->Release();
  EXPECT_EQ(hr, E_OUTOFMEMORY);
  EXPECT_EQ(log, (Log{"DecodeImage /a/p.fit", "FreeImage"}));
  EXPECT_EQ(staged.pProcess, nullptr);
}

// A plug-in whose decoder and reader crash.
class CCrashingCamera final : public CRefCounted<ICamera> {
 public:
  // Kind 0 leads staging to the reader's ReadPixels, kind 1 to DecodeImage.
  explicit CCrashingCamera(std::int32_t nKind) : m_nKind(nKind) {}
  HRESULT QueryInterface(const GUID&, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT Initialize() override { return S_OK; }
  std::int32_t GetSourceKind() override { return m_nKind; }
  std::string GetExtension(std::int32_t index) override { return index == 0 ? "fit" : "x"; }
  void ReleaseBuffer(std::uint8_t*) override {}
  HRESULT CreateReader(IPhotoReader** ppReader) override {
    *ppReader = new CCrashingReader();
    (*ppReader)->AddRef();
    return S_OK;
  }
  HRESULT LoadPixelCorrection(const std::string&, SPixelCorrectionTable** pp) override {
    *pp = nullptr;
    return S_FALSE;
  }
  void FreeImage(SImage16**) override {}
  HRESULT DecodeImage(const std::string&, SImage16**) override {
    // raise delivers the signal to this thread before it returns; the return below is reached only
    // if a handler comes back.
    raise(SIGSEGV);
    return E_FAIL;
  }

 private:
  class CCrashingReader final : public CRefCounted<IPhotoReader> {
   public:
    HRESULT QueryInterface(const GUID&, void** ppv) override {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    HRESULT Open(const std::string&) override { return S_OK; }
    HRESULT Close() override { return S_OK; }
    HRESULT ReadInfo(SPhotoInfo*) override { return S_OK; }
    HRESULT ReadPixels(std::int32_t*, std::int32_t*, std::uint8_t**, std::int32_t,
                       const std::uint8_t*) override {
      raise(SIGFPE);
      return E_FAIL;
    }
  };
  std::int32_t m_nKind;
};

// Staging a photo in a forked process; what it wrote and how it ended.
std::pair<std::string, int> StageInChild(std::int32_t nKind, const std::string& answer) {
  int out[2];
  if (pipe(out) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    // Ends a child that hangs, and with it the parent's read loop.
    alarm(20);
    SAnalyzeCommand cmd;
    auto* pCamera = new CCrashingCamera(nKind);
    pCamera->AddRef();
    SStagedPhoto staged;
    StagePhoto(pCamera, {&cmd, "/a/p.fit", 0, 1, 1, answer}, &staged, fakes::RecordingFactory);
    // 99 means that no crash ended the child. _exit skips the exit handlers and stdio buffers
    // copied from the test process.
    _exit(99);
  }
  // As long as the parent kept this end open, read would not report the end of the file and the
  // loop below would not finish.
  close(out[1]);
  std::string text;
  char buf[256];
  // The pipe is emptied before waitpid, so a child cannot block on a full pipe while the parent
  // waits for it.
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // Both endings become one number: the exit code, or 128 plus the signal, so SIGSEGV (11 on
  // Linux) gives 139.
  return {text, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
}

// How a process of this build ends on the signal when nothing of ours
// handles it: the default action, or a sanitizer's report.
int StatusOfUnhandled(int sig) {
  const pid_t pid = fork();
  if (pid == 0) {
    raise(sig);
    _exit(99);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The job's answer reaches the parent when a plug-in crashes in decoding;
// without one (the tools) the crash is the crash.
TEST(DecodeGuarding, CrashInThePluginEndsWithTheJobsAnswer) {
  for (std::int32_t kind : {0, 1}) {
    SCOPED_TRACE(kind == 0 ? "reader" : "decoder");
    EXPECT_EQ(StageInChild(kind, "hr=-528285679\n"),
              (std::pair<std::string, int>{"hr=-528285679\n", 0}));
    const int sig = kind == 0 ? SIGFPE : SIGSEGV;
    EXPECT_EQ(StageInChild(kind, "").second, StatusOfUnhandled(sig));
    // Guards the comparison above: if an unhandled signal counted as 0, a child that ended
    // normally would pass as well.
    EXPECT_NE(StatusOfUnhandled(sig), 0);
  }
}

}  // namespace
