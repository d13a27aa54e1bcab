// The last check a text passes before it leaves the machine for the
// analysis service. It refuses the text when it holds the admission's AN or
// HN, or any stand-alone number of exactly thirteen digits (the length of a
// Thai citizen identification number). It never changes the text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "records/record.h"

namespace kavrin::evidence {

// Identifiers shorter than this are neither searched for in outbound texts
// nor kept among the evidence's known identifiers: too many texts would
// hold them by chance.
inline constexpr std::size_t kMinIdentifierBytes = 3;

// In this order, the first finding ends the check:
//   1. the `an`, when at least 3 bytes long, occurs in `text` as a byte-exact
//      substring (no case folding, no word boundaries): "identifier '{an}'
//      found in outbound prompt - refusing to send";
//   2. the same for the `hn`, when present and at least 3 bytes long;
//   3. \b\d{13}\b (Unicode digits and word boundaries, Thai digits and
//      letters included) matches: "13-digit national-ID-like number found in
//      outbound prompt - refusing to send".
// Returns none when the text may be sent. The refusal sentence may hold the
// identifier itself: callers never send it, store it or show it anywhere
// that is sent. Thread-safe.
std::optional<std::string> guard_outbound_text(const records::Record& record, std::string_view text);

}  // namespace kavrin::evidence
