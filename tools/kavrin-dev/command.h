// Subcommand registry of kavrin-dev. Each cmd_<library>.cpp defines its
// commands with a static Registrar; main() picks the longest registered name
// that matches the leading words of the command line.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs_error.h"
#include "platform/result.h"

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

// Nothing when `path` can be written as a new or replaced file: its folder
// exists (the tool never creates folders for an output) and nothing but a
// regular file or a link stands at the path. Otherwise the message.
Result<void, std::string> check_output_file(const std::string& path);

// The message for a failed read of a file named on the command line:
// "<path> is not a regular file", "<path> is too large", or
// "<path>: <step>: <system error>".
std::string file_error(const std::string& path, const platform::FsError& error);

// Reads all of standard input as bytes.
std::string read_stdin();

// True when `flag` occurs among `args`.
bool has_flag(Args args, std::string_view flag);

// The arguments that do not start with "--".
std::vector<std::string> positional(Args args);

}  // namespace kavrin::dev
