// Subcommand registry of kavrin-dev. Each cmd_<library>.cpp defines its
// commands with a static Registrar; main() picks the longest registered name
// that matches the leading words of the command line.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kavrin::dev {

// Arguments after the command's own words.
using Args = std::span<const std::string>;
using CommandFn = int (*)(Args args);

struct Command {
  std::string_view name;   // one or more words: "json value", "id new"
  std::string_view usage;  // arguments, shown by "help"
  std::string_view help;   // one line
  CommandFn run;
};

void register_command(const Command& command);
const std::vector<Command>& commands();

struct Registrar {
  explicit Registrar(const Command& command) { register_command(command); }
};

// Prints "error: <message>" to standard error and returns exit code 1.
int fail(std::string_view message);

// Reads all of standard input as bytes.
std::string read_stdin();

// True when `flag` occurs among `args`.
bool has_flag(Args args, std::string_view flag);

// The arguments that do not start with "--".
std::vector<std::string> positional(Args args);

}  // namespace kavrin::dev
