/*
 * Keeps the per-process state behind the fuzz targets: one lazily made scratch folder, and a
 * borrowed pointer to the current input with a count of decoder deaths. A target registers the
 * decoder hooks once, then sets the input before each decode. If a decoder dies, the death hook
 * counts it and saves that input under a name made from its hash. Exit handlers remove the folder
 * and print the count.
 */
#include "fuzz/FuzzSupport.h"

#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/IsolatedDecoder.h"

namespace fuzz {
namespace {

std::string g_scratch;

void RemoveScratch() {
  std::error_code ec;
  if (!g_scratch.empty()) std::filesystem::remove_all(g_scratch, ec);
}

const std::string& ScratchDir() {
  if (g_scratch.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                          "/ledphoto-fuzz-XXXXXX";
    // mkdtemp replaces the X characters in place, so pattern holds the real path afterwards.
    if (mkdtemp(pattern.data()) == nullptr) Fail("cannot make the scratch folder");
    g_scratch = pattern;
    std::atexit(RemoveScratch);
  }
  return g_scratch;
}

const std::uint8_t* g_pInput = nullptr;
std::size_t g_nInput = 0;
std::size_t g_nContained = 0;

// The signals libFuzzer handles itself (the sanitizer handles the others
// and reports through the death callback).
constexpr int kFuzzerSignals[] = {SIGABRT, SIGALRM, SIGINT, SIGTERM, SIGUSR1, SIGUSR2, SIGXFSZ};

const char* ContainedDir() {
  const char* dir = std::getenv("FUZZ_CONTAINED_DIR");
  return dir != nullptr && *dir != '\0' ? dir : nullptr;
}

void InDecoder() {
  __sanitizer_set_death_callback(nullptr);
  for (int sig : kFuzzerSignals) signal(sig, SIG_DFL);
  if (const char* dir = ContainedDir()) {
    // _exit skips the exit handlers inherited through the fork; RemoveScratch would otherwise
    // delete the folder the parent is still using.
    if (chdir(dir) != 0) _exit(1);
  }
}

// FNV-1a: a name for the input that the same input gets again.
std::uint64_t Fingerprint(const std::uint8_t* p, std::size_t n) {
  // The multiplication wraps modulo 2^64 by design. An empty input keeps the starting value and is
  // named with cbf29ce484222325.
  std::uint64_t h = 14695981039346656037ull;
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

void OnDecoderDeath(platform::EDecoderEnd end) {
  // Counted before the early return, so deaths whose input is not saved still show in the total.
  ++g_nContained;
  const char* dir = ContainedDir();
  if (dir == nullptr || g_pInput == nullptr) return;
  char name[64];
  std::snprintf(name, sizeof name, "%s-%016llx",
                end == platform::EDecoderEnd::kTimedOut ? "timed-out" : "crashed",
                static_cast<unsigned long long>(Fingerprint(g_pInput, g_nInput)));
  std::ofstream out(std::string(dir) + "/" + name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(g_pInput), static_cast<std::streamsize>(g_nInput));
}

void PrintContained() {
  std::fprintf(stderr, "stat::contained_decoder_deaths: %zu\n", g_nContained);
}

}  // namespace

void ContainDecoderDeaths() {
  platform::SetDecoderHooks({InDecoder, OnDecoderDeath, 4});
  std::atexit(PrintContained);
}

void SetCurrentInput(const std::uint8_t* data, std::size_t size) {
  // Only the pointer is kept, so the bytes must stay alive until decoding has ended.
  g_pInput = data;
  g_nInput = size;
}

std::string WriteScratchFile(const std::string& name, const std::uint8_t* data, std::size_t size) {
  const std::string path = ScratchDir() + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  // Closing before the test flushes the buffer, so a late write error is caught too.
  out.close();
  if (!out) Fail("cannot write the scratch file");
  return path;
}

void SilenceStdout() {
  // Text already buffered goes to the old destination first.
  std::fflush(stdout);
  const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) Fail("cannot redirect standard output");
  close(fd);
}

void Fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

std::uint32_t GetU32(const std::uint8_t* p) {
  // Built byte by byte, so neither alignment nor host byte order matters: 01 02 00 00 gives 513.
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace fuzz
