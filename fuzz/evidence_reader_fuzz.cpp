// fuzz-libraries: evidence
// The strict evidence reader over arbitrary bytes: whatever it accepts must
// canonicalise, and the canonical bytes must read back to the same bytes.
// (Only TooLarge may stop the canonical form of accepted input: integers,
// array forms and white space read smaller than they are written.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "evidence/evidence.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kavrin::evidence;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto read = Evidence::from_canonical_bytes(bytes);
  if (!read.ok()) return 0;
  auto canonical = read->canonical_bytes();
  if (!canonical.ok()) {
    if (canonical.error() != EvidenceError::too_large()) std::abort();
    return 0;
  }
  auto again = Evidence::from_canonical_bytes(*canonical);
  if (!again.ok()) std::abort();
  auto twice = again->canonical_bytes();
  if (!twice.ok() || *twice != *canonical) std::abort();
  // The JSON-text reader accepts what the strict reader accepted.
  auto text = Evidence::deserialize(*canonical);
  if (!text.ok() || text->canonical_bytes().value_or(std::string()) != *canonical) std::abort();
  return 0;
}
