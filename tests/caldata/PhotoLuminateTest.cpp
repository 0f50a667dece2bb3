// The result file: what is saved comes back exactly, and a file that is
// not complete and intact is never read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <bit>
#include <cmath>
#include <filesystem>

#include "caldata/PhotoLuminate.h"
#include "platform/Platform.h"
#include "support/TestSupport.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

std::u16string U16(const std::string& s) { return platform::Utf8ToUtf16(s); }

constexpr std::uint64_t kTime = 0x01DC6E1234567ABCull;

// A 2 x 1 tile: cell (0,0) fully set, cell (1,0) only its position.
CPhotoLuminate SmallResult() {
  CPhotoLuminate r;
  EXPECT_NE(r.Init(0, 1, 10, 20, 2, 1, 64, 32, 14), 0);
  r.SetLastModifyTime(static_cast<std::uint32_t>(kTime), static_cast<std::uint32_t>(kTime >> 32));
  r.SetCIE1931_3T(0, 0, 1.5f, 2.25f, -3.0f);
  r.SetCoordinate(0, 0, 100.5f, 200.25f);
  r.SetCoordinate(1, 0, 7.0f, 8.0f);
  return r;
}

std::string SavedSmallResult(const TempDir& dir) {
  CPhotoLuminate r = SmallResult();
  EXPECT_TRUE(r.Save(U16(dir / "r.bri")));
  return ReadFile(dir / "r.bri");
}

std::uint32_t Crc32(const std::string& s) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : s) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  return crc ^ 0xFFFFFFFFu;
}

// Replaces the trailer with the check of the changed content, so that only
// the change itself can make the file unreadable.
std::string WithFreshCheck(std::string bytes) {
  bytes.resize(bytes.size() - 4);
  const std::uint32_t crc = Crc32(bytes);
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(crc >> (8 * i)));
  return bytes;
}

bool Readable(const std::string& path) {
  SPhotoLuminateHeader h;
  CPhotoLuminate r;
  const bool header = CPhotoLuminate::ReadHeader(U16(path), &h) != 0;
  const bool whole = r.Load(U16(path)) != 0;
  EXPECT_EQ(header, whole) << path;
  return header;
}

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(PhotoLuminate, SavedFileComesBackExactly) {
  TempDir dir;
  const std::string bytes = SavedSmallResult(dir);
  EXPECT_EQ(bytes.size(), 64u + 16 + 2 * 36 + 4);
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"r.bri"});  // no temporary left

  SPhotoLuminateHeader h;
  ASSERT_NE(CPhotoLuminate::ReadHeader(U16(dir / "r.bri"), &h), 0);
  EXPECT_EQ(h.LastModifyTime(), kTime);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[20 + i]),
              static_cast<std::uint8_t>(kTime >> (8 * i)));
  }
  const std::int32_t values[kValueCount] = {0, 1, 10, 20, 2, 1, 64, 32, 14};
  CPhotoLuminate r;
  ASSERT_NE(r.Load(U16(dir / "r.bri")), 0);
  for (int i = 0; i < kValueCount; ++i) {
    EXPECT_EQ(h.Value(i), values[i]) << i;
    EXPECT_EQ(r.Value(i), values[i]) << i;
  }
  EXPECT_EQ(r.LastModifyTime(), kTime);
  const SPhotoLuminateCell* a = r.Cell(0, 0);
  const SPhotoLuminateCell* b = r.Cell(1, 0);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->flags, kCellHasXYZ | kCellHasCoordinate);
  EXPECT_EQ(a->X, 1.5f);
  EXPECT_EQ(a->Y, 2.25f);
  EXPECT_EQ(a->Z, -3.0f);
  EXPECT_EQ(a->x, 100.5f);
  EXPECT_EQ(a->y, 200.25f);
  EXPECT_EQ(b->flags, kCellHasCoordinate);
  EXPECT_EQ(b->X, 0.0f);
  EXPECT_EQ(b->x, 7.0f);
  EXPECT_EQ(b->y, 8.0f);
  EXPECT_EQ(r.Cell(2, 0), nullptr);
  EXPECT_EQ(r.Cell(0, 1), nullptr);
  EXPECT_EQ(r.Cell(-1, 0), nullptr);
}

TEST(PhotoLuminate, InitRefusesTileSizesOutsideTheLimits) {
  const struct {
    std::int32_t cols, rows;
  } refused[] = {{0, 1}, {1, 0}, {-1, 5}, {5, -1}, {INT32_MIN, INT32_MIN}, {65536, 1}, {1, 65536},
                 {65535, 65535}, {4097, 4096}};
  for (const auto& c : refused) {
    CPhotoLuminate r;
    EXPECT_EQ(r.Init(0, 0, 0, 0, c.cols, c.rows, 0, 0, 0), 0) << c.cols << " x " << c.rows;
    TempDir dir;
    EXPECT_FALSE(r.Save(U16(dir / "r.bri"))) << "a refused tile must not be saved";
    EXPECT_FALSE(platform::Exists(dir / "r.bri"));
  }
  CPhotoLuminate r;
  EXPECT_NE(r.Init(0, 0, 0, 0, 65535, 1, 0, 0, 0), 0);
  EXPECT_NE(r.Init(0, 0, 0, 0, 1, 65535, 0, 0, 0), 0);
}

TEST(PhotoLuminate, SettersIgnoreCellsOutsideTheTile) {
  TempDir dir;
  CPhotoLuminate r = SmallResult();
  for (auto [c, j] : {std::pair{2, 0}, {0, 1}, {-1, 0}, {0, -1}, {INT32_MAX, INT32_MAX}}) {
    r.SetCIE1931_3T(c, j, 9, 9, 9);
    r.SetCoordinate(c, j, 9, 9);
  }
  ASSERT_TRUE(r.Save(U16(dir / "r.bri")));
  EXPECT_EQ(ReadFile(dir / "r.bri"), SavedSmallResult(dir));

  CPhotoLuminate fresh;  // before Init there is nothing to set or save
  fresh.SetCIE1931_3T(0, 0, 1, 2, 3);
  EXPECT_FALSE(fresh.Save(U16(dir / "fresh.bri")));
  EXPECT_FALSE(platform::Exists(dir / "fresh.bri"));
}

TEST(PhotoLuminate, EveryTruncationAndEveryFlippedByteIsRefused) {
  TempDir dir;
  const std::string good = SavedSmallResult(dir);
  const std::string path = dir / "bad.bri";
  for (std::size_t n = 0; n < good.size(); ++n) {
    WriteFile(path, good.substr(0, n));
    EXPECT_FALSE(Readable(path)) << "cut to " << n << " bytes";
  }
  for (std::size_t i = 0; i < good.size(); ++i) {
    for (std::uint8_t mask : {0x01, 0x80}) {
      std::string bad = good;
      bad[i] = static_cast<char>(bad[i] ^ mask);
      WriteFile(path, bad);
      EXPECT_FALSE(Readable(path)) << "byte " << i << " ^ " << int(mask);
    }
  }
  WriteFile(path, good + "x");
  EXPECT_FALSE(Readable(path)) << "a byte appended";
  WriteFile(path, good);
  EXPECT_TRUE(Readable(path));
}

TEST(PhotoLuminate, ForeignContentIsRefusedEvenWithAMatchingCheck) {
  TempDir dir;
  const std::string good = SavedSmallResult(dir);
  const struct {
    const char* what;
    std::size_t offset;
    char value;
  } cases[] = {
      {"version 0", 16, 0},            {"version 3", 16, 3},
      {"foreign magic", 0, 'X'},       {"tile of 0 columns", 44, 0},
      {"tile of 3 columns", 44, 3},    {"unknown cell flag", 80 + 20, 4},
      {"reserved cell byte", 80 + 21, 1},
      {"units code 3", 64, 3},         {"compensation code 3", 65, 3},
      {"colour-pass code 3", 66, 3},   {"reserved info byte", 67, 1},
      {"reserved info tail", 79, 1},   {"negative pitch", 71, '\x80'},
      {"clipped count below -1", 80 + 24, '\xFE'},
  };
  for (const auto& c : cases) {
    std::string bad = good;
    bad[c.offset] = c.value;
    WriteFile(dir / "bad.bri", WithFreshCheck(bad));
    EXPECT_FALSE(Readable(dir / "bad.bri")) << c.what;
  }
  WriteFile(dir / "same.bri", WithFreshCheck(good));
  EXPECT_TRUE(Readable(dir / "same.bri"));  // the check above is the file's own
}

TEST(PhotoLuminate, MissingPathsFoldersAndPipesAreNotResultFiles) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "pipe.bri").c_str(), 0600), 0);
  for (const std::string& p : {dir / "none.bri", dir.path(), std::string(), dir / "pipe.bri"}) {
    EXPECT_FALSE(Readable(p)) << "'" << p << "'";
  }
  SPhotoLuminateHeader h;
  SavedSmallResult(dir);
  EXPECT_EQ(CPhotoLuminate::ReadHeader(U16(dir / "r.bri"), nullptr), 0);
  EXPECT_NE(CPhotoLuminate::ReadHeader(U16(dir / "r.bri"), &h), 0);
}

TEST(PhotoLuminate, FailedLoadLeavesTheObjectAsItWas) {
  TempDir dir;
  WriteFile(dir / "junk.bri", "junk");
  CPhotoLuminate r = SmallResult();
  EXPECT_EQ(r.Load(U16(dir / "junk.bri")), 0);
  ASSERT_TRUE(r.Save(U16(dir / "r.bri")));
  CPhotoLuminate reference = SmallResult();
  ASSERT_TRUE(reference.Save(U16(dir / "ref.bri")));
  EXPECT_EQ(ReadFile(dir / "r.bri"), ReadFile(dir / "ref.bri"));
}

TEST(PhotoLuminate, SaveReplacesTheOldFileOrLeavesItAlone) {
  TempDir dir;
  const std::string target = dir / "r.bri";
  WriteFile(target, "old content");
  CPhotoLuminate r = SmallResult();
  ASSERT_TRUE(r.Save(U16(target)));
  EXPECT_TRUE(Readable(target));

  // Places no file can be saved to; nothing there may change, and no
  // temporary file may be left behind.
  WriteFile(dir / "plain", "plain file");
  std::filesystem::create_directory(dir / "folder");
  WriteFile(dir / "folder/inside", "kept");
  for (const std::string& p : {dir / "plain/r.bri", dir / "folder", dir / "missing/r.bri"}) {
    EXPECT_FALSE(r.Save(U16(p))) << p;
  }
  EXPECT_EQ(ReadFile(dir / "plain"), "plain file");
  EXPECT_EQ(ReadFile(dir / "folder/inside"), "kept");
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"folder", "plain", "r.bri"}));
  EXPECT_EQ(Entries(dir / "folder"), std::vector<std::string>{"inside"});
}

TEST(PhotoLuminate, SavedFileIsReadableByOthers) {
  TempDir dir;
  CPhotoLuminate r = SmallResult();
  const mode_t old = umask(022);
  ASSERT_TRUE(r.Save(U16(dir / "r.bri")));
  umask(old);
  struct stat st{};
  ASSERT_EQ(stat((dir / "r.bri").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// What the recorded numbers mean, per run and per LED, comes back exactly.
TEST(PhotoLuminate, InfoClippedCountsAndPixelPositionsRoundTrip) {
  TempDir dir;
  CPhotoLuminate r = SmallResult();
  EXPECT_EQ(r.Version(), kPhotoLuminateVersion);
  EXPECT_EQ(r.Info(), SPhotoLuminateInfo{});
  const SPhotoLuminateInfo info{EPositionUnits::GridUnits, ETriState::Yes, ETriState::No, 11.75f};
  r.SetInfo(info);
  r.SetClipped(0, 0, 17);
  r.SetPixelPosition(0, 0, 1234.5f, 987.25f);
  r.SetPixelPosition(1, 0, 3.0f, 4.0f);
  ASSERT_TRUE(r.Save(U16(dir / "r.bri")));

  CPhotoLuminate back;
  ASSERT_NE(back.Load(U16(dir / "r.bri")), 0);
  EXPECT_EQ(back.Version(), 2u);
  EXPECT_EQ(back.Info(), info);
  const SPhotoLuminateCell* a = back.Cell(0, 0);
  const SPhotoLuminateCell* b = back.Cell(1, 0);
  EXPECT_EQ(a->nClipped, 17);
  EXPECT_EQ(a->px, 1234.5f);
  EXPECT_EQ(a->py, 987.25f);
  EXPECT_EQ(a->x, 100.5f);  // the reported position is kept beside it
  EXPECT_EQ(b->nClipped, -1);
  EXPECT_EQ(b->px, 3.0f);
  SPhotoLuminateHeader h;
  ASSERT_NE(CPhotoLuminate::ReadHeader(U16(dir / "r.bri"), &h), 0);
  EXPECT_EQ(h.Version(), 2u);
  EXPECT_EQ(h.LastModifyTime(), kTime);
}

TEST(PhotoLuminate, ValuesThatWouldNotReadBackAreStoredAsUnknown) {
  TempDir dir;
  for (float pitch : {-1.0f, NAN, INFINITY}) {
    CPhotoLuminate r = SmallResult();
    r.SetInfo({EPositionUnits::ImagePixels, ETriState::No, ETriState::No, pitch});
    EXPECT_EQ(r.Info().fPitchPixels, 0.0f) << pitch;
    r.SetClipped(0, 0, -5);
    EXPECT_EQ(r.Cell(0, 0)->nClipped, -1);
    ASSERT_TRUE(r.Save(U16(dir / "r.bri")));
    EXPECT_TRUE(Readable(dir / "r.bri")) << pitch;
  }
  // A pixel position without a reported position is not written.
  CPhotoLuminate r;
  ASSERT_NE(r.Init(0, 0, 0, 0, 1, 1, 0, 0, 0), 0);
  r.SetPixelPosition(0, 0, 5, 6);
  ASSERT_TRUE(r.Save(U16(dir / "r.bri")));
  CPhotoLuminate back;
  ASSERT_NE(back.Load(U16(dir / "r.bri")), 0);
  EXPECT_EQ(back.Cell(0, 0)->flags, 0);
  EXPECT_EQ(back.Cell(0, 0)->px, 0.0f);
}

// The bytes of a version 1 file of the SmallResult tile, as earlier
// releases wrote it: 24-byte cells straight after the header.
std::string VersionOneSmallResult() {
  std::string b(16, '\0');
  const char magic[16] = {'L', 'E', 'D', 'P', 'H', 'O', 'T', 'O',
                          '-', 'B', 'R', 'I', '\r', '\n', 0x1A, '\n'};
  b.assign(magic, 16);
  auto u32 = [&b](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
  };
  auto f32 = [&u32](float v) { u32(std::bit_cast<std::uint32_t>(v)); };
  u32(1);
  u32(static_cast<std::uint32_t>(kTime));
  u32(static_cast<std::uint32_t>(kTime >> 32));
  for (std::int32_t v : {0, 1, 10, 20, 2, 1, 64, 32, 14}) u32(static_cast<std::uint32_t>(v));
  for (float v : {1.5f, 2.25f, -3.0f, 100.5f, 200.25f}) f32(v);
  u32(kCellHasXYZ | kCellHasCoordinate);
  for (float v : {0.0f, 0.0f, 0.0f, 7.0f, 8.0f}) f32(v);
  u32(kCellHasCoordinate);
  u32(0);  // the check, replaced below
  return WithFreshCheck(b);
}

TEST(PhotoLuminate, VersionOneFilesStillReadWithEverythingNewUnknown) {
  TempDir dir;
  WriteFile(dir / "v1.bri", VersionOneSmallResult());
  SPhotoLuminateHeader h;
  ASSERT_NE(CPhotoLuminate::ReadHeader(U16(dir / "v1.bri"), &h), 0);
  EXPECT_EQ(h.Version(), 1u);
  EXPECT_EQ(h.LastModifyTime(), kTime);  // the up-to-date test still finds it

  CPhotoLuminate r;
  ASSERT_NE(r.Load(U16(dir / "v1.bri")), 0);
  EXPECT_EQ(r.Version(), 1u);
  EXPECT_EQ(r.Info(), SPhotoLuminateInfo{});
  EXPECT_EQ(r.Cols(), 2);
  const SPhotoLuminateCell* a = r.Cell(0, 0);
  EXPECT_EQ(a->flags, kCellHasXYZ | kCellHasCoordinate);
  EXPECT_EQ(a->Y, 2.25f);
  EXPECT_EQ(a->x, 100.5f);
  EXPECT_EQ(a->nClipped, -1);
  EXPECT_EQ(a->px, 0.0f);
  EXPECT_EQ(r.Cell(1, 0)->y, 8.0f);

  // Saved again, it becomes a version 2 file with the same values.
  ASSERT_TRUE(r.Save(U16(dir / "v2.bri")));
  EXPECT_EQ(ReadFile(dir / "v2.bri"), SavedSmallResult(dir));

  // A version 1 file is checked as strictly as ever.
  const std::string good = VersionOneSmallResult();
  WriteFile(dir / "cut.bri", good.substr(0, good.size() - 1));
  EXPECT_FALSE(Readable(dir / "cut.bri"));
  std::string bad = good;
  bad[64 + 20] = 4;
  WriteFile(dir / "bad.bri", WithFreshCheck(bad));
  EXPECT_FALSE(Readable(dir / "bad.bri"));
}

}  // namespace
