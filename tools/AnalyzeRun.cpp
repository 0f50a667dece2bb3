#include "tools/AnalyzeRun.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/Platform.h"
#include "platform/Process.h"

namespace {

// A child that does not end on SIGTERM gets SIGKILL this much later.
constexpr auto kGrace = std::chrono::seconds(2);
// A line longer than this is taken as it stands, so that a child that
// never ends its line cannot fill our memory.
constexpr std::size_t kMaxLine = 64 * 1024;
// Standard error's lines kept per child; the rest are left out.
constexpr std::size_t kMaxDiagnostics = 200;

void CloseFd(int* pFd) {
  if (*pFd >= 0) close(*pFd);
  *pFd = -1;
}

}  // namespace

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

CChildPool::~CChildPool() { KillAll(); }

void CChildPool::Start(std::size_t id, const Block& block) {
  signal(SIGPIPE, SIG_IGN);
  platform::SChildProcess child;
  // The child dies with the tool: a batch that is killed leaves no work
  // running behind it.
  if (!platform::StartChild({m_program}, true, &child, true)) {
    m_failedStarts.emplace_back(id, SChildOutcome{});
    return;
  }
  // The block is far smaller than a pipe's buffer, so this cannot block
  // even while the child writes its first line.
  std::size_t sent = 0;
  while (sent < block.size()) {
    const ssize_t n = write(child.fdIn, block.data() + sent, block.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  close(child.fdIn);
  SChild c{id, child.pid, {child.fdOut, {}}, {child.fdErr, {}}, {}, Clock::now(), {}, false};
  c.outcome.bStarted = true;
  c.outcome.pid = child.pid;
  m_children.push_back(std::move(c));
}

void CChildPool::TakeLine(SChild& c, std::string line, bool bConsole) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!bConsole) {
    std::vector<std::string>& d = c.outcome.diagnostics;
    if (d.size() < kMaxDiagnostics) {
      d.push_back(std::move(line));
    } else if (d.size() == kMaxDiagnostics) {
      d.push_back("(further lines of the analyser's standard error left out)");
    }
    return;
  }
  HRESULT hr = 0;
  if (ParseResultLine(line, &hr)) {
    c.outcome.bResult = true;
    c.outcome.hr = hr;
  }
  std::string utf8 = platform::GbkToUtf8(line);
  if (m_sink) m_sink(c.id, utf8);
  c.outcome.console.push_back(std::move(utf8));
}

void CChildPool::Read(SChild& c, SStream& s, bool bConsole) {
  char buf[4096];
  const ssize_t n = read(s.fd, buf, sizeof buf);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {
    if (!s.pending.empty()) TakeLine(c, std::move(s.pending), bConsole);
    s.pending.clear();
    CloseFd(&s.fd);
    return;
  }
  s.pending.append(buf, static_cast<std::size_t>(n));
  for (std::size_t eol; (eol = s.pending.find('\n')) != std::string::npos;) {
    TakeLine(c, s.pending.substr(0, eol), bConsole);
    s.pending.erase(0, eol + 1);
  }
  if (s.pending.size() > kMaxLine) {
    TakeLine(c, std::move(s.pending), bConsole);
    s.pending.clear();
  }
}

void CChildPool::EndOverdue(Clock::time_point now) {
  if (m_limit.count() == 0) return;
  for (SChild& c : m_children) {
    if (!c.outcome.bTimedOut && now - c.start >= m_limit) {
      kill(c.pid, SIGTERM);
      c.outcome.bTimedOut = true;
      c.terminated = now;
    } else if (c.outcome.bTimedOut && now - c.terminated >= kGrace) {
      // Not yet reaped, so the pid is still this child's.
      kill(c.pid, SIGKILL);
      c.bKillSent = true;
    }
  }
}

SChildOutcome CChildPool::Finish(SChild& c) {
  CloseFd(&c.out.fd);
  CloseFd(&c.err.fd);
  c.outcome.dSeconds = std::chrono::duration<double>(Clock::now() - c.start).count();
  return std::move(c.outcome);
}

std::vector<std::pair<std::size_t, SChildOutcome>> CChildPool::Wait(int ms) {
  std::vector<std::pair<std::size_t, SChildOutcome>> done = std::move(m_failedStarts);
  m_failedStarts.clear();
  if (m_children.empty()) return done;
  EndOverdue(Clock::now());
  std::vector<pollfd> fds;
  std::vector<std::pair<std::size_t, bool>> owners;  // child index, console stream
  for (std::size_t i = 0; i < m_children.size(); ++i) {
    for (const bool bConsole : {true, false}) {
      const int fd = bConsole ? m_children[i].out.fd : m_children[i].err.fd;
      if (fd < 0) continue;
      fds.push_back({fd, POLLIN, 0});
      owners.emplace_back(i, bConsole);
    }
  }
  if (poll(fds.data(), fds.size(), done.empty() ? ms : 0) > 0) {
    for (std::size_t k = 0; k < fds.size(); ++k) {
      if (fds[k].revents == 0) continue;
      SChild& c = m_children[owners[k].first];
      Read(c, owners[k].second ? c.out : c.err, owners[k].second);
    }
  }
  // A child is done once both its streams ended and it was reaped; one
  // killed at the limit once reaped, whatever still holds its streams.
  for (std::size_t i = m_children.size(); i-- > 0;) {
    SChild& c = m_children[i];
    if ((c.out.fd >= 0 || c.err.fd >= 0) && !c.bKillSent) continue;
    if (waitpid(c.pid, &c.outcome.status, WNOHANG) == 0) continue;
    done.emplace_back(c.id, Finish(c));
    m_children.erase(m_children.begin() + static_cast<std::ptrdiff_t>(i));
  }
  return done;
}

std::vector<std::pair<std::size_t, SChildOutcome>> CChildPool::KillAll() {
  std::vector<std::pair<std::size_t, SChildOutcome>> done = std::move(m_failedStarts);
  m_failedStarts.clear();
  for (SChild& c : m_children) kill(c.pid, SIGTERM);
  // A child that ignores SIGTERM gets SIGKILL after the grace period.
  std::vector<bool> reaped(m_children.size(), false);
  const auto until = Clock::now() + kGrace;
  for (bool all = false; !all && Clock::now() < until;) {
    all = true;
    for (std::size_t i = 0; i < m_children.size(); ++i) {
      if (!reaped[i]) reaped[i] = waitpid(m_children[i].pid, &m_children[i].outcome.status, WNOHANG) != 0;
      all = all && reaped[i];
    }
    if (!all) platform::SleepMilliseconds(10);
  }
  for (std::size_t i = 0; i < m_children.size(); ++i) {
    SChild& c = m_children[i];
    if (!reaped[i]) {
      kill(c.pid, SIGKILL);
      while (waitpid(c.pid, &c.outcome.status, 0) < 0 && errno == EINTR) {
      }
    }
    c.outcome.bKilled = true;
    done.emplace_back(c.id, Finish(c));
  }
  m_children.clear();
  return done;
}
