// Running many analyser children at once, each started as the suite starts
// it: the command block on its standard input, its console read from its
// standard output. Their standard error is read too, for the reasons they
// give; each child dies with the tool, and one that runs past the time
// limit is ended.
#pragma once
#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/CommandBlock.h"
#include "platform/Result.h"

struct SChildOutcome {
  bool bStarted = false;
  bool bResult = false;  // an "hr=" line was seen
  HRESULT hr = E_FAIL;
  int status = 0;        // from waitpid
  bool bKilled = false;  // ended by us (an interrupt)
  bool bTimedOut = false;  // ended by us at the time limit
  pid_t pid = -1;
  std::vector<std::string> console;      // lines, UTF-8
  std::vector<std::string> diagnostics;  // standard error's lines, as written
  double dSeconds = 0.0;
};

// The value of an "hr=" line, false when the line is not one.
bool ParseResultLine(const std::string& line, HRESULT* pHr);

class CChildPool {
 public:
  using Block = std::array<std::uint8_t, kCommandBlockSize>;
  // Called with the job's id and each console line as it arrives.
  using LineSink = std::function<void(std::size_t, const std::string&)>;

  // A child still running nTimeLimitSeconds after its start is ended.
  CChildPool(std::string program, LineSink sink, unsigned nTimeLimitSeconds)
      : m_program(std::move(program)), m_sink(std::move(sink)), m_limit(nTimeLimitSeconds) {}
  ~CChildPool();
  // Starts the child for job id with block; when it cannot be started,
  // Wait answers for it with bStarted false.
  void Start(std::size_t id, const Block& block);
  std::size_t Running() const { return m_children.size(); }
  // Waits up to ms for output, ends the children past the time limit
  // (SIGTERM, SIGKILL after a grace period) and returns the jobs whose
  // child ended meanwhile.
  std::vector<std::pair<std::size_t, SChildOutcome>> Wait(int ms);
  // Ends every running child (SIGTERM, then SIGKILL after a grace period)
  // and returns their outcomes with bKilled set.
  std::vector<std::pair<std::size_t, SChildOutcome>> KillAll();

 private:
  using Clock = std::chrono::steady_clock;
  // One of the child's two output streams.
  struct SStream {
    int fd = -1;
    std::string pending;  // a line not yet ended
  };
  struct SChild {
    std::size_t id;
    pid_t pid;
    SStream out, err;
    SChildOutcome outcome;
    Clock::time_point start;
    Clock::time_point terminated;  // when SIGTERM went out at the limit
    bool bKillSent = false;        // SIGKILL followed
  };
  void Read(SChild& c, SStream& s, bool bConsole);
  void TakeLine(SChild& c, std::string line, bool bConsole);
  void EndOverdue(Clock::time_point now);
  SChildOutcome Finish(SChild& c);

  std::string m_program;
  LineSink m_sink;
  std::chrono::seconds m_limit;
  std::vector<SChild> m_children;
  std::vector<std::pair<std::size_t, SChildOutcome>> m_failedStarts;
};
