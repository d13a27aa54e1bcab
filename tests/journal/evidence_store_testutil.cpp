/*
 * Builds evidence, bindings and quoted runs for the evidence store tests. Synthetic evidence is
 * turned into a binding whose digest, hex and row map all come from the same value, and that
 * binding can be written straight into a run folder without the store's checks. A second path
 * starts from admission records: they are quoted with a fixed grouping, a run is created for the
 * quoted references, and the pairs are returned for the caller to store.
 */
#include "journal/evidence_store_testutil.h"

#include <gtest/gtest.h>

#include "evidence/version_tuples.h"
#include "journal/journal_testutil.h"
#include "journal/run_folders.h"
#include "journal/run_updates.h"
#include "platform/sha256.h"
#include "storage/journal_error.h"

namespace kavrin::journal::testing {

// Rows are numbered consecutively across the sections, which fill in turn: 512 procedures, 512
// diagnoses, 1,024 charges, then claim procedures. With 2,049 rows, one lands in the claim; with
// fewer there is no claim at all.
evidence::Evidence evidence_with_rows(std::uint64_t first_row, std::size_t rows) {
  evidence::Evidence e;
  e.schema = "stage2-evidence-v1";
  e.sex = evidence::EvidenceSex::Female;
  e.los = 3;
  e.baseline = {"04103", 1.25, 1.5, {0, 1, 3}};
  std::uint64_t n = first_row;
  auto next = [&] { return id("row_", n++); };
  for (std::size_t i = 0; i < rows; ++i) {
    if (i < 512) {
      e.procedures.push_back({next(), "1"});
    } else if (i < 1024) {
      e.diagnoses.push_back({next(), "A", 2});
    } else if (i < 2048) {
      e.charges.push_back({next(), "C", 1.0});
    } else {
      if (!e.claim) e.claim.emplace();
      e.claim->procedures.push_back({next(), "1", true});
    }
  }
  return e;
}

std::size_t max_rows_per_binding() {
  // Searched once per process and then reused. The search relies on size growing with rows: if a
  // count fits, every smaller one does.
  static const std::size_t max = [] {
    std::size_t lo = 0, hi = 3072;
    while (lo < hi) {
      // Rounds up so that the range shrinks: with `lo` 5 and `hi` 6 it tries 6, while rounding
      // down would try 5 and, if that fits, repeat forever.
      const std::size_t mid = (lo + hi + 1) / 2;
      if (evidence_with_rows(1, mid).canonical_bytes().ok()) {
        lo = mid;
      } else {
        hi = mid - 1;
      }
    }
    return lo;
  }();
  return max;
}

evidence::EvidenceBinding binding_of(const evidence::Evidence& e) {
  auto bytes = e.canonical_bytes();
  EXPECT_TRUE(bytes.ok());
  evidence::EvidenceBinding b;
  b.schema = "stage2-evidence-v1";
  b.extractor = "evidence-extract-v1";
  b.versions = versions();
  b.sha256 = platform::sha256_hex(*bytes);
  b.canonical_hex = evidence::encode_hex(*bytes);
  b.rows = evidence::row_map_of(e);
  return b;
}

// Takes no lock, checks no reservation and leaves the index alone, which lets tests lay out
// folders a store would refuse. Without `with_file` only the commitment is written.
void write_reference_files(const std::filesystem::path& folder, const std::string& client_ref,
                           const evidence::EvidenceBinding& binding, bool with_file) {
  ASSERT_TRUE(write_evidence_commitment(commitment_path(folder, client_ref),
                                        EvidenceCommitmentFile::of(client_ref, binding)));
  if (with_file) {
    ASSERT_TRUE(write_evidence_file(evidence_file_path(folder, client_ref), EvidenceFile{4, client_ref, binding}));
  }
}

records::Record admission(std::string an, std::string second_diagnosis) {
  records::Record r;
  r.an = std::move(an);
  r.hn = "HN0099887";
  r.los = 3;
  r.diagnoses = {{"J189", 1, std::nullopt}, {std::move(second_diagnosis), 2, std::nullopt}};
  r.drugs = {{"D1", "Ceftriaxone", 120.0}};
  r.services = {{"2", "1001", 1.0, 300.0, std::nullopt}};
  return r;
}

// Ignores the record; the values are those of the baseline in evidence_with_rows.
GroupRecordFn valid_grouping() {
  return [](const records::Record&) -> Result<grouper::GroupOutcome, std::string> {
    grouper::GroupOutcome o;
    o.drg = "04103";
    o.rw = 1.25;
    o.adjrw = 1.5;
    o.valid = true;
    return o;
  };
}

grouper::CodeTable ladder_codes() {
  grouper::CodeTable codes;
  codes.dc_levels.insert_or_assign("0410", std::vector<std::uint32_t>{0, 1, 3});
  return codes;
}

// Each entry must already hold a binding, as it is dereferenced unchecked.
std::vector<EvidencePair> pairs_of(const PreparedEvidenceMap& prepared) {
  std::vector<EvidencePair> pairs;
  for (const auto& [an, entry] : prepared) pairs.emplace_back(entry.client_ref, *entry.binding);
  return pairs;
}

// A failed quote returns an empty result, and a failed creation returns only the quote, so check
// `folder` before using it. The pairs are not stored here.
QuotedRun quote_and_create(const std::filesystem::path& journal_dir, const std::vector<records::Record>& records,
                           std::uint64_t key) {
  QuotedRun out;
  auto quote = prepare_case_evidence(records, valid_grouping(), ladder_codes(), versions(), std::nullopt);
  EXPECT_TRUE(quote.ok());
  if (!quote.ok()) return out;
  out.quote = *quote;
  std::vector<std::string> refs;
  SourceMap sources;
  for (const auto& [an, entry] : out.quote) {
    refs.push_back(entry.client_ref);
    sources[an] = {entry.client_ref, entry.admission_digest};
  }
  auto run = create_run(journal_dir, refs, versions(), kCreatedAt, kGeneration, id("idk_", key), std::nullopt);
  EXPECT_TRUE(run.ok());
  if (!run.ok()) return out;
  out.folder = run->folder;
  EXPECT_TRUE(update_run_refs(out.folder, sources));
  out.pairs = pairs_of(out.quote);
  return out;
}

}  // namespace kavrin::journal::testing
