// ledphoto analyze as a batch: nothing lands under the wrong name, and
// every failure is told as what it is.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "AnalyzeFixtures.h"
#include "support/TestSupport.h"
#include "tools/Tools.h"
#include "tools/Utf8Text.h"

namespace {

namespace fs = std::filesystem;
using analyzefixtures::Bri;
using analyzefixtures::ReadRecords;
using analyzefixtures::ReadReport;
using analyzefixtures::Render;
using analyzefixtures::StandInChild;
using nlohmann::json;
using testsupport::ReadFile;
using testsupport::RunTool;
using testsupport::RunToolWithin;
using testsupport::TempDir;
using testsupport::WriteFile;

std::size_t Count(const std::string& text, const std::string& words) {
  std::size_t n = 0;
  for (std::size_t at = text.find(words); at != std::string::npos; at = text.find(words, at + 1)) ++n;
  return n;
}

// The names of the files in dir that start with a dot.
std::vector<std::string> Hidden(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string()[0] == '.') names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The pid of a process that has ended and been reaped.
pid_t EndedPid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

// A forced run is analysed into a file of its own: what a killed batch left
// under a forced run's name is never taken for the new result, even when
// this process id made it (as a later batch in a container gets the same
// id) and it carries this photo's time. The run is in this process, so
// that its process id is the test's.
TEST(AnalyzeForced, WhatAKilledBatchLeftNeverBecomesTheResult) {
  TempDir dir;
  const std::string a = Render(dir / "w", {"--cols", "8", "--rows", "4", "--seed", "1"});
  const std::string b = dir / "w/(02-01)-R-(0, 0, 8, 4)-(8,4)-(1 of 1).rgb48";
  fs::rename(Render(dir / "b", {"--cols", "8", "--rows", "4", "--seed", "2"}), b);
  // Photos copied off one card may carry one time.
  fs::last_write_time(b, fs::last_write_time(a));
  ASSERT_EQ(RunTool("ledphoto", {"analyze", a, b}).status, 0);
  const std::string aResult = ReadFile(Bri(a)), bResult = ReadFile(Bri(b));
  ASSERT_NE(aResult, bResult);

  // Photo A's result under the name a forced run of B once got, and the
  // leftovers of a process that is gone; a file of a live process that
  // holds its lock, and one of a live process id, stay.
  const std::string pid = std::to_string(getpid());
  WriteFile(dir / ("w/.force-" + pid + "-0.bri"), aResult);
  WriteFile(dir / ("w/.force-" + std::to_string(EndedPid()) + "-0.bri"), aResult);
  WriteFile(dir / "w/.force-1-0.bri", aResult);
  WriteFile(dir / ("w/.force-" + pid + "-held.bri"), aResult);
  const int held = open((dir / ("w/.force-" + pid + "-held.bri")).c_str(), O_RDONLY);
  ASSERT_EQ(flock(held, LOCK_EX), 0);

  EXPECT_EQ(RunAnalyzeTool({b, "--force", "--report", dir / "r.jsonl"}), 0);
  close(held);
  const auto rec = ReadReport(dir / "r.jsonl");
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_EQ(rec[0]["outcome"], "analysed") << rec[0].dump();
  // Compared whole, not printed: binary files.
  EXPECT_TRUE(ReadFile(Bri(b)) == bResult) << "B's result is no longer B's own";
  EXPECT_TRUE(ReadFile(Bri(a)) == aResult);
  EXPECT_EQ(Hidden(dir / "w"), (std::vector<std::string>{".force-1-0.bri", ".force-" + pid + "-held.bri"}));
}

// A save's temporary that a killed analyser left is cleared by the next
// batch that touches its folder, also when that batch saves nothing there;
// one that a live save holds locked stays.
TEST(AnalyzeForced, SaveTemporariesOfKilledRunsAreClearedWithoutASave) {
  TempDir dir;
  const std::string photo = Render(dir.path(), {"--cols", "4", "--rows", "2"});
  ASSERT_EQ(RunTool("ledphoto", {"analyze", photo}).status, 0);
  const std::string left = ".bri-" + std::to_string(EndedPid()) + "-1.tmp";
  const std::string held = ".bri-" + std::to_string(getpid()) + "-2.tmp";
  WriteFile(dir / left, "cut");
  WriteFile(dir / held, "being written");
  const int fd = open((dir / held).c_str(), O_RDONLY);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  const auto r = RunTool("ledphoto", {"analyze", photo});
  close(fd);
  EXPECT_NE(r.out.find("up to date: " + photo), std::string::npos) << r.out;
  EXPECT_EQ(Hidden(dir.path()), std::vector<std::string>{held});
}

// The child that answers "up to date" for the forced run's file did not
// write it: the photo fails and the old result stays.
TEST_F(StandInChild, UpToDateAnswerForAForcedRunFails) {
  WriteFile(Bri(photo), "old");
  Child("head -c 2144 >/dev/null; echo row::::1; echo hr=1");
  const auto r = RunTool(tool, {"analyze", photo, "--force"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("answered 'up to date' for the forced run's fresh file; nothing was analysed; "
                       "the old result is kept"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(ReadFile(Bri(photo)), "old");
  EXPECT_TRUE(Hidden(dir / "photos").empty());
}

// Paths that are not valid UTF-8 would reach the analyser with '?' for
// each such byte and name another file: the photo of "caf\xE9" must not be
// analysed as the one of "caf?", nor a result written or read there.
TEST(AnalyzeTool, PathsThatAreNotValidUtf8AreRefusedBeforeTheStart) {
  TempDir dir;
  const std::string photo = Render(dir / "caf?", {"--cols", "8", "--rows", "4"});
  const std::string name = fs::path(photo).filename().string();
  fs::create_directory(dir / "caf\xE9");
  fs::copy_file(photo, dir / ("caf\xE9/" + name));
  const std::string bad = dir / ("caf\xE9/" + name);
  const std::size_t at = dir.path().size() + 4;  // the byte's offset
  const std::string byte = "is not valid UTF-8: byte 0xE9 at offset " + std::to_string(at);
  const struct {
    std::vector<std::string> args;
    int status;
    const char* what;
  } cases[] = {
      {{bad}, 1, "the photo path"},
      {{photo, "--bri", dir / "caf\xE9/r.bri"}, 1, "the result path"},
      {{photo, "--report", dir / "caf\xE9/r.jsonl"}, 2, "--report"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"analyze"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = RunTool("ledphoto", args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(Count(r.out + r.err, std::string(c.what) + " " + ValidUtf8(dir / "caf\xE9/")), 1u)
        << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(byte), std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.out.find("I'm Child Process"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(Bri(photo)));
  }
  // The CSV report names the photo as valid UTF-8, as the JSON lines do.
  auto r = RunTool("ledphoto", {"analyze", bad, "--report", dir / "r.csv"});
  EXPECT_EQ(r.status, 1) << r.out;
  const std::string csv = ReadFile(dir / "r.csv");
  EXPECT_EQ(Utf8Problem(csv), "") << csv;
  EXPECT_NE(csv.find(ValidUtf8(bad)), std::string::npos) << csv;
  // Other tools read no result under another name either.
  ASSERT_EQ(RunTool("ledphoto", {"analyze", photo}).status, 0);
  fs::copy_file(Bri(photo), dir / "caf?/x.bri");
  r = RunTool("ledphoto", {"dump", dir / "caf\xE9/x.bri"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.err.find(byte), std::string::npos) << r.err;
}

// The full-disk case: a file-size limit the child inherits makes its save
// fail (tests run as root, whom a read-only folder does not stop). That is
// a failed photo with the save's reason, not "no LED found".
TEST(AnalyzeTool, FailedSaveIsAFailureWithItsReason) {
  TempDir dir;
  const std::string photo = Render(dir.path(), {"--cols", "8", "--rows", "4"});
  const auto r = RunTool("/bin/bash", {"-c", "ulimit -f 0; trap '' XFSZ; exec \"$0\" analyze \"$1\"",
                                       testsupport::BinDir() + "/ledphoto", photo});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("failed: " + photo), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("    saving the result file " + Bri(photo) + " failed (File too large)"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("no LED recorded"), std::string::npos) << r.out;
}

// The report opens with a header and closes with an end record that says
// whether the batch ran through; a CSV report has them in its sidecar.
TEST(AnalyzeTool, ReportSaysWhatTheBatchWasAndThatItRanThrough) {
  TempDir dir;
  Render(dir / "w/t1", {"--cols", "4", "--rows", "2"});
  Render(dir / "w/t2", {"--cols", "4", "--rows", "2", "--seed", "2"});
  for (const char* ext : {"jsonl", "csv"}) {
    SCOPED_TRACE(ext);
    const std::string report = dir / (std::string("r.") + ext);
    const auto r = RunTool("ledphoto", {"analyze", dir / "w", "--force", "--timeout", "90",
                                        "--report", report});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const bool bCsv = ext[0] == 'c';
    const auto frame = ReadRecords(bCsv ? report + ".run.jsonl" : report);
    ASSERT_EQ(frame.size(), bCsv ? 2u : 4u);
    const json& head = frame.front();
    EXPECT_EQ(head["record"], "header");
    EXPECT_EQ(head["tool"], "ledphoto analyze");
    EXPECT_EQ(head["version"], "0.1.0");
    EXPECT_EQ(head["photos"], 2);
    EXPECT_EQ(head["options"]["force"], true);
    EXPECT_EQ(head["options"]["timeout_s"], 90);
    EXPECT_EQ(frame.back(), json::parse(R"({"record": "end", "status": "complete", "photos": 2,
                                            "reported": 2, "not_started": [], "exit_status": 0,
                                            "seconds": )" + frame.back()["seconds"].dump() + "}"));
    if (bCsv) {
      const std::string csv = ReadFile(report);
      EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 3) << csv;
      EXPECT_NE(csv.find(",no_checks,reason\n"), std::string::npos) << csv;
    }
  }
}

TEST_F(StandInChild, InterruptedReportNamesThePhotosNotStarted) {
  Child("head -c 2144 >/dev/null; touch " + dir.path() + "/started.$$; exec sleep 60");
  std::vector<std::string> photos = {photo};
  for (int i = 2; i <= 3; ++i) {
    photos.push_back(fs::path(photo).replace_filename("(0" + std::to_string(i) +
                                                      "-01)-R-(0, 0, 2, 1)-(2,1)-(1 of 1).rgb48"));
    fs::copy_file(photo, photos.back());
  }
  for (const char* ext : {"jsonl", "csv"}) {
    SCOPED_TRACE(ext);
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path().filename().string().rfind("started.", 0) == 0) fs::remove(e.path());
    const std::string report = dir / (std::string("r.") + ext);
    const std::string script =
        "\"$0\" analyze \"$1\" -j 1 --report \"$2\" & pid=$!\n"
        "until ls \"$3\" | grep -q '^started'; do sleep 0.05; done\n"
        "kill -INT $pid; wait $pid; echo status=$?";
    const auto r = RunTool("/bin/sh", {"-c", script, tool, dir / "photos", report, dir.path()});
    EXPECT_NE(r.out.find("status=130"), std::string::npos) << r.out << r.err;
    const auto frame = ReadRecords(ext[0] == 'c' ? report + ".run.jsonl" : report);
    ASSERT_FALSE(frame.empty());
    const json& end = frame.back();
    EXPECT_EQ(end["record"], "end");
    EXPECT_EQ(end["status"], "interrupted");
    EXPECT_EQ(end["reported"], 1);
    EXPECT_EQ(end["not_started"], (json{photos[1], photos[2]}));
    EXPECT_EQ(end["exit_status"], 130);
  }
}

// A child ends with the tool that is killed, and the report it leaves has
// its header but no end record: it reads as cut.
TEST_F(StandInChild, ChildrenEndWhenTheToolIsKilled) {
  Child("head -c 2144 >/dev/null; echo $$ > " + dir.path() + "/child.pid; exec sleep 30");
  const std::string script =
      "\"$0\" analyze \"$1\" --report \"$2/r.jsonl\" & pid=$!\n"
      "until [ -s \"$2/child.pid\" ]; do sleep 0.05; done\n"
      "kill -KILL $pid; wait $pid; c=$(cat \"$2/child.pid\")\n"
      "for i in $(seq 40); do\n"
      "  s=$(awk '{print $3}' /proc/$c/stat 2>/dev/null)\n"
      "  if [ -z \"$s\" ] || [ \"$s\" = Z ]; then echo child=ended; exit; fi\n"
      "  sleep 0.05\n"
      "done\n"
      "echo child=running; kill -KILL $c";
  const auto r = RunToolWithin(30, "/bin/sh", {"-c", script, tool, photo, dir.path()}, "");
  EXPECT_NE(r.out.find("child=ended"), std::string::npos) << r.out << r.err;
  const auto records = ReadRecords(dir / "r.jsonl");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["record"], "header");
}

TEST_F(StandInChild, ChildPastTheTimeLimitIsEndedAndThePhotoFails) {
  for (const char* script : {"head -c 2144 >/dev/null; exec sleep 30",
                             // SIGTERM ignored: SIGKILL follows.
                             "trap '' TERM; head -c 2144 >/dev/null; exec sleep 30"}) {
    SCOPED_TRACE(script);
    Child(script);
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = RunToolWithin(25, tool, {"analyze", photo, "--timeout", "1"}, "");
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_FALSE(r.bTimedOut);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("the analyser ran longer than 1 s (--timeout) and was ended"),
              std::string::npos)
        << r.out;
    EXPECT_LT(s, 10.0);
  }
  const auto r = RunTool(tool, {"analyze", photo, "--timeout", "0"});
  EXPECT_EQ(r.status, 2) << r.err;
}

// A report path that exists and is no regular file is refused at once,
// instead of blocking on a pipe that nobody reads.
TEST(AnalyzeTool, ReportOnAPipeOrAFolderIsRefusedWithoutWaiting) {
  TempDir dir;
  const std::string photo = Render(dir.path(), {"--cols", "4", "--rows", "2"});
  ASSERT_EQ(mkfifo((dir / "pipe.jsonl").c_str(), 0600), 0);
  fs::create_directory(dir / "folder.csv");
  for (const char* name : {"pipe.jsonl", "folder.csv"}) {
    SCOPED_TRACE(name);
    const auto r = RunToolWithin(20, "ledphoto", {"analyze", photo, "--report", dir / name}, "");
    ASSERT_FALSE(r.bTimedOut);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("the report " + dir / name + " is not a regular file"), std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(Bri(photo)));
  }
}

// A batch that finds nothing to analyse says what it skipped, and why,
// and ends with its own status; photos of the wrong spelling beside good
// ones are told of too.
TEST(AnalyzeTool, BatchWithNothingToAnalyseSaysWhatItSkipped) {
  TempDir dir;
  const std::string photo = Render(dir / "good", {"--cols", "4", "--rows", "2"});
  fs::create_directory(dir / "other");
  for (const char* name : {"a.fits", "b.TIF", "c.png", "notes.txt"}) WriteFile(dir / ("other/" + std::string(name)), "x");
  fs::create_directory(dir / "empty");
  const struct {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> words;
  } cases[] = {
      {{dir / "other"},
       5,
       {"1 '.fits'/'.fts' file skipped: FITS photos are read as '.fit' (lower case); rename them",
        "2 TIFF/PNG files skipped: not a camera format", "ledphoto convert PHOTO --out DIR",
        "1 other file skipped: not a photo",
        "nothing to analyse: no cr2, cr3 (any letter case), fit, rgb48 (lower case) photo"}},
      {{dir / "empty"}, 5, {"nothing to analyse"}},
      {{photo, "--shard", "2/2"}, 5, {"nothing to analyse: shard 2/2 of 1 photos is empty"}},
      {{dir / "good", dir / "other"}, 0, {"1 '.fits'/'.fts' file skipped", "2 TIFF/PNG files skipped"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> args = {"analyze"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = RunTool("ledphoto", args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    for (const std::string& w : c.words) EXPECT_NE(r.err.find(w), std::string::npos) << r.err;
    // Beside photos to analyse, files that are no photo at all go unmentioned.
    if (c.status == 0) {
      EXPECT_EQ(r.err.find("other file"), std::string::npos) << r.err;
    }
  }
}

// Names the analyser reads but that cannot mean the photo's tile pass the
// pre-check with a warning each, instead of as clean.
TEST(AnalyzeTool, NamesThatCannotMeanTheTileWarn) {
  TempDir dir;
  const std::string tile = Render(dir / "r16", {"--cols", "16", "--rows", "8"});
  const std::string row = Render(dir / "r8", {"--cols", "8", "--rows", "1"});
  const struct {
    const std::string* photo;
    const char* name;
    const char* words;
  } cases[] = {
      {&tile, "(01-01)-R-(0, 0, 32, 16)-(32,16)-(5 of 4)", "tile 5 of 4 is no tile of the count"},
      {&tile, "(01-01)-R-(-16, 0, 16, 8)-(16,8)-(1 of 1)", "the area (-16, 0, 16, 8) holds a negative value"},
      {&row, "(01-01)-R-(0, 0, 80, 8)-(80,8)-(1 of 100)", "10 x 10 tiles over an area of 80 x 8 LEDs"},
      {&tile, "(01-01)-Red-(0, 0, 16, 8)-(16,8)-(1 of 1)", "the colour code 'Red' is no known code"},
  };
  fs::create_directory(dir / "names");
  for (const auto& c : cases) fs::copy_file(*c.photo, dir / ("names/" + std::string(c.name) + ".rgb48"));
  const auto r = RunTool("ledphoto", {"analyze", dir / "names", "--report", dir / "r.jsonl"});
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  const auto records = ReadReport(dir / "r.jsonl");
  ASSERT_EQ(records.size(), std::size(cases));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rec = std::find_if(records.begin(), records.end(), [&](const json& j) {
      return j["photo"].get<std::string>().find(c.name) != std::string::npos;
    });
    ASSERT_NE(rec, records.end());
    EXPECT_EQ((*rec)["outcome"], "warnings") << rec->dump();
    EXPECT_NE((*rec)["warnings"].dump().find(std::string("the name: ") + c.words), std::string::npos)
        << rec->dump();
  }
}

}  // namespace
