// Opening a shared module: only by its full path, and only when the file
// holds every part the loader would map, so that a planted or damaged
// module is a failure with a reason instead of someone else's code or a
// SIGBUS.
#include <gtest/gtest.h>

#include "platform/Module.h"
#include "platform/Platform.h"
#include "support/TestSupport.h"

namespace {

constexpr const char* kModule = "ledphoto-camera-qsi.so";
constexpr const char* kSymbol = "CreateCameraQSI";

// FindModuleSymbol's answer and the line it wrote on standard error.
void* Find(const std::string& path, const char* symbol, std::string* pErr) {
  testing::internal::CaptureStderr();
  void* address = platform::FindModuleSymbol(path, symbol, "test module", platform::EBinding::AtOpen);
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

}  // namespace
