#include "tools/AnalyzeRun.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/Platform.h"
#include "platform/Process.h"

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
  if (!platform::StartChild({m_program}, false, &child)) {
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
  SChild c{id, child.pid, child.fdOut, {}, {}, std::chrono::steady_clock::now()};
  c.outcome.bStarted = true;
  c.outcome.pid = child.pid;
  m_children.push_back(std::move(c));
}

void CChildPool::TakeLine(SChild& c, std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  HRESULT hr = 0;
  if (ParseResultLine(line, &hr)) {
    c.outcome.bResult = true;
    c.outcome.hr = hr;
  }
  std::string utf8 = platform::GbkToUtf8(line);
  if (m_sink) m_sink(c.id, utf8);
  c.outcome.console.push_back(std::move(utf8));
}

SChildOutcome CChildPool::Finish(SChild& c) {
  if (!c.pending.empty()) TakeLine(c, std::move(c.pending));
  close(c.fdOut);
  while (waitpid(c.pid, &c.outcome.status, 0) < 0 && errno == EINTR) {
  }
  c.outcome.dSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - c.start).count();
  return std::move(c.outcome);
}

std::vector<std::pair<std::size_t, SChildOutcome>> CChildPool::Wait(int ms) {
  std::vector<std::pair<std::size_t, SChildOutcome>> done = std::move(m_failedStarts);
  m_failedStarts.clear();
  if (m_children.empty()) return done;
  std::vector<pollfd> fds;
  for (const SChild& c : m_children) fds.push_back({c.fdOut, POLLIN, 0});
  if (poll(fds.data(), fds.size(), done.empty() ? ms : 0) <= 0) return done;
  char buf[4096];
  for (std::size_t i = fds.size(); i-- > 0;) {
    if (fds[i].revents == 0) continue;
    SChild& c = m_children[i];
    const ssize_t n = read(c.fdOut, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n > 0) {
      c.pending.append(buf, static_cast<std::size_t>(n));
      for (std::size_t eol; (eol = c.pending.find('\n')) != std::string::npos;) {
        TakeLine(c, c.pending.substr(0, eol));
        c.pending.erase(0, eol + 1);
      }
      continue;
    }
    done.emplace_back(c.id, Finish(c));
    m_children.erase(m_children.begin() + static_cast<std::ptrdiff_t>(i));
  }
  return done;
}

std::vector<std::pair<std::size_t, SChildOutcome>> CChildPool::KillAll() {
  std::vector<std::pair<std::size_t, SChildOutcome>> done = std::move(m_failedStarts);
  m_failedStarts.clear();
  for (SChild& c : m_children) kill(c.pid, SIGTERM);
  // A child that ignores SIGTERM gets SIGKILL after two seconds.
  std::vector<bool> reaped(m_children.size(), false);
  for (int waited = 0; waited < 200; ++waited) {
    bool all = true;
    for (std::size_t i = 0; i < m_children.size(); ++i) {
      if (!reaped[i]) reaped[i] = waitpid(m_children[i].pid, &m_children[i].outcome.status, WNOHANG) != 0;
      all = all && reaped[i];
    }
    if (all) break;
    platform::SleepMilliseconds(10);
  }
  for (std::size_t i = 0; i < m_children.size(); ++i) {
    SChild& c = m_children[i];
    if (!reaped[i]) {
      kill(c.pid, SIGKILL);
      while (waitpid(c.pid, &c.outcome.status, 0) < 0 && errno == EINTR) {
      }
    }
    close(c.fdOut);
    c.outcome.bKilled = true;
    c.outcome.dSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - c.start).count();
    done.emplace_back(c.id, std::move(c.outcome));
  }
  m_children.clear();
  return done;
}
