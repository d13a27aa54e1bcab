// kavrin-dev: each library of Kavrin exposed to the shell, so that any
// behaviour can be checked with one command. Results go to standard output;
// failures print "error: <message>" to standard error and exit 1.
#include <algorithm>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "command.h"

namespace {

int print_help() {
  std::vector<kavrin::dev::Command> list = kavrin::dev::commands();
  std::sort(list.begin(), list.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  std::cout << "usage: kavrin-dev <command> [arguments]\n\ncommands:\n";
  std::cout << "  help\n      list the commands\n";
  for (const auto& c : list) {
    std::cout << "  " << c.name;
    if (!c.usage.empty()) std::cout << ' ' << c.usage;
    std::cout << "\n      " << c.help << '\n';
  }
  return 0;
}

// Number of words in a command name.
std::size_t word_count(std::string_view name) {
  return static_cast<std::size_t>(std::count(name.begin(), name.end(), ' ')) + 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "help" || args[0] == "--help") return print_help();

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
  return best->run(rest);
}
