// The cap that platform::limit_allocator_arenas puts on the allocator's
// heaps follows the processors the process may run on, not the machine's,
// and a limit the user set stands. Each case runs platform_arena_probe as a
// child under a mask of its own: the cap is set once per process, before
// its first thread, and glibc's report of its heaps (malloc_info) says
// whether the cap held over a burst of threads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/glibc_allocator.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace kavrin::platform {
namespace {

#ifdef KAVRIN_GLIBC_ALLOCATOR
struct ProbeReport {
  unsigned cap = 0;
  unsigned usable = 0;
  int heaps = -1;
};

cpu_set_t own_mask() {
  cpu_set_t mine;
  CPU_ZERO(&mine);
  EXPECT_EQ(::sched_getaffinity(0, sizeof mine, &mine), 0) << std::strerror(errno);
  return mine;
}

// Runs the probe on the first `cpus` processors of this process's mask,
// with this environment less any heap limit of its own, plus
// MALLOC_ARENA_MAX=`arena_max` when given. Empty when the probe failed (the
// failure is added to the test) or printed something else.
// Requires: the mask holds `cpus` processors.
std::optional<ProbeReport> run_probe(int cpus, const std::optional<std::string>& arena_max) {
  const cpu_set_t mine = own_mask();
  cpu_set_t mask;
  CPU_ZERO(&mask);
  for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&mask) < cpus; ++cpu) {
    if (CPU_ISSET(cpu, &mine)) CPU_SET(cpu, &mask);
  }

  // Everything execve needs is made before the fork: the child of a process
  // with threads may only make system calls.
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (!entry.starts_with("MALLOC_ARENA_MAX=") && !entry.starts_with("GLIBC_TUNABLES=")) env_text.emplace_back(entry);
  }
  if (arena_max) env_text.push_back("MALLOC_ARENA_MAX=" + *arena_max);
  std::vector<char*> envp;
  for (std::string& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = KAVRIN_ARENA_PROBE;
  char* argv[] = {program.data(), nullptr};

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2: " << std::strerror(errno);
    return std::nullopt;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    if (::dup2(out[1], STDOUT_FILENO) < 0 || ::sched_setaffinity(0, sizeof mask, &mask) != 0) ::_exit(126);
    ::execve(program.c_str(), argv, envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  const UniqueFd read_end(out[0]);
  if (child < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return std::nullopt;
  }
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = ::read(read_end.get(), buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << program << " failed (status " << status << "): " << text;
    return std::nullopt;
  }
  ProbeReport report;
  if (std::sscanf(text.c_str(), "cap %u usable %u heaps %d", &report.cap, &report.usable, &report.heaps) != 3) {
    ADD_FAILURE() << program << " printed: " << text;
    return std::nullopt;
  }
  return report;
}
#endif

TEST(AllocatorArenas, HeapsAreCappedAtTwoPerUsableProcessorUnlessTheUserSetALimit) {
#ifndef KAVRIN_GLIBC_ALLOCATOR
  GTEST_SKIP() << "not glibc's allocator";
#else
  struct Case {
    const char* name;
    int cpus;
    std::optional<std::string> arena_max;
    unsigned cap;  // what limit_allocator_arenas set
    int heaps;     // what 64 threads holding a block at once made
  } const cases[] = {
      // One processor tells usable processors from the machine's on any
      // machine of two or more.
      {"one processor", 1, std::nullopt, 2, 2},
      {"two processors", 2, std::nullopt, 4, 4},
      // The user's limit stands, above the cap or below it.
      {"one processor, the user's 5", 1, "5", 0, 5},
      {"two processors, the user's 1", 2, "1", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const cpu_set_t mine = own_mask();
    if (CPU_COUNT(&mine) < c.cpus) GTEST_SKIP() << "fewer than " << c.cpus << " processors to run on";
    const std::optional<ProbeReport> report = run_probe(c.cpus, c.arena_max);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->usable, static_cast<unsigned>(c.cpus));
    EXPECT_EQ(report->cap, c.cap);
    EXPECT_EQ(report->heaps, c.heaps);
  }
#endif
}

}  // namespace
}  // namespace kavrin::platform
