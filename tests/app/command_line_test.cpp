// The command line: option lookups, stray words, the worker count and the
// mock switch.
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/command_line.h"

namespace kavrin::app {
namespace {

// `value` is what option_value must give and `operand` what option_operand must give for the same
// arguments. They differ where the next element begins with "--".
struct OptionCase {
  ArgList args;
  const char* option;
  std::optional<std::string> value;
  std::optional<std::string> operand;
};

TEST(CommandLine, OptionValueTakesTheNextElementAndOperandRefusesAnOption) {
  // In "--out --threads 8" the value of --out is "--threads", but there is no operand. A single
  // "-" still counts as an operand, and so does an empty string. When an option is repeated its
  // first occurrence decides. Names match exactly, so neither "--OUT" nor "--out=x" is --out.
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

// A word is accounted for when it is an option, or the element after an
// option that takes one as the lookups read it; anything else is stray.
TEST(CommandLine, AStrayWordIsOneThatIsNoOptionNoValueAndNotTheClaimSet) {
  // The arguments stand here without the program name, which would otherwise be a word to account
  // for. In "--headless --export claims" the element after --headless is an option, so --headless
  // has no value; --export takes none either, which leaves "claims" stray.
  const std::pair<ArgList, std::optional<std::string>> cases[] = {
      {{"--mock", "--headless", "claims", "--export", "--out", "r.json", "--threads", "4"}, std::nullopt},
      {{"--headless", "claims", "--accept-charges", "--resume-run", "idk_x", "--resume-released"}, std::nullopt},
      {{"--mock", "--headless"}, std::nullopt},
      {{"--headless", ""}, std::nullopt},
      // Values are whatever follows: the results path "--threads", then 8.
      {{"--mock", "--headless", "--out", "--threads", "8"}, std::nullopt},
      {{"--headless", "a", "--headless", "b"}, std::nullopt},
      {{"--headless", "--open", "x", "--startup-timing", "t", "--autorun", "--no-mock-label"}, std::nullopt},
      // The claim set after another option, or before --headless.
      {{"--mock", "--headless", "--export", "claims"}, "claims"},
      {{"claims", "--mock", "--headless"}, "claims"},
      // A misspelt option, one in another case, one with "=" or a short form.
      {{"--mock", "--headless", "claims", "--exprot"}, "--exprot"},
      {{"--headless", "claims", "--EXPORT"}, "--EXPORT"},
      {{"--headless", "claims", "--out=r.json"}, "--out=r.json"},
      {{"--headless", "claims", "-o", "r.json"}, "-o"},
      // --headless takes no value that begins with "--".
      {{"--headless", "--exprot"}, "--exprot"},
      // One value only.
      {{"--headless", "claims", "--out", "r.json", "extra"}, "extra"},
      {{"--headless", "claims", "--threads", "4", "8"}, "8"},
      {{"--headless", "claims", "--mock", "more"}, "more"},
  };
  for (const auto& [args, word] : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    // Where several words are stray the first is reported: "-o r.json" gives "-o".
    EXPECT_EQ(stray_headless_word(args), word);
  }
}

TEST(CommandLine, ThreadCountIsAnUnsignedDecimalWithAnOptionalPlus) {
  // All of the text has to be digits after at most one plus, so spaces, a minus and trailing
  // letters are refused. The largest 64-bit value is accepted and the number one above it gives
  // nothing, instead of wrapping to 0.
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
  // The comparison is with the exact text "1": neither a space before it nor a line break after it
  // is trimmed.
  const std::pair<std::optional<std::string>, bool> env_cases[] = {
      {"1", true}, {" 1", false}, {"true", false}, {"11", false}, {"", false}, {"1\n", false}, {std::nullopt, false},
  };
  for (const auto& [value, on] : env_cases) {
    EnvLookup env = [&](std::string_view name) -> std::optional<std::string> {
      // Any other name reads as unset, so a lookup under a different name would miss the "1" and
      // fail the first case.
      return name == "KAVRIN_MOCK" ? value : std::nullopt;
    };
    EXPECT_EQ(mock_mode({"kavrin", "--headless"}, env), on) << value.value_or("(unset)");
  }
  // Fails the test if it is called at all, which shows that the flag settles the matter before the
  // environment is consulted.
  EnvLookup never = [](std::string_view name) -> std::optional<std::string> {
    ADD_FAILURE() << name << " read although --mock was given";
    return std::nullopt;
  };
  EXPECT_TRUE(mock_mode({"kavrin", "--mock"}, never));
}

}  // namespace
}  // namespace kavrin::app
