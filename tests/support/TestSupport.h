// Helpers shared by the tests: temporary folders, running the tools as real
// processes, photo files.
#pragma once
#include <string>
#include <vector>

namespace testsupport {

// A fresh folder under the system's temporary directory, removed with the
// object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return m_path; }
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

struct SProcessResult {
  int status = -1;      // exit status (128 + signal when killed)
  std::string out;      // standard output, raw bytes
  std::string err;      // standard error
  bool bTimedOut = false;  // the watchdog killed it
};

// Runs a program of build/bin with args, feeding input to its standard input.
SProcessResult RunTool(const std::string& program, const std::vector<std::string>& args,
                       const std::string& input = std::string());

// The same with a watchdog: a program still running after nLimitSeconds is
// killed and reported with bTimedOut, so a hang fails the test instead of
// blocking it. With bKeepInputOpen its standard input stays open after the
// input was written, as a parent that never finishes its block leaves it.
SProcessResult RunToolWithin(int nLimitSeconds, const std::string& program,
                             const std::vector<std::string>& args, const std::string& input,
                             bool bKeepInputOpen = false);

std::string BinDir();
void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);

}  // namespace testsupport
