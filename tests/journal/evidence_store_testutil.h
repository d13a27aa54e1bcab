// Fixtures of the evidence-store tests: evidence records with a chosen
// number of rows under predictable row references, their bindings, small
// admissions with a grouping that needs no pack, and direct writes of a
// reference's files (to lay out states a store never leaves).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "evidence/evidence.h"
#include "evidence/evidence_binding.h"
#include "grouper/grouper_pack.h"
#include "journal/case_evidence.h"
#include "journal/evidence_store.h"
#include "records/record.h"

namespace kavrin::journal::testing {

// Evidence whose `rows` rows are named id("row_", first_row), ... in turn:
// procedures, diagnoses, charges, then claimed procedures.
evidence::Evidence evidence_with_rows(std::uint64_t first_row, std::size_t rows);
// The most rows evidence_with_rows can hold within the evidence size cap.
std::size_t max_rows_per_binding();

// The binding of `e` under versions().
evidence::EvidenceBinding binding_of(const evidence::Evidence& e);
inline evidence::EvidenceBinding binding_with_rows(std::uint64_t first_row, std::size_t rows) {
  return binding_of(evidence_with_rows(first_row, rows));
}

// Writes the commitment and (unless `with_file` is false) the evidence file
// of `client_ref` directly, without the index.
void write_reference_files(const std::filesystem::path& folder, const std::string& client_ref,
                           const evidence::EvidenceBinding& binding, bool with_file = true);

// An admission that builds: two diagnoses, a drug and a claimed service.
records::Record admission(std::string an, std::string second_diagnosis = "E119");
// Every record groups to DRG 04103 (valid).
GroupRecordFn valid_grouping();
// A ladder table for the DRG family 0410.
grouper::CodeTable ladder_codes();

// The quote's evidence of `records`, a run made from it (creation key n)
// with its sources recorded, and the pairs to store.
struct QuotedRun {
  PreparedEvidenceMap quote;
  std::filesystem::path folder;
  std::vector<EvidencePair> pairs;
};
QuotedRun quote_and_create(const std::filesystem::path& journal_dir, const std::vector<records::Record>& records,
                           std::uint64_t key = 1);

// The pairs (client reference, binding) of a prepared map, in AN order.
std::vector<EvidencePair> pairs_of(const PreparedEvidenceMap& prepared);

}  // namespace kavrin::journal::testing
