// Admission records: one Record per in-patient admission of a claim set,
// joined from IPD with the patient, insurance, leave, diagnosis, procedure,
// drug, charge and service tables by AN and HN, within a per-patient and a
// whole-set memory cap.
//
// Thread-safety: build_records only reads the set and the code table, so
// calls on different threads need no locking. One call may itself use
// several threads (BuildOptions); its result is the same for any count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "grouper/grouper_pack.h"
#include "ingest/file_set.h"
#include "records/claim_evidence.h"
#include "records/coded_rows.h"
#include "records/record.h"

namespace kavrin::ingest {

// Reasons of RecordSet::skipped, byte-exact.
inline constexpr std::string_view kMsgPatientTooLarge = "ข้อมูลของผู้ป่วยรายนี้มากเกินกำหนด";
inline constexpr std::string_view kMsgRecordsTooLarge = "ข้อมูลรวมของผู้ป่วยทั้งชุดมากเกินกำหนด";

struct RecordSet {
  // In ascending byte order of `an`.
  std::vector<records::Record> records;
  // The AN of every IPD row whose AN an earlier row already took, in row order.
  std::vector<std::string> duplicate_ans;
  // AN to its distinct procedure codes the code table does not know, each
  // list in ascending byte order; only admissions with such codes.
  std::map<std::string, std::vector<std::string>> unrecognized_procedures;
  // AN to the Thai reason for which a cap left the admission out.
  std::map<std::string, std::string> skipped;
};

// The saved stay-timing fix of one admission: what it replaces in the record.
struct StayFix {
  std::string an;
  std::optional<std::vector<records::Procedure>> procedures;
  std::optional<records::ClaimEvidence> claim_evidence;
};

// How a build shares its work out.
struct BuildOptions {
  // Threads one build may use; 0 means one per processor the process may run on.
  unsigned threads = 1;
  // No range of rows or admissions given to a thread is shorter than this
  // (unless it is the only one); tests lower it to split small sets.
  std::size_t min_part_rows = 4096;
  // From about this many bytes of records on, each thread readies its heap
  // for them in large steps (platform/heap_steps.h), which changes malloc's
  // settings for the process while the build runs; tests lower it to take
  // that way on small sets.
  std::uint64_t heap_steps_min_bytes = std::uint64_t{8} << 20;
};

// Builds the records of `set`. Only the keys of `codes.proc_desc` are
// consulted (an empty map recognises every procedure code). Never fails: a
// defect of the data shows as a missing or defaulted value, a duplicate or a
// skipped admission. `set.limits` supplies the two caps. Runs on the threads
// the set was read with (`set.read_options.threads`).
RecordSet build_records(const FileSet& set, const grouper::CodeTable& codes);

// True when the set's IPD table has a row with a non-blank AN: exactly when
// build_records finds an admission, kept or refused by the caps. Builds
// nothing, so a set without admissions is told apart before the grouper
// and the records are prepared.
bool has_admissions(const FileSet& set);

// The same records, with the work shared out as `options` says: the result
// does not depend on the thread count or the range size.
RecordSet build_records(const FileSet& set, const grouper::CodeTable& codes, const BuildOptions& options);

// The estimate, in bytes, that the caps compare for one admission.
inline constexpr std::uint64_t kPatientBaseBytes = 1024;
inline constexpr std::uint64_t kPerCellBytes = 48;

// `record` with the first fix of its AN that replaces anything applied (its
// procedure list and/or claim evidence), or none when no fix applies (the
// caller then keeps the record as it is).
std::optional<records::Record> record_with_edits(const records::Record& record,
                                                 const std::vector<StayFix>& fixes);

}  // namespace kavrin::ingest
