// kavrin-dev json <Type>: one case record read from standard input (JSON text,
// or with --from-value a parsed value tree) and written back compact or
// pretty, to check field order, omissions and error texts by hand.
#include <iostream>
#include <string>
#include <vector>

#include "command.h"
#include "json/codec.h"
#include "json/parse.h"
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

namespace kavrin::dev {
namespace {

// One instantiation per record type gives a plain function with the signature a command needs, so
// adding a type takes one registrar line below. T must have a codec that both reads and writes it.
template <class T>
int round_trip(Args args) {
  std::string text = read_stdin();
  // The lambda gives KAVRIN_TRY a function that returns a Result to leave from; round_trip itself
  // returns an int exit code and could not carry the json::Error.
  Result<T, json::Error> read = [&]() -> Result<T, json::Error> {
    if (has_flag(args, "--from-value")) {
      // Two steps can fail here, the parse into a tree and the typed read of that tree. This uses
      // parse_value, where wire read uses parse_json_strict, so the two commands need not refuse
      // the same input.
      json::Value v = KAVRIN_TRY(json::parse_value(text));
      return json::from_value<T>(v);
    }
    // The text path is the default here, the reverse of wire read, where the tree is the default
    // and --text asks for this one.
    return json::from_text<T>(text);
  }();
  if (!read.ok()) return fail(read.error().to_string());
  // Both paths end in the same writer, so running one input with and without --from-value shows
  // whether the two readers of a type agree.
  std::cout << (has_flag(args, "--pretty") ? json::to_pretty(*read) : json::to_compact(*read)) << '\n';
  return 0;
}

constexpr std::string_view kUsage = "[--pretty] [--from-value]";
constexpr std::string_view kHelp = "read the record from standard input and write it back (compact, or pretty)";

using namespace kavrin::records;

// The command name is the two words together, and the type in the template argument must match the
// second by hand: a wrong pair still compiles and reads the wrong record.
const Registrar kDiagnosis{{"json Diagnosis", kUsage, kHelp, &round_trip<Diagnosis>}};
const Registrar kProcedure{{"json Procedure", kUsage, kHelp, &round_trip<Procedure>}};
const Registrar kDrug{{"json Drug", kUsage, kHelp, &round_trip<Drug>}};
const Registrar kCharge{{"json Charge", kUsage, kHelp, &round_trip<Charge>}};
const Registrar kService{{"json Service", kUsage, kHelp, &round_trip<Service>}};
const Registrar kClaimEvidence{{"json ClaimEvidence", kUsage, kHelp, &round_trip<ClaimEvidence>}};
const Registrar kClaimProcedure{{"json ClaimProcedure", kUsage, kHelp, &round_trip<ClaimProcedure>}};
const Registrar kClaimDrug{{"json ClaimDrug", kUsage, kHelp, &round_trip<ClaimDrug>}};
// Reads one check as an object, while "wire read TreatmentCheck" reads an array of them.
const Registrar kTreatmentCheck{{"json TreatmentCheck", kUsage, kHelp, &round_trip<TreatmentCheck>}};
const Registrar kSavedTreatmentCheck{
    {"json SavedTreatmentCheck", kUsage, kHelp, &round_trip<SavedTreatmentCheck>}};
const Registrar kDiagnosisRewrite{{"json DiagnosisRewrite", kUsage, kHelp, &round_trip<DiagnosisRewrite>}};
const Registrar kVersions{{"json Versions", kUsage, kHelp, &round_trip<Versions>}};
const Registrar kRecord{{"json Record", kUsage, kHelp, &round_trip<Record>}};
const Registrar kSuggestion{{"json Suggestion", kUsage, kHelp, &round_trip<Suggestion>}};
const Registrar kRawSuggestion{{"json RawSuggestion", kUsage, kHelp, &round_trip<RawSuggestion>}};
const Registrar kDroppedProposal{{"json DroppedProposal", kUsage, kHelp, &round_trip<DroppedProposal>}};
const Registrar kOriginalFinding{{"json OriginalFinding", kUsage, kHelp, &round_trip<OriginalFinding>}};
const Registrar kRuleExecuted{{"json RuleExecuted", kUsage, kHelp, &round_trip<RuleExecuted>}};
const Registrar kDataRejection{{"json DataRejection", kUsage, kHelp, &round_trip<DataRejection>}};
const Registrar kAnalysisResult{{"json AnalysisResult", kUsage, kHelp, &round_trip<AnalysisResult>}};
const Registrar kAuditRecord{{"json AuditRecord", kUsage, kHelp, &round_trip<AuditRecord>}};
const Registrar kAuditEntry{{"json AuditEntry", kUsage, kHelp, &round_trip<AuditEntry>}};
// T is a vector, so the input must be an array even for one result; a bare object belongs to "json
// AnalysisResult". The same flags apply, but the help text is its own because the shared one
// speaks of a single record.
const Registrar kResults{{"json results", kUsage,
                          "read a list of analysis results (a saved session's results, the headless output)",
                          &round_trip<std::vector<AnalysisResult>>}};

}  // namespace
}  // namespace kavrin::dev
