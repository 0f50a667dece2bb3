// Running many analyser children at once, each started as the suite starts
// it: the command block on its standard input, its console read from its
// standard output.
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
  pid_t pid = -1;
  std::vector<std::string> console;  // lines, UTF-8
  double dSeconds = 0.0;
};

// The value of an "hr=" line, false when the line is not one.
bool ParseResultLine(const std::string& line, HRESULT* pHr);

class CChildPool {
 public:
  using Block = std::array<std::uint8_t, kCommandBlockSize>;
  // Called with the job's id and each console line as it arrives.
  using LineSink = std::function<void(std::size_t, const std::string&)>;

  CChildPool(std::string program, LineSink sink) : m_program(std::move(program)), m_sink(std::move(sink)) {}
  ~CChildPool();
  // Starts the child for job id with block; false (and an outcome with
  // bStarted false in Wait's answer) when it cannot be started.
  void Start(std::size_t id, const Block& block);
  std::size_t Running() const { return m_children.size(); }
  // Waits up to ms for console output and returns the jobs whose child
  // ended meanwhile.
  std::vector<std::pair<std::size_t, SChildOutcome>> Wait(int ms);
  // Ends every running child (SIGTERM, then SIGKILL after a grace period)
  // and returns their outcomes with bKilled set.
  std::vector<std::pair<std::size_t, SChildOutcome>> KillAll();

 private:
  struct SChild {
    std::size_t id;
    pid_t pid;
    int fdOut;
    std::string pending;
    SChildOutcome outcome;
    std::chrono::steady_clock::time_point start;
  };
  void TakeLine(SChild& c, std::string line);
  SChildOutcome Finish(SChild& c);

  std::string m_program;
  LineSink m_sink;
  std::vector<SChild> m_children;
  std::vector<std::pair<std::size_t, SChildOutcome>> m_failedStarts;
};
