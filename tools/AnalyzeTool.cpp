// ledphoto analyze: runs ledphoto-analyze on photos exactly as the suite
// does (command block on standard input, console on standard output),
// several at once, checks each photo before and each result after, and
// tells the outcome in words, in a summary and in a report.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "app/Recording.h"
#include "app/Staging.h"
#include "caldata/PhotoLuminate.h"
#include "camera/Camera.h"
#include "platform/Platform.h"
#include "tools/AnalyzeChecks.h"
#include "tools/AnalyzeInputs.h"
#include "tools/AnalyzeReport.h"
#include "tools/AnalyzeRun.h"
#include "tools/Cli.h"
#include "tools/ForcedResult.h"
#include "tools/ResultText.h"
#include "tools/Tools.h"

namespace fs = std::filesystem;

namespace {

// Exit statuses beyond the shared ones; the worst outcome of any photo
// decides.
constexpr int kExitWarnings = 3;
// The numbers do not rise with severity: 1 for a failed photo outranks 3 and 4. ExitStatus ranks
// the outcomes and only then maps the worst one to its number.
constexpr int kExitTooLittle = 4;
constexpr int kExitNothing = 5;  // the photos given hold none to analyse
constexpr int kExitInterrupted = 130;

const char kAnalyzeHelp[] =
    "Runs ledphoto-analyze on each photo as the suite does, checks the photo before\n"
    "(name, extension, result folder) and the result after (LEDs recorded, dark\n"
    "cells, clipping, pitch, weak LEDs), and explains the outcome. PHOTO may be a\n"
    "photo, a folder (searched recursively for cr2, cr3, fit and rgb48 photos) or a\n"
    "quoted glob pattern. Each analyser gets --timeout seconds; the children end\n"
    "with the tool, however it ends.";

const char kAnalyzeFooter[] =
    "Exit status (the worst photo decides):\n"
    "  0    every photo analysed or up to date, no warnings\n"
    "  3    warnings: LEDs with clipped samples, weak LEDs, a pitch below --min-pitch,\n"
    "       spots that look like another --mode, a name that cannot mean the tile,\n"
    "       a note of the analyser on a run that succeeded (dark cells are listed; too\n"
    "       many of them fail the photo, status 4)\n"
    "  4    a photo was analysed and recorded no LED, or fewer than --min-share of\n"
    "       its cells\n"
    "  1    a photo failed: a check before the start, a step of the analyser (the\n"
    "       reason it gives on standard error is shown), or --timeout\n"
    "  2    usage error; nothing was analysed\n"
    "  5    nothing to analyse: the folders and patterns given hold no photo (what\n"
    "       was skipped, and why, is said)\n"
    "  130  interrupted; the summary and the report say what finished\n";

struct SCodeText {
  HRESULT hr;
  const char* text;
};

// ExplainResult takes the first entry whose code matches, so a code belongs here once. A code that
// is not listed is told apart only by its sign.
const SCodeText kCodeTexts[] = {
    {S_OK, "analysis done, result file saved"},
    {S_FALSE,
     "result file already up to date for this photo; nothing analysed (--force analyses "
     "again)"},
    {-1, "the camera module could not be initialised"},
    {E_PHOTO_NOT_FOUND, "photo file not found, or its last-write time not readable"},
    {E_FAIL,
     "failed: command block unreadable, photo name not parsable, raw file unreadable, "
     "processor refused, result file not initialisable or not saved, or processing found "
     "no LEDs (docs/result-codes.md)"},
    {E_INVALIDARG, "the command block or the photo's parameters were refused"},
    {E_OUTOFMEMORY, "out of memory"},
    {E_NOTSUPPORTED, "no camera plug-in claims the photo's extension"},
    {E_NOINTERFACE, "an interface was not available"},
    {E_NULL_OUT, "a factory was handed a null out pointer"},
    {E_UNKNOWN_SOURCE_KIND, "the camera plug-in reports an unknown source kind"},
    {E_EXTENSION_NOT_STAGED,
     "the photo's extension as written (case counts) is not one the plug-in stages"},
    {E_FORMAT_UNSUPPORTED, "the camera plug-in does not read this file's format"},
    {E_FILE_DAMAGED, "the photo file is damaged or truncated"},
};

// The cast makes a negative code print as its two's complement bits, so -1 gives 0xFFFFFFFF. Ten
// characters and the terminator fit the buffer.
std::string Hex(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
  return buf;
}

// Holds the number of the signal that came, 0 while none has. A handler may interrupt any
// statement, so the flag has the one plain integer type that the language lets it write.
volatile std::sig_atomic_t g_nInterrupt = 0;

// Only the flag is set here, because ending children, printing and allocating are not allowed in a
// signal handler. The loop in RunAnalyzeTool reads the flag and does that work.
void OnInterrupt(int sig) { g_nInterrupt = sig; }

// Ctrl-C, a hang-up or a termination ends the run cleanly; the handlers
// are ours only while the children run.
class CInterruptGuard {
 public:
  CInterruptGuard() {
    // The flags stay 0, without SA_RESTART, so a signal breaks off the poll in CChildPool::Wait
    // and the main loop sees g_nInterrupt without sitting out its full wait.
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &sa, &m_old[i]);
  }
  // From here on a signal acts as it did before the run, so Ctrl-C during the summary is no longer
  // merely noted in a flag nobody polls.
  ~CInterruptGuard() {
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &m_old[i], nullptr);
  }

 private:
  // The count of 3 is repeated in both loops and in m_old; a further signal needs all of them
  // changed together.
  static constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction m_old[3];
};

// Filled straight by the option parser. An empty string means that the option was not given, and
// nJobs 0 means one child per core.
struct SAnalyzeArgs {
  std::vector<std::string> inputs;
  std::string list;
  std::string shard;
  std::string bri;
  std::string outDir;
  std::string report;
  unsigned nJobs = 0;
  bool bForce = false;
  bool bColour = false;
  bool bConsole = false;
  SRunOptions run;
};

// The path is normalised as text because RunAnalyzeTool compares these strings to find two photos
// with one result. With --out only the file name survives: /a/x.cr2 and --out /r give /r/x.bri,
// and so would /b/x.cr2. --bri is taken whole and is allowed for a single photo only.
std::string ResultPathFor(const std::string& photo, const SAnalyzeArgs& a) {
  if (!a.bri.empty()) return fs::absolute(a.bri).lexically_normal().string();
  fs::path p(photo);
  p.replace_extension(".bri");
  if (!a.outDir.empty()) p = fs::absolute(a.outDir) / p.filename();
  return p.lexically_normal().string();
}

// A child ended by us may leave its saving's temporary file behind
// (.bri-PID-N.tmp beside the result).
void RemoveSaveLeftovers(const std::string& bri, pid_t pid) {
  std::error_code ec;
  // The dash after the pid belongs to the match: without it the leftovers of pid 12 would also
  // take in those of pid 123, whose child may still be saving.
  const std::string prefix = ".bri-" + std::to_string(pid) + "-";
  // With the error code passed in, a folder that cannot be opened gives an empty loop instead of
  // an exception; this clearing up must not end the batch.
  for (const auto& e : fs::directory_iterator(fs::path(bri).parent_path(), ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(prefix, 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".tmp")
      fs::remove(e.path(), ec);
  }
}

// One photo's state from the checks to the report. Its index in the jobs vector is the id under
// which the pool runs its child. The forced file is let go in Conclude, or as soon as a check
// before the start fails.
struct SJob {
  SPhotoResult result;
  std::unique_ptr<CForcedResult> forced;  // what a forced run's child writes
  std::vector<std::string> diagnostics;   // the child's standard error
};

// The start of the child's own lines on standard error, which say what
// failed or what it left out.
constexpr char kChildNote[] = "ledphoto: ";

// The child's own lines without that start, joined; those that say no LED
// was found only with bNoLed.
std::string ChildNotes(const SChildOutcome& run, bool bNoLed) {
  std::string notes;
  for (const std::string& l : run.diagnostics) {
    // Lines without the prefix are not the child's own words; PhotoLines shows those separately,
    // so nothing is printed twice.
    if (l.rfind(kChildNote, 0) != 0 || (!bNoLed && l.rfind(kNoLedNote, 0) == 0)) continue;
    // sizeof counts the terminating zero, hence the minus one: 11 - 1 drops the 10 characters of
    // the prefix. Two lines "ledphoto: a" and "ledphoto: b" become "a; b".
    notes += (notes.empty() ? "" : "; ") + l.substr(sizeof kChildNote - 1);
  }
  return notes;
}

// Whether the child analysed the photo and found no LED of its tile.
bool FoundNoLed(const SChildOutcome& run) {
  for (const std::string& l : run.diagnostics)
    if (l.rfind(kNoLedNote, 0) == 0) return true;
  return false;
}

// Reads the result file and applies the after-run checks.
void CheckResult(SPhotoResult* r, const SCheckLimits& limits) {
  // The caller must have set the outcome to Analysed or UpToDate first, since it decides how an
  // unreadable file counts. During a forced run r->bri is the path of the forced file, not of the
  // old result.
  CPhotoLuminate file;
  std::string err;
  if (!LoadResultFile(r->bri, &file, &err)) {
    // A child that claims to have saved a file nobody can read has failed; when it only called an
    // existing file up to date, this is a warning. The next test reads the outcome just set, not
    // the one on entry.
    r->outcome = r->outcome == EOutcome::UpToDate ? EOutcome::Warnings : EOutcome::Failed;
    if (r->outcome == EOutcome::Failed)
      r->reason = "the result file cannot be read: " + err;
    else
      r->warnings.push_back("the result file cannot be read: " + err);
    return;
  }
  // From here on the file is known to be readable. JudgeEnd commits a forced result only with this
  // flag set, and PhotoLines prints the figures only then.
  r->bFigures = true;
  r->figures = MeasureResult(file, limits);
  const std::vector<std::string> w = FigureWarnings(r->figures, limits);
  r->warnings.insert(r->warnings.end(), w.begin(), w.end());
  // Tested before the warnings, so that too few LEDs outranks them; the warnings gathered so far
  // stay in the list and are still printed.
  if (RecordedTooLittle(r->figures, limits)) {
    r->outcome = EOutcome::TooLittle;
    // The share is rounded rather than cut: 0.29 * 100 is 28.999... in floating point and would
    // otherwise be told as 28 %.
    r->reason = r->figures.nRecorded == 0
                    ? "no LED recorded"
                    : "only " + std::to_string(r->figures.nRecorded) + " of " +
                          std::to_string(r->figures.nExpected) + " cells recorded (below " +
                          std::to_string(static_cast<int>(std::lround(limits.dMinShare * 100))) +
                          " %)";
  } else if (!r->warnings.empty()) {
    // The list already holds what CheckBeforeRun put there, so a doubtful photo name alone is
    // enough to turn a good run into one with warnings.
    r->outcome = EOutcome::Warnings;
  }
}

// What the child's end means for the photo, before the child's own words.
void JudgeEnd(SJob* job, const SChildOutcome& run, const SRunOptions& options) {
  // The order of the branches matters. Our own SIGTERM or SIGKILL also shows as death by signal,
  // so the interrupt and the time limit are asked about first. The interrupt precedes the limit
  // because KillAll marks a child that had already passed its limit as well.
  SPhotoResult& r = job->result;
  if (run.bKilled) {
    r.outcome = EOutcome::Interrupted;
    r.reason = "ended by the interrupt";
    // The child may have written its result line just before it was ended. Clearing the flag keeps
    // PhotoLines from printing a code beside an outcome that contradicts it.
    r.bHr = false;
  } else if (run.bTimedOut) {
    r.outcome = EOutcome::Failed;
    r.reason = "the analyser ran longer than " + std::to_string(options.nTimeoutSeconds) +
               " s (--timeout) and was ended";
    r.bHr = false;
  } else if (!run.bStarted) {
    // Must come before the tests on status: a child that never started still has the default
    // status 0, which would read as a normal exit without a result line.
    r.outcome = EOutcome::Failed;
    r.reason = "the analyser cannot be started";
  } else if (WIFSIGNALED(run.status)) {
    // Asked before the result line is believed: a child that printed hr=0 and then crashed has
    // failed all the same.
    r.outcome = EOutcome::Failed;
    r.reason = "the analyser was killed by signal " + std::to_string(WTERMSIG(run.status));
  } else if (!run.bResult) {
    r.outcome = EOutcome::Failed;
    // WEXITSTATUS means something only for a child that exited by itself; the signal branch above
    // has taken the others.
    r.reason = "the analyser ended without a result line (exit status " +
               std::to_string(WEXITSTATUS(run.status)) + ")";
  } else if (run.hr == E_FAIL && FoundNoLed(run)) {
    // The analysis itself ran and found nothing; every other step that
    // fails says so in its own words.
    r.outcome = EOutcome::TooLittle;
    r.reason = "no LED recorded (the analyser found none)";
  } else if (run.hr < 0) {
    // The reason stays empty here on purpose. Conclude fills it with the child's own notes or,
    // when there are none, with the text for the code.
    r.outcome = EOutcome::Failed;
  } else if (job->forced && run.hr == S_FALSE) {
    // The forced run's file was created empty for this child: an up-to-date
    // answer cannot be about it.
    r.outcome = EOutcome::Failed;
    r.reason = "the analyser answered 'up to date' for the forced run's fresh file; nothing was "
               "analysed";
  } else {
    // Negative codes are gone by now, so any code but S_FALSE counts as analysed.
    r.outcome = run.hr == S_FALSE ? EOutcome::UpToDate : EOutcome::Analysed;
    // A forced run's result replaces the old one only when it is worth
    // keeping: one that recorded too little leaves the old result in place.
    const std::string bri = r.bri;
    // CheckResult must measure what this child wrote, so r.bri points to the forced file for that
    // one call. It is put back before Commit, which needs the real target, and before the lines
    // and the report name the file.
    if (job->forced) r.bri = job->forced->Path();
    CheckResult(&r, options.limits);
    r.bri = bri;
    std::string err;
    // Warnings do not hold a forced result back; only an unreadable file or too few LEDs do. A
    // commit that fails turns the photo into a failure, although its figures were measured.
    if (job->forced && r.bFigures && r.outcome != EOutcome::TooLittle &&
        !job->forced->Commit(r.bri, &err)) {
      r.outcome = EOutcome::Failed;
      r.reason = err;
    }
  }
}

// What the child's end means for the photo.
void Conclude(SJob* job, const SChildOutcome& run, const SRunOptions& options) {
  // The order of the steps counts: the code is copied first because JudgeEnd may withdraw it, the
  // notes are added to the reason JudgeEnd chose, and the forced file goes last because JudgeEnd
  // still reads and commits it. The caller prints and reports the photo only after this.
  SPhotoResult& r = job->result;
  r.dSeconds = run.dSeconds;
  r.bHr = run.bResult;
  r.hr = run.hr;
  // run is const and gone after the caller's loop, while PhotoLines still needs these lines, so
  // they are copied.
  job->diagnostics = run.diagnostics;
  // A child ended by us may leave its saving's temporary file behind.
  if (run.bKilled || run.bTimedOut) RemoveSaveLeftovers(r.bri, run.pid);
  JudgeEnd(job, run, options);
  // The child's own words say what failed, or what it left out of a run
  // that succeeded; a failure with none keeps the result code's meaning.
  const std::string notes = ChildNotes(run, r.outcome != EOutcome::TooLittle);
  // An example: hr=0 with the line "ledphoto: x" leaves the reason empty, so the reason becomes
  // "x" and the outcome Analysed turns into Warnings below. After a time limit the reason is
  // already set, and the note is appended to it.
  if (r.outcome == EOutcome::Failed && r.reason.empty())
    r.reason = notes.empty() ? ExplainResult(run.hr) : notes;
  else if (!notes.empty() && r.reason.empty())
    r.reason = notes;
  else if (!notes.empty())
    r.reason += "; the analyser said: " + notes;
  // Only the two good outcomes are lowered. Too few LEDs, a failure or an interrupt is worse than
  // a warning and must stand.
  if (!notes.empty() && (r.outcome == EOutcome::Analysed || r.outcome == EOutcome::UpToDate))
    r.outcome = EOutcome::Warnings;
  // A grid that failed for the mode: the mode to try, as the result file's
  // suggestion would say.
  if (const std::int32_t nMode = ModeNamedBy(run.diagnostics); nMode >= 0)
    r.warnings.push_back(ModeWarning(nMode));
  // Added last so that it closes the sentence after the child's notes. It is said only when an old
  // result existed, as no forced file is made otherwise.
  if (job->forced && (r.outcome == EOutcome::TooLittle || r.outcome == EOutcome::Failed))
    r.reason += "; the old result is kept";
  // Released now rather than with the jobs vector, which lives until the whole batch is over.
  job->forced.reset();
}

std::string Seconds(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f s", s);
  return buf;
}

std::string FiguresLine(const SResultFigures& f) {
  // This text stands unless a pitch above 0 was measured. In the same way a negative nClipped
  // means that clipping is unknown, which differs from 0 clipped.
  char pitch[32] = "unknown";
  if (f.dPitch > 0.0) std::snprintf(pitch, sizeof pitch, "%.1f px", f.dPitch);
  return std::to_string(f.nRecorded) + " of " + std::to_string(f.nExpected) +
         " LEDs recorded, " + std::to_string(f.darkCells.size()) + " dark, " +
         (f.nClipped < 0 ? std::string("clipping unknown") : std::to_string(f.nClipped) + " clipped") +
         ", " + std::to_string(f.weakCells.size()) + " weak, pitch " + pitch;
}

// The photo's lines: outcome and name, then the figures, the reason, the
// warnings and the analyser's other lines on standard error (a decoder's
// own text, say), indented.
std::string PhotoLines(const SJob& job, std::size_t done, std::size_t total) {
  const SPhotoResult& r = job.result;
  std::string s = "[" + std::to_string(done) + "/" + std::to_string(total) + "] " +
                  OutcomeName(r.outcome) + ": " + r.photo + " (" + Seconds(r.dSeconds) + ")\n";
  // Absent for a run that was ended by us or gave no result line; the reason then stands alone.
  if (r.bHr)
    s += "    result: hr=" + std::to_string(r.hr) + " (" + Hex(r.hr) + "): " + ExplainResult(r.hr) +
         "\n";
  if (r.bFigures) {
    s += "    " + FiguresLine(r.figures) + "\n";
    for (const std::string& n : FigureNotes(r.figures)) s += "    " + n + "\n";
  }
  // When no LED was recorded the reason already says so, and a list of dark cells would add
  // nothing.
  if (r.bFigures && !r.figures.darkCells.empty() && r.figures.nRecorded > 0)
    s += "    dark cells (col,row): " + CellList(r.figures.darkCells, 10) + "\n";
  if (!r.reason.empty()) s += "    " + r.reason + "\n";
  for (const std::string& w : r.warnings) s += "    warning: " + w + "\n";
  // The lines with the child's prefix are left out because Conclude has worked them into the
  // reason.
  for (const std::string& l : job.diagnostics)
    if (l.rfind(kChildNote, 0) != 0) s += "    analyser: " + l + "\n";
  if (r.bFigures) s += "    result file: " + r.bri + "\n";
  return s;
}

// The bar is a line without a newline at its end. Whatever else prints to the terminal must call
// Clear first, or its text runs into the bar; Photo does this itself and draws the bar again
// afterwards.
class CProgress {
 public:
  CProgress(std::size_t total, bool bBar)
      : m_total(total), m_bBar(bBar), m_start(std::chrono::steady_clock::now()) {}
  void Photo(const SJob& job) {
    ++m_done;
    Clear();
    std::cout << PhotoLines(job, m_done, m_total) << std::flush;
    Draw();
  }
  void Draw() {
    if (!m_bBar) return;
    const double t =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    // The rate is 0 until the first photo is finished, and then no time left is shown, which also
    // avoids dividing by zero.
    const double rate = t > 0.0 ? static_cast<double>(m_done) / t : 0.0;
    const int width = 30;
    // The whole-number division rounds down, so the bar is full only when every photo is done: 7
    // of 20 gives 30 * 7 / 20 = 10 marks. An empty total counts as full instead of dividing by
    // zero.
    const int filled = m_total ? static_cast<int>(width * m_done / m_total) : width;
    std::string bar(static_cast<std::size_t>(filled), '=');
    bar.resize(width, ' ');
    char line[160];
    if (rate > 0.0) {
      // With 10 of 40 photos done in 20 s the rate is 0.5 a second, the 30 left need 60 s, and the
      // line shows 1:00.
      const long left = std::lround(static_cast<double>(m_total - m_done) / rate);
      std::snprintf(line, sizeof line, "\r[%s] %zu/%zu  %.2f photos/s  %ld:%02ld left", bar.c_str(),
                    m_done, m_total, rate, left / 60, left % 60);
    } else {
      std::snprintf(line, sizeof line, "\r[%s] %zu/%zu", bar.c_str(), m_done, m_total);
    }
    std::cout << line << std::flush;
    m_bDrawn = true;
  }
  void Clear() {
    // Returns to the start of the line and erases to its end. It is sent only after a bar was
    // drawn, so output to a file or a pipe holds no escape codes.
    if (m_bDrawn) std::cout << "\r\033[K";
    m_bDrawn = false;
  }

 private:
  std::size_t m_total, m_done = 0;
  bool m_bBar, m_bDrawn = false;
  std::chrono::steady_clock::time_point m_start;
};

// Taking the maximum works only while the values of EOutcome rise from best to worst; a new
// outcome must be placed by its severity, and needs a case here unless it counts as success.
int ExitStatus(const std::vector<SJob>& jobs) {
  EOutcome worst = EOutcome::Analysed;
  for (const SJob& j : jobs) worst = std::max(worst, j.result.outcome);
  switch (worst) {
    case EOutcome::Interrupted: return kExitInterrupted;
    case EOutcome::Failed: return kExitFailure;
    case EOutcome::TooLittle: return kExitTooLittle;
    case EOutcome::Warnings: return kExitWarnings;
    default: return kExitOk;
  }
}

void PrintSummary(const std::vector<SJob>& jobs, double seconds) {
  std::map<EOutcome, std::size_t> counts;
  for (const SJob& j : jobs) ++counts[j.result.outcome];
  std::printf("\nsummary: %zu photos in %.1f s\n", jobs.size(), seconds);
  std::printf("  %-12s %6s\n", "outcome", "photos");
  // The order is spelled out so that the rows run from good to bad; outcomes without a photo get
  // no row.
  for (EOutcome o : {EOutcome::Analysed, EOutcome::UpToDate, EOutcome::Warnings,
                     EOutcome::TooLittle, EOutcome::Failed, EOutcome::Interrupted}) {
    if (counts[o]) std::printf("  %-12s %6zu\n", OutcomeName(o), counts[o]);
  }
  bool header = false;
  for (const SJob& j : jobs) {
    const SPhotoResult& r = j.result;
    if (r.outcome == EOutcome::Analysed || r.outcome == EOutcome::UpToDate) continue;
    if (!header) std::printf("  not clean:\n");
    header = true;
    // One line per photo: the reason comes before any warning, and of several warnings only the
    // first is shown. PhotoLines has already printed them all.
    const std::string why = !r.reason.empty() ? r.reason
                            : !r.warnings.empty() ? r.warnings.front()
                                                  : std::string();
    std::printf("    %-11s %s: %s\n", OutcomeName(r.outcome), r.photo.c_str(), why.c_str());
  }
}

// The parser keeps pointers into a, so a must outlive the parsing. The defaults named in brackets
// are plain text: the value in force is the one the field starts with, and both must be changed
// together.
void AddOptions(CLI::App& app, SAnalyzeArgs* a) {
  app.add_option("PHOTO", a->inputs, "photos, folders or quoted glob patterns");
  app.add_option("--list", a->list, "read photo paths from FILE, one a line ('-': standard input)")
      ->type_name("FILE");
  app.add_option("--shard", a->shard, "analyse only share K of N of the photos (every N-th, from the K-th)")
      ->type_name("K/N");
  // The range starts at 1 so that 0 stays free to mean that no number was given.
  app.add_option("-j,--jobs", a->nJobs, "children at once (the number of cores)")
      ->check(CLI::Range(1u, 1024u));
  app.add_option("--bri", a->bri, "result file of the one photo (PHOTO with the extension .bri)")
      ->type_name("FILE");
  app.add_option("--out", a->outDir, "write the result files into DIR (beside each photo)")
      ->type_name("DIR")
      ->check(ExistingFolder());
  app.add_flag("--force", a->bForce,
               "analyse again even when the result is up to date; the old result stays when "
               "the new run fails");
  app.add_option("--report", a->report,
                 "write a report: a header, one record per photo, an end record (.jsonl; .csv "
                 "with the header and end in FILE.run.jsonl; docs/analyze-report.md)")
      ->type_name("FILE");
  app.add_option("--min-share", a->run.limits.dMinShare,
                 "a photo recording fewer than this share of its cells fails (0.5)")
      ->check(CLI::Range(0.0, 1.0));
  app.add_option("--weak", a->run.limits.dWeakFraction,
                 "an LED below this share of the median Y is weak (0.5)")
      ->check(CLI::Range(0.0, 1.0));
  app.add_option("--min-pitch", a->run.limits.dMinPitch,
                 "warn when the median LED pitch is below PX pixels: spots start to merge (8)")
      ->type_name("PX")
      ->check(CLI::Range(0.0, 1e6));
  app.add_flag("--colour,--color", a->bColour,
               "also run the colour pass (sets step bit 65536; steps 0 become 63)");
  app.add_flag("--console", a->bConsole, "show every child's console (shown for a single photo)");
  app.add_option("--timeout", a->run.nTimeoutSeconds,
                 "end a photo's analyser after SECONDS; the photo fails (600)")
      ->type_name("SECONDS")
      ->check(CLI::Range(1u, 604800u));
  AddBlockOptions(app, &a->run.block, false, true);
}

}  // namespace

std::string ExplainResult(HRESULT hr) {
  for (const SCodeText& c : kCodeTexts) {
    if (c.hr == hr) return c.text;
  }
  return hr < 0 ? "failed" : "succeeded";
}

// Everything up to the opening of the report runs before any child starts, so a usage error never
// leaves a batch half done. After that each photo has a job whose index is its id in the pool.
int RunAnalyzeTool(const Args& args) {
  CLI::App app{kAnalyzeHelp, "ledphoto analyze"};
  app.footer(kAnalyzeFooter);
  SAnalyzeArgs a;
  AddOptions(app, &a);
  if (const int status = ParseArgs(app, args); status >= 0) return status;

  std::vector<std::string> inputs = a.inputs;
  std::string err;
  if (!a.list.empty() && !ReadList(a.list, &inputs, &err)) return UsageError(app, err);
  if (inputs.empty()) return UsageError(app, "no photo given (PHOTO or --list FILE)");
  SSkippedFiles skipped;
  std::vector<std::string> photos = GatherPhotos(inputs, &skipped);
  // Taken before ApplyShard shortens the list, so that an empty share can be told from inputs that
  // held no photo at all.
  const std::size_t nGathered = photos.size();
  if (!ApplyShard(a.shard, &photos, &err)) return UsageError(app, err);
  if (photos.empty()) {
    // A batch that analyses nothing is no success.
    for (const std::string& note : SkipNotes(skipped, true)) Warning(app, note);
    // Called for its message only; its return value is dropped because this case has an exit
    // status of its own.
    UsageError(app, nGathered == 0 ? "nothing to analyse: no " + AcceptedExtensions() +
                                         " photo among the folders and patterns given"
                                   : "nothing to analyse: shard " + a.shard + " of " +
                                         std::to_string(nGathered) + " photos is empty");
    return kExitNothing;
  }
  for (const std::string& note : SkipNotes(skipped, false)) Warning(app, note);
  // Counted after the shard was applied, so --bri is accepted when a share of many photos comes
  // down to one.
  if (!a.bri.empty() && photos.size() != 1)
    return UsageError(app, "--bri names the result of one photo; use --out DIR for many");
  if (!a.bri.empty() && !a.outDir.empty()) return UsageError(app, "--bri and --out exclude each other");
  // The colour bit alone would turn steps 0 into a request for nothing but the colour pass, so 0
  // is first widened to 63: 0 gives 65599, while 3 gives 65539.
  if (a.bColour) a.run.block.dwSteps = (a.run.block.dwSteps == 0 ? 63u : a.run.block.dwSteps) | 0x10000u;
  a.run.bForce = a.bForce;

  // The child beside this program, never one the current folder holds.
  const std::string dir = platform::GetModuleDirectory();
  if (dir.empty())
    return Failure(app, "cannot find ledphoto-analyze beside this program: its own folder is "
                        "unknown (/proc/self/exe cannot be read)");
  // No separator is added, so the folder must come with its trailing slash.
  const std::string child = dir + "ledphoto-analyze";
  if (!platform::Exists(child)) return Failure(app, child + " not found");

  // Sized once and never grown, so the ids and the references to jobs taken below stay valid for
  // the whole run.
  std::vector<SJob> jobs(photos.size());
  std::map<std::string, std::string> results;  // result path -> photo
  for (std::size_t i = 0; i < photos.size(); ++i) {
    SPhotoResult& r = jobs[i].result;
    r.photo = photos[i];
    r.bri = ResultPathFor(photos[i], a);
    // x.cr2 and x.cr3 in one folder both lead to x.bri, and two children would then overwrite each
    // other's result. Such a pair is refused before anything starts.
    const auto [at, fresh] = results.emplace(r.bri, r.photo);
    if (!fresh)
      return UsageError(app, r.photo + " and " + at->second + " would share the result file " + r.bri);
  }

  CReportWriter report;
  // Opened ahead of the first child, so a report that cannot be opened ends the run here and not
  // after the photos were analysed.
  if (err = report.Open(a.report, a.run, jobs.size()); !err.empty()) return UsageError(app, err);

  // Console lines are printed live without the photo's name, which is clear only while a single
  // child runs at a time.
  const bool bLive = jobs.size() == 1 || (a.bConsole && a.nJobs == 1);
  // A bar would mix with live console lines, and in a file or a pipe it would be clutter.
  const bool bBar = !bLive && isatty(STDOUT_FILENO) != 0;
  // hardware_concurrency may answer 0 when the number of cores is unknown; with no child allowed
  // the loop below would never start one.
  const unsigned nJobs = a.nJobs ? a.nJobs : std::max(1u, std::thread::hardware_concurrency());
  CProgress progress(jobs.size(), bBar);
  CChildPool pool(
      child,
      [&](std::size_t, const std::string& line) {
        if (bLive) std::cout << "  | " << line << "\n" << std::flush;
      },
      a.run.nTimeoutSeconds);
  // Called once a photo's fate is known. A null run means that a check failed before the start,
  // with outcome and reason already set. The report thus gets its records in the order of
  // finishing, not in that of the photos.
  auto finish = [&](std::size_t id, const SChildOutcome* run) {
    SJob& job = jobs[id];
    if (run) Conclude(&job, *run, a.run);
    // With several children at once each console is held back and printed in one piece, so that
    // their lines do not interleave.
    if (a.bConsole && !bLive && run) {
      progress.Clear();
      std::cout << job.result.photo << ":\n";
      for (const std::string& l : run->console) std::cout << "  | " << l << "\n";
    }
    progress.Photo(job);
    report.Add(job.result);
  };
  // What killed runs left is cleared once per result folder, before this
  // batch makes its own forced files there.
  std::set<std::string> cleared;

  const auto t0 = std::chrono::steady_clock::now();
  std::size_t next = 0;
  {
    // The guard's scope includes KillAll, so a second Ctrl-C while the children are being ended
    // cannot cut that short.
    CInterruptGuard guard;
    g_nInterrupt = 0;
    while ((next < jobs.size() || pool.Running() > 0) && g_nInterrupt == 0) {
      // The interrupt is tested here too, because photos that fail their checks pass through this
      // loop without ever reaching Wait.
      while (next < jobs.size() && pool.Running() < nJobs && g_nInterrupt == 0) {
        SJob& job = jobs[next];
        STileSize tile;
        // err is set anew for each photo, and each step below runs only while it is empty, so the
        // first failure is the one reported.
        err = CheckBeforeRun(job.result.photo, job.result.bri, &tile, &job.result.warnings);
        if (err.empty() && cleared.insert(fs::path(job.result.bri).parent_path()).second)
          RemoveStaleLeftovers(fs::path(job.result.bri).parent_path());
        // Only an existing result needs protecting; without one the child writes straight to the
        // final path.
        if (err.empty() && a.bForce && platform::Exists(job.result.bri)) {
          job.forced = std::make_unique<CForcedResult>();
          if (!job.forced->Create(job.result.bri, &err)) job.forced.reset();
        }
        SBlockOptions o = a.run.block;
        o.photo = job.result.photo;
        o.bri = job.forced ? job.forced->Path() : job.result.bri;
        // Checked after the forced path was chosen, since that is the path which goes into the
        // block.
        if (err.empty()) err = BlockPathError(o);
        if (!err.empty()) {
          job.result.outcome = EOutcome::Failed;
          job.result.reason = err;
          job.forced.reset();
          // No child was started, so no place in the pool is used and the loop goes straight to
          // the next photo.
          finish(next++, nullptr);
          continue;
        }
        if (bLive) std::cout << "ledphoto-analyze console:\n" << std::flush;
        pool.Start(next++, BuildBlock(o));
      }
      // The 200 ms are an upper bound; output from a child ends the wait sooner. They also set how
      // often the time limit is checked and the bar redrawn while the children are silent.
      for (const auto& [id, run] : pool.Wait(200)) finish(id, &run);
      progress.Draw();
    }
    if (g_nInterrupt != 0) {
      for (const auto& [id, run] : pool.KillAll()) finish(id, &run);
    }
  }
  progress.Clear();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (g_nInterrupt != 0) {
    // next has passed every photo that was started or failed its checks, so those from next on
    // were never begun.
    std::printf("interrupted: %zu of %zu photos not started\n", jobs.size() - next, jobs.size());
    for (std::size_t i = next; i < jobs.size(); ++i) jobs[i].result.reason = "not started";
  }
  if (jobs.size() > 1 || g_nInterrupt != 0) PrintSummary(jobs, seconds);
  SRunEnd end{g_nInterrupt != 0, {}, ExitStatus(jobs), seconds};
  for (std::size_t i = next; i < jobs.size(); ++i) end.notStarted.push_back(jobs[i].result.photo);
  // A report that is not whole is only warned about; the exit status goes on telling about the
  // photos.
  if (!report.Close(end)) Warning(app, "the report " + a.report + " could not be written whole");
  std::fflush(stdout);
  return end.nExitStatus;
}
