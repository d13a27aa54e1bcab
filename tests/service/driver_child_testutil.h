// A child process of the crash tests: a test-only driver started with an
// argument vector, its standard output on a pipe, killed or waited for.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kavrin::service::testing {

struct Child {
  pid_t pid = -1;
  int out = -1;

  // Reads one line of the child's output ("" at its end).
  std::string line();
  // Waits for the child; its status as waitpid gives it.
  int wait();
};

// Starts `program` with `args` (after the program name), inheriting the
// environment; a failure to start is a test failure.
Child spawn(const std::string& program, std::vector<std::string> args);

bool killed(int status);
bool exited_ok(int status);

}  // namespace kavrin::service::testing
