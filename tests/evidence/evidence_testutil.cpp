/*
 * Builds evidence fixtures whose row references can be told in advance. A number is written
 * big-endian into the low half of sixteen zeroed bytes before it is encoded, and the random fill
 * lays out its counter the same way, so its nth 16-byte fill encodes to ref(n). The sample record
 * numbers its rows with these references, and its baseline has the same 0, 1, 3 ladder as the code
 * table.
 */
#include "evidence_testutil.h"

#include <array>
#include <cstring>

namespace kavrin::evidence::testing {

std::string ref(std::uint64_t n) {
  std::array<std::uint8_t, 16> bytes{};
  // Fills from the last byte backwards: n = 258 gives bytes[15] = 2 and bytes[14] = 1.
  for (int i = 0; i < 8; ++i) bytes[15 - i] = static_cast<std::uint8_t>(n >> (8 * i));
  return "row_" + storage::encode_id_body(bytes);
}

storage::RandomFill counting_fill() {
  auto counter = std::make_shared<std::uint64_t>(0);
  return [counter](std::span<std::byte> out) -> Result<void, platform::FsError> {
    const std::uint64_t n = ++*counter;
    std::memset(out.data(), 0, out.size());
    // The test against out.size() keeps a buffer shorter than eight bytes from being overrun; it
    // gets the low bytes of the counter.
    for (std::size_t i = 0; i < 8 && i < out.size(); ++i) {
      out[out.size() - 1 - i] = static_cast<std::byte>(n >> (8 * i));
    }
    return {};
  };
}

grouper::GroupOutcome outcome(std::string drg, double rw, double adjrw) {
  grouper::GroupOutcome o;
  o.drg = std::move(drg);
  o.rw = rw;
  o.adjrw = adjrw;
  o.valid = true;
  return o;
}

grouper::CodeTable ladder_codes() {
  grouper::CodeTable codes;
  codes.dc_levels.insert_or_assign("0410", std::vector<std::uint32_t>{0, 1, 3});
  return codes;
}

Evidence sample_evidence() {
  Evidence e;
  e.schema = "stage2-evidence-v1";
  e.sex = EvidenceSex::Female;
  e.los = 3;
  e.baseline = {"04103", 1.25, 1.5, {0, 1, 3}};
  e.diagnoses = {{ref(1), "J189", 1}};
  e.procedures = {{ref(2), "9671"}};
  e.drugs = {{ref(3), "D1", "Ceftriaxone 1 g IV", 120.0, {true, false}}};
  e.charges = {{ref(4), "C1", 1500.0}};
  ClaimView& c = e.claim.emplace();
  c.iop_complete = true;
  c.procedures = {{ref(5), "96.71", true}};
  c.drugs = {{ref(6), "D1", "Ceftriaxone", 120.0, {false, false}}};
  c.services = {{ref(7), "2", "1001", 1.0}};
  return e;
}

}  // namespace kavrin::evidence::testing
