// The command line: option lookups, the worker count and the mock switch.
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/command_line.h"

namespace kavrin::app {
namespace {

struct OptionCase {
  ArgList args;
  const char* option;
  std::optional<std::string> value;
  std::optional<std::string> operand;
};

TEST(CommandLine, OptionValueTakesTheNextElementAndOperandRefusesAnOption) {
  const OptionCase cases[] = {
      {{"kavrin", "--out", "r.json"}, "--out", "r.json", "r.json"},
      {{"kavrin", "--out", "--threads", "8"}, "--out", "--threads", std::nullopt},
      {{"kavrin", "--headless", "--open", "x"}, "--headless", "--open", std::nullopt},
      {{"kavrin", "--headless"}, "--headless", std::nullopt, std::nullopt},
      {{"kavrin", "--headless", ""}, "--headless", "", ""},
      {{"kavrin", "--headless", "a", "--headless", "b"}, "--headless", "a", "a"},
      {{"kavrin", "--open", "-"}, "--open", "-", "-"},
      {{"kavrin", "--open", "--"}, "--open", "--", std::nullopt},
      {{"kavrin", "--OUT", "x"}, "--out", std::nullopt, std::nullopt},
      {{"kavrin", "--out=x"}, "--out", std::nullopt, std::nullopt},
      {{"kavrin"}, "--threads", std::nullopt, std::nullopt},
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(option_value(c.args, c.option), c.value);
    EXPECT_EQ(option_operand(c.args, c.option), c.operand);
  }
}

TEST(CommandLine, ThreadCountIsAnUnsignedDecimalWithAnOptionalPlus) {
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {"+12", 12},
      {"12", 12},
      {"0", 0},
      {"007", 7},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"18446744073709551616", std::nullopt},
      {"12x", std::nullopt},
      {"-1", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"++1", std::nullopt},
      {" 12", std::nullopt},
      {"--threads", std::nullopt},
  };
  for (const auto& [text, count] : cases) EXPECT_EQ(parse_thread_count(text), count) << '"' << text << '"';
}

TEST(CommandLine, MockModeIsTheFlagOrKavrinMockExactlyOne) {
  const std::pair<std::optional<std::string>, bool> env_cases[] = {
      {"1", true}, {" 1", false}, {"true", false}, {"11", false}, {"", false}, {"1\n", false}, {std::nullopt, false},
  };
  for (const auto& [value, on] : env_cases) {
    EnvLookup env = [&](std::string_view name) -> std::optional<std::string> {
      return name == "KAVRIN_MOCK" ? value : std::nullopt;
    };
    EXPECT_EQ(mock_mode({"kavrin", "--headless"}, env), on) << value.value_or("(unset)");
  }
  EnvLookup never = [](std::string_view name) -> std::optional<std::string> {
    ADD_FAILURE() << name << " read although --mock was given";
    return std::nullopt;
  };
  EXPECT_TRUE(mock_mode({"kavrin", "--mock"}, never));
}

}  // namespace
}  // namespace kavrin::app
