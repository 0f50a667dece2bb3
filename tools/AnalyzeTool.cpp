// ledphoto analyze: runs ledphoto-analyze on one photo exactly as the suite
// does (command block on standard input, console on standard output) and
// tells the outcome in words.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "app/Staging.h"
#include "camera/Camera.h"
#include "platform/Platform.h"
#include "platform/Process.h"
#include "tools/Tools.h"

namespace {

const char kAnalyzeUsage[] =
    "usage: ledphoto analyze PHOTO [--bri FILE] [--mode N] [--method M] [--boundary B]\n"
    "                        [--channel C] [--colour] [--steps N]\n"
    "Runs ledphoto-analyze on PHOTO, shows its console and explains the result.\n"
    "Exit status 0 when the result is hr=0 (done) or hr=1 (already up to date).\n\n"
    "  --bri FILE        result file (PHOTO with the extension .bri)\n"
    "  --colour          also run the colour pass (sets step bit 65536; steps 0 become 63)\n";

struct SCodeText {
  HRESULT hr;
  const char* text;
};

const SCodeText kCodeTexts[] = {
    {S_OK, "analysis done, result file saved"},
    {S_FALSE,
     "result file already up to date for this photo; nothing analysed (delete it to analyse "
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

std::string Hex(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
  return buf;
}

// The value of an "hr=" line, false when the line is not one.
bool ParseResultLine(const std::string& line, HRESULT* pHr) {
  if (line.rfind("hr=", 0) != 0) return false;
  try {
    std::size_t used = 0;
    const long long v = std::stoll(line.substr(3), &used, 10);
    if (used != line.size() - 3 || v < INT32_MIN || v > INT32_MAX) return false;
    *pHr = static_cast<HRESULT>(v);
    return true;
  } catch (...) {
    return false;
  }
}

struct SChildRun {
  bool bStarted = false;
  bool bResult = false;  // an hr line was seen
  HRESULT hr = E_FAIL;
  int status = 0;  // from waitpid
};

// Starts the child with pipes on its standard input and output, hands it
// the block, echoes its console as UTF-8 line by line.
SChildRun RunChildProcess(const std::string& program,
                          const std::array<std::uint8_t, kCommandBlockSize>& block) {
  SChildRun run;
  signal(SIGPIPE, SIG_IGN);
  platform::SChildProcess child;
  if (!platform::StartChild({program}, false, &child)) return run;
  run.bStarted = true;
  // The block is far smaller than a pipe's buffer, so this cannot block
  // even while the child writes its first line.
  std::size_t sent = 0;
  while (sent < block.size()) {
    ssize_t n = write(child.fdIn, block.data() + sent, block.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  close(child.fdIn);
  std::string pending;
  char buf[4096];
  auto flushLine = [&](std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    HRESULT hr = 0;
    if (ParseResultLine(line, &hr)) {
      run.bResult = true;
      run.hr = hr;
    }
    std::cout << "  | " << platform::GbkToUtf8(line) << "\n" << std::flush;
  };
  for (;;) {
    ssize_t n = read(child.fdOut, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    for (std::size_t eol; (eol = pending.find('\n')) != std::string::npos;) {
      flushLine(pending.substr(0, eol));
      pending.erase(0, eol + 1);
    }
  }
  if (!pending.empty()) flushLine(pending);
  close(child.fdOut);
  while (waitpid(child.pid, &run.status, 0) < 0 && errno == EINTR) {
  }
  return run;
}

std::string DefaultBri(const std::string& photo) {
  return std::filesystem::path(photo).replace_extension(".bri").string();
}

}  // namespace

std::string ExplainResult(HRESULT hr) {
  for (const SCodeText& c : kCodeTexts) {
    if (c.hr == hr) return c.text;
  }
  return hr < 0 ? "failed" : "succeeded";
}

int RunAnalyzeTool(const Args& args) {
  SBlockOptions o;
  bool colour = false;
  for (std::size_t i = 0; i < args.size();) {
    std::string err;
    if (args[i] == "--help" || args[i] == "-h") {
      std::cout << kAnalyzeUsage << "\n" << BlockOptionsHelp();
      return 0;
    }
    if (args[i] == "--colour" || args[i] == "--color") {
      colour = true;
      ++i;
      continue;
    }
    if (TakeBlockOption(args, i, &o, &err)) {
      if (err.empty()) continue;
      std::cerr << "ledphoto analyze: " << err << "\n";
      return 2;
    }
    if (!args[i].empty() && args[i][0] == '-') {
      std::cerr << "ledphoto analyze: unknown option '" << args[i] << "' (see --help)\n";
      return 2;
    }
    if (!o.photo.empty()) {
      std::cerr << "ledphoto analyze: one photo at a time\n";
      return 2;
    }
    o.photo = args[i++];
  }
  if (o.photo.empty()) {
    std::cerr << kAnalyzeUsage;
    return 2;
  }
  // The suite hands the child full paths.
  std::error_code ec;
  const std::string photo = std::filesystem::absolute(o.photo, ec).string();
  if (!ec) o.photo = photo;
  if (o.bri.empty()) o.bri = DefaultBri(o.photo);
  const std::string bri = std::filesystem::absolute(o.bri, ec).string();
  if (!ec) o.bri = bri;
  if (colour) o.dwSteps = (o.dwSteps == 0 ? 63u : o.dwSteps) | 0x10000u;
  const std::string err = BlockPathError(o);
  if (!err.empty()) {
    std::cerr << "ledphoto analyze: " << err << "\n";
    return 2;
  }

  const std::string child = platform::GetModuleDirectory() + "ledphoto-analyze";
  if (!platform::Exists(child)) {
    std::cerr << "ledphoto analyze: " << child << " not found\n";
    return 1;
  }
  std::cout << "ledphoto-analyze console:\n" << std::flush;
  const SChildRun run = RunChildProcess(child, BuildBlock(o));
  if (!run.bStarted) {
    std::cerr << "ledphoto analyze: cannot start " << child << "\n";
    return 1;
  }
  if (WIFSIGNALED(run.status)) {
    std::cout << "result: the analyser was killed by signal " << WTERMSIG(run.status) << "\n";
    return 1;
  }
  if (!run.bResult) {
    std::cout << "result: the analyser ended without a result line (exit status "
              << WEXITSTATUS(run.status) << ")\n";
    return 1;
  }
  std::cout << "result: hr=" << run.hr << " (" << Hex(run.hr) << "): " << ExplainResult(run.hr)
            << "\n";
  if (run.hr == S_OK || run.hr == S_FALSE) std::cout << "result file: " << o.bri << "\n";
  return run.hr == S_OK || run.hr == S_FALSE ? 0 : 1;
}
