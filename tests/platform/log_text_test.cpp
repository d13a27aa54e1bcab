// Lines for standard error and logs: control characters of outside data
// are written as escapes, everything else as it is.
#include "platform/log_text.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace kavrin::platform {
namespace {

TEST(LogText, ControlCharactersOfOutsideDataAreEscaped) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"AN=6700123 suggestions=2", "AN=6700123 suggestions=2"},
      {"ผู้ป่วย AN 67/001", "ผู้ป่วย AN 67/001"},
      // A terminal title, then a cleared screen, hidden in an AN.
      {"AN=67\x1b]0;PWNED\a\x1b[2J01", "AN=67\\x1b]0;PWNED\\x07\\x1b[2J01"},
      {"claims/two\nlines", "claims/two\\nlines"},
      {std::string("nul\0tab\tcr\r", 11), "nul\\x00tab\\x09cr\\x0d"},
      {"del\x7f", "del\\x7f"},
      // C1 controls as UTF-8 (U+0085, U+009B) and a lone C1 byte.
      {"next\xc2\x85line csi\xc2\x9b" "2J raw\x9b", "next\\x85line csi\\x9b2J raw\\x9b"},
      // U+00A0 is no control; a broken sequence is shown byte by byte.
      {"nbsp\xc2\xa0 cut\xe0\xb8", "nbsp\xc2\xa0 cut\\xe0\\xb8"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_log_text(c.text), c.shown) << c.shown;
}

// Every bidirectional control is escaped; its neighbours in the same blocks
// (zero-width joiners, the line separator, U+2065, U+206A, the Arabic
// marks beside U+061C) stay as they are.
TEST(LogText, BidirectionalControlsAreEscapedAndTheirNeighboursKept) {
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      // A right-to-left override would show the rest of the line backwards.
      {"AN=67\u202e00123", "AN=67\\u{202e}00123"},
      {"\u061c \u200e \u200f", "\\u{061c} \\u{200e} \\u{200f}"},
      {"\u202a\u202b\u202c\u202d\u202e", "\\u{202a}\\u{202b}\\u{202c}\\u{202d}\\u{202e}"},
      {"\u2066\u2067\u2068\u2069", "\\u{2066}\\u{2067}\\u{2068}\\u{2069}"},
      {"\u061b\u061d \u200d \u2028 \u2029 \u202f \u2065 \u206a", "\u061b\u061d \u200d \u2028 \u2029 \u202f \u2065 \u206a"},
      {"ผู้ป่วย\u2067ผู้ป่วย", "ผู้ป่วย\\u{2067}ผู้ป่วย"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_log_text(c.text), c.shown) << c.shown;
}

TEST(LogText, OneLineIsWrittenEscapedAndEndedOnce) {
  std::ostringstream out;
  write_log_line(out, "AN=1\n2");
  write_log_line(out, "done");
  EXPECT_EQ(out.str(), "AN=1\\n2\ndone\n");
}

}  // namespace
}  // namespace kavrin::platform
