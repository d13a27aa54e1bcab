#include "app/command_line.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <iterator>
#include <system_error>

namespace kavrin::app {

EnvLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

ArgList option_arguments(const ArgList& process_args) {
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
  if (value && value->size() >= 2 && value->starts_with("--")) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> parse_thread_count(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t count = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return count;
}

bool mock_mode(const ArgList& args, const EnvLookup& env) {
  if (has_flag(args, "--mock")) return true;
  std::optional<std::string> value = env("KAVRIN_MOCK");
  return value && *value == "1";
}

}  // namespace kavrin::app
