// The last line of defence around code that decodes in this process (the
// decoders themselves run isolated, platform/IsolatedDecoder.h). While a
// CDecoderGuard lives, a fatal signal (a crash inside the decoder: SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP) or the end of its time
// limit writes the prepared answer to standard output and a note to
// standard error, then ends the process with _exit. The handler calls only
// async-signal-safe functions (write(2) and _exit for the answer); every
// byte it writes is prepared when the guard is made, and it runs on its
// own stack, so a stack overflow is caught too.
//
// One guard at a time, in a single-threaded process. Standard output must
// have been flushed before the guard is made (the answer bypasses stdio).
// A process forked while the guard lives (an isolated decoder) is not
// guarded: there the handler passes a fatal signal on to the handler the
// signal had before the guard.
#pragma once
#include <string>
#include <string_view>

namespace platform {

class CDecoderGuard {
 public:
  // answer: the bytes for standard output; what: names the decoded file in
  // the note; nSeconds: wall-clock limit, 0 for none.
  CDecoderGuard(std::string_view answer, std::string_view what, unsigned nSeconds,
                int nExitStatus);
  // Disarms the timer and gives the signals their previous handlers back.
  ~CDecoderGuard();
  CDecoderGuard(const CDecoderGuard&) = delete;
  CDecoderGuard& operator=(const CDecoderGuard&) = delete;
};

}  // namespace platform
