// Opening a shared module: only by its full path, and only when the file
// holds every part the loader would map, so that a planted or damaged
// module is a failure with a reason instead of someone else's code or a
// SIGBUS.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "platform/Module.h"
#include "platform/Platform.h"
#include "support/ElfFixture.h"
#include "support/TestSupport.h"

namespace {

using testsupport::TempDir;

constexpr const char* kModule = "ledphoto-camera-qsi.so";
constexpr const char* kSymbol = "CreateCameraQSI";

// FindModuleSymbol's answer and the line it wrote on standard error.
void* Find(const std::string& path, const char* symbol, std::string* pErr) {
  testing::internal::CaptureStderr();
  void* address =
      platform::FindModuleSymbol(path, symbol, "test module", platform::EBinding::AtOpen);
  *pErr = testing::internal::GetCapturedStderr();
  return address;
}

std::string NoProgramPath() { return {}; }

// A bare name is looked for along the library path and a relative one in
// the current folder; the system's own libm is found either way.
TEST(Module, OnlyAFullPathIsOpened) {
  for (const char* path : {"libm.so.6", "./libm.so.6", "lib/libm.so.6"}) {
    std::string err;
    EXPECT_EQ(Find(path, "cos", &err), nullptr) << path;
    EXPECT_EQ(err, std::string("ledphoto: cannot load the test module ") + path +
                       ": a module is opened by its full path only\n");
  }
  // Without /proc the program's folder is unknown; the line says so.
  platform::SetProgramPathSource(NoProgramPath);
  std::string err;
  EXPECT_EQ(Find(kModule, kSymbol, &err), nullptr);
  platform::SetProgramPathSource(nullptr);
  EXPECT_NE(err.find(std::string(kModule) + ": the program's own folder is unknown "
                                            "(/proc/self/exe cannot be read)"),
            std::string::npos)
      << err;
}

// Each case damages a copy of a real module where the loader would map
// past the file's end; the intact copy loads.
TEST(Module, FileThatDoesNotHoldWhatTheLoaderMapsIsRefused) {
  TempDir dir;
  const std::string real = testsupport::ReadFile(testsupport::BinDir() + "/" + kModule);
  ASSERT_GT(real.size(), sizeof(testsupport::Ehdr));
  const std::size_t last = testsupport::LoadSegments(real).back();
  const struct {
    const char* name;
    std::function<void(std::string*)> damage;
    const char* why;  // empty: the copy loads
  } cases[] = {
      {"intact", [](std::string*) {}, ""},
      {"cut inside the program headers",
       [](std::string* b) { b->resize(testsupport::EndOfProgramHeaders(*b) - 8); },
       "its program header table"},
      {"program headers past the end",
       [](std::string* b) {
         testsupport::Ehdr eh = testsupport::ElfHeader(*b);
         eh.e_phoff = b->size() + 4096;
         testsupport::SetElfHeader(b, eh);
       },
       "its program header table"},
      {"program header entries of another size",
       [](std::string* b) {
         testsupport::Ehdr eh = testsupport::ElfHeader(*b);
         eh.e_phentsize = 32;
         testsupport::SetElfHeader(b, eh);
       },
       "its program header entries are 32 bytes"},
      {"last segment 64 KiB past the end",
       [last](std::string* b) {
         testsupport::Phdr ph = testsupport::ProgramHeader(*b, last);
         ph.p_filesz = b->size() - ph.p_offset + 65536;
         ph.p_memsz = ph.p_filesz;
         testsupport::SetProgramHeader(b, last, ph);
       },
       "its loadable segment"},
      {"segment whose end wraps around",
       [last](std::string* b) {
         testsupport::Phdr ph = testsupport::ProgramHeader(*b, last);
         ph.p_filesz = ~ph.p_offset + 4097;
         testsupport::SetProgramHeader(b, last, ph);
       },
       "its loadable segment"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    // A fresh path each time: the loader hands a path it opened back again.
    const std::string path = dir / (std::to_string(i) + ".so");
    std::string bytes = real;
    c.damage(&bytes);
    testsupport::WriteFile(path, bytes);
    std::string err;
    void* address = Find(path, kSymbol, &err);
    if (*c.why == '\0') {
      EXPECT_NE(address, nullptr) << c.name << err;
      continue;
    }
    EXPECT_EQ(address, nullptr) << c.name;
    EXPECT_NE(err.find("ledphoto: cannot load the test module " + path + ": " + c.why),
              std::string::npos)
        << c.name << ": " << err;
  }
}

// The loader would wait on a pipe for a writer that never comes.
TEST(Module, PipeOrFolderIsNotAModule) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "pipe.so").c_str(), 0600), 0);
  for (const std::string& path : {dir / "pipe.so", dir.path()}) {
    std::string err;
    EXPECT_EQ(Find(path, kSymbol, &err), nullptr);
    EXPECT_EQ(err, "ledphoto: cannot load the test module " + path + ": not a regular file\n");
  }
}

}  // namespace
