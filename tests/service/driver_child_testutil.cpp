/*
 * Starts a program with its standard output on a pipe and lets a test read that output line by
 * line and then collect the exit status. A test calls spawn, then line as often as it likes, then
 * wait once, because wait also closes the pipe. The two predicates at the end interpret the status
 * that wait returns.
 */
#include "driver_child_testutil.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kavrin::service::testing {

std::string Child::line() {
  std::string s;
  char c;
  // Reading byte by byte leaves everything after the newline in the pipe for the next call.
  while (::read(out, &c, 1) == 1) {
    if (c == '\n') return s;
    s += c;
  }
  return s;
}

int Child::wait() {
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(out);
  return status;
}

Child spawn(const std::string& program, std::vector<std::string> args) {
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  Child child;
  EXPECT_EQ(::posix_spawn(&child.pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
  // The parent's write end is closed next, so that line() meets the end of the output once the
  // child has gone.
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  child.out = fds[0];
  return child;
}

bool killed(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }
bool exited_ok(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

}  // namespace kavrin::service::testing
