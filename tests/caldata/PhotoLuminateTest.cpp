// The result file: what is saved comes back exactly, and a file that is
// not complete and intact is never read.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <tuple>

#include "caldata/PhotoLuminate.h"
#include "platform/Platform.h"
#include "support/ResultBytes.h"
#include "support/TestSupport.h"

namespace {

using testsupport::OlderResultVersion;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WithFreshCheck;
using testsupport::WriteFile;

std::u16string U16(const std::string& s) { return platform::Utf8ToUtf16(s); }

// The eight bytes all differ, so a swapped byte or swapped halves would show. The setter takes the
// low half 0x34567ABC first, then the high half 0x01DC6E12.
constexpr std::uint64_t kTime = 0x01DC6E1234567ABCull;

// A 2 x 1 tile: cell (0,0) fully set, cell (1,0) only its position.
CPhotoLuminate SmallResult() {
  // The nine numbers are the header values in file order; 2 and 1, the fifth and sixth, are
  // columns and rows. Apart from the position of cell (1,0), what is not set here must come back
  // as zero or unknown.
  CPhotoLuminate r;
  EXPECT_NE(r.Init(0, 1, 10, 20, 2, 1, 64, 32, 14), 0);
  r.SetLastModifyTime(static_cast<std::uint32_t>(kTime), static_cast<std::uint32_t>(kTime >> 32));
  r.SetCIE1931_3T(0, 0, 1.5f, 2.25f, -3.0f);
  r.SetCoordinate(0, 0, 100.5f, 200.25f);
  r.SetCoordinate(1, 0, 7.0f, 8.0f);
  return r;
}

// Leaves r.bri in the folder as well as returning its bytes; several tests go on to open that
// file.
std::string SavedSmallResult(const TempDir& dir) {
  CPhotoLuminate r = SmallResult();
  EXPECT_TRUE(r.Save(U16(dir / "r.bri")));
  return ReadFile(dir / "r.bri");
}

// Asks both readers and expects them to agree. ReadHeader must therefore refuse a file whose
// damage lies in the cells or the check, and not just a bad header.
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
  // A directory iterator gives names in no fixed order; sorted, they can be compared with a
  // written list.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(PhotoLuminate, SavedFileComesBackExactly) {
  TempDir dir;
  const std::string bytes = SavedSmallResult(dir);
  // 64 bytes of header, 64 of run information, two cells of 48 and a check of 4 make 228.
  EXPECT_EQ(bytes.size(), 64u + 64 + 2 * 48 + 4);
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"r.bri"});  // no temporary left

  SPhotoLuminateHeader h;
  ASSERT_NE(CPhotoLuminate::ReadHeader(U16(dir / "r.bri"), &h), 0);
  EXPECT_EQ(h.LastModifyTime(), kTime);
  // The time is stored at byte 20 with its low byte first, so byte 20 holds 0xBC and byte 27 holds
  // 0x01.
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
  // The cell never got X, Y and Z; without the flag they read as 0, which is no measured value.
  EXPECT_EQ(b->X, 0.0f);
  EXPECT_EQ(b->x, 7.0f);
  EXPECT_EQ(b->y, 8.0f);
  // Columns run from 0 to 1 and the only row is 0; a cell outside is a null pointer and not an
  // error.
  EXPECT_EQ(r.Cell(2, 0), nullptr);
  EXPECT_EQ(r.Cell(0, 1), nullptr);
  EXPECT_EQ(r.Cell(-1, 0), nullptr);
}

// Every field of version 3 set on a 3 x 2 tile: (0,0) a detected LED with
// everything, (1,0) a recovered one with X, Y, Z only, (2,0) a position
// only and no lattice, (0,1) a dark cell with its lattice point, (1,1) a
// dark cell without, (2,1) a recovered LED whose lattice point lies left
// of and above the photo.
const SPhotoLuminateInfo kFullInfo = {.units = EPositionUnits::GridUnits,
                                      .compensated = ETriState::Yes,
                                      .colourPass = ETriState::Yes,
                                      .fPitchPixels = 23.5f,
                                      .assembly = EAssembly::Lattice,
                                      .dwChecks = kChecksRan | kCheckResidual | kCheckOutside,
                                      .fLatticeRms = 0.125f,
                                      .fLatticeMax = 0.375f,
                                      .rowOrder = EPhotoRowOrder::TopDown,
                                      .nSuggestedMode = 2,
                                      .nRecovered = 2};

// Two cells are marked Recovered, matching nRecovered in kFullInfo. (1,1) gets nothing at all, and
// (2,0) gets a position but no source, which makes the saved file supply one.
CPhotoLuminate FullResult() {
  CPhotoLuminate r;
  EXPECT_NE(r.Init(4, 5, 6, 7, 3, 2, 8, 9, 2), 0);
  r.SetLastModifyTime(static_cast<std::uint32_t>(kTime), static_cast<std::uint32_t>(kTime >> 32));
  r.SetInfo(kFullInfo);
  r.SetCIE1931_3T(0, 0, 1.5f, 2.5f, 3.5f);
  r.SetCoordinate(0, 0, 0.25f, 0.5f);
  r.SetPixelPosition(0, 0, 100.5f, 200.75f);
  r.SetClipped(0, 0, 17);
  r.SetSource(0, 0, ECellSource::Detected);
  r.SetLattice(0, 0, 100.25f, 200.5f, 0.0625f);
  r.SetCIE1931_3T(1, 0, 4.0f, 5.0f, 6.0f);
  r.SetClipped(1, 0, 0);
  r.SetSource(1, 0, ECellSource::Recovered);
  r.SetLattice(1, 0, 124.0f, 200.0f, 0.25f);
  r.SetCoordinate(2, 0, 2.0f, 0.0f);
  r.SetPixelPosition(2, 0, 148.0f, 201.0f);
  r.SetLattice(0, 1, 100.0f, 224.0f, 0.0f);
  r.SetCIE1931_3T(2, 1, 7.0f, 8.0f, 9.0f);
  r.SetCoordinate(2, 1, 2.0f, 1.0f);
  // Negative positions are legal: only the residual, the pitch and the two lattice figures must
  // not be below zero.
  r.SetPixelPosition(2, 1, -3.25f, -1.0f);
  r.SetSource(2, 1, ECellSource::Recovered);
  r.SetLattice(2, 1, -3.5f, -1.5f, 0.375f);
  return r;
}

// The file stays behind as full.bri for tests that load it, while the bytes returned serve as raw
// material for damaged copies.
std::string SavedFullResult(const TempDir& dir) {
  CPhotoLuminate r = FullResult();
  EXPECT_TRUE(r.Save(U16(dir / "full.bri")));
  return ReadFile(dir / "full.bri");
}

// Offset of cell k's record (k = col + row * 3) in a version 3 file.
constexpr std::size_t Cell3(std::size_t k) { return 128 + 48 * k; }

std::string U32Bytes(std::uint32_t v) {
  std::string b;
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
  return b;
}
// Works on the bit pattern, so NaN and -0 (0x80000000) reach the file unchanged.
std::string FloatBytes(float f) { return U32Bytes(std::bit_cast<std::uint32_t>(f)); }
// Goes from the high byte down, shifting what it has: 03 00 00 00 gives 3. Without the cast to an
// unsigned byte a char of 0xFF could be sign-extended and set the bits above it.
std::uint32_t U32At(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[at + i]);
  return v;
}
float FloatAt(const std::string& b, std::size_t at) { return std::bit_cast<float>(U32At(b, at)); }

TEST(PhotoLuminate, VersionThreeStoresEveryFieldWhereItsLayoutSays) {
  TempDir dir;
  const std::string b = SavedFullResult(dir);
  // 128 bytes before the cells, six cells of 48 and the check make 420.
  ASSERT_EQ(b.size(), 128u + 6 * 48 + 4);
  EXPECT_EQ(U32At(b, 16), 3u);
  // Within a cell X, Y, Z, x and y fill bytes 0 to 19; flags are at 20, source at 21, the clipped
  // count at 24, px and py at 28 and 32, the lattice point at 36 and 40, the residual at 44. Flag
  // 1 stands for X, Y, Z, 2 for the position and 4 for the lattice point, so cell (1,0) shows 5.
  // Byte 85 holds the suggested mode plus one: mode 2 is stored as 3, and 0 means none.
  const struct {
    std::size_t at;
    std::uint32_t value;
    int size;  // bytes
  } fields[] = {
      {64, 2, 1}, {65, 2, 1}, {66, 2, 1}, {67, 3, 1}, {72, 1 | 4 | 8, 4}, {84, 3, 1}, {85, 3, 1},
      {88, 2, 4},
      // (0,0): all three flags, detected, clipped 17
      {Cell3(0) + 20, 7, 1}, {Cell3(0) + 21, 1, 1}, {Cell3(0) + 24, 17, 4},
      // (1,0) recovered; (0,1) dark with its lattice point: source none, clipped -1
      {Cell3(1) + 20, 5, 1}, {Cell3(1) + 21, 2, 1}, {Cell3(3) + 20, 4, 1}, {Cell3(3) + 21, 0, 1},
      {Cell3(3) + 24, 0xFFFFFFFFu, 4},
      // (2,0) a position without a source given: detected
      {Cell3(2) + 20, 2, 1}, {Cell3(2) + 21, 1, 1},
  };
  for (const auto& f : fields) {
    // One-byte fields are read alone, because the bytes after them belong to other fields.
    const std::uint32_t got = f.size == 1 ? static_cast<std::uint8_t>(b[f.at]) : U32At(b, f.at);
    EXPECT_EQ(got, f.value) << "byte " << f.at;
  }
  const std::pair<std::size_t, float> floats[] = {
      {68, 23.5f},           {76, 0.125f},          {80, 0.375f},          {Cell3(0) + 28, 100.5f},
      {Cell3(0) + 36, 100.25f}, {Cell3(0) + 40, 200.5f}, {Cell3(0) + 44, 0.0625f},
      {Cell3(3) + 40, 224.0f},  {Cell3(5) + 36, -3.5f},  {Cell3(5) + 44, 0.375f}};
  for (const auto& [at, value] : floats) EXPECT_EQ(FloatAt(b, at), value) << "byte " << at;
  for (std::size_t at = 92; at < 128; ++at) EXPECT_EQ(b[at], 0) << "reserved byte " << at;
}

TEST(PhotoLuminate, VersionThreeRoundTripsEveryField) {
  TempDir dir;
  SavedFullResult(dir);
  CPhotoLuminate r;
  ASSERT_NE(r.Load(U16(dir / "full.bri")), 0);
  EXPECT_EQ(r.Version(), 3u);
  EXPECT_EQ(r.Info(), kFullInfo);
  // The loaded cells are compared with a freshly built object, so an error that saving and loading
  // share symmetrically is left to the layout test above.
  const CPhotoLuminate want = FullResult();
  for (std::int32_t j = 0; j < 2; ++j) {
    for (std::int32_t c = 0; c < 3; ++c) {
      SCOPED_TRACE(std::to_string(c) + "," + std::to_string(j));
      const SPhotoLuminateCell &a = *r.Cell(c, j), &e = *want.Cell(c, j);
      const float got[] = {a.X, a.Y, a.Z, a.x, a.y, a.px, a.py, a.fLatticeX, a.fLatticeY,
                           a.fResidual};
      const float set[] = {e.X, e.Y, e.Z, e.x, e.y, e.px, e.py, e.fLatticeX, e.fLatticeY,
                           e.fResidual};
      for (int k = 0; k < 10; ++k) EXPECT_EQ(got[k], set[k]) << "field " << k;
      EXPECT_EQ(a.flags, e.flags);
      EXPECT_EQ(a.nClipped, e.nClipped);
    }
  }
  // Written out and not taken from want: cell (2,0) was given no source, and the file makes it
  // Detected because it holds a position.
  const ECellSource sources[] = {ECellSource::Detected,  ECellSource::Recovered,
                                 ECellSource::Detected,  ECellSource::None,
                                 ECellSource::None,      ECellSource::Recovered};
  for (std::int32_t k = 0; k < 6; ++k) EXPECT_EQ(r.Cell(k % 3, k / 3)->source, sources[k]) << k;
  EXPECT_EQ(r.Cell(0, 1)->flags, kCellHasLattice);
  EXPECT_EQ(r.Cell(1, 1)->flags, 0);
}

// Load refuses every field Save could not have written, even when the
// check matches the damage.
TEST(PhotoLuminate, VersionThreeRefusesEveryImpossibleField) {
  TempDir dir;
  const std::string good = SavedFullResult(dir);
  // Built by count, because the literal "\0" would convert to an empty string and replace nothing.
  const std::string b1 = std::string(1, '\1'), b0 = std::string(1, '\0');
  // Each entry breaks one rule. Flag byte 0x17 adds the unknown bit 16 to the valid 7; 0x0A is the
  // position plus the edge mark, 2 + 8, without the bit for X, Y, Z. The recovered count must
  // equal the two recovered cells, so 3 and 0 both fail. -0 compares equal to 0, so a plain test
  // for "less than zero" would let it by.
  const struct {
    const char* what;
    std::size_t at;
    std::string bytes;
  } cases[] = {
      {"version 0", 16, U32Bytes(0)},
      {"version 4", 16, U32Bytes(4)},
      {"foreign magic", 0, "X"},
      {"tile of 0 columns", 44, U32Bytes(0)},
      {"tile of 4 columns", 44, U32Bytes(4)},
      {"units code 3", 64, "\3"},
      {"compensation code 3", 65, "\3"},
      {"colour-pass code 3", 66, "\3"},
      {"assembly code 4", 67, "\4"},
      {"negative pitch", 68, FloatBytes(-1.0f)},
      {"pitch -0", 68, FloatBytes(-0.0f)},
      {"NaN pitch", 68, FloatBytes(NAN)},
      {"infinite pitch", 68, FloatBytes(INFINITY)},
      {"unknown check bit", 72, U32Bytes(1 | 4 | 32)},
      {"top check bit", 72, U32Bytes(0x80000001u)},
      {"findings without the checks", 72, U32Bytes(4)},
      {"negative lattice rms", 76, FloatBytes(-0.125f)},
      {"NaN lattice rms", 76, FloatBytes(NAN)},
      {"infinite lattice max", 80, FloatBytes(INFINITY)},
      {"lattice max -0", 80, FloatBytes(-0.0f)},
      {"row order 4", 84, "\4"},
      {"suggested mode code 4", 85, "\4"},
      {"reserved info byte 86", 86, b1},
      {"reserved info byte 87", 87, b1},
      {"one recovered LED too many", 88, U32Bytes(3)},
      {"recovered LEDs not counted", 88, U32Bytes(0)},
      {"reserved info byte 92", 92, b1},
      {"reserved info byte 127", 127, b1},
      {"unknown cell flag", Cell3(0) + 20, "\x17"},
      {"cut by the edge without X, Y, Z", Cell3(2) + 20, "\x0A"},
      {"source code 3", Cell3(0) + 21, "\3"},
      {"an LED without a source", Cell3(0) + 21, b0},
      {"a source without an LED", Cell3(3) + 21, b1},
      {"reserved cell byte 22", Cell3(0) + 22, b1},
      {"reserved cell byte 23", Cell3(0) + 23, b1},
      {"clipped count below -1", Cell3(0) + 24, U32Bytes(0xFFFFFFFEu)},
      {"X without its flag", Cell3(2), FloatBytes(1.0f)},
      {"Z of -0 without its flag", Cell3(2) + 8, FloatBytes(-0.0f)},
      {"x without the position flag", Cell3(1) + 12, FloatBytes(1.0f)},
      {"px without the position flag", Cell3(1) + 28, FloatBytes(1.0f)},
      {"py of -0 without the position flag", Cell3(1) + 32, FloatBytes(-0.0f)},
      {"lattice x without its flag", Cell3(2) + 36, FloatBytes(5.0f)},
      {"lattice y without its flag", Cell3(4) + 40, FloatBytes(5.0f)},
      {"residual without its flag", Cell3(2) + 44, FloatBytes(0.5f)},
      {"residual of a dark cell", Cell3(3) + 44, FloatBytes(0.5f)},
      {"negative residual", Cell3(0) + 44, FloatBytes(-0.5f)},
      {"residual -0", Cell3(0) + 44, FloatBytes(-0.0f)},
      {"NaN residual", Cell3(0) + 44, FloatBytes(NAN)},
      {"NaN lattice x", Cell3(0) + 36, FloatBytes(NAN)},
      {"infinite lattice y", Cell3(5) + 40, FloatBytes(-INFINITY)},
  };
  for (const auto& c : cases) {
    std::string bad = good;
    // The replacement is as long as what it covers, so the file size stays right and cannot be the
    // reason for the refusal.
    bad.replace(c.at, c.bytes.size(), c.bytes);
    // Catches an entry that changes nothing, which would otherwise test the good file.
    ASSERT_NE(bad, good) << c.what;
    // The check is made anew for the damaged bytes, so the refusal has to come from the field
    // itself.
    WriteFile(dir / "bad.bri", WithFreshCheck(bad));
    EXPECT_FALSE(Readable(dir / "bad.bri")) << c.what;
  }
  WriteFile(dir / "same.bri", WithFreshCheck(good));
  EXPECT_TRUE(Readable(dir / "same.bri"));  // the check above is the file's own
}

// Whatever Load accepts, Save writes back byte for byte: the file itself,
// every change the table names, and every single-byte change of the file
// that Load accepts.
TEST(PhotoLuminate, LoadThenSaveGivesTheSameBytes) {
  TempDir dir;
  const std::string good = SavedFullResult(dir);
  // Returns false when Load refuses the bytes, which is no failure here. Once Load accepts them,
  // Save must succeed and give back the same bytes. The callers decide whether a refusal was
  // allowed.
  auto sameAfterSave = [&](const std::string& bytes) {
    WriteFile(dir / "in.bri", bytes);
    CPhotoLuminate r;
    if (r.Load(U16(dir / "in.bri")) == 0) return false;
    EXPECT_TRUE(r.Save(U16(dir / "out.bri")));
    EXPECT_EQ(ReadFile(dir / "out.bri"), bytes);
    return true;
  };
  EXPECT_TRUE(sameAfterSave(good));
  // The counterpart to the impossible fields: X, Y, Z may hold any bit pattern once their flag is
  // set, and a lattice point may lie outside the photo. 31 is the ran bit plus the four finding
  // bits.
  const struct {
    const char* what;
    std::size_t at;
    std::string bytes;
  } accepted[] = {
      {"NaN X", Cell3(0), FloatBytes(NAN)},
      {"negative Y", Cell3(0) + 4, FloatBytes(-2.0f)},
      {"a lattice point left of the photo", Cell3(3) + 36, FloatBytes(-7.0f)},
      {"no checks", 72, U32Bytes(0)},
      {"checks that found nothing", 72, U32Bytes(1)},
      {"every finding", 72, U32Bytes(31)},
      {"no suggested mode", 85, std::string(1, '\0')},
      {"the FITS default row order", 84, "\1"},
      {"unknown assembly", 67, std::string(1, '\0')},
      {"clipped unknown", Cell3(0) + 24, U32Bytes(0xFFFFFFFFu)},
  };
  for (const auto& c : accepted) {
    std::string changed = good;
    changed.replace(c.at, c.bytes.size(), c.bytes);
    EXPECT_TRUE(sameAfterSave(WithFreshCheck(changed))) << c.what;
  }
  std::size_t nAccepted = 0;
  // Stops four bytes short, because those are the check, which WithFreshCheck would write over.
  // The 416 bytes before it get two changes each.
  for (std::size_t i = 0; i + 4 < good.size(); ++i) {
    // The lowest and the highest bit of a byte: small steps in codes and counts, and sign bits in
    // the last byte of a float.
    for (std::uint8_t mask : {0x01, 0x80}) {
      std::string changed = good;
      changed[i] = static_cast<char>(changed[i] ^ mask);
      if (sameAfterSave(WithFreshCheck(changed))) ++nAccepted;
    }
  }
  EXPECT_GT(nAccepted, 0u) << "no change was accepted, so nothing was saved again";
}

// What the setters are given but no file could hold is stored so that the
// saved file reads back.
// The edge mark belongs to an LED's values: it round trips on an LED and is
// not taken for a cell without X, Y, Z.
TEST(PhotoLuminate, CutByEdgeMarksOnlyLeds) {
  TempDir dir;
  CPhotoLuminate r;
  ASSERT_NE(r.Init(0, 0, 0, 0, 2, 1, 2, 1, 0), 0);
  r.SetCIE1931_3T(0, 0, 1.0f, 2.0f, 3.0f);
  r.SetCoordinate(0, 0, 4.0f, 5.0f);
  // This cell has X, Y and Z, so the mark stays. The same call on (1,0), which has a position
  // only, must leave no trace, as Load would refuse flags 2 + 8.
  r.SetCutByEdge(0, 0);
  r.SetCoordinate(1, 0, 6.0f, 7.0f);
  r.SetCutByEdge(1, 0);
  ASSERT_TRUE(r.Save(platform::Utf8ToUtf16(dir / "r.bri")));
  CPhotoLuminate back;
  ASSERT_NE(back.Load(platform::Utf8ToUtf16(dir / "r.bri")), 0);
  EXPECT_EQ(back.Cell(0, 0)->flags, kCellHasXYZ | kCellHasCoordinate | kCellCutByEdge);
  EXPECT_EQ(back.Cell(1, 0)->flags, kCellHasCoordinate);
}

TEST(PhotoLuminate, SettersKeepOutWhatNoFileHolds) {
  TempDir dir;
  // An empty stored stands for the defaults. Findings without the ran bit are dropped altogether,
  // but 0xFFFFFFFF contains that bit, so only its unknown bits are cut away.
  const struct {
    const char* what;
    SPhotoLuminateInfo given, stored;
  } infos[] = {
      {"impossible floats", {.fPitchPixels = NAN, .fLatticeRms = -1.0f, .fLatticeMax = INFINITY},
       {}},
      {"unknown codes",
       {.units = EPositionUnits{3}, .assembly = EAssembly{4}, .rowOrder = EPhotoRowOrder{9},
        .nSuggestedMode = 3},
       {}},
      {"a mode below -1", {.nSuggestedMode = -2}, {}},
      {"findings without the checks", {.dwChecks = kCheckFit | kCheckMode}, {}},
      {"unknown check bits", {.dwChecks = 0xFFFFFFFFu}, {.dwChecks = kCheckBits}},
  };
  for (const auto& t : infos) {
    CPhotoLuminate r = SmallResult();
    r.SetInfo(t.given);
    // SetInfo itself cleans the values, so a caller sees at once what will be saved; the reload
    // below shows that the file agrees.
    EXPECT_EQ(r.Info(), t.stored) << t.what;
    ASSERT_TRUE(r.Save(U16(dir / "r.bri")));
    CPhotoLuminate back;
    ASSERT_NE(back.Load(U16(dir / "r.bri")), 0) << t.what;
    EXPECT_EQ(back.Info(), t.stored) << t.what;
  }

  CPhotoLuminate r = SmallResult();  // (0,0) and (1,0) hold LEDs
  for (const auto& [x, y, residual] :
       {std::tuple{NAN, 1.0f, 0.0f}, {1.0f, INFINITY, 0.0f}, {1.0f, 1.0f, -0.5f},
        {1.0f, 1.0f, NAN}, {1.0f, 1.0f, INFINITY}}) {
    // Each triple has a single impossible number, and one is enough to drop the point as a whole:
    // the flag stays clear, so no half-valid lattice point remains.
    r.SetLattice(0, 0, x, y, residual);
  }
  EXPECT_EQ(r.Cell(0, 0)->flags & kCellHasLattice, 0) << "an impossible lattice answer was kept";
  r.SetLattice(1, 0, 3.0f, 4.0f, -0.0f);
  // Comparing with 0.0f would not tell -0 from 0, so the sign bit is tested. Load refuses a
  // residual of -0.
  EXPECT_FALSE(std::signbit(r.Cell(1, 0)->fResidual));
  // A source that contradicts the cell is saved as what the cell shows,
  // and the recovered count is that of the saved cells.
  r.SetSource(0, 0, ECellSource::None);
  r.SetSource(1, 0, ECellSource::Recovered);
  r.SetSource(0, 0, ECellSource{7});
  SPhotoLuminateInfo info;
  // Deliberately wrong. Save counts the recovered cells itself, which gives 1, since a file whose
  // count disagreed with its cells would not load.
  info.nRecovered = 5;
  r.SetInfo(info);
  ASSERT_TRUE(r.Save(U16(dir / "r.bri")));
  CPhotoLuminate back;
  // Of the three sources set above, None and the unknown code 7 both contradict or miss what the
  // cell shows, and it comes back as Detected.
  ASSERT_NE(back.Load(U16(dir / "r.bri")), 0);
  EXPECT_EQ(back.Cell(0, 0)->source, ECellSource::Detected);
  EXPECT_EQ(back.Cell(1, 0)->source, ECellSource::Recovered);
  EXPECT_EQ(back.Info().nRecovered, 1u);

  // A dark cell saved with the source and residual given to it keeps
  // neither, but its lattice point and clipped count.
  CPhotoLuminate dark;
  ASSERT_NE(dark.Init(0, 0, 0, 0, 2, 1, 0, 0, 0), 0);
  dark.SetCoordinate(1, 0, 1.0f, 1.0f);  // one LED, so that the file is a result
  dark.SetSource(0, 0, ECellSource::Recovered);
  dark.SetClipped(0, 0, 4);
  dark.SetLattice(0, 0, 10.0f, 20.0f, 0.5f);
  ASSERT_TRUE(dark.Save(U16(dir / "dark.bri")));
  // back still holds the earlier result; the load has to replace it entirely, including the
  // recovered count, which goes from 1 to 0.
  ASSERT_NE(back.Load(U16(dir / "dark.bri")), 0);
  const SPhotoLuminateCell& c = *back.Cell(0, 0);
  EXPECT_EQ(c.source, ECellSource::None);
  EXPECT_EQ(c.nClipped, 4);
  // The residual is an LED's distance from its lattice point, so a dark cell has none even though
  // the point itself is kept.
  EXPECT_EQ(c.fResidual, 0.0f);
  EXPECT_EQ(c.flags, kCellHasLattice);
  EXPECT_EQ(c.fLatticeX, 10.0f);
  EXPECT_EQ(back.Info().nRecovered, 0u);
}

TEST(PhotoLuminate, VersionTwoFilesReadWithTheNewFieldsUnknown) {
  TempDir dir;
  const std::string v2 = OlderResultVersion(SavedFullResult(dir), 2);
  // Version 2 has 16 bytes of run information and cells of 36: 80 + 216 + 4 = 300.
  ASSERT_EQ(v2.size(), 80u + 6 * 36 + 4);
  WriteFile(dir / "v2.bri", v2);
  SPhotoLuminateHeader h;
  ASSERT_NE(CPhotoLuminate::ReadHeader(U16(dir / "v2.bri"), &h), 0);
  EXPECT_EQ(h.Version(), 2u);
  EXPECT_EQ(h.LastModifyTime(), kTime);  // the up-to-date test still finds it

  CPhotoLuminate r;
  ASSERT_NE(r.Load(U16(dir / "v2.bri")), 0);
  EXPECT_EQ(r.Version(), 2u);
  // These four fields are what version 2 can hold. Assembly, checks, lattice figures, row order,
  // suggested mode and recovered count fall back to their defaults.
  const SPhotoLuminateInfo known = {.units = kFullInfo.units,
                                    .compensated = kFullInfo.compensated,
                                    .colourPass = kFullInfo.colourPass,
                                    .fPitchPixels = kFullInfo.fPitchPixels};
  EXPECT_EQ(r.Info(), known);
  // Version 2 has no source byte. A cell with X, Y, Z or a position therefore reads as Detected,
  // even (1,0) and (2,1), which the version 3 original marks Recovered.
  const ECellSource sources[] = {ECellSource::Detected, ECellSource::Detected,
                                 ECellSource::Detected, ECellSource::None,
                                 ECellSource::None,     ECellSource::Detected};
  for (std::int32_t k = 0; k < 6; ++k) {
    const SPhotoLuminateCell& c = *r.Cell(k % 3, k / 3);
    EXPECT_EQ(c.source, sources[k]) << k;
    EXPECT_EQ(c.flags & kCellHasLattice, 0) << k;
    EXPECT_EQ(c.fLatticeX, 0.0f) << k;
    EXPECT_EQ(c.fResidual, 0.0f) << k;
  }
  EXPECT_EQ(r.Cell(0, 0)->nClipped, 17);
  EXPECT_EQ(r.Cell(0, 0)->px, 100.5f);
  EXPECT_EQ(r.Cell(2, 1)->py, -1.0f);

  // Saved again it is a version 3 file, and nothing version 2 held is lost.
  ASSERT_TRUE(r.Save(U16(dir / "v3.bri")));
  const std::string v3 = ReadFile(dir / "v3.bri");
  EXPECT_EQ(U32At(v3, 16), 3u);
  // Taken down to version 2 again, the new file must match the old one byte for byte, which shows
  // that the way up lost nothing.
  EXPECT_EQ(OlderResultVersion(v3, 2), v2);

  // What version 2 did not allow is refused; a pixel position without the
  // position flag used to be read and then dropped by the next save.
  constexpr std::size_t kCell2 = 80;  // cell k at kCell2 + 36 * k
  // The offsets pick cells that lack the flag in question: 80 + 36 + 28 is px of cell (1,0), which
  // has no position, and 80 + 72 is X of (2,0), which has no X, Y, Z. Flag value 7 adds the
  // lattice bit to the valid 3 of cell (0,0).
  const struct {
    const char* what;
    std::size_t at;
    std::string bytes;
  } cases[] = {
      {"byte 67", 67, "\1"},
      {"info tail", 79, "\1"},
      {"the lattice flag", kCell2 + 20, "\7"},
      {"a source byte", kCell2 + 21, "\1"},
      {"px without the position flag", kCell2 + 36 + 28, FloatBytes(1.0f)},
      {"X without its flag", kCell2 + 72, FloatBytes(2.0f)},
  };
  for (const auto& c : cases) {
    std::string bad = v2;
    bad.replace(c.at, c.bytes.size(), c.bytes);
    WriteFile(dir / "bad.bri", WithFreshCheck(bad));
    EXPECT_FALSE(Readable(dir / "bad.bri")) << c.what;
  }
}

TEST(PhotoLuminate, InitRefusesTileSizesOutsideTheLimits) {
  // A side may be at most 65535, and the number of cells is limited as well: 4097 x 4096 has legal
  // sides but 16,781,312 cells. With INT32_MIN on both sides the product is positive, so looking
  // at the sign of the product alone would not do.
  const struct {
    std::int32_t cols, rows;
  } refused[] = {{0, 1}, {1, 0}, {-1, 5}, {5, -1}, {INT32_MIN, INT32_MIN}, {65536, 1}, {1, 65536},
                 {65535, 65535}, {4097, 4096}};
  for (const auto& c : refused) {
    CPhotoLuminate r;
    EXPECT_EQ(r.Init(0, 0, 0, 0, c.cols, c.rows, 0, 0, 0), 0) << c.cols << " x " << c.rows;
    TempDir dir;
    // A refused Init leaves the object without a tile, and Save must then fail before it creates
    // the file.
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
  // One step past each edge, and a pair of INT32_MAX, for which an index computed in 32 bits as
  // column plus row times columns would overflow.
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
  // Starts with an empty file and ends one byte short. Readable puts each length to both
  // ReadHeader and Load.
  for (std::size_t n = 0; n < good.size(); ++n) {
    WriteFile(path, good.substr(0, n));
    EXPECT_FALSE(Readable(path)) << "cut to " << n << " bytes";
  }
  // Here the check is not renewed, unlike in the tests of single fields, so a changed byte must be
  // noticed wherever it lies, the four bytes of the check included.
  for (std::size_t i = 0; i < good.size(); ++i) {
    for (std::uint8_t mask : {0x01, 0x80}) {
      std::string bad = good;
      bad[i] = static_cast<char>(bad[i] ^ mask);
      WriteFile(path, bad);
      EXPECT_FALSE(Readable(path)) << "byte " << i << " ^ " << int(mask);
    }
  }
  // Extra bytes at the end are refused too: unlike the raw photo, a result file must have exactly
  // the length its header implies.
  WriteFile(path, good + "x");
  EXPECT_FALSE(Readable(path)) << "a byte appended";
  // The unchanged bytes at the same path must read, or the refusals above would prove nothing.
  WriteFile(path, good);
  EXPECT_TRUE(Readable(path));
}

TEST(PhotoLuminate, MissingPathsFoldersAndPipesAreNotResultFiles) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "pipe.bri").c_str(), 0600), 0);
  // Neither reader may wait on the pipe: it has no writer, so an ordinary blocking open would not
  // return.
  for (const std::string& p : {dir / "none.bri", dir.path(), std::string(), dir / "pipe.bri"}) {
    EXPECT_FALSE(Readable(p)) << "'" << p << "'";
  }
  SPhotoLuminateHeader h;
  SavedSmallResult(dir);
  // The file itself is good, so the 0 is owed to the null header pointer alone.
  EXPECT_EQ(CPhotoLuminate::ReadHeader(U16(dir / "r.bri"), nullptr), 0);
  EXPECT_NE(CPhotoLuminate::ReadHeader(U16(dir / "r.bri"), &h), 0);
}

TEST(PhotoLuminate, FailedLoadLeavesTheObjectAsItWas) {
  TempDir dir;
  WriteFile(dir / "junk.bri", "junk");
  CPhotoLuminate r = SmallResult();
  // Load must not touch the object before the file has been accepted. Saving it afterwards and
  // comparing with an untouched twin covers what is written to a file, without naming the fields.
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
  // Three different obstacles: a parent that is a regular file, a target that is a folder, and a
  // parent that does not exist and must not be created either.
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
  // With mask 022 a file made with mode 0666 ends up as 0644. A temporary made by mkstemp would
  // have 0600 and keep it through a rename, so the mode needs attention. The mask is process-wide,
  // hence the restore.
  const mode_t old = umask(022);
  ASSERT_TRUE(r.Save(U16(dir / "r.bri")));
  umask(old);
  struct stat st{};
  ASSERT_EQ(stat((dir / "r.bri").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// A writer killed in the middle of its save leaves nothing that stops the
// next one: with the process id of the killed writer (as every child has
// in a container, where it is process 1) the next save still succeeds and
// clears what a killed writer of our naming left.
TEST(PhotoLuminate, KilledSaveLeavesNothingThatBlocksTheNext) {
  TempDir dir;
  const std::string target = dir / "r.bri";
  // Leftovers of killed writers with our own process id, under the names
  // any earlier version used.
  for (int i = 0; i < 16; ++i) {
    // Sixteen names with this process's own id: a writer that builds names from the id and a small
    // counter would run into them.
    WriteFile(dir / (".bri-" + std::to_string(getpid()) + "-" + std::to_string(i) + ".tmp"), "x");
  }
  WriteFile(dir / ".bri-1-8f3a2c.tmp", "x");
  // Does not begin with ".bri-", so the clearing must pass it by.
  WriteFile(dir / "other.tmp", "not ours");
  CPhotoLuminate r = SmallResult();
  ASSERT_TRUE(r.Save(U16(target)));
  EXPECT_TRUE(Readable(target));
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"other.tmp", "r.bri"}));

  // A writer killed at any moment of large saves.
  CPhotoLuminate big;
  // A million cells of 48 bytes make about 48 MB per file, long enough to write that a kill is
  // likely to land inside a save.
  ASSERT_NE(big.Init(0, 0, 0, 0, 1000, 1000, 0, 0, 1), 0);
  for (int round = 0; round < 5; ++round) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child saves over and over until it is killed. SIGKILL cannot be caught, so it gets no
      // chance to tidy up.
      for (;;) big.Save(U16(target));
    }
    // The kill comes after 20, 35, 50, 65 and 80 ms, to hit different moments of the save.
    usleep(20000 + 15000 * round);
    kill(pid, SIGKILL);
    // Once waitpid returns the child is gone and its file locks with it, so the next save can tell
    // its temporaries from live ones.
    waitpid(pid, nullptr, 0);
  }
  ASSERT_TRUE(r.Save(U16(target)));
  EXPECT_TRUE(Readable(target));
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"other.tmp", "r.bri"}));
}

// A temporary that a live writer holds is left alone by another save.
TEST(PhotoLuminate, TemporaryOfALiveWriterStays) {
  TempDir dir;
  // The name fits the pattern that the clearing looks for, so only the lock can save the file.
  const std::string live = dir / (".bri-" + std::to_string(getpid()) + "-live.tmp");
  WriteFile(live, "being written");
  const int fd = open(live.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // A lock from flock belongs to this open of the file. If the save opens it again, even in the
  // same process, it finds the lock taken, so one process can play both writers.
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  CPhotoLuminate r = SmallResult();
  EXPECT_TRUE(r.Save(U16(dir / "r.bri")));
  // Closing drops the lock, which therefore has to wait until the save is over.
  close(fd);
  EXPECT_EQ(ReadFile(live), "being written");
}

// The final rename would put a regular file in place of a pipe or a device
// node; a path that does not convert exactly names some other file.
TEST(PhotoLuminate, SaveRefusesWhatIsNoRegularFileAndInexactPaths) {
  TempDir dir;
  CPhotoLuminate r = SmallResult();
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  EXPECT_FALSE(r.Save(U16(dir / "pipe")));
  struct stat st {};
  // lstat looks at the node itself and does not follow a link, so the mode shows whether the pipe
  // is still there.
  ASSERT_EQ(lstat((dir / "pipe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  // Making a device node needs privileges; where mknod fails, this part is left out and the test
  // goes on.
  if (mknod((dir / "null").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) {
    EXPECT_FALSE(r.Save(U16(dir / "null")));
    ASSERT_EQ(lstat((dir / "null").c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  }
  // A link to a regular file is a regular file: the link is replaced.
  WriteFile(dir / "old.bri", "old");
  std::filesystem::create_symlink(dir / "old.bri", dir / "link.bri");
  EXPECT_TRUE(r.Save(U16(dir / "link.bri")));

  // A lone surrogate has no UTF-8 form. Both Save and ReadHeader must refuse the path and not go
  // on with a substitute character.
  const std::u16string lone = U16(dir / "r") + u'\xD800' + u".bri";
  EXPECT_FALSE(r.Save(lone));
  SPhotoLuminateHeader h;
  EXPECT_EQ(CPhotoLuminate::ReadHeader(lone, &h), 0);
  // The name that would appear if the surrogate had been turned into a question mark.
  EXPECT_FALSE(platform::Exists(dir / "r?.bri"));
}

// What the recorded numbers mean, per run and per LED, comes back exactly.
TEST(PhotoLuminate, InfoClippedCountsAndPixelPositionsRoundTrip) {
  TempDir dir;
  CPhotoLuminate r = SmallResult();
  EXPECT_EQ(r.Version(), kPhotoLuminateVersion);
  EXPECT_EQ(r.Info(), SPhotoLuminateInfo{});
  // Fills the first four fields in order: units, compensation, colour pass and pitch. The others
  // keep their defaults and take part in the comparison after loading.
  const SPhotoLuminateInfo info{EPositionUnits::GridUnits, ETriState::Yes, ETriState::No, 11.75f};
  r.SetInfo(info);
  r.SetClipped(0, 0, 17);
  r.SetPixelPosition(0, 0, 1234.5f, 987.25f);
  r.SetPixelPosition(1, 0, 3.0f, 4.0f);
  ASSERT_TRUE(r.Save(U16(dir / "r.bri")));

  CPhotoLuminate back;
  ASSERT_NE(back.Load(U16(dir / "r.bri")), 0);
  EXPECT_EQ(back.Version(), 3u);
  EXPECT_EQ(back.Info(), info);
  const SPhotoLuminateCell* a = back.Cell(0, 0);
  const SPhotoLuminateCell* b = back.Cell(1, 0);
  EXPECT_EQ(a->nClipped, 17);
  EXPECT_EQ(a->px, 1234.5f);
  EXPECT_EQ(a->py, 987.25f);
  EXPECT_EQ(a->x, 100.5f);  // the reported position is kept beside it
  // No count was ever set for this cell, and -1 says unknown, where 0 would claim that nothing was
  // clipped.
  EXPECT_EQ(b->nClipped, -1);
  EXPECT_EQ(b->px, 3.0f);
  SPhotoLuminateHeader h;
  ASSERT_NE(CPhotoLuminate::ReadHeader(U16(dir / "r.bri"), &h), 0);
  EXPECT_EQ(h.Version(), 3u);
  EXPECT_EQ(h.LastModifyTime(), kTime);
}

TEST(PhotoLuminate, ValuesThatWouldNotReadBackAreStoredAsUnknown) {
  TempDir dir;
  // A negative, a NaN and an infinite pitch each turn into 0, the value for unknown, because Load
  // would refuse the file otherwise.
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
  // Load refuses px without the position flag, so Save has to drop this one; the cell comes back
  // with no flag and px 0.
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
  // Version, the time in two halves and nine values follow the 16 magic bytes: 16 + 4 + 8 + 36 =
  // 64, the same header as in version 3.
  u32(1);
  u32(static_cast<std::uint32_t>(kTime));
  u32(static_cast<std::uint32_t>(kTime >> 32));
  for (std::int32_t v : {0, 1, 10, 20, 2, 1, 64, 32, 14}) u32(static_cast<std::uint32_t>(v));
  // A cell is five floats and a 32-bit flags word, 24 bytes, with no room for a clipped count or
  // pixel position.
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

  // Saved again, it becomes a version 3 file with the same values.
  ASSERT_TRUE(r.Save(U16(dir / "v3.bri")));
  // Equal to a direct save of the same tile, so the values that version 1 lacks are filled in just
  // as a new object has them.
  EXPECT_EQ(ReadFile(dir / "v3.bri"), SavedSmallResult(dir));

  // A version 1 file is checked as strictly as ever.
  const std::string good = VersionOneSmallResult();
  WriteFile(dir / "cut.bri", good.substr(0, good.size() - 1));
  EXPECT_FALSE(Readable(dir / "cut.bri"));
  std::string bad = good;
  // Byte 20 of the first cell is the low byte of its flags. The 4 is the lattice bit of version 3,
  // for which a version 1 cell has no fields, and the renewed check leaves the flags as the reason
  // to refuse.
  bad[64 + 20] = 4;
  WriteFile(dir / "bad.bri", WithFreshCheck(bad));
  EXPECT_FALSE(Readable(dir / "bad.bri"));
}

}  // namespace
