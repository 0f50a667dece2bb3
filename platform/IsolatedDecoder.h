// A third-party decoder run in a process of its own. The decoder is forked
// from the caller, so it starts with the caller's memory, and hands back
// what it decoded: a record of bytes through a pipe, and its pixels in
// shared memory (a memfd) that the caller maps, without a copy, once the
// decoder has ended. Whatever the decoder does to its own memory (a buffer
// overrun, a crash, an endless loop) ends with its process; the caller
// learns how it ended, and a decoder still running at its time limit is
// killed.
//
// The forked process runs the decoder function and then _exit: never the
// caller's atexit handlers, never a flush of the stdio buffers it
// inherited. Its standard output goes to /dev/null, its standard error is
// the caller's; it dies with the caller. Start a decoder only from a
// single-threaded caller: the forked process has the calling thread alone,
// and a lock another thread held at the fork would stay locked in it.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// The decoding time limit for a photo file of nBytes: 30 seconds plus one
// second for each started MiB, at most a day: generous, so that only a
// decoder that is stuck reaches it.
unsigned DecodeTimeLimitSeconds(std::uint64_t nBytes);

// How a decoder's process ended.
enum class EDecoderEnd {
  kFinished,    // its function returned
  kCrashed,     // a signal ended it, or it exited on its own
  kTimedOut,    // killed at its time limit
  kNotStarted,  // no process: the pipe, the memory or the fork failed
};

// What the forked decoder talks back through.
class CDecoderChannel {
 public:
  CDecoderChannel(int fdRecord, int fdPixels) : m_fdRecord(fdRecord), m_fdPixels(fdPixels) {}
  // Sends n more bytes of the record; false when the caller stopped listening.
  bool Send(const void* p, std::size_t n);
  // n bytes of zeroed pixel memory that the caller gets once the decoder
  // has finished; null when the memory cannot be had. Once per decoder.
  std::uint8_t* Pixels(std::size_t n);

 private:
  int m_fdRecord;
  int m_fdPixels;
};

// The pixel memory of a finished decoder: mapped in the caller until
// ReleaseDecoderPixels(p).
struct SDecoderPixels {
  std::uint8_t* p = nullptr;
  std::size_t n = 0;
};
void ReleaseDecoderPixels(std::uint8_t* p);

class CIsolatedDecoder {
 public:
  using Decode = std::function<void(CDecoderChannel&)>;
  CIsolatedDecoder() = default;
  CIsolatedDecoder(const CIsolatedDecoder&) = delete;
  CIsolatedDecoder& operator=(const CIsolatedDecoder&) = delete;
  ~CIsolatedDecoder() { Stop(); }

  // Forks a process that runs decode, with nSeconds from now for all of
  // it; what names the decoded file in the notes. Stops a decoder still
  // running first. False when no process could be started (Finish then
  // says kNotStarted, with the reason on standard error).
  bool Start(const Decode& decode, std::string_view what, unsigned nSeconds);
  // Waits for the next n bytes of the record; false when the decoder
  // ended, or ran out of time, before sending them.
  bool Receive(void* p, std::size_t n);
  // Waits for the decoder to end, killing it at its time limit, and says
  // how it ended. A decoder whose process ended before a Receive got all
  // it waited for has crashed, whatever its exit status. One that crashed
  // or timed out leaves a note on standard error. A finished decoder's
  // pixel memory, if it asked for any, goes to *pPixels (which may be
  // null: the memory is dropped).
  EDecoderEnd Finish(SDecoderPixels* pPixels);
  // Kills a decoder that still runs, since its answer is no longer wanted.
  void Stop();

 private:
  using Clock = std::chrono::steady_clock;
  int RemainingMs() const;
  void TimeOut();
  // What arrives next, up to n bytes, waiting until the deadline (and
  // killing the decoder then); 0 once the decoder has ended or timed out.
  std::size_t ReadSome(void* p, std::size_t n);
  void Reap();
  void Note(int nStatus) const;
  void Close();

  pid_t m_pid = -1;     // the decoder's process until it is reaped
  int m_fdRecord = -1;  // read end of the record pipe
  int m_fdPixels = -1;  // the memfd
  Clock::time_point m_deadline;
  unsigned m_nSeconds = 0;
  std::string m_what;
  bool m_bTimedOut = false;
  bool m_bShort = false;  // a Receive came up short: the decoder broke off
  EDecoderEnd m_end = EDecoderEnd::kNotStarted;
};

// For tests and fuzzing: what every decoder of this process runs first in
// its forked process, what the caller runs when a decoder crashed or timed
// out, and a time limit that replaces every other when not 0.
struct SDecoderHooks {
  void (*pInDecoder)() = nullptr;
  void (*pOnDeath)(EDecoderEnd) = nullptr;
  unsigned nSeconds = 0;
};
void SetDecoderHooks(const SDecoderHooks& hooks);

}  // namespace platform
