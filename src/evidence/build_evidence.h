// Building the evidence of one admission: the one place where an admission
// is reduced to what may leave the machine. Ages and the birth weight leave
// only as bands, the sex as one of three values, every coded row under a row
// reference; the AN, HN, dates, times, places, payer and ward are never
// copied. The finished text passes the identifier checks, the bounds and the
// outbound guard before it is returned.
#pragma once

#include <map>
#include <string>

#include "evidence/build_error.h"
#include "evidence/evidence.h"
#include "evidence/row_ref_table.h"
#include "grouper/group.h"
#include "grouper/grouper_pack.h"
#include "platform/result.h"
#include "records/record.h"

namespace kavrin::evidence {

struct BuiltEvidence {
  std::string canonical_bytes;  // valid UTF-8, at most kMaxEvidenceBytes
  std::string digest;           // sha256_hex of the canonical bytes
  std::map<EvidenceRow, std::string> rows;  // one reference per row of the record
};

// Builds the admission's evidence from the record, the outcome of grouping
// it (its drg, rw and adjrw) and the DRG ladder table of `codes`
// (`dc_levels`). Record, outcome and code table are only read; `table`
// receives the row references of this build (after a failure it holds those
// assigned so far). The InvalidField sentences, in the order checked:
//   "age is negative", "age_days is negative", "admission weight is not
//   finite", "sex is not M, F or absent", "los is outside the permitted
//   range", "baseline DRG is missing", "baseline rw/adjrw is not finite".
// The other kinds carry no text; a failure returns no bytes.
// Thread-safe for distinct tables.
Result<BuiltEvidence, EvidenceBuildError> build_case_evidence(const records::Record& record,
                                                              const grouper::GroupOutcome& outcome,
                                                              const grouper::CodeTable& codes,
                                                              RowRefTable& table);

// IdentifyingData when the record's `an` (3 bytes or more) or `hn` (present,
// 3 bytes or more) occurs byte for byte in any text of the evidence: the
// baseline DRG, the discharge codes, every row code, drug name and service
// type.
Result<void, EvidenceBuildError> check_evidence_identifiers(const records::Record& record,
                                                            const Evidence& evidence);

}  // namespace kavrin::evidence
