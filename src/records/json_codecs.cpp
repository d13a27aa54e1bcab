// The codecs of the case records, compiled once for every user of the
// records (their headers declare them extern).
#include "records/analysis_result.h"
#include "records/audit_record.h"
#include "records/claim_evidence.h"
#include "records/coded_rows.h"
#include "records/diagnosis_rewrite.h"
#include "records/dropped_proposal.h"
#include "records/raw_suggestion.h"
#include "records/record.h"
#include "records/suggestion.h"
#include "records/treatment_check.h"
#include "records/versions.h"

// These are the definitions that the `extern template` lines promise. A record declared extern in
// its header but left out here compiles and then fails at link time, while a second definition
// elsewhere breaks the one-definition rule. Each must follow its extern declaration, which the
// includes above ensure.
template struct kavrin::json::Codec<kavrin::records::RuleExecuted>;
template struct kavrin::json::Codec<kavrin::records::DataRejection>;
template struct kavrin::json::Codec<kavrin::records::AnalysisResult>;
template struct kavrin::json::Codec<kavrin::records::AuditEntry>;
template struct kavrin::json::Codec<kavrin::records::AuditRecord>;
template struct kavrin::json::Codec<kavrin::records::ClaimProcedure>;
template struct kavrin::json::Codec<kavrin::records::ClaimDrug>;
template struct kavrin::json::Codec<kavrin::records::ClaimEvidence>;
template struct kavrin::json::Codec<kavrin::records::Diagnosis>;
template struct kavrin::json::Codec<kavrin::records::Procedure>;
template struct kavrin::json::Codec<kavrin::records::Drug>;
template struct kavrin::json::Codec<kavrin::records::Charge>;
template struct kavrin::json::Codec<kavrin::records::Service>;
template struct kavrin::json::Codec<kavrin::records::DiagnosisRewrite>;
template struct kavrin::json::Codec<kavrin::records::DroppedProposal>;
template struct kavrin::json::Codec<kavrin::records::OriginalFinding>;
template struct kavrin::json::Codec<kavrin::records::RawSuggestion>;
template struct kavrin::json::Codec<kavrin::records::Record>;
// This codec and ManualOriginalCodec call each other: the `manual_original` field goes to
// ManualOriginalCodec, whose functions in suggestion.cpp come back here for the nested proposal.
template struct kavrin::json::Codec<kavrin::records::Suggestion>;
template struct kavrin::json::Codec<kavrin::records::TreatmentCheck>;
// Its `check` field is a TreatmentCheck, so a change to that record's fields also changes the
// saved form.
template struct kavrin::json::Codec<kavrin::records::SavedTreatmentCheck>;
template struct kavrin::json::Codec<kavrin::records::Versions>;
