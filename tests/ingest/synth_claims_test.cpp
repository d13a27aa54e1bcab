#include "synth_claims.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ingest/file_set.h"
#include "ingest/ingest_testutil.h"
#include "ingest/record_builder.h"

namespace kavrin::ingest {
namespace {

using testing::ScratchDir;

// The lean export grows in proportion to its admissions, so a part of the
// size the headless benchmark runs shows whether 100,000 admissions fit the
// default limits: every table and the whole set, in cells and in bytes.
TEST(SynthClaims, LeanExportScalesWithinTheDefaultLimitsToAHundredThousandAdmissions) {
  constexpr std::uint64_t kAdmissions = 4'000;
  constexpr std::uint64_t kScale = 100'000 / kAdmissions;
  ScratchDir dir;
  const auto tables = synth::generate_claim_tables({.admissions = kAdmissions, .seed = 42, .lean = true});
  ASSERT_TRUE(synth::write_claim_export(dir / "lean", "txt", tables).ok());

  FileSet set;
  std::uint64_t budget = set.limits.max_entries;
  set.add_path(dir / "lean", budget);
  ASSERT_TRUE(set.is_ready());
  ASSERT_EQ(set.tables.size(), 16u);
  std::uint64_t cells = 0, bytes = 0;
  for (const auto& [kind, load] : set.tables) {
    SCOPED_TRACE(kind);
    EXPECT_LE(load->cells * kScale, set.limits.max_table_cells);
    EXPECT_LE(load->bytes * kScale, set.limits.max_file_bytes);
    EXPECT_LE(load->rows.size() * kScale, set.limits.max_table_rows);
    cells += load->cells;
    bytes += load->bytes;
  }
  EXPECT_LE(cells * kScale, set.limits.max_set_cells);
  EXPECT_LE(bytes * kScale, set.limits.max_set_bytes);

  // Still a claim export the program reads whole: every admission built.
  EXPECT_EQ(build_records(set, grouper::CodeTable{}).records.size(), kAdmissions);
  EXPECT_EQ(set.tables.at("DRU")->columns,
            (std::vector<std::string>{"AN", "DATE_SERV", "DID", "DIDNAME", "AMOUNT", "DIDSTD", "UNIT", "UNIT_PACK",
                                      "USE_STATUS", "SIGCODE", "SIGTEXT"}));
}

}  // namespace
}  // namespace kavrin::ingest
