// The isolated decoder: what a forked decoder hands back, and how its end
// is told, whatever it does to its own process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/IsolatedDecoder.h"

namespace {

using platform::CDecoderChannel;
using platform::CIsolatedDecoder;
using platform::EDecoderEnd;

volatile int g_zero = 0;

// Faults the sanitizers are not to catch before the signal does.
__attribute__((no_sanitize("undefined"))) void DivideByZero() { g_zero = 7 / g_zero; }

// Hooks set for one test and taken back at its end.
struct SHooks {
  explicit SHooks(const platform::SDecoderHooks& hooks) { platform::SetDecoderHooks(hooks); }
  ~SHooks() { platform::SetDecoderHooks({}); }
};

TEST(IsolatedDecoder, TimeLimitGrowsWithTheFile) {
  const struct {
    std::uint64_t bytes;
    unsigned seconds;
  } cases[] = {{0, 30},       {64, 31},          {1u << 20, 31},
               {(1u << 20) + 1, 32}, {50u << 20, 80}, {std::uint64_t{1} << 50, 86400}};
  for (const auto& c : cases) {
    EXPECT_EQ(platform::DecodeTimeLimitSeconds(c.bytes), c.seconds) << c.bytes;
  }
}

TEST(IsolatedDecoder, FinishedDecoderHandsBackItsRecordAndPixels) {
  constexpr std::size_t kBytes = 10000;  // more than a page: the header page must not cover it
  CIsolatedDecoder decoder;
  ASSERT_TRUE(decoder.Start(
      [](CDecoderChannel& c) {
        std::uint8_t* p = c.Pixels(kBytes);
        if (p == nullptr) return;
        for (std::size_t i = 0; i < kBytes; ++i) p[i] = static_cast<std::uint8_t>(i * 7);
        c.Send("record", 6);
      },
      "photo", 30));
  char record[6] = {};
  ASSERT_TRUE(decoder.Receive(record, sizeof record));
  EXPECT_EQ(std::string(record, 6), "record");
  platform::SDecoderPixels pixels;
  ASSERT_EQ(decoder.Finish(&pixels), EDecoderEnd::kFinished);
  ASSERT_NE(pixels.p, nullptr);
  ASSERT_GE(pixels.n, kBytes);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(pixels.p) % sysconf(_SC_PAGESIZE), 0u);
  std::size_t nSame = 0;
  for (std::size_t i = 0; i < kBytes; ++i) nSame += pixels.p[i] == static_cast<std::uint8_t>(i * 7);
  EXPECT_EQ(nSame, kBytes);
  // Released, the memory is no longer mapped here.
  std::uint8_t* page = pixels.p;
  platform::ReleaseDecoderPixels(pixels.p);
  errno = 0;
  EXPECT_EQ(msync(page, kBytes, MS_ASYNC), -1);
  EXPECT_EQ(errno, ENOMEM);
}

TEST(IsolatedDecoder, EveryOtherEndIsToldWithItsNote) {
  const struct {
    const char* what;
    CIsolatedDecoder::Decode decode;
    bool bRecord;  // the record arrives before the end
    EDecoderEnd end;
    const char* note;
  } cases[] = {
      {"null pointer", [](CDecoderChannel&) { *static_cast<volatile int*>(nullptr) = 1; }, false,
       EDecoderEnd::kCrashed, "crashed"},
      {"division by zero", [](CDecoderChannel&) { DivideByZero(); }, false, EDecoderEnd::kCrashed,
       "crashed"},
      {"abort after the record",
       [](CDecoderChannel& c) {
         c.Send("ok", 2);
         std::abort();
       },
       true, EDecoderEnd::kCrashed, "crashed"},
      {"an exit of its own", [](CDecoderChannel&) { _exit(3); }, false, EDecoderEnd::kCrashed,
       "crashed"},
      {"an exception", [](CDecoderChannel&) { throw std::runtime_error("no"); }, false,
       EDecoderEnd::kCrashed, "crashed"},
      {"returns without its record", [](CDecoderChannel&) {}, false, EDecoderEnd::kCrashed,
       "ended without its answer"},
      {"endless loop", [](CDecoderChannel&) { for (;;) g_zero = g_zero + 1; }, false,
       EDecoderEnd::kTimedOut, "took longer than 1 s"},
  };
  int deaths = 0;
  static int* s_pDeaths = nullptr;
  s_pDeaths = &deaths;
  SHooks hooks({nullptr, [](EDecoderEnd) { ++*s_pDeaths; }, 1});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    CIsolatedDecoder decoder;
    ASSERT_TRUE(decoder.Start(c.decode, "photo.fit", 30));
    char record[2] = {};
    EXPECT_EQ(decoder.Receive(record, sizeof record), c.bRecord);
    platform::SDecoderPixels pixels;
    EXPECT_EQ(decoder.Finish(&pixels), c.end);
    EXPECT_EQ(pixels.p, nullptr);
    // Killed at the limit, not waited on: far below the 30 s asked for.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(std::string("ledphoto: the decoder ") + c.note + " on photo.fit"),
              std::string::npos)
        << err;
  }
  EXPECT_EQ(deaths, static_cast<int>(std::size(cases)));
}

TEST(IsolatedDecoder, StopKillsADecoderStillRunning) {
  CIsolatedDecoder decoder;
  ASSERT_TRUE(decoder.Start(
      [](CDecoderChannel& c) {
        const pid_t pid = getpid();
        c.Send(&pid, sizeof pid);
        for (;;) pause();
      },
      "photo", 60));
  pid_t pid = 0;
  ASSERT_TRUE(decoder.Receive(&pid, sizeof pid));
  ASSERT_EQ(kill(pid, 0), 0);
  decoder.Stop();
  errno = 0;
  EXPECT_EQ(kill(pid, 0), -1);  // killed and reaped
  EXPECT_EQ(errno, ESRCH);
  EXPECT_EQ(decoder.Finish(nullptr), EDecoderEnd::kNotStarted);
}

// The forked process leaves the caller's console and exit alone: it never
// flushes the stdio buffer it inherited, runs no atexit handler, and what
// it prints itself goes nowhere. The hook runs in it first.
TEST(IsolatedDecoder, DecoderLeavesTheCallersOutputAndExitAlone) {
  SHooks hooks({[] { std::fputs("hook ran\n", stderr); }, nullptr, 0});
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  std::fputs("pending", stdout);  // still in this process's buffer at the fork
  CIsolatedDecoder decoder;
  ASSERT_TRUE(decoder.Start(
      [](CDecoderChannel& c) {
        std::atexit([] { std::fputs("atexit ran\n", stderr); });
        std::printf("printed by the decoder\n");
        std::fflush(stdout);
        c.Send("x", 1);
      },
      "photo", 30));
  char x = 0;
  EXPECT_TRUE(decoder.Receive(&x, 1));
  EXPECT_EQ(decoder.Finish(nullptr), EDecoderEnd::kFinished);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "pending");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "hook ran\n");
}

}  // namespace
