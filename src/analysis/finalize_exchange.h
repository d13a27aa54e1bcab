// The finalize exchange of one admission: its bound evidence and its merged
// proposals go to the service, which answers which proposals to keep, which
// to drop, the chart's blocking findings and the rule it executed. With no
// proposals the same exchange gives the blocking findings of the admission
// as coded. The only place where the finalize request is made.
//
// Thread-safe: workers finalize different admissions at once through the
// one engine; only the halt cell and the cancel flag change, both shared
// and locked by themselves.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "analysis/pass_error.h"
#include "analysis/remote_engine.h"
#include "platform/result.h"
#include "protocol/finalize_result.h"
#include "records/record.h"
#include "records/suggestion.h"

namespace kavrin::analysis {

// The largest finalize body sent, in bytes.
inline constexpr std::size_t kMaxFinalizeBodyBytes = 262'144;

// A finalize request ready to send, with what its reply is checked against.
struct FinalizeBody {
  std::string body;           // compact JSON
  std::string evidence_sha256;  // the binding's digest
  records::Versions versions;   // as sent
  std::size_t candidates = 0;
};

// Makes the body, sending nothing. In this order: a recorded halt raises
// the cancel flag and is returned as its service error; a raised flag is
// Cancelled; the admission's entry (find_case_evidence); its binding loaded
// (RecordChanged); the loaded text read strictly as evidence (RecordChanged:
// an extra, missing or repeated field); check_finalize_request, the body
// written, not UTF-8 (NoUsableResult); the outbound guard over the whole
// body (RecordChanged; never rewritten); more than kMaxFinalizeBodyBytes
// (NoUsableResult). Each proposal sends only its kind, codes, references,
// confidence and AdjRW gain, in the given order.
Result<FinalizeBody, PassError> make_finalize_body(const RemoteEngine& engine, const records::Record& admission,
                                                   const std::vector<records::Suggestion>& proposals);

// make_finalize_body; an answer the run's journal holds for this very body
// (journal/finalize_store.h) that still verifies is returned without a
// request. Otherwise post_finalize with its outcome passed through
// note_finalize_outcome (a halting failure stops the run before it is
// returned), then FinalizeResult::verify against what was sent
// (Malformed); a verified answer is kept in the journal (the first kept
// stays). The request itself is never journaled.
Result<protocol::FinalizeResult, PassError> finalize_case(const RemoteEngine& engine, const records::Record& admission,
                                                          const std::vector<records::Suggestion>& proposals);

}  // namespace kavrin::analysis
