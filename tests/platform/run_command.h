// Runs a shell command for tests that check a program's output or a file
// through an outside tool.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace kavrin::testenv {

struct CommandOutput {
  int status = -1;  // the exit status, or -1 when it did not exit normally or could not start
  std::string output;  // standard output (add "2>&1" to the command for standard error too)
};

inline CommandOutput run_command(const std::string& command) {
  CommandOutput out;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.output.append(buffer, n);
  const int status = ::pclose(pipe);
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

}  // namespace kavrin::testenv
