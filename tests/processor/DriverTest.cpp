// The processing drivers, run with every step replaced by a scripted one
// that logs its call; the cancel hook logs "?" into the same log, so a log
// shows the order of the steps and of the checks between them.
#include <deque>
#include <functional>
#include <map>
#include <new>
#include <stdexcept>
#include <type_traits>

#include <gtest/gtest.h>

#include "processor/ImageProcessor.h"
#include "ProcessorFixtures.h"

namespace {

using Log = std::vector<std::string>;

// Joins the entries with single spaces, so {"Pix", "?"} reads "Pix ?" and a whole run compares as
// one string.
std::string Text(const Log& log) {
  std::string s;
  for (const auto& w : log) s += (s.empty() ? "" : " ") + w;
  return s;
}

// A mapper that does no mapping. It writes into the log of the scripted processor that created it
// and sets that processor's flag when it is destroyed, which is how the tests see that the driver
// gave its reference back. Both pointers must outlive it.
class CFakeMapper : public CRefCounted<IPointToMatrix> {
 public:
  CFakeMapper(Log* pLog, bool* pDestroyed) : m_pLog(pLog), m_pDestroyed(pDestroyed) {}
  ~CFakeMapper() override { *m_pDestroyed = true; }
  HRESULT QueryInterface(const GUID& iid, void** ppv) override {
    return QueryFor(IID_IPointToMatrix, iid, ppv);
  }
  HRESULT MapToMatrix(SpotArray&, CellArray&, SpotArray&) override {
    m_pLog->push_back("Map");
    return E_NOTIMPL;  // the driver does not look at it
  }

 private:
  Log* m_pLog;
  bool* m_pDestroyed;
};

// Every step logs its name and answers from its script (0 when the script
// has run out). AssignCells sets the spot count from its own script.
template <class Base>
class CScripted : public Base {
 public:
  Log log;
  // Keyed by the name the step logs. Each call takes one answer from the front: {3, 1, 0} gives 3,
  // 1, 0 and from then on 0.
  std::map<std::string, std::deque<HRESULT>> results;
  // One entry is used up by each AssignCells call; once it is empty the spot list stays as it was.
  std::deque<size_t> spotsAfterAssign;
  size_t nCorners = 0;  // what outer line fitting finds
  HRESULT hrCreateMapper = S_OK;
  // Hands out a mapper even though hrCreateMapper is a failure, to see that the driver releases it
  // then too.
  bool bMapperOnFailure = false;
  // True from the start, so a run that creates no mapper passes the same check as one that
  // released its mapper.
  bool bMapperDestroyed = true;
  std::string throwIn;  // the step that throws, with what it throws
  // Must be set whenever throwIn names a step, as Step calls it without a test.
  std::function<void()> thrower;

  HRESULT ApplyPixelCorrection() override { return Step("Pix"); }
  HRESULT Binarize() override { return Step("Bin"); }
  HRESULT ExtractSpots() override { return Step("Ext"); }
  HRESULT FilterByShape() override { return Step("Shape"); }
  HRESULT FilterBySize() override { return Step("Size"); }
  HRESULT RemoveIsolatedSpots() override { return Step("Iso"); }
  HRESULT FitOuterLines() override {
    // The corners are set whatever the step answers, so a scripted failure can still leave four
    // corners behind.
    this->m_arrCorners.assign(nCorners, cv::Point2f(0, 0));
    return Step("Fit");
  }
  HRESULT CompensatePerspective() override { return Step("Persp"); }
  HRESULT CreatePointToMatrix(IPointToMatrix** pp, std::int32_t nCols,
                              std::int32_t nRows) override {
    log.push_back("Create");
    EXPECT_EQ(nCols, this->m_nCols);
    EXPECT_EQ(nRows, this->m_nRows);
    // On a failure without bMapperOnFailure, *pp is left untouched.
    if (SUCCEEDED(hrCreateMapper) || bMapperOnFailure) {
      bMapperDestroyed = false;
      auto* p = new CFakeMapper(&log, &bMapperDestroyed);
      // This reference belongs to the caller; the flag stays false until the driver lets go of it.
      p->AddRef();
      *pp = p;
    }
    return hrCreateMapper;
  }
  std::int32_t BuildChains(std::int32_t first) override {
    return Step(first != 0 ? "BC1" : "BC0");
  }
  std::int32_t AssignCells() override {
    // Fills the list with empty spots, since the driver's choice of the next step depends on their
    // number alone here.
    if (!spotsAfterAssign.empty()) {
      this->m_arrSpots.clear();
      for (size_t i = 0; i < spotsAfterAssign.front(); ++i)
        this->m_arrSpots.push_back(std::make_unique<SLedPointInfo>());
      spotsAfterAssign.pop_front();
    }
    return Step("Assign");
  }
  HRESULT MeasureLeds() override { return Step("Measure"); }

  // Grid of nCols x nRows, hook optional.
  void Prepare(std::int32_t nCols, std::int32_t nRows, ICancelCheck* pCancel) {
    // The mode has to fit the class under test: 0 for CImageProcess, 1 for C2RImageProcess.
    const std::int32_t nMode = std::is_same_v<Base, CImageProcess> ? 0 : 1;
    // The 5 after the hook is the cookie that CheckShapes expects to get back at every check.
    ASSERT_EQ(this->Init(nullptr, nullptr, 1, 1, 0, nMode, nCols, nRows, 0, pCancel, 5,
                         fixtures::Options().data(), nullptr),
              S_OK);
  }

 private:
  HRESULT Step(const std::string& name) {
    // Logged before it throws or answers, so a step that ends the run is the last entry in the
    // log.
    log.push_back(name);
    if (name == throwIn) thrower();
    auto& q = results[name];
    if (q.empty()) return 0;
    HRESULT hr = q.front();
    q.pop_front();
    return hr;
  }
};

// There is no check behind the last Size, because Detect ends there; the " ? " that follows it in
// the expected logs of a whole run comes from Process.
const std::string kDetect = "Pix ? Bin ? Ext ? Shape ? Size";
const std::string kCycle = "BC1 ? Assign ?";
const std::string kEnd = "Measure ? Persp ?";

// The three shapes of a run, decided by the spot count after each chain
// cycle against cols x rows - 100; the threshold is the same in every mode.
template <class Base>
void CheckShapes() {
  // For 10x10 the threshold is 100 - 100 = 0, which no count is below, so even no spots give two
  // cycles. For 40x30 it is 1200 - 100 = 1100: 1100 spots pass and 1099 do not. Falling short
  // leads to a second detection and outer line fitting, with no further chain cycle. No corners
  // are scripted, so Create and Map stay out of the log.
  struct {
    const char* what;
    std::int32_t nCols, nRows;
    std::deque<size_t> spots;
    std::string expected;
  } cases[] = {
      {"10x10 without spots: two cycles", 10, 10, {0, 0},
       kDetect + " ? Iso ? " + kCycle + " " + kCycle + " " + kEnd},
      {"40x30 with 1100: two cycles", 40, 30, {1100, 1100},
       kDetect + " ? Iso ? " + kCycle + " " + kCycle + " " + kEnd},
      {"40x30 with 1099: one cycle, fallback", 40, 30, {1099},
       kDetect + " ? Iso ? " + kCycle + " " + kDetect + " ? Iso ? Fit " + kEnd},
      {"40x30 with 1100 then 1099: two cycles, fallback", 40, 30, {1100, 1099},
       kDetect + " ? Iso ? " + kCycle + " " + kCycle + " " + kDetect + " ? Iso ? Fit " + kEnd},
  };
  for (const auto& tc : cases) {
    CScripted<Base> p;
    // With 0 the hook lets every check pass and only logs it.
    fixtures::CCountingHook hook(0, &p.log);
    p.Prepare(tc.nCols, tc.nRows, &hook);
    p.spotsAfterAssign = tc.spots;
    // Process hands on the last step's answer, here a 1 that is neither 0 nor a failure.
    p.results["Persp"] = {1};
    EXPECT_EQ(p.Process(), 1) << tc.what;
    EXPECT_EQ(Text(p.log), tc.expected) << tc.what;
    for (std::uintptr_t cookie : hook.cookies) EXPECT_EQ(cookie, 5u);
  }
}

TEST(ProcessDriver, ThreeShapesOneSpotMode) { CheckShapes<CImageProcess>(); }
TEST(ProcessDriver, ThreeShapesTwoSpotMode) { CheckShapes<C2RImageProcess>(); }

// BuildChains(0) runs only after BuildChains(1) answered non-zero, and each
// non-zero answer is followed by a check.
TEST(ProcessDriver, SecondChainCallOnlyWhenTheFirstLeftSpots) {
  // One check always stands before Assign, and a non-zero answer adds its own. So BC1 = 1 with BC0
  // = 0 gives one "?" after BC0, while BC0 = 1 gives two. Only the first cycle is scripted; in the
  // second BC1 answers 0, which is kCycle.
  struct {
    std::deque<HRESULT> bc1, bc0;
    std::string cycle;
  } cases[] = {
      {{0}, {}, "BC1 ? Assign ?"},
      {{1}, {0}, "BC1 ? BC0 ? Assign ?"},
      {{1}, {1}, "BC1 ? BC0 ? ? Assign ?"},
  };
  for (const auto& tc : cases) {
    CScripted<CImageProcess> p;
    fixtures::CCountingHook hook(0, &p.log);
    p.Prepare(10, 10, &hook);
    p.results["BC1"] = tc.bc1;
    p.results["BC0"] = tc.bc0;
    EXPECT_EQ(p.Process(), 0);
    EXPECT_EQ(Text(p.log),
              kDetect + " ? Iso ? " + tc.cycle + " " + kCycle + " " + kEnd) << tc.cycle;
  }
}

TEST(ProcessDriver, SizeFilterRepeatsWhileItRemovesSpots) {
  // A positive answer repeats the filter after a check, 0 ends the loop, and a negative one ends
  // it with that status. For {3, 1, 0} that makes three calls with two checks between them.
  struct {
    std::deque<HRESULT> size;
    HRESULT hr;
    std::string expected;
  } cases[] = {
      {{3, 1, 0}, 0, "Pix ? Bin ? Ext ? Shape ? Size ? Size ? Size"},
      {{2, E_OUTOFMEMORY}, E_OUTOFMEMORY, "Pix ? Bin ? Ext ? Shape ? Size ? Size"},
      {{E_INVALIDARG}, E_INVALIDARG, "Pix ? Bin ? Ext ? Shape ? Size"},
  };
  for (const auto& tc : cases) {
    CScripted<CImageProcess> p;
    fixtures::CCountingHook hook(0, &p.log);
    p.Prepare(10, 10, &hook);
    p.results["Size"] = tc.size;
    EXPECT_EQ(p.Detect(), tc.hr);
    EXPECT_EQ(Text(p.log), tc.expected);
  }
}

TEST(ProcessDriver, FallbackRemovesIsolatedSpotsAtMostFiveTimes) {
  // Any non-zero answer repeats the step, a failure included. The last two scripts hold more
  // non-zero answers than the limit allows, so it is the limit of five and not an empty script
  // that stops the loop.
  struct {
    std::deque<HRESULT> iso;  // the first answer belongs to the first detection
    std::string fallbackIso;
  } cases[] = {
      {{0, 0}, "Iso ?"},
      {{0, 1, 1, 0}, "Iso ? Iso ? Iso ?"},
      {{0, 1, 1, 1, 1, 1, 1, 1}, "Iso ? Iso ? Iso ? Iso ? Iso ?"},
      {{0, E_FAIL, E_FAIL, E_FAIL, E_FAIL, E_FAIL, E_FAIL}, "Iso ? Iso ? Iso ? Iso ? Iso ?"},
  };
  for (const auto& tc : cases) {
    CScripted<CImageProcess> p;
    fixtures::CCountingHook hook(0, &p.log);
    p.Prepare(40, 30, &hook);
    // 0 spots are below 1100, so the run falls back after one cycle.
    p.spotsAfterAssign = {0};
    p.results["Iso"] = tc.iso;
    EXPECT_EQ(p.Process(), 0);
    EXPECT_EQ(Text(p.log), kDetect + " ? Iso ? " + kCycle + " " + kDetect + " ? " +
                               tc.fallbackIso + " Fit " + kEnd);
  }
}

// The mapper runs only on positions rectified into grid units: outer line
// fitting answered 0 and found four corners.
TEST(ProcessDriver, MatrixMappingOnlyAfterRectification) {
  // Three corners, a positive answer and a failure each keep the mapper out, yet none of them ends
  // the run: Measure and Persp still follow. Map itself answers E_NOTIMPL, and the first case goes
  // on all the same.
  struct {
    HRESULT hrFit;
    size_t nCorners;
    std::string tail;
  } cases[] = {
      {0, 4, "Fit Create Map"},
      {0, 0, "Fit"},
      {0, 3, "Fit"},
      {1, 4, "Fit"},
      {E_FAIL, 4, "Fit"},
  };
  for (const auto& tc : cases) {
    CScripted<CImageProcess> p;
    fixtures::CCountingHook hook(0, &p.log);
    p.Prepare(40, 30, &hook);
    p.spotsAfterAssign = {5};
    p.results["Fit"] = {tc.hrFit};
    p.nCorners = tc.nCorners;
    EXPECT_EQ(p.Process(), 0) << tc.tail;
    EXPECT_EQ(Text(p.log),
              kDetect + " ? Iso ? " + kCycle + " " + kDetect + " ? Iso ? " + tc.tail + " " + kEnd);
    EXPECT_TRUE(p.bMapperDestroyed);
  }
}

TEST(ProcessDriver, MapperCreationFailureEndsTheRunAndReleasesIt) {
  for (bool bMapperOnFailure : {false, true}) {
    CScripted<CImageProcess> p;
    p.Prepare(40, 30, nullptr);
    p.spotsAfterAssign = {5};
    p.nCorners = 4;
    // Fit answers 0 with four corners, so the run gets as far as creating the mapper. Its failure
    // must end the run before Map, and a mapper handed out along with the failure must still be
    // released.
    p.hrCreateMapper = E_OUTOFMEMORY;
    p.bMapperOnFailure = bMapperOnFailure;
    EXPECT_EQ(p.Process(), E_OUTOFMEMORY);
    EXPECT_EQ(p.log.back(), "Create");
    EXPECT_TRUE(p.bMapperDestroyed);
  }
}

// A step's failure ends the run with its status, unless the driver does not
// look at that step's result.
TEST(ProcessDriver, FailuresEndTheRunWhereTheyAreLookedAt) {
  // A failure code that the other scripts do not use, so a match shows that the step's own status
  // came through.
  const HRESULT kErr = static_cast<HRESULT>(0x80071234u);
  struct {
    const char* step;
    int nFailingCall;  // 1-based among that step's calls
    bool bEnds;
  } cases[] = {
      {"Pix", 1, true},     {"Bin", 1, true},     {"Ext", 1, true},    {"Size", 1, true},
      {"Pix", 2, true},     {"Ext", 2, true},     {"Measure", 1, true}, {"Persp", 1, true},
      {"Shape", 1, false},  {"Iso", 1, false},    {"Assign", 1, false}, {"BC1", 1, false},
      {"Fit", 1, false},
  };
  for (const auto& tc : cases) {
    CScripted<CImageProcess> p;
    p.Prepare(40, 30, nullptr);
    p.spotsAfterAssign = {5};  // one cycle, then the fallback's second detection
    // Zeros fill the calls before the failing one: {"Pix", 2} becomes {0, kErr}, which passes the
    // first detection and fails in the fallback's.
    std::deque<HRESULT> script(tc.nFailingCall - 1, 0);
    script.push_back(kErr);
    p.results[tc.step] = script;
    const HRESULT hr = p.Process();
    if (tc.bEnds) {
      EXPECT_EQ(hr, kErr) << tc.step << " call " << tc.nFailingCall;
      EXPECT_EQ(p.log.back(), tc.step) << tc.step;
    } else {
      EXPECT_EQ(hr, 0) << tc.step;
      // Reaching Persp shows that the run went on through the fallback to its last step.
      EXPECT_EQ(p.log.back(), "Persp") << tc.step;
    }
  }
}

// An exception escaping a step becomes a result code at the interface.
TEST(ProcessDriver, ExceptionsBecomeResultCodes) {
  // bad_alloc keeps a code of its own; the other two, cv::Exception among them, become E_FAIL.
  struct {
    const char* step;
    std::function<void()> thrower;
    HRESULT hr;
  } cases[] = {
      {"Ext", [] { throw std::bad_alloc(); }, E_OUTOFMEMORY},
      {"Measure", [] { throw std::runtime_error("step"); }, E_FAIL},
      {"Assign", [] { throw cv::Exception(cv::Error::StsError, "step", "f", "file", 1); }, E_FAIL},
  };
  for (const auto& tc : cases) {
    CScripted<CImageProcess> p;
    p.Prepare(10, 10, nullptr);
    p.throwIn = tc.step;
    p.thrower = tc.thrower;
    EXPECT_EQ(p.Process(), tc.hr) << tc.step;
    EXPECT_EQ(p.log.back(), tc.step);
  }
}

// A script that passes every check of the drivers once at least.
template <class Base>
void ScriptEveryCheck(CScripted<Base>& p) {
  // Made for a 40x30 grid. Size repeats once in the first detection only. BC0 is called in both
  // cycles and answers non-zero in the first, which adds its extra check. The first Iso answer
  // goes to the first detection and the five ones use up the fallback's limit. 1100 spots allow a
  // second cycle, 1099 then force the fallback, and four corners bring in the mapper.
  p.results["Size"] = {1, 0};
  p.results["BC1"] = {1, 1};
  p.results["BC0"] = {1, 0};
  p.results["Iso"] = {0, 1, 1, 1, 1, 1};
  p.spotsAfterAssign = {1100, 1099};
  p.nCorners = 4;
}

TEST(ProcessDriver, EveryCheckStopsTheRun) {
  // The whole run first, to know where the checks are.
  Log full;
  {
    CScripted<CImageProcess> p;
    fixtures::CCountingHook hook(0, &p.log);
    p.Prepare(40, 30, &hook);
    ScriptEveryCheck(p);
    ASSERT_EQ(p.Process(), 0);
    full = p.log;
  }
  const std::string kFirstDetect = "Pix ? Bin ? Ext ? Shape ? Size ? Size";
  const std::string kSecondDetect = "Pix ? Bin ? Ext ? Shape ? Size";
  ASSERT_EQ(Text(full), kFirstDetect + " ? Iso ? BC1 ? BC0 ? ? Assign ? BC1 ? BC0 ? Assign ? " +
                            kSecondDetect + " ? Iso ? Iso ? Iso ? Iso ? Iso ? Fit Create Map " +
                            kEnd);
  // Runs the same script again for each "?" in the full log, with the hook cancelling at that
  // check.
  int nChecks = 0;
  for (size_t i = 0; i < full.size(); ++i) {
    if (full[i] != "?") continue;
    ++nChecks;
    CScripted<CImageProcess> p;
    fixtures::CCountingHook hook(nChecks, &p.log);
    p.Prepare(40, 30, &hook);
    ScriptEveryCheck(p);
    EXPECT_EQ(p.Process(), E_FAIL) << "check " << nChecks;
    // The log must be the full one cut right after the cancelled check, so no step runs behind it:
    // for the first check that is "Pix ?".
    EXPECT_EQ(p.log, Log(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(i) + 1))
        << "check " << nChecks;
    EXPECT_TRUE(p.bMapperDestroyed);
  }
}

TEST(ProcessDriver, AHookThatAlwaysCancelsStopsAfterPixelCorrection) {
  CScripted<C2RImageProcess> p;
  fixtures::CCountingHook hook(1, &p.log);
  p.Prepare(10, 10, &hook);
  EXPECT_EQ(p.Process(), E_FAIL);
  EXPECT_EQ(Text(p.log), "Pix ?");
}

TEST(ProcessDriver, WithoutAHookNothingStops) {
  CScripted<CImageProcess> p;
  p.Prepare(40, 30, nullptr);
  ScriptEveryCheck(p);
  p.results["Persp"] = {1};
  EXPECT_EQ(p.Process(), 1);
  // The same steps in the same order as the full log of EveryCheckStopsTheRun, without the checks:
  // a null hook changes nothing else.
  EXPECT_EQ(Text(p.log),
            "Pix Bin Ext Shape Size Size Iso BC1 BC0 Assign BC1 BC0 Assign "
            "Pix Bin Ext Shape Size Iso Iso Iso Iso Iso Fit Create Map Measure Persp");
}

}  // namespace
