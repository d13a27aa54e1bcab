// The Retry-After header as a delay: seconds, RFC 2822 dates, and what is
// neither.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "service/retry_after.h"

namespace kavrin::service {
namespace {

// 1994-11-06T08:49:37Z.
constexpr std::int64_t kInstant = 784111777;
constexpr std::int64_t kNowMs = kInstant * 1000 - 10'500;  // 10.5 s before it

TEST(RetryAfter, NumbersDatesAndNeither) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::string value;
    std::optional<std::uint64_t> ms;
  } cases[] = {
      {"2", 2000},
      {"+2", 2000},
      {"0", 0},
      {" 120 ", 120'000},
      {"18446744073709551615", kMax},                      // saturates
      {"18446744073709551616", std::nullopt},              // does not fit: no date either
      {"++2", std::nullopt},
      {"-2", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"", std::nullopt},
      {"2.5", std::nullopt},
      {"soon", std::nullopt},
      {"2\x01", std::nullopt},
      {"2\x7f", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT", 10'500},
      {"Sun, 6 Nov 1994 08:49:37 +0000", 10'500},
      {"6 Nov 1994 08:49:37 GMT", 10'500},
      {"Sun, 06 Nov 1994 09:49:37 +0100", 10'500},
      {"Sun, 06 Nov 1994 03:49:37 EST", 10'500},
      {"Sun, 06 Nov 94 08:49:37 GMT", 10'500},
      {"Sun, 06 Nov 1994 08:49 GMT", 0},                   // 37 s earlier: in the past
      {"Sun, 06 Nov 1994 08:49:47 GMT", 20'500},
      {"Sun (a comment), 06 Nov 1994 08:49:37 GMT (UTC)", 10'500},
      {"Sun, 06 Nov 1994 08:49:37 GMT (comme\xff\xff\xff\x02nt)", std::nullopt},  // a date, but not header text
      {"Sat, 06 Nov 1994 08:49:37 GMT", std::nullopt},     // wrong day name
      {"Sun, 31 Nov 1994 08:49:37 GMT", std::nullopt},     // no such day
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt},    // RFC 850 is not RFC 2822
      {"Sun Nov  6 08:49:37 1994", std::nullopt},          // asctime neither
      {"Sun, 06 Nov 1994 08:49:37", std::nullopt},         // no zone
      {"\tSun, 06 Nov 1994 08:49:37 GMT", 10'500},
      {"Sun, 06 Nov 1994 08:49:37 GMT\xc2\xa0", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_retry_after(c.value, kNowMs), c.ms) << '"' << c.value << '"';
}

TEST(RetryAfter, DateInstants) {
  EXPECT_EQ(parse_rfc2822_seconds("Thu, 01 Jan 1970 00:00:00 +0000"), 0);
  EXPECT_EQ(parse_rfc2822_seconds("Tue, 1 Jul 2003 10:52:37 +0200"), 1057049557);
  EXPECT_EQ(parse_rfc2822_seconds("Thu, 29 Feb 2024 12:00:00 -0730"), 1709235000);
  EXPECT_EQ(parse_rfc2822_seconds("29 Feb 2023 12:00:00 GMT"), std::nullopt);
  EXPECT_EQ(parse_rfc2822_seconds("Fri, 31 Dec 9999 23:59:59 Z"), 253402300799);
}

}  // namespace
}  // namespace kavrin::service
