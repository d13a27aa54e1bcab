#include "command.h"

#include <cstdio>
#include <iostream>
#include <iterator>
#include <sstream>

namespace kavrin::dev {

namespace {
std::vector<Command>& registry() {
  static std::vector<Command> list;
  return list;
}
}  // namespace

void register_command(const Command& command) { registry().push_back(command); }

const std::vector<Command>& commands() { return registry(); }

int fail(std::string_view message) {
  std::cerr << "error: " << message << '\n';
  return 1;
}

std::string read_stdin() {
  std::ostringstream out;
  out << std::cin.rdbuf();
  return out.str();
}

bool has_flag(Args args, std::string_view flag) {
  for (const auto& a : args) {
    if (a == flag) return true;
  }
  return false;
}

std::vector<std::string> positional(Args args) {
  std::vector<std::string> out;
  for (const auto& a : args) {
    if (a.rfind("--", 0) != 0) out.push_back(a);
  }
  return out;
}

}  // namespace kavrin::dev
