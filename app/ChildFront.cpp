#include "app/ChildFront.h"

#include <cstdio>

#include "platform/Module.h"
#include "platform/Platform.h"

namespace {

HRESULT ReadAndRun(int fdIn, AnalyzeJobFunction job) {
  std::array<std::uint8_t, kCommandBlockSize> buf{};
  // A pipe may deliver the block in several pieces.
  if (platform::ReadFullyWithin(fdIn, buf.data(), buf.size(), kBlockIdleMs) < kCommandBlockSize) {
    platform::ConsoleLine("child读取匿名管道失败！");
    return E_FAIL;
  }
  platform::ConsoleLine("child读取匿名管道成功！");
  const SAnalyzeCommand cmd = ParseCommandBlock(buf);
  platform::ConsoleLine("strPhoto = " + platform::Utf16ToUtf8(cmd.strPhoto));
  platform::ConsoleLine("strBri = " + platform::Utf16ToUtf8(cmd.strBri));
  const HRESULT hr = ValidateCommand(cmd);
  if (FAILED(hr)) return hr;
  // No photo: the job would choose no camera plug-in and end at once on
  // the photo's missing file time.
  if (cmd.strPhoto.empty()) return E_PHOTO_NOT_FOUND;
  return job(cmd);
}

}  // namespace

std::string HrLine(HRESULT hr) {
  return platform::Utf8ToGbk("hr=" + std::to_string(hr)) + "\n";
}

int RunChildFront(int fdIn, AnalyzeJobFunction job) {
  platform::ConsoleLine("I'm Child Process");
  HRESULT hr = E_FAIL;
  try {
    hr = ReadAndRun(fdIn, job);
  } catch (...) {
    // Nothing may escape the process entry: a failure is a result code.
    hr = E_FAIL;
  }
  const std::string line = HrLine(hr);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  return 0;
}

HRESULT RunJobFromModule(const SAnalyzeCommand& cmd) {
  // Bound as the program's own libraries were before the job moved into
  // the module: OpenCV's many functions each at its first call.
  void* address =
      platform::FindModuleSymbol(platform::GetModuleDirectory() + kJobModule, kJobEntry,
                                 "analyser's job module", platform::EBinding::AtFirstCall);
  if (address == nullptr) return E_PLUGIN_MODULE;
  return reinterpret_cast<decltype(&AnalyzeCommand)>(address)(&cmd);
}
