// Lines for standard error and logs. Much of what they show comes from
// outside (ANs and HNs of the claim tables, folder and file names, texts of
// the tables): a control character there could move the cursor, retitle
// the terminal or split one line into two that look like the program's own,
// and a bidirectional control could show a line's text in another order
// than it has.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

namespace kavrin::platform {

// `text` with every C0 control character, DEL and C1 control character
// (U+0080 to U+009F) written as "\xNN" (two lower-case hexadecimal digits of
// the code point), a line feed as "\n", each Unicode bidirectional control
// (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069) as "\u{XXXX}"
// (four lower-case hexadecimal digits of the code point: "\u{202e}"), and each
// byte of an invalid UTF-8 sequence as "\xNN" of that byte. Every other
// character, Thai included, is unchanged; text without any of these comes
// back as it is.
std::string escape_log_text(std::string_view text);

// The one writer of such lines: `line` escaped, a line feed, then a flush,
// so that the log shows each step as it happens and a process killed a
// moment later has already shown it. Best effort: a failed write is
// ignored (the stream's error state is cleared).
void write_log_line(std::ostream& out, std::string_view line);

}  // namespace kavrin::platform
