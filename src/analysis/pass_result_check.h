// The check of one review pass's result against the admission's bound
// evidence: the result must be for exactly that evidence, name only its
// rows, and every treatment decision must agree with the admission's own
// drug rows before it becomes a treatment check.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "analysis/analysis_engine.h"
#include "analysis/case_evidence.h"
#include "platform/result.h"
#include "protocol/downloaded_result.h"
#include "records/record.h"

namespace kavrin::analysis {

// In this order: find_case_evidence (its failures unchanged); the content
// decoded as a review answer for the binding's digest (decode_stage2_result,
// its failure unchanged); then, each refusal Malformed: every candidate's
// row references are rows of the binding; every treatment decision has kind
// "antibiotic" or "prc", status "found", "not_found" or "uncertain",
// version 2, a kind not seen before; "not_found" and "uncertain" name no
// row, code, name or product; "found" names a row of the binding that is a
// drug row of the admission (its claim's drugs when it has a claim view,
// else its own drugs) within range, with that drug's code and name (not
// blank), a finite amount above 0, and a non-empty product. The checks come
// in decision order. Returns the failure as the text of its PassError.
EngineResult<PassOutcome> check_pass_result(const RunCaseMap& cases, const records::Record& admission,
                                            const protocol::DownloadedResult& content);

// The treatment checks of `decisions` (the rules above, from "every
// treatment decision"), in decision order; none when any decision is
// refused.
std::optional<std::vector<records::TreatmentCheck>> treatment_checks_of(
    const evidence::EvidenceBinding& binding, const records::Record& admission,
    const std::vector<protocol::TreatmentDecisionWire>& decisions);

}  // namespace kavrin::analysis
