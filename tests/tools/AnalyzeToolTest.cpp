/*
 * Runs ledphoto analyze as a process, mostly on freshly rendered photos, and checks its exit
 * status, console text, report records and result files. Tests made with TEST use the real
 * analyser child; those made with TEST_F put a shell script in its place to stage crashes, odd
 * output and interrupts. Files live in a temporary folder per test, where later runs meet the
 * results of earlier ones, so the order of runs within a test matters. The statuses expected are 0
 * for success, 1 for failure, 2 for refused arguments, 3 for warnings, 4 for too little found and
 * 130 for an interrupt.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "AnalyzeFixtures.h"
#include "caldata/PhotoLuminate.h"
#include "platform/Platform.h"
#include "support/TestSupport.h"
#include "tools/Render.h"

namespace {

namespace fs = std::filesystem;
using analyzefixtures::Bri;
using analyzefixtures::ReadReport;
using analyzefixtures::Render;
using analyzefixtures::StandInChild;
using nlohmann::json;
using testsupport::RunTool;
using testsupport::TempDir;

// The number after the child's "hr=" line as echoed by the tool.
bool EchoedResult(const std::string& out, long long* pHr) {
  // The tool puts "| " before a line of the child, so this finds the echo and not the tool's own
  // "result: hr=" line. The pattern is 5 characters long, hence at + 5 below; stoll then reads the
  // signed number and stops at the line's end.
  const std::size_t at = out.find("| hr=");
  // Without a result line *pHr keeps its old value, so callers assert on the return before they
  // look at the number.
  if (at == std::string::npos) return false;
  *pHr = std::stoll(out.substr(at + 5));
  return true;
}

// Takes one good photo and spoils one thing at a time: its name, its extension, its content or the
// folder for its result. As the bytes stay good in the name and extension cases, only the name can
// be the cause of those refusals.
TEST(AnalyzeTool, ChecksBeforeTheStartSayWhatIsWrong) {
  TempDir dir;
  const std::string good = Render(dir / "good", {"--cols", "4", "--rows", "2"});
  // A full name without its extension; the area and tile groups agree with the 4 x 2 tile rendered
  // above.
  const std::string named = "(01-01)-R-(0, 0, 4, 2)-(4,2)-(1 of 1)";
  const std::string body = testsupport::ReadFile(good);
  // The second name has three numbers in its area group where four are needed. Counted from 1, the
  // bracket that comes too early is character 19: "(01-01)-R-" takes 10, "(0, 0, 4" another 8.
  for (const char* name : {"unnamed.rgb48", "(01-01)-R-(0, 0, 4)-(4,2)-(1 of 1).rgb48"})
    testsupport::WriteFile(dir / name, body);
  for (const char* ext : {".fits", ".FIT", ".tif", ".jpg"}) testsupport::WriteFile(dir / (named + ext), body);
  // The name is right here and the 40 bytes are more than the 32 of a raw photo's header, so it is
  // the leading bytes that give the file away.
  testsupport::WriteFile(dir / (named + ".rgb48"), std::string(40, 'x'));
  // The first argument is the photo, which the tool's "failed: " line must repeat as it was given;
  // words is the reason expected somewhere in the output.
  const struct {
    std::vector<std::string> args;
    std::string words;
  } cases[] = {
      {{dir / "missing.rgb48"}, "not found"},
      {{dir / "unnamed.rgb48"}, "breaks in the sequence group (SS-SS) at character 1 ('u')"},
      {{dir / "(01-01)-R-(0, 0, 4)-(4,2)-(1 of 1).rgb48"},
       "breaks in the area group (areaX, areaY, areaCols, areaRows) at character 19 (')')"},
      {{dir / (named + ".fits")}, "read as '.fit' (lower case)"},
      {{dir / (named + ".FIT")}, "must be written in lower case ('.fit')"},
      {{dir / (named + ".tif")}, "ledphoto convert"},
      {{dir / (named + ".jpg")}, "cr2, cr3 (any letter case), fit, rgb48 (lower case)"},
      {{dir / (named + ".rgb48")}, "not a 48-bit raw photo: foreign magic or version"},
      {{good, "--bri", dir / "missing/result.bri"}, "result folder " + dir.path() + "/missing is not found"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.args[0]);
    std::vector<std::string> args = {"analyze"};
    args.insert(args.end(), tc.args.begin(), tc.args.end());
    const auto r = RunTool("ledphoto", args);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("failed: " + tc.args[0]), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(tc.words), std::string::npos) << r.out;
    // Refused before the start: no child ran.
    EXPECT_EQ(r.out.find("I'm Child Process"), std::string::npos) << r.out;
  }
}

// Three runs over one folder: the first analyses, the second finds the results and leaves them,
// the third is forced to do the work again. Tiles of one size share a file name, so each seed gets
// a folder of its own, which also makes the search go below the folder named.
TEST(AnalyzeTool, AnalysesAFolderInParallelAndReportsWhatDumpShows) {
  TempDir dir;
  std::vector<std::string> photos;
  for (int seed = 1; seed <= 5; ++seed)
    photos.push_back(Render(dir / ("wall/t" + std::to_string(seed)),
                            {"--cols", "12", "--rows", "6", "--seed", std::to_string(seed)}));
  // A file that is no photo must be passed over without a failure: the summary still counts 5
  // photos and the status stays 0.
  testsupport::WriteFile(dir / "wall/notes.txt", "not a photo");
  // Five photos for four jobs, so at least one photo has to wait until a job is free.
  auto r = RunTool("ledphoto", {"analyze", dir / "wall", "-j", "4", "--report", dir / "r.jsonl"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("summary: 5 photos"), std::string::npos) << r.out;
  auto records = ReadReport(dir / "r.jsonl");
  ASSERT_EQ(records.size(), photos.size());
  for (const json& rec : records) {
    SCOPED_TRACE(rec.dump());
    EXPECT_EQ(rec["outcome"], "analysed");
    EXPECT_EQ(rec["hr"], 0);
    EXPECT_EQ(rec["options"]["method"], "YuvLuminance");
    ASSERT_TRUE(fs::exists(rec["bri"].get<std::string>()));
    // dump reads the result file by itself, which gives a second source to hold the report's
    // counts and median against.
    auto d = RunTool("ledphoto", {"dump", rec["bri"], "--json"});
    ASSERT_EQ(d.status, 0) << d.err;
    const json dump = json::parse(d.out);
    EXPECT_EQ(rec["cells_expected"], dump["cols"].get<int>() * dump["rows"].get<int>());
    std::vector<double> ys;
    for (const json& c : dump["cells"]) ys.push_back(c["Y"].get<double>());
    EXPECT_EQ(rec["leds_recorded"], dump["cells"].size());
    EXPECT_EQ(rec["leds_with_xyz"], ys.size());
    std::sort(ys.begin(), ys.end());
    // The median of an even count is the mean of the two middle values: with all 72 cells of a 12
    // x 6 tile recorded, those are entries 35 and 36 of the sorted list. An odd count would need
    // the middle entry alone, so a change of tile size must keep the count even.
    EXPECT_DOUBLE_EQ(rec["median_y"].get<double>(), (ys[ys.size() / 2 - 1] + ys[ys.size() / 2]) / 2);
    // The render's pitch is 24 pixels.
    EXPECT_NEAR(rec["pitch_px"].get<double>(), 24.0, 0.5);
  }
  for (const std::string& p : photos) EXPECT_TRUE(fs::exists(Bri(p))) << p;

  r = RunTool("ledphoto", {"analyze", dir / "wall", "-j", "4", "--report", dir / "r.csv"});
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string csv = testsupport::ReadFile(dir / "r.csv");
  // One header line and five photo lines make 6 line ends.
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 6) << csv;
  EXPECT_EQ(csv.rfind("photo,bri,outcome,hr,", 0), 0u) << csv;
  // Together with the count of 6 above, this demands that "up to date" stands in the report:
  // without it the right side would be 1 and the comparison would fail.
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'),
            1 + static_cast<long>(csv.find("up to date") != std::string::npos ? 5 : 0));

  // Results exist by now, so "analysed" in these records can only come from --force. The report
  // option is written with "=" here to cover that form too.
  r = RunTool("ledphoto", {"analyze", dir / "wall", "-j", "4", "--force", "--report=" + dir / "f.jsonl"});
  EXPECT_EQ(r.status, 0) << r.out;
  records = ReadReport(dir / "f.jsonl");
  ASSERT_EQ(records.size(), photos.size());
  for (const json& rec : records) {
    EXPECT_EQ(rec["outcome"], "analysed") << rec.dump();
    EXPECT_EQ(rec["options"]["force"], true);
  }
  // Nothing of the forced runs is left beside the results.
  for (const auto& e : fs::recursive_directory_iterator(dir / "wall"))
    EXPECT_EQ(e.path().filename().string().rfind(".", 0), std::string::npos) << e.path();
}

// Each case renders a 16 x 8 tile, 128 cells, with one property spoiled, and expects the matching
// status. With 20 dead LEDs 108 of 128 remain, about 84 %, which is below the 90 % asked for and
// gives status 4; with 5 dead, 123 remain and the run counts as a success that merely tells of the
// dark cells.
TEST(AnalyzeTool, HostileTilesFailOrWarnWithTheirOwnStatus) {
  TempDir dir;
  // sub names both the photo's folder and the report, which keeps the cases apart within the one
  // temporary folder; render and analyze hold the arguments added to the common ones.
  const struct {
    const char* sub;
    std::vector<std::string> render;
    std::vector<std::string> analyze;
    int status;
    const char* words;
  } cases[] = {
      {"dark", {"--peak", "0"}, {}, 4, "no LED recorded"},
      {"merged", {"--pitch", "6", "--sigma", "2"}, {}, 4, "no LED recorded"},
      {"sparse", {"--dead", "20"}, {"--min-share", "0.9"}, 4, "only 108 of 128 cells recorded (below 90 %)"},
      {"dead", {"--dead", "5"}, {}, 0, "123 of 128 LEDs recorded, 5 dark"},
      {"tight", {"--pitch", "10"}, {"--min-pitch", "12"}, 3, "median LED pitch 10.0 px is below 12.0 px"},
      {"weak", {"--spread", "0.2"}, {"--weak", "0.95"}, 3, "weak LEDs (below 0.95 of the median Y)"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.sub);
    std::vector<std::string> render = {"--cols", "16", "--rows", "8"};
    render.insert(render.end(), tc.render.begin(), tc.render.end());
    const std::string photo = Render(dir / tc.sub, render);
    std::vector<std::string> args = {"analyze", photo, "--report", dir / (std::string(tc.sub) + ".jsonl")};
    args.insert(args.end(), tc.analyze.begin(), tc.analyze.end());
    const auto r = RunTool("ledphoto", args);
    EXPECT_EQ(r.status, tc.status) << r.out << r.err;
    EXPECT_NE(r.out.find(tc.words), std::string::npos) << r.out;
    const auto rec = ReadReport(dir / (std::string(tc.sub) + ".jsonl"));
    ASSERT_EQ(rec.size(), 1u);
    // The outcome word in the record has to tell the same as the exit status: 4 is "too little", 3
    // is "warnings" and 0 is "analysed".
    EXPECT_EQ(rec[0]["outcome"], tc.status == 4 ? "too little" : tc.status == 3 ? "warnings" : "analysed");
    if (std::string(tc.sub) == "dead") {
      // The dark cells are exactly the unlit cells of the truth.
      SRenderTruth truth;
      std::string err;
      // Cutting 6 characters removes ".rgb48"; the truth file lies beside the photo under the same
      // stem.
      ASSERT_TRUE(ReadTruthFile(photo.substr(0, photo.size() - 6) + ".truth.json", &truth, &err)) << err;
      json unlit = json::array();
      // JSON arrays compare in order, so the cells are gathered column by column as the report
      // lists them, although the truth stores them row by row: cell (3, 2) of 16 columns is entry
      // 3 + 2 * 16 = 35.
      for (int c = 0; c < truth.nCols; ++c)
        for (int row = 0; row < truth.nRows; ++row)
          if (!truth.cells[static_cast<std::size_t>(c + row * truth.nCols)].bLit) unlit.push_back({c, row});
      EXPECT_EQ(rec[0]["dark_cells"], unlit);
    }
  }
}

TEST(AnalyzeTool, ClippedTileWarnsOfClipping) {
  TempDir dir;
  // A peak of 200000 is far above 65535, the largest 16-bit sample, so all 128 LEDs of the 16 x 8
  // tile are expected to clip. They are still recorded, which makes this a warning and not a
  // failure.
  const std::string photo = Render(dir.path(), {"--cols", "16", "--rows", "8", "--peak", "200000"});
  const auto r = RunTool("ledphoto", {"analyze", photo, "--report", dir / "r.jsonl"});
  const auto rec = ReadReport(dir / "r.jsonl");
  ASSERT_EQ(rec.size(), 1u) << r.out;
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_EQ(rec[0]["clipped_leds"], 128);
  EXPECT_NE(r.out.find("128 of 128 LEDs have clipped samples"), std::string::npos) << r.out;
}

// A good result is made first, then the photo is replaced by a dark one under the same path, so
// the forced run aims at the same result file and fails. The old bytes must survive, which they
// would not if the result were removed or overwritten before the new one was known to be good.
TEST(AnalyzeTool, ForcedRunThatFailsKeepsTheOldResult) {
  TempDir dir;
  const std::string photo = Render(dir / "a", {"--cols", "8", "--rows", "4"});
  auto r = RunTool("ledphoto", {"analyze", photo});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string before = testsupport::ReadFile(Bri(photo));
  // The same photo now shows nothing.
  const std::string dark = Render(dir / "b", {"--cols", "8", "--rows", "4", "--peak", "0"});
  fs::copy_file(dark, photo, fs::copy_options::overwrite_existing);
  r = RunTool("ledphoto", {"analyze", photo, "--force"});
  EXPECT_EQ(r.status, 4) << r.out;
  EXPECT_NE(r.out.find("the old result is kept"), std::string::npos) << r.out;
  EXPECT_EQ(testsupport::ReadFile(Bri(photo)), before);
  // The three entries are the photo, its truth file and the old result. The iterator counts hidden
  // files as well, so a temporary file left by the failed run would make it four.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "a"), fs::directory_iterator()), 3);
}

TEST(AnalyzeTool, ListsAndShardsShareAWallOut) {
  TempDir dir;
  // The comment and the empty line must not count as entries: if they did, the shard below would
  // pick other photos.
  std::string list = "# the wall\n\n";
  std::vector<std::string> photos;
  for (int i = 1; i <= 4; ++i) {
    photos.push_back(Render(dir / ("t" + std::to_string(i)), {"--cols", "4", "--rows", "2"}));
    list += photos.back() + "\n";
  }
  testsupport::WriteFile(dir / "wall.txt", list);
  // The folder has to exist, or the run would be refused for that reason and not for the clash of
  // names.
  fs::create_directory(dir / "out");
  auto r = RunTool("ledphoto", {"analyze", "--list", dir / "wall.txt", "--shard", "2/2", "--out",
                                dir / "out", "--report", dir / "r.jsonl"});
  EXPECT_EQ(r.status, 2) << r.out;  // four photos of one name would share the result file
  EXPECT_NE(r.err.find("would share the result file"), std::string::npos) << r.err;
  // Without --out the results go beside the photos, in four different folders, so the equal names
  // no longer clash. Shard 2/2 takes the 2nd and 4th entries of the list, photos[1] and photos[3].
  r = RunTool("ledphoto", {"analyze", "--list", dir / "wall.txt", "--shard", "2/2", "--report", dir / "r.jsonl"});
  EXPECT_EQ(r.status, 0) << r.out;
  std::vector<std::string> done;
  for (const json& rec : ReadReport(dir / "r.jsonl")) done.push_back(rec["photo"]);
  // Sorting makes the comparison independent of the order in which the records were written.
  std::sort(done.begin(), done.end());
  EXPECT_EQ(done, (std::vector<std::string>{photos[1], photos[3]}));
  EXPECT_FALSE(fs::exists(Bri(photos[0])));
  EXPECT_TRUE(fs::exists(Bri(photos[1])));
}

// The first run goes through the child's console line by line, the second must find the result of
// the first, and the comparison with the truth at the end shows that the result is also right.
TEST(AnalyzeTool, SingleRunShowsTheConsoleAndIsUpToDateTheSecondTime) {
  TempDir dir;
  const std::string photo = Render(dir.path(), {"--cols", "8", "--rows", "4"});
  const std::string bri = dir / "result.bri";

  auto r = RunTool("ledphoto",
                   {"analyze", photo, "--bri", bri, "--method=ThresholdAverage", "--colour"});
  long long hr = 0;
  ASSERT_TRUE(EchoedResult(r.out, &hr)) << r.out << r.err;
  EXPECT_NE(r.out.find("| I'm Child Process\n"), std::string::npos) << r.out;
  // A line that is not plain ASCII has to come through the echo undamaged.
  EXPECT_NE(r.out.find("| child读取匿名管道成功！\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("| strPhoto = " + photo + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("| col::::8\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("| row::::4\n"), std::string::npos) << r.out;
  ASSERT_EQ(hr, 0) << r.out;
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("32 of 32 LEDs recorded, 0 dark"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(bri));

  // The same --bri path leads to the result just written. --method and --colour are left out this
  // time, and the result still counts as up to date.
  r = RunTool("ledphoto", {"analyze", photo, "--bri", bri});
  ASSERT_TRUE(EchoedResult(r.out, &hr)) << r.out;
  // hr=1 is a success that did no new work, so the exit status stays 0.
  EXPECT_EQ(hr, 1);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("up to date: " + photo), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("side:::"), std::string::npos);

  r = RunTool("ledphoto", {"compare", photo.substr(0, photo.size() - 6) + ".truth.json", bri});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("LEDs found:     32 (recorded on a lit cell; 0 lit LEDs missed)"),
            std::string::npos)
      << r.out;
}

// Each script plays the analyser, and the case gives the status and words the tool must answer
// with. Backslashes are doubled so that the shell's printf, not the C++ compiler, turns the octal
// escapes into bytes; those bytes are not UTF-8 and must still be shown as readable text. The case
// that closes its input unread checks that the tool outlives writing to a pipe without a reader.
// For the signal mask, signal n is bit n - 1 counted from zero, hence the shift by 12 for signal
// 13.
TEST_F(StandInChild, CopesWithTheChildItFinds) {
  const struct {
    const char* script;
    int status;
    const char* words;
  } cases[] = {
      {"kill -9 $$", 1, "the analyser was killed by signal 9\n"},
      {"echo working; exit 3", 1, "without a result line (exit status 3)"},
      // Input closed unread, the last line without its end; no result file.
      {"exec 0<&-; sleep 0.1; printf 'hr=1'", 3, "result: hr=1 (0x00000001)"},
      {"printf '\\326\\320\\316\\304\\nhr=-2147467259\\n'", 1, "  | 中文\n"},
      // A general failure after the tile size is "too little" only when the
      // analyser says it found no LED; any other reason it gives is shown.
      {"echo row::::1; echo 'ledphoto: no LED of the 2 x 1 tile was found' >&2; echo hr=-2147467259",
       4, "no LED recorded (the analyser found none)\n"},
      {"echo row::::1; echo 'ledphoto: saving the result file R failed (No space left on device)' >&2; "
       "echo hr=-2147467259",
       1, "    saving the result file R failed (No space left on device)\n"},
      {"echo row::::1; echo 'ledphoto: the grid check failed: rows 3 and 4 cross' >&2; "
       "echo 'ledphoto: the spots look like mode 1 (one spot a cell): analyse it in mode 1' >&2; "
       "echo hr=-2147467259",
       1, "    the grid check failed: rows 3 and 4 cross; the spots look like mode 1 (one spot a cell): "
          "analyse it in mode 1\n"},
      {"echo row::::1; echo hr=-2147467259", 1, "failed: command block unreadable"},
      // Other lines on standard error are shown as they are.
      {"echo 'cfitsio: keyword END missing' >&2; echo hr=-528285679", 1,
       "    analyser: cfitsio: keyword END missing\n"},
      // The child starts with SIGPIPE at its default (bit 13 of SigIgn clear).
      {"m=$(awk '/^SigIgn/ {print $2}' /proc/$$/status); echo hr=$(( 0x$m >> 12 & 1 ))", 1,
       "| hr=0\n"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.script);
    // Child() replaces the script of the case before. None of these scripts writes a result file,
    // so no case can be answered with the result of an earlier one.
    Child(tc.script);
    const auto r = RunTool(tool, {"analyze", photo});
    EXPECT_EQ(r.status, tc.status) << r.out << r.err;
    EXPECT_NE(r.out.find(tc.words), std::string::npos) << r.out;
  }
  // Started with standard input closed, the tool still hands the child the
  // block (a child left without it gives up after 10 seconds).
  Child("n=$(timeout 10 head -c 2144 | wc -c)\necho hr=$(( n == 2144 ? 1 : -1 ))");
  // "$0" is the tool and "$1" the photo; "<&-" closes descriptor 0 before the tool starts. A new
  // pipe takes the lowest free descriptors, so one of its ends can become descriptor 0 itself,
  // which a careless hand-over to the child would close. hr=1 proves that all 2144 bytes arrived.
  const auto r = RunTool("/bin/sh", {"-c", "exec \"$0\" analyze \"$1\" <&-", tool, photo});
  EXPECT_NE(r.out.find("| hr=1\n"), std::string::npos) << r.out;
}

// A child that leaves a result whose grid the lattice rebuilt, with a
// recovered LED and another mode's spot pattern: the rebuilt grid and the
// recovered LED are told in lines, the suggested mode is a warning.
TEST_F(StandInChild, TellsWhatTheGridChecksDid) {
  CPhotoLuminate result;
  // Init answers zero on failure; the setters below need the grid it sets up.
  ASSERT_NE(result.Init(0, 0, 0, 0, 2, 1, 2, 1, 0), 0);
  // These fields drive the lines expected below: Lattice with kCheckResidual gives the "grid:"
  // line and its reason, and nSuggestedMode gives the warning about mode 2.
  result.SetInfo({.units = EPositionUnits::ImagePixels,
                  .compensated = ETriState::No,
                  .colourPass = ETriState::No,
                  .fPitchPixels = 24.0f,
                  .assembly = EAssembly::Lattice,
                  .dwChecks = kChecksRan | kCheckResidual,
                  .nSuggestedMode = 2});
  // Two LEDs of equal Y, 24 pixels apart as the pitch above says, each with a residual of 0.25.
  for (std::int32_t c = 0; c < 2; ++c) {
    result.SetCIE1931_3T(c, 0, 0, 50, 0);
    result.SetCoordinate(c, 0, 24.0f * c, 0);
    result.SetLattice(c, 0, 24.0f * c, 0, 0.25f);
  }
  result.SetSource(1, 0, ECellSource::Recovered);
  ASSERT_TRUE(result.Save(platform::Utf8ToUtf16(dir / "prepared.bri")));
  // The script reads the whole block first, so the tool's write does not meet a closed pipe. The
  // target path is quoted for the shell because a photo's name holds spaces and brackets.
  Child("head -c 2144 >/dev/null; cp " + dir / "prepared.bri" + " \"" + Bri(photo) +
        "\"; echo hr=0");
  const auto r = RunTool(tool, {"analyze", photo, "--report", dir / "r.jsonl"});
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  for (const char* line :
       {"    grid: lattice (the chains' grid failed: an LED off its lattice "
        "point)\n",
        "    1 LED recovered at lattice points of cells the grid steps left empty: (1,0)\n",
        "    warning: the spots look like mode 2 (two spots per cell, upper right with lower "
        "left): try --mode 2\n"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }
  const auto rec = ReadReport(dir / "r.jsonl");
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_EQ(rec[0]["assembly"], "lattice");
  EXPECT_EQ(rec[0]["recovered_leds"], 1);
  // 0.25 is exact in binary, so it passes from float to JSON and back without rounding and can be
  // compared for equality.
  EXPECT_EQ(rec[0]["max_residual_pitch"], 0.25);
  EXPECT_EQ(rec[0]["suggested_mode"], 2);
}

// Four photos with two jobs: when both children wait, two photos are running and two have not
// started. "exec sleep" keeps the script's process number, so ending the child ends the sleep too;
// a separate sleep could hold the output pipe open for a minute.
TEST_F(StandInChild, InterruptEndsTheChildrenAndLeavesNoHalfResult) {
  // Each child leaves a saving's temporary file as a killed analyser would,
  // tells that it runs, and waits.
  Child("head -c 2144 >/dev/null; d=$(dirname \"$(ls " + dir.path() +
        "/photos/*.rgb48)\"); touch \"$d/.bri-$$-0.tmp\"; touch " + dir.path() +
        "/started.$$; exec sleep 60");
  // The copies are numbered (02-01) to (04-01), which with the fixture's own photo makes four. No
  // truth files are copied, since analyze does not need them.
  for (int i = 0; i < 3; ++i)
    fs::copy_file(photo, fs::path(photo).replace_filename("(0" + std::to_string(i + 2) +
                                                           "-01)-R-(0, 0, 2, 1)-(2,1)-(1 of 1).rgb48"));
  // The interrupt is sent only after two "started" files exist; sent earlier, it could arrive
  // before any child ran. wait then gives the tool's status, and 130 is 128 plus 2, the number of
  // SIGINT.
  const std::string script =
      "\"$0\" analyze \"$1\" -j 2 --report \"$2/r.jsonl\" & pid=$!\n"
      "until [ $(ls \"$2\" | grep -c '^started') -ge 2 ]; do sleep 0.05; done\n"
      "kill -INT $pid; wait $pid; echo status=$?";
  const auto r = RunTool("/bin/sh", {"-c", script, tool, dir / "photos", dir.path()});
  EXPECT_NE(r.out.find("status=130"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.out.find("interrupted: 2 of 4 photos not started"), std::string::npos) << r.out;
  // A .json file is compared with itself and passes; anything else must be a .rgb48 photo, so a
  // leftover .tmp or .bri file fails here.
  for (const auto& e : fs::directory_iterator(dir / "photos"))
    EXPECT_EQ(e.path().extension(), e.path().extension() == ".json" ? ".json" : ".rgb48") << e.path();
  EXPECT_EQ(ReadReport(dir / "r.jsonl").size(), 2u);
}

// --no-checks reaches the child's block with the chain bits, and the
// result file says the checks did not run.
TEST(AnalyzeTool, NoChecksRunsTheGridStepsAlone) {
  TempDir dir;
  const std::string photo = Render(dir.path(), {"--cols", "8", "--rows", "4"});
  const auto r = RunTool(
      "ledphoto", {"analyze", photo, "--no-checks", "--colour", "--report", dir / "r.jsonl"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto rec = ReadReport(dir / "r.jsonl");
  ASSERT_EQ(rec.size(), 1u);
  // The value is compared whole, 63 + 65536 + 131072 = 196671, so one bit too many or too few in
  // the child's block shows up.
  EXPECT_EQ(rec[0]["options"]["steps"], 63 | 0x10000 | 0x20000);
  EXPECT_EQ(rec[0]["options"]["no_checks"], true);
  EXPECT_EQ(rec[0]["checks"], "off");
  EXPECT_EQ(rec[0]["recovered_leds"], 0);
  const auto d = RunTool("ledphoto", {"dump", Bri(photo)});
  EXPECT_NE(d.out.find("checks:      off (the grid steps' result alone)"), std::string::npos)
      << d.out;
}

// The photos named here are not created: the arguments are judged first, so the message must be
// about the argument and the status 2, not the 1 of a photo that fails.
TEST(AnalyzeTool, RefusesBadArgumentsInOneStyle) {
  const struct {
    std::vector<std::string> args;
    const char* words;
  } cases[] = {
      {{"analyze"}, "no photo given"},
      {{"analyze", "a.rgb48", "--method", "Median"}, "unknown choice 'Median'"},
      {{"analyze", "a.rgb48", "--frobnicate"}, "--frobnicate"},
      {{"analyze", "a.rgb48", "--mode", "5"}, "--mode: Value 5 not in range 0 to 2"},
      {{"analyze", "a.rgb48", "--mode=3"}, "not in range"},
      {{"analyze", "a.rgb48", "-j", "0"}, "not in range"},
      {{"analyze", "a.rgb48", "--shard", "3/2"}, "--shard takes K/N"},
      {{"analyze", "a.rgb48", "--report", "r.txt"}, ".jsonl or .csv"},
      {{"analyze", "a.rgb48", "--out", "/nonexistent/dir"}, "/nonexistent/dir: not found"},
      {{"analyze", "a.rgb48", "b.rgb48", "--bri", "x.bri"}, "--bri names the result of one photo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    const auto r = RunTool("ledphoto", c.args);
    EXPECT_EQ(r.status, 2);
    // rfind with position 0 matches at the very start only, so nothing may be printed before the
    // command's name.
    EXPECT_EQ(r.err.rfind("ledphoto analyze: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Run 'ledphoto analyze --help' for more."), std::string::npos) << r.err;
    // No console of a child in the output means that the refusal came before the analyser was
    // started.
    EXPECT_EQ(r.out.find("ledphoto-analyze console"), std::string::npos);
  }
}

}  // namespace
