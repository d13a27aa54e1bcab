#include "synth_claims.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ingest/file_set.h"
#include "ingest/ingest_testutil.h"
#include "ingest/record_builder.h"
#include "ingest/unicode_text.h"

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

// The generator writes the text tables in the Thai code page on request, as
// most hospital systems do: bytes that are not UTF-8, which read to the very
// records of the UTF-8 twin.
TEST(SynthClaims, Tis620ExportReadsAsItsUtf8Twin) {
  ScratchDir dir;
  const auto tables = synth::generate_claim_tables({.admissions = 40, .seed = 5});
  ASSERT_TRUE(synth::write_claim_export(dir / "utf8", "txt", tables).ok());
  ASSERT_TRUE(synth::write_claim_export(dir / "tis620", "txt", tables, synth::kEncodingTis620).ok());
  EXPECT_FALSE(synth::write_claim_export(dir / "x", "txt", tables, "latin-1").ok());
  EXPECT_FALSE(is_valid_utf8(testing::read_file(dir / "tis620" / "IPD.txt")));
  auto read = [&](const char* name) {
    FileSet set;
    std::uint64_t budget = set.limits.max_entries;
    set.add_path(dir / name, budget);
    EXPECT_TRUE(set.is_ready()) << name;
    return set;
  };
  const FileSet utf8 = read("utf8"), tis620 = read("tis620");
  EXPECT_TRUE(tis620.tables.at("IDX")->form.thai_code_page);
  const RecordSet a = build_records(utf8, grouper::CodeTable{}), b = build_records(tis620, grouper::CodeTable{});
  ASSERT_EQ(a.records.size(), 40u);
  EXPECT_EQ(a.records, b.records);
}

}  // namespace
}  // namespace kavrin::ingest
