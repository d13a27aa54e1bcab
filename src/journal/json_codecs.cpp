// The JSON codecs of this library's records, compiled once for all their
// users (the records' headers declare them extern).
#include "journal/control_index.h"
#include "journal/equipment_pin.h"
#include "journal/evidence_store.h"
#include "journal/reservation_body.h"
#include "journal/rule_restart_link.h"
#include "journal/run_metadata.h"
#include "journal/saved_request.h"
#include "journal/service_scope.h"

// An explicit instantiation definition makes the compiler emit the codec's members here, and a
// header's extern template declaration counts on that: without the matching line, a source that
// uses the codec can fail to link. The record must be a complete type at this point, so a new line
// also needs its header included above. A record whose header has no extern declaration, such as
// StoredFinalize, is instantiated where it is used.
template struct kavrin::json::Codec<kavrin::journal::ControlAcknowledgement>;
template struct kavrin::json::Codec<kavrin::journal::RequestSignature>;
template struct kavrin::json::Codec<kavrin::journal::ControlIndexFile>;
template struct kavrin::json::Codec<kavrin::journal::EquipmentFile>;
template struct kavrin::json::Codec<kavrin::journal::EvidenceFile>;
template struct kavrin::json::Codec<kavrin::journal::EvidenceCommitmentFile>;
template struct kavrin::json::Codec<kavrin::journal::EvidenceIndexFile>;
template struct kavrin::json::Codec<kavrin::journal::ReservationBody>;
// Reads the same text as the codec of ReservationBody but does not refuse undeclared members, so
// the body's other members are skipped.
template struct kavrin::json::Codec<kavrin::journal::ReservationRefs>;
template struct kavrin::json::Codec<kavrin::journal::RuleRestartLink>;
template struct kavrin::json::Codec<kavrin::journal::SourceBinding>;
template struct kavrin::json::Codec<kavrin::journal::RunMetadata>;
template struct kavrin::json::Codec<kavrin::journal::SavedRequest>;
template struct kavrin::json::Codec<kavrin::journal::SavedOperation>;
template struct kavrin::json::Codec<kavrin::journal::ServiceScope>;
template struct kavrin::json::Codec<kavrin::journal::ScopeFile>;
