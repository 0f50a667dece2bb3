// The analyser's job and the camera plug-ins that need a decoder library
// are modules beside the analyser: a run loads only those it needs, and a
// missing or broken module ends the run with a result code and a reason.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/AnalyzeJob.h"
#include "app/ChildFront.h"
#include "app/CommandBlock.h"
#include "camera/CameraModules.h"
#include "platform/Platform.h"
#include "support/ElfFixture.h"
#include "support/TestSupport.h"

namespace {

using testsupport::RunTool;
using testsupport::TempDir;

std::string Block(const std::string& photo, const std::string& bri) {
  auto b = BuildCommandBlock(platform::Utf8ToUtf16(photo), platform::Utf8ToUtf16(bri), 0, 0, 0, 0, 0);
  return std::string(b.begin(), b.end());
}

std::string LastLine(const std::string& out) {
  std::string s = out;
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s.substr(s.rfind('\n') + 1);
}

// A small rendered tile in dir; returns the photo's path.
std::string RenderTile(const TempDir& dir) {
  auto r = RunTool("ledphoto", {"render", "--out", dir / "tile", "--cols", "8", "--rows", "4"});
  EXPECT_EQ(r.status, 0) << r.err;
  for (const auto& e : std::filesystem::directory_iterator(dir / "tile")) {
    if (e.path().extension() == ".rgb48") return e.path().string();
  }
  return {};
}

// The analyser copied into dir with nothing but the named files beside it.
std::string CopyProgram(const TempDir& dir, const std::vector<std::string>& beside) {
  std::filesystem::copy_file(testsupport::BinDir() + "/ledphoto-analyze", dir / "ledphoto-analyze");
  for (const auto& f : beside) std::filesystem::copy_file(testsupport::BinDir() + "/" + f, dir / f);
  return dir / "ledphoto-analyze";
}

// The analyser and its job module copied alone into dir, with the named
// files beside them.
std::string LoneAnalyser(const TempDir& dir, std::vector<std::string> beside) {
  beside.push_back(kJobModule);
  return CopyProgram(dir, beside);
}

TEST(PluginModules, OwnRawFileNeedsNoModuleAndLoadsNoDecoderLibrary) {
  TempDir dir;
  const std::string photo = RenderTile(dir);
  ASSERT_FALSE(photo.empty());
  const std::string program = LoneAnalyser(dir, {});
  // The dynamic loader names every object it maps on standard error.
  auto r = RunTool("/usr/bin/env", {"LD_DEBUG=files", program}, Block(photo, dir / "r.bri"));
  EXPECT_EQ(LastLine(r.out), "hr=0") << r.err;
  for (const char* lib : {"libraw", "libcfitsio", "ledphoto-camera", "libopencv_imgcodecs"}) {
    EXPECT_EQ(r.err.find(lib), std::string::npos) << lib << " was loaded";
  }
}

TEST(PluginModules, MissingOrBrokenModuleIsAResultAndALine) {
  TempDir dir;
  // A photo of each module's extension; the module is never reached when
  // it cannot be loaded, so the photo's content does not matter.
  testsupport::WriteFile(dir / "x.cr2", "not a raw photo");
  testsupport::WriteFile(dir / "x.fit", "not a FITS photo");
  const std::string program = LoneAnalyser(dir, {});
  // Where a module should be: nothing, a text file, and a shared module
  // without the factory (the other plug-in's module under this name).
  // Longer than an ELF header, so that the loader reads it as one.
  testsupport::WriteFile(dir / kQsiModule, std::string(256, 'x'));
  const struct {
    const char* photo;
    const char* module;
    const char* why;
  } cases[] = {{"x.cr2", kCanonModule, "No such file"},
               {"x.fit", kQsiModule, "invalid ELF header"}};
  for (const auto& c : cases) {
    auto r = RunTool(program, {}, Block(dir / c.photo, dir / "r.bri"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(LastLine(r.out), "hr=" + std::to_string(E_PLUGIN_MODULE)) << c.photo;
    EXPECT_NE(r.err.find(std::string("cannot load the camera plug-in ") + (dir / c.module)),
              std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
  }
  std::filesystem::remove(dir / kQsiModule);
  std::filesystem::copy_file(testsupport::BinDir() + "/" + kCanonModule, dir / kQsiModule);
  auto r = RunTool(program, {}, Block(dir / "x.fit", dir / "r.bri"));
  EXPECT_EQ(LastLine(r.out), "hr=" + std::to_string(E_PLUGIN_MODULE));
  EXPECT_NE(r.err.find("no symbol CreateCameraQSI"), std::string::npos) << r.err;
}

TEST(PluginModules, EachModuleServesItsPhotosBesideTheProgram) {
  // With its module beside it the analyser reaches the plug-in's decoder,
  // whose own verdict on a foreign file ends the run.
  TempDir dir;
  const std::string name = "(01-01)-R-(0, 0, 8, 4)-(8,4)-(1 of 1)";
  const std::string program = LoneAnalyser(dir, {kCanonModule, kQsiModule});
  for (const char* ext : {".cr2", ".fit"}) {
    testsupport::WriteFile(dir / (name + ext), "not a photo of any camera");
    auto r = RunTool(program, {}, Block(dir / (name + ext), dir / "r.bri"));
    EXPECT_EQ(LastLine(r.out), "hr=" + std::to_string(E_FORMAT_UNSUPPORTED)) << ext << r.err;
  }
}

// The program reads and checks the block by itself: only a block with a
// job to do opens the job module, and OpenCV with it.
TEST(JobModule, OnlyABlockWithAJobLoadsTheJobModuleAndOpenCV) {
  TempDir dir;
  const std::string program = LoneAnalyser(dir, {});
  const std::string valid = Block(dir / "missing.rgb48", dir / "r.bri");
  std::string foreign = valid;
  foreign[kOptionsOffset + 4] = 7;  // a boundary outside its list
  const struct {
    std::string block;
    HRESULT hr;
    bool bJob;
  } cases[] = {{std::string(kCommandBlockSize, '\0'), E_PHOTO_NOT_FOUND, false},
               {valid.substr(0, 100), E_FAIL, false},
               {foreign, E_INVALIDARG, false},
               {valid, E_PHOTO_NOT_FOUND, true}};
  for (const auto& c : cases) {
    // The dynamic loader names every object it maps on standard error.
    auto r = RunTool("/usr/bin/env", {"LD_DEBUG=files", program}, c.block);
    EXPECT_EQ(LastLine(r.out), "hr=" + std::to_string(c.hr));
    EXPECT_EQ(r.err.find(kJobModule) != std::string::npos, c.bJob) << c.hr;
    EXPECT_EQ(r.err.find("libopencv_core") != std::string::npos, c.bJob) << c.hr;
  }
}

TEST(JobModule, MissingOrBrokenJobModuleIsAResultAndALine) {
  TempDir dir;
  const std::string program = CopyProgram(dir, {});
  const std::string photo = dir / "missing.rgb48";
  // Where the job module should be: nothing, a text file longer than an
  // ELF header, and a shared module without the entry.
  const struct {
    std::string copyOf;  // a file of the build copied there, or none
    std::string text;    // else these bytes, or no file when empty too
    const char* why;
  } cases[] = {{"", "", "No such file"},
               {"", std::string(256, 'x'), "invalid ELF header"},
               {kCanonModule, "", "no symbol AnalyzeCommand"}};
  for (const auto& c : cases) {
    std::filesystem::remove(dir / kJobModule);
    if (!c.copyOf.empty()) {
      std::filesystem::copy_file(testsupport::BinDir() + "/" + c.copyOf, dir / kJobModule);
    } else if (!c.text.empty()) {
      testsupport::WriteFile(dir / kJobModule, c.text);
    }
    auto r = RunTool(program, {}, Block(photo, dir / "r.bri"));
    // A foreign module, opened and closed again, leaves what its start-up
    // allocated: a LeakSanitizer build reports that in the exit status.
    if (c.copyOf.empty()) {
      EXPECT_EQ(r.status, 0) << c.why;
    }
    EXPECT_NE(r.out.find("strPhoto = " + photo + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(LastLine(r.out), "hr=" + std::to_string(E_PLUGIN_MODULE)) << c.why;
    EXPECT_NE(r.err.find("cannot load the analyser's job module " + (dir / kJobModule)),
              std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
  }
}

// A module cut inside what the loader maps would map and then fault with
// SIGBUS: the child refuses it beforehand and ends as for any other broken
// module, with its result line and exit status 0.
TEST(PluginModules, CutModuleIsAResultAndALine) {
  const struct {
    const char* module;
    const char* what;
    const char* photo;  // the file name that makes the run open the module
  } modules[] = {{kJobModule, "analyser's job module", "missing.rgb48"},
                 {kCanonModule, "camera plug-in", "x.cr2"},
                 {kQsiModule, "camera plug-in", "x.fit"}};
  const struct {
    const char* name;
    std::size_t (*at)(const std::string&);
  } cuts[] = {{"inside the program headers",
               [](const std::string& b) { return testsupport::EndOfProgramHeaders(b) - 1; }},
              {"after the program headers", testsupport::EndOfProgramHeaders},
              {"in the middle of the code", testsupport::MiddleOfCode}};
  for (const auto& m : modules) {
    const std::string whole = testsupport::ReadFile(testsupport::BinDir() + "/" + m.module);
    for (const auto& cut : cuts) {
      SCOPED_TRACE(std::string(m.module) + " cut " + cut.name);
      TempDir dir;
      const std::string program =
          std::string(m.module) == kJobModule ? CopyProgram(dir, {}) : LoneAnalyser(dir, {});
      ASSERT_GT(cut.at(whole), 0u);
      testsupport::WriteFile(dir / m.module, whole.substr(0, cut.at(whole)));
      testsupport::WriteFile(dir / m.photo, "not a photo");
      const auto r = RunTool(program, {}, Block(dir / m.photo, dir / "r.bri"));
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(LastLine(r.out), "hr=" + std::to_string(E_PLUGIN_MODULE));
      EXPECT_NE(r.err.find(std::string("cannot load the ") + m.what + " " + (dir / m.module) +
                           ": its "),
                std::string::npos)
          << r.err;
    }
  }
}

std::string NoProgramPath() { return {}; }

// Without /proc the program's folder is unknown: no module is then looked
// for by its bare name, where the library path could offer a planted one.
TEST(JobModule, WithoutTheProgramsFolderNoModuleIsOpenedByName) {
  platform::SetProgramPathSource(NoProgramPath);
  SAnalyzeCommand cmd;
  cmd.strPhoto = u"/nowhere/x.cr2";
  testing::internal::CaptureStderr();
  const HRESULT hrJob = RunJobFromModule(cmd);
  ICamera* pCanon = reinterpret_cast<ICamera*>(1);
  ICamera* pQsi = reinterpret_cast<ICamera*>(1);
  const HRESULT hrCanon = CreateCameraPlugin({ECameraPlugin::Canon, 0}, &pCanon);
  const HRESULT hrQsi = CreateCameraPlugin({ECameraPlugin::QSI, 0}, &pQsi);
  const std::string err = testing::internal::GetCapturedStderr();
  platform::SetProgramPathSource(nullptr);
  EXPECT_EQ(hrJob, E_PLUGIN_MODULE);
  EXPECT_EQ(hrCanon, E_PLUGIN_MODULE);
  EXPECT_EQ(hrQsi, E_PLUGIN_MODULE);
  EXPECT_EQ(pCanon, nullptr);
  EXPECT_EQ(pQsi, nullptr);
  const std::string why = ": the program's own folder is unknown (/proc/self/exe cannot be read), "
                          "and a module is opened by its full path only\n";
  EXPECT_EQ(err, std::string("ledphoto: cannot load the analyser's job module ") + kJobModule +
                     why + "ledphoto: cannot load the camera plug-in " + kCanonModule + why +
                     "ledphoto: cannot load the camera plug-in " + kQsiModule + why);
}

}  // namespace
