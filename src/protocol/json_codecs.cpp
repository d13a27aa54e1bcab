// The JSON codecs of this library's records, compiled once for all their
// users (the records' headers declare them extern).
#include "protocol/account_replies.h"
#include "protocol/candidate_wire.h"
#include "protocol/chart_finding.h"
#include "protocol/content_replies.h"
#include "protocol/control_bodies.h"
#include "protocol/control_replies.h"
#include "protocol/correction_wire.h"
#include "protocol/downloaded_result.h"
#include "protocol/drop_wire.h"
#include "protocol/equipment_reply.h"
#include "protocol/exclusion_wire.h"
#include "protocol/finalize_request.h"
#include "protocol/finalize_result.h"
#include "protocol/fixed_mock_examples.h"
#include "protocol/job_replies.h"
#include "protocol/origin_wire.h"
#include "protocol/request_bodies.h"
#include "protocol/result_versions.h"
#include "protocol/run_replies.h"
#include "protocol/slot.h"
#include "protocol/stage2_result.h"
#include "protocol/treatment_wire.h"
#include "protocol/variant_wire.h"

// Each line is the one definition behind an extern template declaration in a record's header. A
// declaration without its line here leaves the codec's members undefined at link time, and a
// second explicit instantiation of the same codec is not allowed in the program. The order of the
// lines does not matter, but each record's header must be included above, because instantiation
// needs the complete type.
template struct kavrin::json::Codec<kavrin::protocol::PackBalance>;
template struct kavrin::json::Codec<kavrin::protocol::Quote>;
template struct kavrin::json::Codec<kavrin::protocol::Account>;
template struct kavrin::json::Codec<kavrin::protocol::CandidateWire>;
template struct kavrin::json::Codec<kavrin::protocol::ChartFindingWire>;
template struct kavrin::json::Codec<kavrin::protocol::TreatmentReply>;
template struct kavrin::json::Codec<kavrin::protocol::FinalizeEnvelope>;
template struct kavrin::json::Codec<kavrin::protocol::CloseBody>;
template struct kavrin::json::Codec<kavrin::protocol::ResumeBody>;
template struct kavrin::json::Codec<kavrin::protocol::LeaseUpdated>;
template struct kavrin::json::Codec<kavrin::protocol::ClosedRun>;
template struct kavrin::json::Codec<kavrin::protocol::ResumedAnalysis>;
template struct kavrin::json::Codec<kavrin::protocol::CorrectionSeedWire>;
template struct kavrin::json::Codec<kavrin::protocol::CorrectionOutcomeWire>;
template struct kavrin::json::Codec<kavrin::protocol::DownloadedResult>;
template struct kavrin::json::Codec<kavrin::protocol::RejectedWire>;
template struct kavrin::json::Codec<kavrin::protocol::DropWire>;
template struct kavrin::json::Codec<kavrin::protocol::EquipmentEnvelope>;
// Only the record is listed; the std::vector form that its list readers ask for has no line of its
// own.
template struct kavrin::json::Codec<kavrin::protocol::ExclusionWire>;
// The request's codec does not stand in for this one: FinalizeRequest::serialize calls the
// candidate's codec directly for each array element.
template struct kavrin::json::Codec<kavrin::protocol::FinalizeCandidate>;
template struct kavrin::json::Codec<kavrin::protocol::FinalizeRequest>;
template struct kavrin::json::Codec<kavrin::protocol::RankedDrop>;
template struct kavrin::json::Codec<kavrin::protocol::FinalizeResult>;
// Example nests Stage2Result and ChartFindingWire, which have their own lines, so a change to the
// fields of either also changes what the fixed examples must contain.
template struct kavrin::json::Codec<kavrin::protocol::Example>;
// The three job records declare no kJsonDenyUnknown, unlike the finalize records, so the two
// groups do not treat undeclared members alike.
template struct kavrin::json::Codec<kavrin::protocol::JobFailure>;
template struct kavrin::json::Codec<kavrin::protocol::AcceptedJob>;
template struct kavrin::json::Codec<kavrin::protocol::JobStatus>;
template struct kavrin::json::Codec<kavrin::protocol::OriginWire>;
template struct kavrin::json::Codec<kavrin::protocol::MetricsWire>;
template struct kavrin::json::Codec<kavrin::protocol::CorrectionRequest>;
template struct kavrin::json::Codec<kavrin::protocol::PassPayload>;
template struct kavrin::json::Codec<kavrin::protocol::PassBody>;
template struct kavrin::json::Codec<kavrin::protocol::Envelope>;
// This is a type apart from records::Versions, whose codec the finalize request also uses but
// which has no line in this list.
template struct kavrin::json::Codec<kavrin::protocol::ResultVersions>;
template struct kavrin::json::Codec<kavrin::protocol::SlotWire>;
template struct kavrin::json::Codec<kavrin::protocol::ReservedAnalysis>;
template struct kavrin::json::Codec<kavrin::protocol::ReservedRun>;
template struct kavrin::json::Codec<kavrin::protocol::RunSlot>;
template struct kavrin::json::Codec<kavrin::protocol::RunAnalysis>;
template struct kavrin::json::Codec<kavrin::protocol::RunDetails>;
// Slot and SlotWire are separate types with separate codecs; AcceptedJob and JobStatus hold a
// Slot.
template struct kavrin::json::Codec<kavrin::protocol::Slot>;
template struct kavrin::json::Codec<kavrin::protocol::Stage2Result>;
template struct kavrin::json::Codec<kavrin::protocol::TreatmentDecisionWire>;
template struct kavrin::json::Codec<kavrin::protocol::VariantWire>;
