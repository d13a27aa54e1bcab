// kavrin-dev: each library of Kavrin exposed to the shell, so that any
// behaviour can be checked with one command. Results go to standard output;
// failures print "error: <message>" to standard error and exit 1; no command
// prints the usage to standard error and exits 2.
#include <algorithm>
#include <exception>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "command.h"
#ifdef KAVRIN_DEV_HTTP
#include "service/service_client.h"
#endif

namespace {

void print_help(std::ostream& out) {
  std::vector<kavrin::dev::Command> list = kavrin::dev::commands();
  std::sort(list.begin(), list.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  out << "usage: kavrin-dev <command> [arguments]\n\ncommands:\n";
  out << "  help\n      list the commands\n";
  for (const auto& c : list) {
    out << "  " << c.name;
    if (!c.usage.empty()) out << ' ' << c.usage;
    out << "\n      " << c.help << '\n';
  }
}

// Number of words in a command name.
std::size_t word_count(std::string_view name) {
  return static_cast<std::size_t>(std::count(name.begin(), name.end(), ' ')) + 1;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef KAVRIN_DEV_HTTP
  kavrin::service::HttpGlobalInit http_init;
#endif
  std::vector<std::string> args(argv + 1, argv + argc);
  // Asked for, the usage is the result; missing a command, it is a usage error.
  if (!args.empty() && (args[0] == "help" || args[0] == "--help")) {
    print_help(std::cout);
    return 0;
  }
  if (args.empty()) {
    print_help(std::cerr);
    return 2;
  }

  const kavrin::dev::Command* best = nullptr;
  std::size_t best_words = 0;
  for (const auto& c : kavrin::dev::commands()) {
    std::size_t n = word_count(c.name);
    if (n > args.size() || n <= best_words) continue;
    std::string joined;
    for (std::size_t i = 0; i < n; ++i) {
      if (i) joined += ' ';
      joined += args[i];
    }
    if (joined == c.name) {
      best = &c;
      best_words = n;
    }
  }
  if (!best) return kavrin::dev::fail("unknown command: " + args[0] + " (see kavrin-dev help)");
  std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(best_words), args.end());
  // The libraries report failures as values; anything thrown (memory
  // exhausted, a standard-library call that throws) still ends as an error
  // line and exit code 1, never as an abort.
  try {
    return best->run(rest);
  } catch (const std::exception& e) {
    return kavrin::dev::fail(std::string("unexpected failure: ") + e.what());
  }
}
