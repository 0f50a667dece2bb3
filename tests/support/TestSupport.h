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
  int status = -1;      // exit status
  std::string out;      // standard output, raw bytes
  std::string err;      // standard error
};

// Runs a program of build/bin with args, feeding input to its standard input.
SProcessResult RunTool(const std::string& program, const std::vector<std::string>& args,
                       const std::string& input = std::string());

std::string BinDir();
void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);

}  // namespace testsupport
