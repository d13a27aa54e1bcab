// The program's command line: the argument list, the two ways an option's
// value is looked up, the worker count option and the mock switch.
//
// Every option is matched against whole elements, byte for byte and case
// sensitive; there is no "--opt=value" form, no short form and no
// positional argument. The window ignores an element that matches nothing
// (launchers pass words of their own); the headless run refuses it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavrin::app {

// A list of command-line texts: the process arguments (the program path
// first) as the process entry receives them, or the options after the
// program's name that everything after the entry reads.
using ArgList = std::vector<std::string>;

// The options of a process argument list: every element after the program's
// name, none for an empty list. The name is the caller's choice (a program
// can be started under any argv[0]), so it is never read as an option.
ArgList option_arguments(const ArgList& process_args);

// Reads one environment variable: its bytes, or none when it is not set.
// Injected so that tests can run the entry and the headless run in process.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The real process environment.
EnvLookup process_environment();

// The requested number of analysis workers when the command line gives none.
inline constexpr std::uint64_t kDefaultWorkerCount = 30;

// Whether `flag` occurs anywhere in `args`.
bool has_flag(const ArgList& args, std::string_view flag);

// The element after the first occurrence of `option`, copied unchanged (it
// may begin with "--" or be empty); none when the option is absent or last.
std::optional<std::string> option_value(const ArgList& args, std::string_view option);

// As option_value, but a value of two or more bytes beginning with "--"
// counts as none. An empty element is a value.
std::optional<std::string> option_operand(const ArgList& args, std::string_view option);

// An unsigned decimal count: an optional single leading "+", then one or
// more decimal digits and nothing else, within the unsigned 64-bit range.
// Anything else (a sign "-", a lone "+", an empty text, other characters,
// an overflow) gives none.
std::optional<std::uint64_t> parse_thread_count(std::string_view text);

// The first word of `args` (the options after the program's name) that is
// none of the program's options, no option's value and not the claim set
// (the word after --headless), or none. A value is the element after an
// option that takes one, as option_value and option_operand read it: after
// --out, --threads, --startup-timing and --resume-run whatever it holds,
// after --headless and --open unless it begins with "--". A value after a
// repeated option counts too, though only the first one is read. The
// headless run refuses such a word before anything is read: a claim set
// after another option, or a misspelt option, would otherwise leave the run
// on another set or without what was asked.
std::optional<std::string> stray_headless_word(const ArgList& args);

inline constexpr std::string_view kMsgStrayWord = "kavrin: {} is not an option (the claim set comes right after --headless)";

// Mock mode: on with "--mock"; otherwise on exactly when KAVRIN_MOCK is the
// one-character text "1" (the variable is not read when "--mock" is given).
bool mock_mode(const ArgList& args, const EnvLookup& env);

}  // namespace kavrin::app
