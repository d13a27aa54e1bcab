// The two sessions that the crash tests' child saves in turn: the same
// admissions with other executed rules (so they make two history records)
// and other ticks.
#pragma once

#include <array>
#include <vector>

#include "sessions/saved_session.h"
#include "sessions_fixture.h"

namespace kavrin::sessions::crash_test {

struct Variant {
  std::vector<records::AnalysisResult> results;
  std::vector<Tick> ticks;
};

inline std::array<Variant, 2> variants() {
  return {Variant{{testing::result_of("A1", 2, "RA"), testing::result_of("A2", 1, "RA")}, {{0, 1}}},
          Variant{{testing::result_of("A1", 2, "RB"), testing::result_of("A2", 1, "RB")}, {{1, 0}, {0, 0}}}};
}

}  // namespace kavrin::sessions::crash_test
