// The factory, reference counting and interface identity of the processor.
#include <gtest/gtest.h>

#include "imageprocess/ImageBits.h"
#include "processor/ImageProcessor.h"
#include "ProcessorFixtures.h"

namespace {

using fixtures::Options;

// The defaults give a call that succeeds in modes 0 to 2, so each test changes just the argument
// it is about. The buffer is built as 4 x 3 whatever nWidth and nHeight say, so a larger size
// would describe more pixels than it holds.
HRESULT Create(IImageProcess** pp, std::int32_t nMode, const std::uint8_t* pOptions,
               ICancelCheck* pCancel = nullptr, std::int32_t nCols = 3, std::int32_t nRows = 2,
               std::int32_t nWidth = 4, std::int32_t nHeight = 3) {
  // Static, so the pixels stay valid for a processor that outlives this call.
  static const std::vector<std::uint8_t> pixels =
      fixtures::Pixels48(4, 3, [](int x, int y) { return fixtures::SRgb16{std::uint16_t(x), std::uint16_t(y), 0}; });
  return CreateImageProcess(pp, nullptr, pixels.data(), nWidth, nHeight, 0, nMode, nCols, nRows,
                            0, pCancel, 0x1234, pOptions, nullptr);
}

// Stands for "out keeps its previous value".
IImageProcess* Sentinel() { return reinterpret_cast<IImageProcess*>(std::uintptr_t{0x5A5A50}); }

TEST(ProcessFactory, NullOutIsRefusedWithItsOwnCode) {
  auto opt = Options();
  EXPECT_EQ(Create(nullptr, 0, opt.data()), E_NULL_OUT);
  // The top bit is set, so the code is negative as an HRESULT; the cast compares the bare bits.
  EXPECT_EQ(static_cast<std::uint32_t>(E_NULL_OUT), 0xE0830002u);
}

TEST(ProcessFactory, UnknownModesFailAndLeaveOutAlone) {
  auto opt = Options();
  for (std::int32_t nMode : {3, -1, 100}) {
    // Being non-null, the sentinel shows up a stored null as well as a stored object. It is only
    // compared, never dereferenced.
    IImageProcess* p = Sentinel();
    EXPECT_EQ(Create(&p, nMode, opt.data()), E_FAIL) << nMode;
    EXPECT_EQ(p, Sentinel()) << nMode;
  }
}

TEST(ProcessFactory, ModePicksTheClass) {
  auto opt = Options();
  struct {
    std::int32_t nMode;
    bool bTwoSpot;
  } cases[] = {{0, false}, {1, true}, {2, true}};
  for (const auto& tc : cases) {
    IImageProcess* p = nullptr;
    ASSERT_EQ(Create(&p, tc.nMode, opt.data()), S_OK) << tc.nMode;
    EXPECT_EQ(dynamic_cast<C2RImageProcess*>(p) != nullptr, tc.bTwoSpot) << tc.nMode;
    // Modes 1 and 2 must fail this cast, which also holds C2RImageProcess apart from
    // CImageProcess: were it derived from it, both casts would succeed.
    EXPECT_EQ(dynamic_cast<CImageProcess*>(p) != nullptr, !tc.bTwoSpot) << tc.nMode;
    EXPECT_EQ(dynamic_cast<CImageProcessBase*>(p)->m_nMode, tc.nMode);
    EXPECT_EQ(p->Release(), 0u);
  }
}

TEST(ProcessFactory, CallerHoldsExactlyOneReference) {
  auto opt = Options();
  IImageProcess* p = nullptr;
  ASSERT_EQ(Create(&p, 0, opt.data()), S_OK);
  // AddRef returns the new count, so 2 here means that the factory handed over exactly 1.
  EXPECT_EQ(p->AddRef(), 2u);
  EXPECT_EQ(p->Release(), 1u);
  EXPECT_EQ(p->Release(), 0u);
}

TEST(ProcessFactory, InitFailureIsReturnedAndOutUntouched) {
  auto opt = Options();
  fixtures::CCountingHook hook(1);
  IImageProcess* p = Sentinel();
  EXPECT_EQ(Create(&p, 0, opt.data(), &hook), E_FAIL);
  EXPECT_EQ(hook.nCalls, 1);
  EXPECT_EQ(p, Sentinel());

  // Mode 1 takes the other class through its own refusal; p still holds the sentinel from the
  // first half.
  auto bad = Options(0, 12, 0);
  EXPECT_EQ(Create(&p, 1, bad.data()), E_INVALIDARG);
  EXPECT_EQ(p, Sentinel());
}

// Refusals of arguments that would otherwise fail later or could not be
// allocated; each is checked through the factory in every class.
TEST(ProcessFactory, RefusesBadArguments) {
  // Each row spoils one thing and keeps the rest valid. 4097 * 4097 is 16785409, just above 2^24 =
  // 16777216; 65536 * 65536 is 2^32, which would wrap to 0 in 32 bits and look like a small grid.
  struct {
    const char* what;
    std::array<std::uint8_t, 48> options;
    std::int32_t nCols, nRows, nWidth, nHeight;
  } cases[] = {
      {"boundary index 3", Options(3, 10, 0), 3, 2, 4, 3},
      {"boundary index -1", Options(-1, 10, 0), 3, 2, 4, 3},
      {"method index 12", Options(0, 12, 0), 3, 2, 4, 3},
      {"channel index 2", Options(0, 10, 2), 3, 2, 4, 3},
      {"no columns", Options(), 0, 2, 4, 3},
      {"negative rows", Options(), 3, -1, 4, 3},
      {"more than 2^24 cells", Options(), 4097, 4097, 4, 3},
      {"cell count past 32 bits", Options(), 65536, 65536, 4, 3},
      {"zero width", Options(), 3, 2, 0, 3},
      {"negative height", Options(), 3, 2, 4, -5},
  };
  // One mode per class is enough, as mode 2 creates the same class as mode 1.
  for (std::int32_t nMode : {0, 1}) {
    for (const auto& tc : cases) {
      IImageProcess* p = Sentinel();
      EXPECT_EQ(Create(&p, nMode, tc.options.data(), nullptr, tc.nCols, tc.nRows, tc.nWidth,
                       tc.nHeight),
                E_INVALIDARG)
          << tc.what << " mode " << nMode;
      EXPECT_EQ(p, Sentinel()) << tc.what;
    }
    // Null options need their own call, since the table stores the option bytes by value.
    IImageProcess* p = Sentinel();
    EXPECT_EQ(Create(&p, nMode, nullptr), E_INVALIDARG) << "null options, mode " << nMode;
    EXPECT_EQ(p, Sentinel());
  }
}

TEST(ProcessFactory, LargestGridIsAccepted) {
  auto opt = Options();
  IImageProcess* p = nullptr;
  // 4096 * 4096 is exactly 2^24, so the limit itself is still allowed.
  ASSERT_EQ(Create(&p, 0, opt.data(), nullptr, 4096, 4096), S_OK);
  EXPECT_EQ(dynamic_cast<CImageProcessBase*>(p)->m_arrCells.size(), size_t{1} << 24);
  p->Release();
}

TEST(ProcessIdentity, AnswersForItsOwnIdentifiersOnly) {
  auto opt = Options();
  IImageProcess* p = nullptr;
  ASSERT_EQ(Create(&p, 2, opt.data()), S_OK);
  for (const GUID& iid : {IID_IUnknown, IID_IImageProcess}) {
    void* q = nullptr;
    EXPECT_EQ(p->QueryInterface(iid, &q), S_OK);
    EXPECT_EQ(q, static_cast<void*>(p));
  }
  EXPECT_EQ(p->Release(), 2u);  // the two answers above added a reference each
  for (const GUID& iid : {IID_IImageBits, IID_IPointToMatrix}) {
    // Starts non-null, so the null found afterwards must have been written by the refusal.
    void* q = p;
    EXPECT_EQ(p->QueryInterface(iid, &q), E_NOINTERFACE);
    EXPECT_EQ(q, nullptr);
  }
  // Identifiers are compared over all 16 bytes.
  GUID near = IID_IImageProcess;
  // Flips one bit of the last byte, so a comparison that stopped earlier would wrongly match.
  near.bytes[15] ^= 1;
  void* q = p;
  EXPECT_EQ(p->QueryInterface(near, &q), E_NOINTERFACE);
  EXPECT_EQ(p->QueryInterface(IID_IImageProcess, nullptr), E_INVALIDARG);
  // The count was 2 before the refused queries; 1 here shows that none of them added a reference.
  EXPECT_EQ(p->Release(), 1u);
  EXPECT_EQ(p->Release(), 0u);
}

class CTracedProcess : public CImageProcess {
 public:
  explicit CTracedProcess(bool* pDestroyed) : m_pDestroyed(pDestroyed) {}
  // Writes through the caller's pointer, so the flag must outlive the object.
  ~CTracedProcess() override { *m_pDestroyed = true; }

 private:
  bool* m_pDestroyed;
};

TEST(ProcessIdentity, LastReleaseDestroys) {
  bool bDestroyed = false;
  // Built with new rather than by the factory, so no reference has been taken yet and the test
  // counts from 0.
  IImageProcess* p = new CTracedProcess(&bDestroyed);
  EXPECT_EQ(p->AddRef(), 1u);  // a fresh object counts 0
  EXPECT_EQ(p->AddRef(), 2u);
  EXPECT_EQ(p->Release(), 1u);
  EXPECT_FALSE(bDestroyed);
  EXPECT_EQ(p->Release(), 0u);
  EXPECT_TRUE(bDestroyed);
}

}  // namespace
