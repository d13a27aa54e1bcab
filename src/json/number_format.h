// The number layout of every JSON writer of the system. Floats take the
// shortest decimal digits that read back to the same 64-bit value; with d the
// power of ten of the first digit, -5 <= d <= 15 is written positionally with
// at least one digit after the point (1.0, 0.00001, 1000000000000000.0), any
// other d as d.ddde±D (1e+16, 2.5e-7). NaN and infinities are written null.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kavrin::json {

// The most bytes any of the write_ functions below puts down.
inline constexpr std::size_t kMaxNumberText = 32;

// Writes the number's text at `p`, which must have room for kMaxNumberText
// bytes, and gives the end of what was written.
char* write_f64(char* p, double v);
char* write_u64(char* p, std::uint64_t v);
char* write_i64(char* p, std::int64_t v);

void append_f64(std::string& out, double v);
void append_u64(std::string& out, std::uint64_t v);
void append_i64(std::string& out, std::int64_t v);

std::string format_f64(double v);

}  // namespace kavrin::json
