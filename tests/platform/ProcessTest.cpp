/*
 * Starts real programs through platform::StartChild and checks what becomes of them. To get a
 * parent that dies, a forked middle process starts the sleeper, sends its pid through a pipe and
 * exits; the test then watches that pid in /proc. The other test talks to a shell over its three
 * streams and then asks for a program that does not exist.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "platform/Process.h"

namespace {

// Running and not a zombie that waits for a reaper.
bool Alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The command name stands in parentheses and may itself hold a ')', so the last one counts; in
  // "12 (sleep) S 1" the state letter is two characters on.
  const std::size_t paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] != 'Z';
}

// A process that starts `sleep 30` as its child with bEndWithParent, hands
// the child's pid back through a pipe and ends; the child's pid, -1 when
// it was not started.
pid_t ChildOfAnEndedParent(bool bEndWithParent) {
  int fd[2];
  if (pipe(fd) != 0) return -1;
  const pid_t parent = fork();
  if (parent == 0) {
    close(fd[0]);
    platform::SChildProcess child;
    pid_t pid = -1;
    if (platform::StartChild({"/bin/sleep", "30"}, false, &child, bEndWithParent)) pid = child.pid;
    _exit(write(fd[1], &pid, sizeof pid) == sizeof pid ? 0 : 1);
  }
  close(fd[1]);
  pid_t pid = -1;
  if (read(fd[0], &pid, sizeof pid) != sizeof pid) pid = -1;
  close(fd[0]);
  // After this the middle process has ended, so the caller starts watching with the parent already
  // gone.
  waitpid(parent, nullptr, 0);
  return pid;
}

TEST(Process, ChildEndsWithItsParentOnlyWhenAsked) {
  for (const bool bEnd : {true, false}) {
    SCOPED_TRACE(bEnd ? "ends with its parent" : "outlives its parent");
    const pid_t pid = ChildOfAnEndedParent(bEnd);
    ASSERT_GT(pid, 0);
    bool alive = Alive(pid);
    // Waits at most 50 x 20 ms, one second; a child that lives on uses up all of it.
    for (int i = 0; i < 50 && alive; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      alive = Alive(pid);
    }
    EXPECT_EQ(alive, !bEnd);
    if (alive) kill(pid, SIGKILL);
  }
}

TEST(Process, ForkedChildGetsItsStreamsAndAProgramThatCannotRunIsRefused) {
  platform::SChildProcess child;
  ASSERT_TRUE(platform::StartChild({"/bin/sh", "-c", "read x; echo \"got $x\"; echo e >&2"}, true,
                                   &child, true));
  ASSERT_EQ(write(child.fdIn, "in\n", 3), 3);
  close(child.fdIn);
  char buf[64] = {};
  std::string out, err;
  // Reading one stream to its end before the other works because the few bytes on standard error
  // fit in the pipe.
  for (ssize_t n; (n = read(child.fdOut, buf, sizeof buf)) > 0;) out.append(buf, n);
  for (ssize_t n; (n = read(child.fdErr, buf, sizeof buf)) > 0;) err.append(buf, n);
  close(child.fdOut);
  close(child.fdErr);
  int status = -1;
  waitpid(child.pid, &status, 0);
  EXPECT_EQ(out, "got in\n");
  EXPECT_EQ(err, "e\n");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(platform::StartChild({"/nonexistent/program"}, true, &child, true));
}

}  // namespace
