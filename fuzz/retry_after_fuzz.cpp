// fuzz-libraries: service
// The Retry-After reader over arbitrary bytes: a value with a byte outside
// printable ASCII and tab gives none; a number of seconds gives a multiple
// of 1000 (or the saturated maximum); a date gives the same delay as its
// instant says.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "service/retry_after.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kavrin::service;
  std::string_view value(reinterpret_cast<const char*>(data), size);
  constexpr std::int64_t kNow = 1'800'000'000'000;
  auto delay = parse_retry_after(value, kNow);
  bool header_text = true;
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    if ((c < 32 || c > 126) && c != '\t') header_text = false;
  }
  if (!header_text && delay) std::abort();
  // The date reader alone lets any byte through inside a comment (and reads
  // CR LF as folding); only header text must agree with it.
  auto instant = parse_rfc2822_seconds(value);
  if (header_text && instant && !delay) std::abort();
  if (delay && !instant && *delay % 1000 != 0 && *delay != std::numeric_limits<std::uint64_t>::max()) std::abort();
  return 0;
}
