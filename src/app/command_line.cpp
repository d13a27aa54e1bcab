/*
 * Looks options up by scanning the argument list from its front on every call, so no parsed state
 * is kept and the first occurrence wins. The lookups match whatever name they are given; the
 * option table serves only stray_headless_word, which reports a name missing from it unless the
 * word counts as a value. The lists come from option_arguments, since a program path left in front
 * would itself be reported as stray.
 */
#include "app/command_line.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <iterator>
#include <system_error>

namespace kavrin::app {

namespace {

// What follows an option: nothing, whatever element comes next
// (option_value), or the next element unless it begins with "--"
// (option_operand).
enum class Takes { Nothing, Value, Operand };

struct ProgramOption {
  std::string_view name;
  Takes takes;
};

// Every option of the program, the window's and the headless run's (its
// service stage's included).
constexpr std::array<ProgramOption, 12> kProgramOptions = {{
    {"--startup-timing", Takes::Value},
    {"--mock", Takes::Nothing},
    {"--headless", Takes::Operand},
    {"--open", Takes::Operand},
    {"--autorun", Takes::Nothing},
    {"--no-mock-label", Takes::Nothing},
    {"--out", Takes::Value},
    {"--threads", Takes::Value},
    {"--accept-charges", Takes::Nothing},
    {"--resume-run", Takes::Value},
    {"--resume-released", Takes::Nothing},
    {"--export", Takes::Nothing},
}};

const ProgramOption* find_option(std::string_view word) {
  auto it = std::find_if(kProgramOptions.begin(), kProgramOptions.end(),
                         [word](const ProgramOption& o) { return o.name == word; });
  return it == kProgramOptions.end() ? nullptr : &*it;
}

// An empty word and a single "-" are operands, a bare "--" is not.
bool is_operand(std::string_view word) { return !(word.size() >= 2 && word.starts_with("--")); }

}  // namespace

EnvLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    // The copy supplies the terminating null that getenv needs and a string_view does not promise.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

ArgList option_arguments(const ArgList& process_args) {
  // Stepping past the begin of an empty list would be undefined.
  if (process_args.empty()) return {};
  return ArgList(std::next(process_args.begin()), process_args.end());
}

bool has_flag(const ArgList& args, std::string_view flag) {
  return std::find(args.begin(), args.end(), flag) != args.end();
}

std::optional<std::string> option_value(const ArgList& args, std::string_view option) {
  auto it = std::find(args.begin(), args.end(), option);
  if (it == args.end() || std::next(it) == args.end()) return std::nullopt;
  return *std::next(it);
}

std::optional<std::string> option_operand(const ArgList& args, std::string_view option) {
  std::optional<std::string> value = option_value(args, option);
  if (value && !is_operand(*value)) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> parse_thread_count(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // The empty test catches a lone "+", since all_of holds on an empty range; in "++4" the second
  // plus fails the digit test.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t count = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), count);
  // Digits alone can still overflow: 18446744073709551616 is one past the largest count and gives
  // none.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return count;
}

std::optional<std::string> stray_headless_word(const ArgList& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    // An option name passes even where it stands as a value, and then governs the next word: in
    // "--out --threads 4 x", 4 belongs to --threads and x is returned.
    if (find_option(args[i]) != nullptr) continue;
    const ProgramOption* before = i > 0 ? find_option(args[i - 1]) : nullptr;
    if (before != nullptr && (before->takes == Takes::Value || (before->takes == Takes::Operand && is_operand(args[i]))))
      continue;
    return args[i];
  }
  return std::nullopt;
}

bool mock_mode(const ArgList& args, const EnvLookup& env) {
  if (has_flag(args, "--mock")) return true;
  std::optional<std::string> value = env("KAVRIN_MOCK");
  return value && *value == "1";
}

}  // namespace kavrin::app
