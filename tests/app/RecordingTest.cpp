// Recording a processed tile and the up-to-date test, with a processor
// whose answers the test chooses.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "Fakes.h"
#include "Limits.h"
#include "app/Recording.h"
#include "caldata/PhotoLuminate.h"
#include "support/ResultBytes.h"
#include "support/TestSupport.h"

namespace {

using fakes::CFakeProcess;
using fakes::Log;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

std::u16string U16(const std::string& s) { return platform::Utf8ToUtf16(s); }

// The two 32-bit halves differ and neither is zero, so a time that lost or swapped a half on its
// way through the file would not compare equal. The up-to-date test uses this with the low half
// alone, 0x11223344.
constexpr platform::FileTime kTime = 0x01DC6E0011223344ull;

// The seven numbers all differ, so two fields swapped while recording show up when the stored
// values are compared one by one.
SPhotoName Name() {
  SPhotoName n;
  n.nSeq1 = 3;
  n.nSeq2 = 12;
  n.nColor = 13;
  n.nAreaX = 5;
  n.nAreaY = 6;
  n.nPairA = 64;
  n.nPairB = 32;
  return n;
}

// Cells (0,1) and (1,0) have no X, Y, Z; cells (0,1) and (2,1) no position.
// The values carry more digits than a float holds.
HRESULT Xyz(std::int32_t c, std::int32_t r, double* pX, double* pY, double* pZ) {
  // Together with Pos this gives every combination: (0,1) has neither answer and so stands for a
  // cell without an LED, (1,0) has only a position, (2,1) has only values, and the other three
  // have both.
  if ((c == 0 && r == 1) || (c == 1 && r == 0)) return E_FAIL;
  *pX = 0.1 + c;
  *pY = 1000.123456789 + 10 * c + r;
  *pZ = -0.3 - r;
  return S_OK;
}

// The factors are exact in binary, so the stored floats can be compared with EXPECT_EQ. The + 1
// keeps y away from zero in row 0, where a position that was not stored would otherwise look
// right.
HRESULT Pos(std::int32_t c, std::int32_t r, cv::Point2f* p) {
  if ((c == 0 && r == 1) || (c == 2 && r == 1)) return E_FAIL;
  *p = cv::Point2f(10.5f * c, 20.25f * r + 1);
  return S_OK;
}

// Does one whole recording in its constructor and keeps what the tests look at afterwards: the
// result and the log of calls. The processor writes to the log through a pointer and is released
// before the constructor ends, so the log outlives it.
struct SRecording {
  Log log;
  HRESULT hr;
  SRecording(const STileSize& tile, const std::string& bri,
             const std::function<void(CFakeProcess&)>& setUp = {}, const SPhotoFacts& facts = {}) {
    auto* p = new CFakeProcess(&log, Xyz, Pos);
    // Runs before the recording, so a test can replace the fake's answers in time. Lambdas stored
    // here may capture the test's locals by reference, because the processor is gone before those
    // locals are.
    if (setUp) setUp(*p);
    // The test holds its own reference across the call. The Release below is expected to be the
    // last one, so "processor destroyed" ends the log only if RecordResults kept no reference.
    p->AddRef();
    hr = RecordResults(p, Name(), tile, kTime, U16(bri), facts);
    p->Release();
  }
};

TEST(Recording, QueriesColumnsOuterRowsInnerAndStoresWhatWasAnswered) {
  TempDir dir;
  SRecording rec({3, 2}, dir / "r.bri");
  ASSERT_EQ(rec.hr, S_OK);
  Log expected;
  // Both questions are expected for every cell, even for (0,1) and (1,0), where GetXYZ fails: a
  // failed first answer must not skip the second.
  for (const char* cell : {"0,0", "0,1", "1,0", "1,1", "2,0", "2,1"}) {
    expected.push_back(std::string("GetXYZ ") + cell);
    expected.push_back(std::string("GetCoordinate ") + cell);
  }
  expected.push_back("processor destroyed");
  // The whole log is compared, so an extra or repeated call fails too: 6 cells with 2 calls each
  // and the destruction make 13 entries.
  EXPECT_EQ(rec.log, expected);

  CPhotoLuminate r;
  ASSERT_NE(r.Load(U16(dir / "r.bri")), 0);
  // The sequence numbers are stored counted from zero: 3 and 12 in the name become 2 and 11. The
  // tile's 3 columns and 2 rows stand between the area and the pair; the colour comes last.
  const std::int32_t values[kValueCount] = {2, 11, 5, 6, 3, 2, 64, 32, 13};
  for (int i = 0; i < kValueCount; ++i) EXPECT_EQ(r.Value(i), values[i]) << i;
  EXPECT_EQ(r.LastModifyTime(), kTime);
  for (std::int32_t c = 0; c < 3; ++c) {
    for (std::int32_t j = 0; j < 2; ++j) {
      const SPhotoLuminateCell* cell = r.Cell(c, j);
      ASSERT_NE(cell, nullptr);
      double X = 0, Y = 0, Z = 0;
      cv::Point2f p;
      // The expectation asks the same functions the fake answered with. The flags must match
      // exactly, so any further flag fails as well; cell (1,0), for example, must carry
      // kCellHasCoordinate alone.
      const bool xyz = SUCCEEDED(Xyz(c, j, &X, &Y, &Z)), pos = SUCCEEDED(Pos(c, j, &p));
      EXPECT_EQ(cell->flags, (xyz ? kCellHasXYZ : 0) | (pos ? kCellHasCoordinate : 0));
      if (xyz) {
        // The answers are doubles and the cell holds floats, so the expected value needs the same
        // narrowing: 0.1 as a double is not equal to 0.1f.
        EXPECT_EQ(cell->X, static_cast<float>(X));
        EXPECT_EQ(cell->Y, static_cast<float>(Y));
        EXPECT_EQ(cell->Z, static_cast<float>(Z));
      }
      if (pos) {
        EXPECT_EQ(cell->x, p.x);
        EXPECT_EQ(cell->y, p.y);
      }
    }
  }
}

// What the processor did goes into the file with the values: the run's
// facts, and per LED its image position and clipped count from its record.
TEST(Recording, StoresTheRunsFactsAndEachLedsPixelPositionClippedCountAndEdge) {
  TempDir dir;
  std::vector<SLedPointInfo> leds(6);
  // Record k belongs to cell (k % 3, k / 3), as the index c + 3 * r below has it: k = 2 is (2,0),
  // k = 3 is (0,1) and k = 5 is (2,1).
  for (std::int32_t k = 0; k < 6; ++k) {
    leds[k].ptCenter = cv::Point2f(100.5f + k, 200.25f - k);
    leds[k].nClipped = k == 4 ? -1 : 3 * k;
  }
  // A centre the measurement refined stands for the detection's; an area
  // cut by the image's edge is marked.
  leds[2].ptRefined = cv::Point2f(111.125f, 222.5f);
  // This is cell (2,1), which has no position, so the mark must be stored independently of
  // kCellHasCoordinate.
  leds[5].bCutByEdge = true;
  const struct {
    SProcessInfo facts;
    SPhotoLuminateInfo expected;
  } cases[] = {
      {{false, false, false, 23.5f},
       {EPositionUnits::ImagePixels, ETriState::No, ETriState::No, 23.5f}},
      {{true, true, true, 9.25f},
       {EPositionUnits::GridUnits, ETriState::Yes, ETriState::Yes, 9.25f}},
      {{true, false, true, 0.0f},
       {EPositionUnits::GridUnits, ETriState::No, ETriState::Yes, 0.0f}},
  };
  for (const auto& t : cases) {
    // Every case writes to the same path, so from the second on the recording also has to replace
    // an existing file.
    SRecording rec({3, 2}, dir / "r.bri", [&](CFakeProcess& p) {
      p.m_info = t.facts;
      // Cell (1,1) has values but no record to tell more.
      p.m_led = [&](std::int32_t c, std::int32_t r) -> SLedPointInfo* {
        return c == 1 && r == 1 ? nullptr : &leds[static_cast<std::size_t>(c + 3 * r)];
      };
    });
    ASSERT_EQ(rec.hr, S_OK);
    CPhotoLuminate r;
    ASSERT_NE(r.Load(U16(dir / "r.bri")), 0);
    EXPECT_EQ(r.Info(), t.expected);
    for (std::int32_t c = 0; c < 3; ++c) {
      for (std::int32_t j = 0; j < 2; ++j) {
        const SPhotoLuminateCell* cell = r.Cell(c, j);
        const bool pos = (cell->flags & kCellHasCoordinate) != 0;
        const bool known = !(c == 1 && j == 1);
        const SLedPointInfo& led = leds[static_cast<std::size_t>(c + 3 * j)];
        // Only (2,0) has a refined centre: 111.125, 222.5 is expected there instead of the
        // detected 102.5, 198.25.
        const cv::Point2f at = c == 2 && j == 0 ? led.ptRefined : led.ptCenter;
        // The image position needs both a position answer and a record. Cell (0,1) has a record
        // with centre 103.5, 197.25 but no position, so it stores 0; (1,1) has a position but no
        // record and stores 0 as well.
        EXPECT_EQ(cell->px, pos && known ? at.x : 0.0f) << c << "," << j;
        EXPECT_EQ(cell->py, pos && known ? at.y : 0.0f) << c << "," << j;
        // The clipped count depends on the record alone: (0,1) stores 3 * 3 = 9 although it has
        // neither values nor a position. Without a record, -1 means unknown, which keeps it apart
        // from a true count of 0.
        EXPECT_EQ(cell->nClipped, known ? led.nClipped : -1) << c << "," << j;
        const bool edge = c == 2 && j == 1;
        EXPECT_EQ((cell->flags & kCellCutByEdge) != 0, edge) << c << "," << j;
      }
    }
  }
}

// What the grid checks found goes into the file: how the grid was
// assembled, the checks' word bit by bit, the lattice's fit, the suggested
// mode, and per cell the LED's source, its lattice point and residual.
TEST(Recording, StoresWhatTheGridChecksFound) {
  TempDir dir;
  // When bVerified is false the stored word is 0, whatever dwFailed holds. When it is true,
  // kChecksRan is set and each failed check adds its own bit, so a stored 0 means not checked and
  // kChecksRan alone means passed.
  const struct {
    const char* what;
    bool bVerified;
    std::uint32_t dwFailed;
    EGridAssembly assembly;
    std::int32_t nSuggested;
    std::uint32_t checks;
    EAssembly stored;
  } cases[] = {
      {"checks off", false, 0, EGridAssembly::Chains, -1, 0, EAssembly::Chains},
      {"checks off, stray findings", false, CHECK_FIT, EGridAssembly::MatrixMapping, -1, 0,
       EAssembly::MatrixMapping},
      {"passed", true, 0, EGridAssembly::Chains, -1, kChecksRan, EAssembly::Chains},
      {"no fit", true, CHECK_FIT, EGridAssembly::Lattice, -1, kChecksRan | kCheckFit,
       EAssembly::Lattice},
      {"residual", true, CHECK_RESIDUAL, EGridAssembly::Lattice, -1, kChecksRan | kCheckResidual,
       EAssembly::Lattice},
      {"outside", true, CHECK_OUTSIDE, EGridAssembly::Lattice, -1, kChecksRan | kCheckOutside,
       EAssembly::Lattice},
      {"mode", true, CHECK_MODE, EGridAssembly::Lattice, 1, kChecksRan | kCheckMode,
       EAssembly::Lattice},
      {"all", true, CHECK_FIT | CHECK_RESIDUAL | CHECK_OUTSIDE | CHECK_MODE,
       EGridAssembly::Lattice, 2, kCheckBits, EAssembly::Lattice},
      {"unknown assembly", true, 0, EGridAssembly::Unknown, 0, kChecksRan, EAssembly::Unknown},
  };
  std::vector<SLedPointInfo> leds(6);
  for (const auto& t : cases) {
    SCOPED_TRACE(t.what);
    SRecording rec({3, 2}, dir / "r.bri", [&](CFakeProcess& p) {
      p.m_info.bVerified = t.bVerified;
      p.m_info.dwFailedChecks = t.dwFailed;
      p.m_info.assembly = t.assembly;
      p.m_info.fLatticeRms = 0.125f;
      p.m_info.fLatticeMax = 0.5f;
      p.m_info.nSuggestedMode = t.nSuggested;
      p.m_info.nRecovered = 1;
      p.m_led = [&](std::int32_t c, std::int32_t r) { return &leds[c + 3 * r]; };
      // (1,1) recovered, the others detected; every cell but (2,0) has
      // its lattice point. (0,1) has neither X, Y, Z nor a position.
      p.m_check = [](std::int32_t c, std::int32_t r, SCellCheck* pCheck) {
        pCheck->source = c == 1 && r == 1 ? ELedSource::Recovered : ELedSource::Detected;
        // For (2,0) the point 60, 0 and the residual 0.1875 are still filled in below although
        // bLattice is false. The zeros expected later show that the flag decides, not the numbers.
        pCheck->bLattice = !(c == 2 && r == 0);
        pCheck->ptLattice = cv::Point2f(30.5f * c - 1, 40.25f * r);
        pCheck->fResidual = 0.0625f * (c + 1);
        return S_OK;
      };
    });
    ASSERT_EQ(rec.hr, S_OK);
    CPhotoLuminate r;
    ASSERT_NE(r.Load(U16(dir / "r.bri")), 0);
    const SPhotoLuminateInfo& info = r.Info();
    EXPECT_EQ(info.assembly, t.stored);
    EXPECT_EQ(info.dwChecks, t.checks);
    // The fit's numbers are expected in every case, also in those with the checks off: only the
    // word of checks depends on bVerified.
    EXPECT_EQ(info.fLatticeRms, 0.125f);
    EXPECT_EQ(info.fLatticeMax, 0.5f);
    EXPECT_EQ(info.nSuggestedMode, t.nSuggested);
    EXPECT_EQ(info.nRecovered, 1u);
    EXPECT_EQ(info.rowOrder, EPhotoRowOrder::Unknown);
    for (std::int32_t c = 0; c < 3; ++c) {
      for (std::int32_t j = 0; j < 2; ++j) {
        const SPhotoLuminateCell& cell = *r.Cell(c, j);
        const bool lattice = !(c == 2 && j == 0), dark = c == 0 && j == 1;
        // A cell without an LED is saved so, whatever the processor says.
        EXPECT_EQ(cell.source, dark              ? ECellSource::None
                               : c == 1 && j == 1 ? ECellSource::Recovered
                                                  : ECellSource::Detected);
        // The lattice point does not need an LED: the dark cell (0,1) keeps its flag and its point
        // -1, 40.25.
        EXPECT_EQ((cell.flags & kCellHasLattice) != 0, lattice) << c << "," << j;
        EXPECT_EQ(cell.fLatticeX, lattice ? 30.5f * c - 1 : 0.0f) << c << "," << j;
        EXPECT_EQ(cell.fLatticeY, lattice ? 40.25f * j : 0.0f) << c << "," << j;
        // A residual needs both an LED and a lattice point, so (0,1) stores 0 although the
        // processor answered 0.0625.
        EXPECT_EQ(cell.fResidual, lattice && !dark ? 0.0625f * (c + 1) : 0.0f) << c << "," << j;
      }
    }
  }
}

// The photo's row order comes from the job, beside the processor's facts,
// and is kept even when the processor cannot tell its own.
TEST(Recording, StoresThePhotosRowOrder) {
  TempDir dir;
  const std::pair<ERowOrder, EPhotoRowOrder> orders[] = {
      {ERowOrder::Unknown, EPhotoRowOrder::Unknown},
      {ERowOrder::BottomUpDefault, EPhotoRowOrder::BottomUpDefault},
      {ERowOrder::BottomUp, EPhotoRowOrder::BottomUp},
      {ERowOrder::TopDown, EPhotoRowOrder::TopDown}};
  for (const auto& [order, stored] : orders) {
    for (HRESULT hrInfo : {S_OK, E_NOTIMPL}) {
      SRecording rec({3, 2}, dir / "r.bri", [&](CFakeProcess& p) { p.m_hrInfo = hrInfo; },
                     SPhotoFacts{order});
      ASSERT_EQ(rec.hr, S_OK);
      CPhotoLuminate r;
      ASSERT_NE(r.Load(U16(dir / "r.bri")), 0);
      EXPECT_EQ(r.Info().rowOrder, stored) << static_cast<int>(order) << " " << hrInfo;
    }
  }
}

// A processor that cannot tell how a cell's LED was found leaves the
// recorded LEDs detected and no lattice points.
TEST(Recording, CellsWithoutACheckAnswerAreDetectedLeds) {
  TempDir dir;
  SRecording rec({3, 2}, dir / "r.bri", [](CFakeProcess& p) {
    p.m_check = [](std::int32_t, std::int32_t, SCellCheck*) { return E_NOTIMPL; };
  });
  ASSERT_EQ(rec.hr, S_OK);
  CPhotoLuminate r;
  ASSERT_NE(r.Load(U16(dir / "r.bri")), 0);
  for (std::int32_t c = 0; c < 3; ++c) {
    for (std::int32_t j = 0; j < 2; ++j) {
      const SPhotoLuminateCell& cell = *r.Cell(c, j);
      // Non-zero flags can stand for "has an LED" here only because no lattice point is stored.
      // With grid checks answered, a dark cell has flags too.
      EXPECT_EQ(cell.source, cell.flags != 0 ? ECellSource::Detected : ECellSource::None);
      EXPECT_EQ(cell.flags & kCellHasLattice, 0);
    }
  }
}

// Only the run's facts fall back to their defaults; the recording itself still succeeds and leaves
// a file that loads.
TEST(Recording, AProcessorThatCannotTellLeavesTheFactsUnknown) {
  TempDir dir;
  SRecording rec({3, 2}, dir / "r.bri", [](CFakeProcess& p) { p.m_hrInfo = E_NOTIMPL; });
  ASSERT_EQ(rec.hr, S_OK);
  CPhotoLuminate r;
  ASSERT_NE(r.Load(U16(dir / "r.bri")), 0);
  EXPECT_EQ(r.Info(), SPhotoLuminateInfo{});
}

TEST(Recording, RefusedTileQueriesNothingAndWritesNothing) {
  TempDir dir;
  for (STileSize tile : {STileSize{0, 2}, STileSize{3, -1}, STileSize{70000, 1}}) {
    SRecording rec(tile, dir / "r.bri");
    EXPECT_EQ(rec.hr, E_FAIL);
    // The destruction is the only entry, so the size is refused before the first cell is asked,
    // and the reference count still comes out even.
    EXPECT_EQ(rec.log, Log{"processor destroyed"});
    EXPECT_FALSE(platform::Exists(dir / "r.bri"));
  }
}

// Tests run as root, for whom a folder's permission bits do not stop a
// write; these targets fail for everyone.
TEST(Recording, FailedSaveIsAFailureAndKeepsWhatWasThere) {
  TempDir dir;
  WriteFile(dir / "plain", "plain");
  std::filesystem::create_directory(dir / "folder");
  // The first path has a regular file where a folder is needed; the second is itself a folder,
  // which a file cannot replace.
  for (const std::string& bri : {dir / "plain/r.bri", dir / "folder"}) {
    SRecording rec({3, 2}, bri);
    EXPECT_EQ(rec.hr, E_FAIL) << bri;
  }
  EXPECT_TRUE(platform::IsDirectory(dir / "folder"));
  EXPECT_EQ(ReadFile(dir / "plain"), "plain");

  // A full disk: the old file stays as it was.
  const std::string old = "an older result";
  WriteFile(dir / "r.bri", old);
  // Declared outside the block so that the checks below run after the limit object is gone.
  HRESULT hr = S_OK;
  {
    // The old file is written before the limit starts. 100 bytes are too few for the result of a 3
    // x 2 tile, so the save fails while writing.
    limits::CFileSizeLimit limit(100);
    ASSERT_TRUE(limit.ok());
    hr = SRecording({3, 2}, dir / "r.bri").hr;
  }
  EXPECT_EQ(hr, E_FAIL);
  EXPECT_EQ(ReadFile(dir / "r.bri"), old);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  // The three entries are plain, folder and r.bri.
  EXPECT_EQ(entries, 3u) << "no temporary file may be left behind";
}

// A run that found no LED anywhere must not pass for a measurement nor
// replace a good result; one LED in one cell is a result.
TEST(Recording, NoLedInAnyCellIsAFailureAndKeepsTheOldFile) {
  const auto none = [](std::int32_t, std::int32_t, double*, double*, double*) { return E_FAIL; };
  const auto nowhere = [](std::int32_t, std::int32_t, cv::Point2f*) { return E_FAIL; };
  // The point is written even where the answer is E_FAIL, so the recording has to go by the
  // returned code and not by what was filled in.
  const auto onlyAt21 = [](std::int32_t c, std::int32_t r, cv::Point2f* p) {
    *p = cv::Point2f(1, 2);
    return c == 2 && r == 1 ? S_OK : E_FAIL;
  };
  const struct {
    const char* what;
    CFakeProcess::PosAnswer pos;
    HRESULT hr;
  } cases[] = {{"no cell answers", nowhere, E_FAIL}, {"one position", onlyAt21, S_OK}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string old = "an older result";
    WriteFile(dir / "r.bri", old);
    Log log;
    // Built by hand because SRecording always answers with Xyz and Pos, and the standard error has
    // to be captured around the call alone.
    auto* p = new CFakeProcess(&log, none, c.pos);
    p->AddRef();
    testing::internal::CaptureStderr();
    // EXPECT rather than ASSERT: returning here would leave the capture open and the processor
    // unreleased.
    EXPECT_EQ(RecordResults(p, Name(), {3, 2}, kTime, U16(dir / "r.bri")), c.hr);
    const std::string err = testing::internal::GetCapturedStderr();
    p->Release();
    EXPECT_EQ(log.size(), 13u) << "every cell is asked";
    if (FAILED(c.hr)) {
      EXPECT_EQ(ReadFile(dir / "r.bri"), old);
      EXPECT_NE(err.find("no LED"), std::string::npos) << err;
    } else {
      CPhotoLuminate r;
      ASSERT_NE(r.Load(U16(dir / "r.bri")), 0);
      EXPECT_EQ(r.Cell(2, 1)->flags, kCellHasCoordinate);
    }
  }
}

TEST(UpToDate, OnlyAnIntactFileWithExactlyThisTime) {
  TempDir dir;
  const std::string bri = dir / "r.bri";
  ASSERT_EQ(SRecording({3, 2}, bri).hr, S_OK);
  const std::string good = ReadFile(bri);
  EXPECT_TRUE(IsResultUpToDate(U16(bri), kTime));
  // One tick either side, the top bit flipped, the low half alone and zero: the comparison has to
  // cover all 64 bits and be exact, not "at least as new".
  const platform::FileTime others[] = {kTime - 1, kTime + 1, kTime ^ (platform::FileTime{1} << 63),
                                       kTime & 0xFFFFFFFFu, 0};
  for (platform::FileTime t : others) {
    EXPECT_FALSE(IsResultUpToDate(U16(bri), t)) << t;
  }
  for (std::size_t i : {std::size_t{0}, std::size_t{20}, std::size_t{27}, std::size_t{64},
                        good.size() / 2, good.size() - 1}) {
    // Each round starts from the good bytes again, so exactly one bit of the file is wrong at a
    // time.
    std::string bad = good;
    bad[i] = static_cast<char>(bad[i] ^ 0x10);
    WriteFile(bri, bad);
    EXPECT_FALSE(IsResultUpToDate(U16(bri), kTime)) << "byte " << i << " flipped";
  }
  WriteFile(bri, good.substr(0, good.size() - 1));
  EXPECT_FALSE(IsResultUpToDate(U16(bri), kTime)) << "truncated";

  // Results of earlier versions count alike.
  for (int version : {1, 2}) {
    // Made from the good bytes, not from the truncated file now on disk, so the version is the
    // only difference and the recorded time is still kTime.
    WriteFile(bri, testsupport::OlderResultVersion(good, version));
    EXPECT_TRUE(IsResultUpToDate(U16(bri), kTime)) << "version " << version;
    EXPECT_FALSE(IsResultUpToDate(U16(bri), kTime + 1)) << "version " << version;
  }

  EXPECT_FALSE(IsResultUpToDate(U16(dir / "missing.bri"), kTime));
  EXPECT_FALSE(IsResultUpToDate(U16(""), kTime));
  // A folder exists under the asked name but holds no result, so existence alone must not count.
  std::filesystem::create_directory(dir / "d.bri");
  EXPECT_FALSE(IsResultUpToDate(U16(dir / "d.bri"), kTime));
}

}  // namespace
