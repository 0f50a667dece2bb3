/*
 * Gives the tests a scratch folder, whole-file reading and writing, and a way to run a program and
 * collect its exit status and output. RunTool passes its work to RunToolWithin, where one poll
 * loop feeds the child's input and drains both outputs until these close or the deadline passes;
 * then the pipes are closed and the child is reaped. Failing to make the folder, start the program
 * or write a file throws, while a program that ends badly is reported through its status.
 */
#include "support/TestSupport.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/Process.h"

namespace testsupport {

TempDir::TempDir() {
  // mkdtemp writes the chosen name over the X's, so the template must be a writable string of our
  // own.
  std::string tmpl = (std::filesystem::temp_directory_path() / "ledphoto-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_path = tmpl;
}

TempDir::~TempDir() {
  // The error code overloads keep a failed clean-up from throwing out of the destructor. Owner
  // rights are added first because a test may have made the folder read-only, which would stop its
  // files from being removed.
  std::error_code ec;
  std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(m_path, ec);
}

// The environment variable wins over the folder fixed at build time, so the same test binary can
// run against other tools.
std::string BinDir() {
  const char* env = std::getenv("LEDPHOTO_BIN_DIR");
  return env != nullptr ? env : LEDPHOTO_BIN_DIR;
}

SProcessResult RunTool(const std::string& program, const std::vector<std::string>& args,
                       const std::string& input) {
  // A limit of 0 means no watchdog: poll then waits without a timeout.
  return RunToolWithin(0, program, args, input);
}

SProcessResult RunToolWithin(int nLimitSeconds, const std::string& program,
                             const std::vector<std::string>& args, const std::string& input,
                             bool bKeepInputOpen) {
  // Writing to a child that has closed its input would otherwise kill the test process; ignored,
  // the signal turns into a failed write. The setting stays for the whole process.
  signal(SIGPIPE, SIG_IGN);
  // A bare name is looked up in BinDir, not in PATH; a name with a slash is used as given.
  std::vector<std::string> argv = {program.find('/') == std::string::npos ? BinDir() + "/" + program
                                                                          : program};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::SChildProcess child;
  if (!platform::StartChild(argv, true, &child)) throw std::runtime_error("cannot start " + argv[0]);
  SProcessResult r;
  std::size_t written = 0;
  int keptIn = -1;  // the input's write end once written, with bKeepInputOpen
  auto inputDone = [&]() {
    if (bKeepInputOpen) {
      keptIn = child.fdIn;
    } else {
      close(child.fdIn);
    }
    // With -1 the pipe leaves the poll set and is not closed a second time below.
    child.fdIn = -1;
  };
  // With nothing to write the input is finished at once, so a child that reads to the end does not
  // wait for it.
  if (input.empty()) inputDone();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(nLimitSeconds);
  // Feed and drain concurrently so that neither side blocks on a full pipe.
  bool outOpen = true, errOpen = true;
  // The loop ends when both outputs are closed, not when the child exits: a grandchild that
  // inherited them keeps it going.
  while (outOpen || errOpen) {
    pollfd fds[3];
    int n = 0;
    if (outOpen) fds[n++] = {child.fdOut, POLLIN, 0};
    if (errOpen) fds[n++] = {child.fdErr, POLLIN, 0};
    if (child.fdIn >= 0) fds[n++] = {child.fdIn, POLLOUT, 0};
    int wait = -1;
    if (nLimitSeconds > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // The output read so far stays in the result, and waitpid below still collects the killed
      // child.
      if (left.count() <= 0) {
        kill(child.pid, SIGKILL);
        r.bTimedOut = true;
        break;
      }
      wait = static_cast<int>(left.count());
    }
    // An interrupted poll is tried again, with the time left worked out anew.
    if (poll(fds, n, wait) < 0) continue;
    for (int i = 0; i < n; ++i) {
      // A hang-up sets revents too, so the read below runs, gets 0 and marks that stream closed.
      if (fds[i].revents == 0) continue;
      char buf[65536];
      if (fds[i].fd == child.fdIn) {
        ssize_t w = write(child.fdIn, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        // A failed write means that the child takes no more input. The rest is dropped, but its
        // output is still collected.
        if (w < 0 || written == input.size()) inputDone();
        continue;
      }
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got <= 0) {
        (fds[i].fd == child.fdOut ? outOpen : errOpen) = false;
        continue;
      }
      (fds[i].fd == child.fdOut ? r.out : r.err).append(buf, static_cast<std::size_t>(got));
    }
  }
  if (child.fdIn >= 0) close(child.fdIn);
  // Closed before waitpid, since a child still reading its input would otherwise not end.
  if (keptIn >= 0) close(keptIn);
  close(child.fdOut);
  close(child.fdErr);
  int status = 0;
  waitpid(child.pid, &status, 0);
  // A child ended by SIGKILL, signal 9, gives 128 + 9 = 137.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened gives an empty string, not an exception, so a caller cannot tell it
// from an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace testsupport
