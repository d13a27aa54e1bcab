// The JSON codecs of this library's records, compiled once for all their
// users (the records' headers declare them extern).
#include "evidence/evidence.h"
#include "evidence/evidence_binding.h"
#include "evidence/evidence_row.h"

// Each line is an explicit instantiation definition, the counterpart of the `extern template`
// declaration in the record's header. A new record needs both: with the declaration alone, sources
// that use its codec find no definition to link against. The headers above must stay included, as
// a codec needs its record's full definition.
template struct kavrin::json::Codec<kavrin::evidence::RouteFacts>;
template struct kavrin::json::Codec<kavrin::evidence::Baseline>;
template struct kavrin::json::Codec<kavrin::evidence::DiagnosisRow>;
template struct kavrin::json::Codec<kavrin::evidence::ProcedureRow>;
template struct kavrin::json::Codec<kavrin::evidence::DrugRow>;
template struct kavrin::json::Codec<kavrin::evidence::ChargeRow>;
template struct kavrin::json::Codec<kavrin::evidence::ClaimProcedureRow>;
template struct kavrin::json::Codec<kavrin::evidence::ClaimDrugRow>;
template struct kavrin::json::Codec<kavrin::evidence::ClaimServiceRow>;
template struct kavrin::json::Codec<kavrin::evidence::ClaimView>;
template struct kavrin::json::Codec<kavrin::evidence::Evidence>;
template struct kavrin::json::Codec<kavrin::evidence::EvidenceBinding>;
template struct kavrin::json::Codec<kavrin::evidence::EvidenceRow>;
