// The pixel-correction file: loading it through both plug-ins and finding
// hot pixels in a dark frame.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "camera/Camera.h"
#include "camera/PixelCorrection.h"
#include "support/TestSupport.h"

namespace {

using testsupport::TempDir;

// A file written field by field, independently of the builder.
std::string CorrectionFile(const std::vector<SPixelCorrection>& entries, std::uint32_t version = 1,
                           const char* magic = "LPCDINFO", std::int32_t count = -1) {
  // The header is 56 bytes: magic at 0, version at 8, entry count at 52. The bytes from 12 to 51
  // stay zero, and the reader accepts that.
  std::string b(56, '\0');
  std::memcpy(b.data(), magic, 8);
  std::memcpy(b.data() + 8, &version, 4);
  // The default -1 means the true number of entries; zero or more is written as given, so a case
  // can state a wrong count. A negative count cannot be asked for this way, so that case
  // overwrites byte 52 itself.
  std::int32_t n = count >= 0 ? count : static_cast<std::int32_t>(entries.size());
  std::memcpy(b.data() + 52, &n, 4);
  for (const auto& e : entries) {
    // Copying each field to its fixed place keeps the file independent of how the struct is laid
    // out in memory.
    char raw[20];
    std::memcpy(raw, &e.x, 4);
    std::memcpy(raw + 4, &e.y, 4);
    std::memcpy(raw + 8, &e.fRed, 4);
    std::memcpy(raw + 12, &e.fGreen, 4);
    std::memcpy(raw + 16, &e.fBlue, 4);
    b.append(raw, 20);
  }
  return b;
}

// The table's entries read the way detection reads them: count at byte 52,
// 20-byte entries from byte 56.
std::vector<SPixelCorrection> EntriesOf(const SPixelCorrectionTable& t) {
  // The count is used as it stands, so call this with a table that was loaded successfully. Entry
  // 1, for example, starts at byte 56 + 20 = 76.
  std::int32_t n = 0;
  std::memcpy(&n, t.bytes.data() + 52, 4);
  std::vector<SPixelCorrection> out(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) {
    const std::uint8_t* p = t.bytes.data() + 56 + 20 * i;
    std::memcpy(&out[i].x, p, 4);
    std::memcpy(&out[i].y, p + 4, 4);
    std::memcpy(&out[i].fRed, p + 8, 4);
    std::memcpy(&out[i].fGreen, p + 12, 4);
    std::memcpy(&out[i].fBlue, p + 16, 4);
  }
  return out;
}

// Gives back the reference from the factory through Release, also when an ASSERT leaves the test
// early.
struct SReleaser {
  void operator()(ICamera* p) const { p->Release(); }
};

TEST(PixelCorrection, BothPluginsLoadTheFileAsTheTable) {
  TempDir dir;
  const std::vector<SPixelCorrection> entries = {{3, 4, 10.f, 20.f, 30.f},
                                                 {0, 0, 255.f, 0.5f, 0.f}};
  testsupport::WriteFile(dir / "CameraDetectInfo.CDInfo", CorrectionFile(entries));
  for (auto factory : {CreateCameraCanon, CreateCameraQSI}) {
    ICamera* raw = nullptr;
    ASSERT_EQ(factory(&raw), S_OK);
    std::unique_ptr<ICamera, SReleaser> camera(raw);
    SPixelCorrectionTable* pTable = nullptr;
    EXPECT_EQ(camera->LoadPixelCorrection(dir / "CameraDetectInfo.CDInfo", &pTable), S_OK);
    ASSERT_NE(pTable, nullptr);
    // Two entries of 20 bytes after the header: the table keeps the file's header as well as its
    // entries.
    EXPECT_EQ(pTable->bytes.size(), 56u + 40u);
    EXPECT_EQ(EntriesOf(*pTable), entries);
    // The table belongs to the caller and is deleted here, apart from the camera's own reference.
    delete pTable;
  }
}

TEST(PixelCorrection, MissingFileGivesNoTableSilently) {
  TempDir dir;
  // A non-null address that is never followed: it shows that the reader clears the pointer even
  // when it has nothing to return.
  SPixelCorrectionTable* pTable = reinterpret_cast<SPixelCorrectionTable*>(&dir);
  testing::internal::CaptureStderr();
  // S_FALSE counts as a success for SUCCEEDED, so callers need the pointer or the exact code to
  // tell a missing file from a loaded one.
  EXPECT_EQ(ReadPixelCorrectionFile(dir / "CameraDetectInfo.CDInfo", &pTable), S_FALSE);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(pTable, nullptr);
}

TEST(PixelCorrection, DamagedFilesGiveNoTableAndOneLine) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<SPixelCorrection> two = {{1, 2, 3.f, 4.f, 5.f}, {6, 7, 8.f, 9.f, 10.f}};
  // 56 + 2 * 20 = 96 bytes. A count of 3 would need 116 and a count of 1 just 76, so both must be
  // refused: the size has to match exactly.
  const std::string good = CorrectionFile(two);
  struct SCase {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"header cut short", good.substr(0, 55)},
      {"foreign magic", CorrectionFile(two, 1, "CDINFO\0\0")},
      {"version 2", CorrectionFile(two, 2)},
      {"count larger than the entries", CorrectionFile(two, 1, "LPCDINFO", 3)},
      {"count smaller than the entries", CorrectionFile(two, 1, "LPCDINFO", 1)},
      {"negative count", CorrectionFile({}, 1, "LPCDINFO", 0).replace(52, 4, "\xFF\xFF\xFF\xFF")},
      {"part of an entry left over", good + "xyz"},
      {"last entry cut", good.substr(0, good.size() - 1)},
      {"amount not a number", CorrectionFile({{1, 1, 2.f, nan, 3.f}})},
      {"infinite amount",
       CorrectionFile({{1, 1, std::numeric_limits<float>::infinity(), 0.f, 0.f}})},
      {"negative column", CorrectionFile({{-1, 1, 2.f, 2.f, 2.f}})},
      {"negative row", CorrectionFile({{1, -7, 2.f, 2.f, 2.f}})},
  };
  TempDir dir;
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::WriteFile(dir / "c.CDInfo", c.bytes);
    SPixelCorrectionTable* pTable = reinterpret_cast<SPixelCorrectionTable*>(&dir);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ReadPixelCorrectionFile(dir / "c.CDInfo", &pTable), E_FILE_DAMAGED);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(pTable, nullptr);
    // One newline means one line of report per damaged file, and the next check wants the file's
    // name in it.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("c.CDInfo"), std::string::npos) << err;
  }
  // A pipe in the file's place is refused, not waited on.
  ASSERT_EQ(mkfifo((dir / "pipe.CDInfo").c_str(), 0600), 0);
  SPixelCorrectionTable* pTable = reinterpret_cast<SPixelCorrectionTable*>(&dir);
  testing::internal::CaptureStderr();
  // No process opens the pipe for writing, so a blocking open would wait here for good.
  EXPECT_EQ(ReadPixelCorrectionFile(dir / "pipe.CDInfo", &pTable), E_FILE_DAMAGED);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(pTable, nullptr);
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST(PixelCorrection, AnEmptyTableIsAValidFile) {
  TempDir dir;
  testsupport::WriteFile(dir / "c.CDInfo", CorrectionFile({}));
  SPixelCorrectionTable* pTable = nullptr;
  // A file without entries gives S_OK and a real table, unlike a missing file, which gives S_FALSE
  // and none.
  ASSERT_EQ(ReadPixelCorrectionFile(dir / "c.CDInfo", &pTable), S_OK);
  ASSERT_NE(pTable, nullptr);
  EXPECT_TRUE(EntriesOf(*pTable).empty());
  delete pTable;
}

TEST(PixelCorrection, HotPixelsOfADarkFrame) {
  // 3 x 2 pixels, odd width (2 padding bytes per row); 8-bit value = high byte.
  const std::int32_t w = 3, h = 2;
  // Two rows of 20 bytes. Read as a sample, 0xEE would be 238, well above the limit of 32, and
  // would turn up as an extra hot pixel.
  std::vector<std::uint8_t> frame(Stride48(w) * h, 0xEE);  // padding must not count
  auto set = [&](int x, int y, std::uint16_t r, std::uint16_t g, std::uint16_t b) {
    std::uint8_t* p = frame.data() + y * Stride48(w) + x * 6;
    for (std::uint16_t v : {r, g, b}) {
      *p++ = static_cast<std::uint8_t>(v);
      *p++ = static_cast<std::uint8_t>(v >> 8);
    }
  };
  for (int y = 0; y < h; ++y) {
    // Blue 0x03FF must count as 3: the low byte is dropped, not rounded.
    for (int x = 0; x < w; ++x) set(x, y, 0x0100, 0x0200, 0x03FF);  // 1, 2, 3 in 8 bits
  }
  set(2, 0, 0x20FF, 0x0000, 0x0000);  // red 0x20 reaches 32
  set(0, 1, 0x1FFF, 0x1FFF, 0x1FFF);  // 0x1F stays below 32
  set(1, 1, 0x0500, 0x0600, 0xFF00);  // blue saturated
  // One channel at or above the limit makes the pixel hot, and its entry then carries all three
  // 8-bit values: (1, 1) gives 5, 6 and 255 though just blue is over. The entries come row by row,
  // so (2, 0) precedes (1, 1).
  std::vector<SPixelCorrection> hot = FindHotPixels(frame.data(), w, h, Stride48(w), 32);
  const std::vector<SPixelCorrection> expected = {{2, 0, 32.f, 0.f, 0.f}, {1, 1, 5.f, 6.f, 255.f}};
  EXPECT_EQ(hot, expected);

  // The builder's bytes load back to the same table.
  TempDir dir;
  std::vector<std::uint8_t> bytes = BuildPixelCorrectionBytes(hot, w, h, 32);
  testsupport::WriteFile(dir / "c.CDInfo", std::string(bytes.begin(), bytes.end()));
  SPixelCorrectionTable* pTable = nullptr;
  ASSERT_EQ(ReadPixelCorrectionFile(dir / "c.CDInfo", &pTable), S_OK);
  EXPECT_EQ(EntriesOf(*pTable), expected);
  EXPECT_EQ(std::memcmp(pTable->bytes.data(), "LPCDINFO", 8), 0);
  delete pTable;
}

}  // namespace

namespace {

// The address space this process uses now, from /proc/self/statm.
std::uint64_t AddressSpaceInUse() {
  std::uint64_t pages = 0;
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f != nullptr) {
    if (std::fscanf(f, "%" SCNu64, &pages) != 1) pages = 0;
    std::fclose(f);
  }
  return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

// A foreign file far larger than the memory the reader may use is judged
// by its header: the reader takes 56 bytes of it, not the whole file.
TEST(PixelCorrection, LargeForeignFileIsJudgedByItsHeader) {
  TempDir dir;
  const std::string path = dir / "big.CDInfo";
  for (const char* magic : {"CDINFO\0\0", "LPCDINFO"}) {
    SCOPED_TRACE(magic);
    // A sparse 4 GiB file: a foreign magic, or ours with a count that does
    // not match the size.
    testsupport::WriteFile(path, CorrectionFile({}, 1, magic, 5));
    // Extending by truncate leaves a hole that reads as zeros and takes almost no disk space. The
    // 64-bit type is needed because 4 << 30 overflows an int. The header's 5 entries would call
    // for 56 + 100 = 156 bytes.
    ASSERT_EQ(truncate(path.c_str(), std::int64_t{4} << 30), 0);
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    // The memory limit is set in a child process, so the test program and the tests after it keep
    // theirs.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // 256 MiB more than in use: a reader of the whole file runs out.
      const rlimit limit{AddressSpaceInUse() + (256u << 20), AddressSpaceInUse() + (256u << 20)};
      setrlimit(RLIMIT_AS, &limit);
      // If the reader hangs, the signal ends the child after 30 seconds, and WIFEXITED is then
      // false.
      alarm(30);
      dup2(err[1], STDERR_FILENO);
      SPixelCorrectionTable* pTable = nullptr;
      // The result travels as the exit status, since a failed EXPECT in the child would not reach
      // the parent. _exit also skips the exit handlers and the flushing of buffers copied by fork.
      _exit(ReadPixelCorrectionFile(path, &pTable) == E_FILE_DAMAGED && pTable == nullptr ? 0 : 1);
    }
    // The parent must close its copy of the write end, or the loop below would never see the end
    // of the data.
    close(err[1]);
    std::string text;
    char buf[512];
    // Reads to the end before waitpid: a child that fills the pipe would otherwise block while the
    // parent waits for it.
    for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(text.find("too large"), std::string::npos) << text;
    // The message tells which check refused the file: ours starts with L and fails on its count,
    // the foreign one on its magic.
    EXPECT_NE(text.find(magic[0] == 'L' ? "entry count" : "not a pixel-correction file"),
              std::string::npos)
        << text;
  }
}

}  // namespace
