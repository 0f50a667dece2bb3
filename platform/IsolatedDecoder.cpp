/*
 * Runs a decode function in a forked child and collects its answer under a deadline. Start creates
 * a pipe and a memfd before the fork, so both processes hold them; the child writes through
 * CDecoderChannel while the caller pulls the record with Receive. Finish drains the pipe, reaps
 * the child, classifies its end and maps the pixels only after a clean one. Reading and reaping
 * share m_deadline and m_bTimedOut, so one time limit covers the whole exchange. Receive belongs
 * between Start and Finish, since Finish closes both descriptors.
 */
#include "platform/IsolatedDecoder.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <thread>

namespace platform {

namespace {

// The child gets its copy at the fork, so hooks set after Start do not reach a decoder already
// running.
SDecoderHooks g_hooks;

// Exit statuses of the forked process besides 0 (its function returned).
constexpr int kOrphaned = 70;  // the caller ended before the decoder began
constexpr int kThrew = 71;     // the decoder let an exception out

// The page before the pixels holds the mapping's size for
// ReleaseDecoderPixels, and keeps the pixels page-aligned.
std::size_t HeaderBytes() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

[[noreturn]] void RunDecoder(const CIsolatedDecoder::Decode& decode, pid_t caller, int fdRecord,
                             int fdPixels) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The death signal covers only a caller that ends after the prctl. One that ended between the
  // fork and that call shows up here as a changed parent id.
  if (getppid() != caller) _exit(kOrphaned);
  // Whatever writes to standard output here, the caller's console stays its own.
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  if (g_hooks.pInDecoder != nullptr) g_hooks.pInDecoder();
  CDecoderChannel channel(fdRecord, fdPixels);
  // An exception must stop here: further unwinding would run the caller's own frames, copied by
  // the fork, in the child.
  try {
    decode(channel);
  } catch (...) {
    _exit(kThrew);
  }
  _exit(0);
}

SDecoderPixels MapPixels(int fd) {
  struct stat st {};
  const std::size_t header = HeaderBytes();
  // A memfd starts at length zero, so a decoder that never asked for pixels ends here with an
  // empty result.
  if (fd < 0 || fstat(fd, &st) != 0 || static_cast<std::size_t>(st.st_size) <= header) return {};
  const std::size_t total = static_cast<std::size_t>(st.st_size);
  void* base = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) return {};
  // munmap needs the full length, but ReleaseDecoderPixels gets only the pixel pointer. With
  // 4096-byte pages, 10000 pixel bytes make a total of 14096, and the returned n is 10000 again.
  std::memcpy(base, &total, sizeof total);
  return {static_cast<std::uint8_t*>(base) + header, total - header};
}

}  // namespace

unsigned DecodeTimeLimitSeconds(std::uint64_t nBytes) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  // Rounds up to whole MiB: 2.5 MiB gives 30 + 3 = 33 seconds, an empty file 30.
  const std::uint64_t seconds = 30 + (nBytes + kMiB - 1) / kMiB;
  return static_cast<unsigned>(std::min<std::uint64_t>(seconds, 86400));
}

bool CDecoderChannel::Send(const void* p, std::size_t n) {
  const char* c = static_cast<const char*>(p);
  while (n > 0) {
    const ssize_t put = write(m_fdRecord, c, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    c += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

std::uint8_t* CDecoderChannel::Pixels(std::size_t n) {
  const std::size_t header = HeaderBytes();
  std::size_t total = 0;
  if (m_fdPixels < 0 || __builtin_add_overflow(n, header, &total) ||
      total > static_cast<std::size_t>(PTRDIFF_MAX))
    return nullptr;
  // Reserved at once: memory running out fails here, where the decoder can
  // say so, instead of killing it with SIGBUS in the middle of a row.
  if (posix_fallocate(m_fdPixels, 0, static_cast<off_t>(total)) != 0) return nullptr;
  void* base = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, m_fdPixels, 0);
  // Makes a second call return null. The descriptor itself stays open, and the mapping does not
  // depend on it.
  m_fdPixels = -1;
  return base == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(base) + header;
}

void ReleaseDecoderPixels(std::uint8_t* p) {
  if (p == nullptr) return;
  std::uint8_t* base = p - HeaderBytes();
  std::size_t total = 0;
  std::memcpy(&total, base, sizeof total);
  munmap(base, total);
}

bool CIsolatedDecoder::Start(const Decode& decode, std::string_view what, unsigned nSeconds) {
  Stop();
  m_what = what;
  m_nSeconds = g_hooks.nSeconds != 0 ? g_hooks.nSeconds : nSeconds;
  m_deadline = Clock::now() + std::chrono::seconds(m_nSeconds);
  m_bTimedOut = m_bShort = false;
  int fds[2] = {-1, -1};
  if (pipe2(fds, O_CLOEXEC) == 0) {
    m_fdRecord = fds[0];
    m_fdPixels = memfd_create("ledphoto-decoder", MFD_CLOEXEC);
  }
  const pid_t caller = getpid();
  // A failed pipe or memfd skips the fork and takes the same failure path as a failed fork.
  const pid_t pid = m_fdPixels >= 0 ? fork() : -1;
  if (pid == 0) {
    close(fds[0]);
    RunDecoder(decode, caller, fds[1], m_fdPixels);
  }
  // The caller must drop its write end, or the pipe would never report end of file after the child
  // ends.
  if (fds[1] >= 0) close(fds[1]);
  if (pid < 0) {
    std::fprintf(stderr, "ledphoto: cannot start the decoder for %s: %s\n", m_what.c_str(),
                 std::strerror(errno));
    Close();
    return false;
  }
  m_pid = pid;
  return true;
}

int CIsolatedDecoder::RemainingMs() const {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now()).count();
  // Never negative, because poll takes a negative timeout as waiting forever; past the deadline it
  // gets 0 and returns at once.
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

void CIsolatedDecoder::TimeOut() {
  // m_pid stays set, since the killed process still has to be reaped.
  kill(m_pid, SIGKILL);
  m_bTimedOut = true;
}

std::size_t CIsolatedDecoder::ReadSome(void* p, std::size_t n) {
  while (m_pid > 0 && !m_bTimedOut) {
    pollfd pfd{m_fdRecord, POLLIN, 0};
    const int ready = poll(&pfd, 1, RemainingMs());
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) TimeOut();
    if (ready <= 0) return 0;
    const ssize_t r = read(m_fdRecord, p, n);
    if (r < 0 && errno == EINTR) continue;
    return r > 0 ? static_cast<std::size_t>(r) : 0;  // 0: the decoder has ended
  }
  return 0;
}

bool CIsolatedDecoder::Receive(void* p, std::size_t n) {
  auto* c = static_cast<std::uint8_t*>(p);
  for (std::size_t got = 0; n > 0 && (got = ReadSome(c, n)) > 0; c += got, n -= got) {
  }
  // Sticky until the next Start: one short Receive makes Reap report a crash even if the exit
  // status is 0.
  m_bShort = m_bShort || n > 0;
  return n == 0;
}

void CIsolatedDecoder::Reap() {
  // The pipe closes when the process ends; what it still sends is not wanted.
  for (char sink[256]; ReadSome(sink, sizeof sink) > 0;) {
  }
  int status = 0;
  for (;;) {
    // End of file on the pipe does not prove the process has ended, as a decoder can close its end
    // and run on. So this polls each millisecond until the deadline, and blocks only once the
    // process has been killed.
    const pid_t r = waitpid(m_pid, &status, m_bTimedOut ? 0 : WNOHANG);
    if (r == m_pid) break;
    if (r < 0 && errno != EINTR) {
      status = -1;  // reaped by someone else: how it ended is unknown
      break;
    }
    if (r == 0 && RemainingMs() == 0) TimeOut();
    if (r == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  m_pid = -1;
  // A decoder that ends before its whole answer is as good as crashed.
  const bool bClean =
      status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0 && !m_bShort;
  m_end = m_bTimedOut ? EDecoderEnd::kTimedOut
                      : bClean ? EDecoderEnd::kFinished : EDecoderEnd::kCrashed;
  if (m_end == EDecoderEnd::kFinished) return;
  Note(status);
  if (g_hooks.pOnDeath != nullptr) g_hooks.pOnDeath(m_end);
}

void CIsolatedDecoder::Note(int nStatus) const {
  if (m_end == EDecoderEnd::kTimedOut) {
    std::fprintf(stderr, "ledphoto: the decoder took longer than %u s on %s\n", m_nSeconds,
                 m_what.c_str());
  } else if (nStatus != -1 && WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) {
    std::fprintf(stderr, "ledphoto: the decoder ended without its answer on %s\n",
                 m_what.c_str());
  } else {
    std::fprintf(stderr, "ledphoto: the decoder crashed on %s\n", m_what.c_str());
  }
}

EDecoderEnd CIsolatedDecoder::Finish(SDecoderPixels* pPixels) {
  if (m_pid > 0) Reap();
  // Copied first because Close resets m_end to kNotStarted, which is also what a second Finish
  // returns.
  const EDecoderEnd end = m_end;
  if (end == EDecoderEnd::kFinished && pPixels != nullptr) *pPixels = MapPixels(m_fdPixels);
  Close();
  return end;
}

void CIsolatedDecoder::Stop() {
  if (m_pid > 0) {
    kill(m_pid, SIGKILL);
    // Waits even though the result is unwanted, so that no zombie remains.
    while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
  }
  Close();
}

void CIsolatedDecoder::Close() {
  if (m_fdRecord >= 0) close(m_fdRecord);
  if (m_fdPixels >= 0) close(m_fdPixels);
  m_fdRecord = m_fdPixels = -1;
  m_end = EDecoderEnd::kNotStarted;
}

void SetDecoderHooks(const SDecoderHooks& hooks) { g_hooks = hooks; }

}  // namespace platform
