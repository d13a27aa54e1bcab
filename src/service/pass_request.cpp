/*
 * Builds the saved requests for passes and recoveries and checks them against what the run folder
 * holds. A new pass goes through check_pass_request, which only reads, and then
 * journal_checked_pass, which takes a key, serializes the body and saves it. A recovery has no
 * payload from its caller: it reparses the failed operation's saved body, proves that it agrees
 * with the saved request and swaps the key. The two paths depend on each other, since the fields
 * stored beside a pass body are what a later recovery compares it with.
 */
#include "service/pass_request.h"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "evidence/evidence_binding.h"
#include "evidence/version_tuples.h"
#include "journal/evidence_store.h"
#include "journal/recovery_chain.h"
#include "journal/run_metadata.h"
#include "journal/saved_operations.h"
#include "json/codec.h"
#include "json/parse.h"
#include "protocol/job_replies.h"
#include "protocol/slot.h"
#include "service/internal/journal_error_of.h"
#include "storage/identifier.h"

namespace kavrin::service {
namespace {

using Kind = ServiceError::Kind;
using storage::JournalError;

using internal::journal_error;

// A payload fits a slot only in the form that slot kind runs: a proposal
// (no correction) on a base or auxiliary slot, a correction on a correction
// slot. Treatment passes are not sent this way at all.
bool payload_fits(const protocol::PassPayload& payload, protocol::SlotKind kind) {
  // The operation name and the presence of a correction must agree. A proposal that carries a
  // correction, or a correction operation without one, makes both flags false and so fits no slot
  // kind.
  const bool proposal = payload.operation == protocol::kProposalOperation && !payload.correction;
  const bool correction = payload.operation == protocol::kCorrectionOperation && payload.correction.has_value();
  return kind == protocol::SlotKind::correction ? correction : proposal;
}

// The run's recovery generation; a run folder that records none predates
// the service's generations and may send nothing.
Result<std::uint32_t, ServiceError> generation_of(const std::filesystem::path& run_folder) {
  // Two different absences: a failed read is a journal error, while a successful read that holds
  // no value means the run has no generation.
  auto generation = journal::run_recovery_generation(run_folder);
  if (!generation) return err(journal_error(generation.error()));
  if (!generation->has_value()) return err(ServiceError::of(Kind::JournalPredatesServer));
  return **generation;
}

// Only the bytes the run committed for the admission, under the run's
// versions, may go out as its evidence. The client reference is the first
// (in client-reference order) under which the run holds `analysis_id`.
Result<void, ServiceError> check_committed_evidence(const std::filesystem::path& run_folder,
                                                    const journal::IndexedRunMetadata& indexed,
                                                    std::string_view analysis_id,
                                                    const protocol::PassPayload& payload) {
  // Requires meta.versions to be set, since it is dereferenced below; check_pass_request tests
  // that before it calls here.
  const journal::RunMetadata& meta = indexed.meta();
  auto ref = indexed.client_ref_of(analysis_id);
  if (!ref) return err(journal_error(JournalError::Mismatch));
  auto binding = journal::load_pass_evidence(run_folder, *ref);
  if (!binding) return err(journal_error(binding.error()));
  // The run holds the analysis but has no evidence for it, so the folder contradicts itself. That
  // is Damaged, whereas an unknown analysis above is the caller's Mismatch.
  if (!binding->has_value()) return err(journal_error(JournalError::Damaged));
  auto bytes = evidence::decode_hex((*binding)->canonical_hex);
  if (!bytes) return err(journal_error(JournalError::Damaged));
  // The stored form is hex and the payload holds plain bytes, so the comparison is made after
  // decoding. Equal bytes are not enough: the binding must also carry the run's versions.
  if (*bytes != payload.evidence.text || (*binding)->versions != *meta.versions) {
    return err(journal_error(JournalError::Mismatch));
  }
  return {};
}

// The member names that read_saved_envelope requires; the array's size is also the member count it
// accepts.
constexpr std::array<std::string_view, 5> kEnvelopeMembers = {"operation_key", "slot", "versions",
                                                              "recovery_generation", "payload"};

// The saved body of a pass or recovery read strictly as an envelope: strict
// JSON, an object of exactly the five members (each once), the payload kept
// as its exact text. None on any failure.
std::optional<protocol::Envelope> read_saved_envelope(std::string_view body) {
  auto tree = json::parse_json_strict(body);
  if (!tree || !tree->is_object()) return std::nullopt;
  const json::Object& members = tree->as_object();
  // Count and names together prove the exact set. Six members fail here even if all five names are
  // among them; five members with one misspelled name pass here and fail in the loop below.
  if (members.size() != kEnvelopeMembers.size()) return std::nullopt;
  for (std::string_view name : kEnvelopeMembers)
    if (!members.contains(name)) return std::nullopt;
  // The typed read starts again from the body text, not from the tree, because the payload has to
  // keep its original spelling.
  auto envelope = json::from_text<protocol::Envelope>(body);
  if (!envelope) return std::nullopt;
  return std::move(envelope).value();
}

// The envelope says what its saved request says, under the run's current
// generation.
bool envelope_agrees(const protocol::Envelope& e, const journal::SavedRequest& saved, std::uint32_t current) {
  // The generation is compared three ways. If the request was saved under 3 and the run now
  // records 4, an envelope with 3 fails against the current value and one with 4 fails against the
  // saved value. The has_value test must stand before the dereference, and the analysis test lets
  // the caller dereference analysis_id afterwards.
  return e.operation_key == saved.operation_key && e.slot.in_bounds() && saved.versions == e.versions &&
         saved.slot_kind == protocol::spelling(e.slot.kind) && saved.slot_index == e.slot.index &&
         saved.recovery_generation.has_value() && e.recovery_generation == current &&
         e.recovery_generation == *saved.recovery_generation && saved.analysis_id.has_value();
}

}  // namespace

Result<CheckedPass, ServiceError> check_pass_request(const std::filesystem::path& run_folder,
                                                     std::string_view analysis_id, std::uint32_t slot_index,
                                                     protocol::SlotKind slot_kind,
                                                     const protocol::PassPayload& payload) {
  const protocol::Slot slot{slot_kind, slot_index};
  // Both tests need only the arguments, so a wrong slot is refused before any file is read.
  if (!payload_fits(payload, slot_kind) || !slot.in_bounds()) return err(journal_error(JournalError::Invalid));

  auto loaded = journal::load_indexed_run_metadata(run_folder);
  if (!loaded) return err(journal_error(loaded.error()));
  const journal::RunMetadata& meta = (*loaded)->meta();
  // Must precede the dereferences below and in check_committed_evidence.
  if (!meta.versions) return err(journal_error(JournalError::Mismatch));
  // A stage-2 run sends evidence passes only, and every payload here is one.
  if (!evidence::is_supported(*meta.versions)) return err(journal_error(JournalError::Invalid));
  KAVRIN_TRY(check_committed_evidence(run_folder, **loaded, analysis_id, payload));
  // Hands on the very versions that were checked, so that the journaling step need not read
  // run.meta for them again and cannot pick up different ones.
  return CheckedPass{*meta.versions};
}

Result<journal::SavedRequest, ServiceError> journal_checked_pass(const std::filesystem::path& run_folder,
                                                                 std::string_view analysis_id,
                                                                 std::uint32_t slot_index,
                                                                 protocol::SlotKind slot_kind,
                                                                 const protocol::PassPayload& payload,
                                                                 const CheckedPass& checked,
                                                                 platform::FileSystem& fs) {
  const protocol::Slot slot{slot_kind, slot_index};
  // Read before the key is made and before anything is saved, so a run without a generation ends
  // here with nothing written.
  const std::uint32_t generation = KAVRIN_TRY(generation_of(run_folder));
  auto key = storage::new_id("idk_");
  if (!key) return err(journal_error(key.error()));
  // The key goes into the body as well as into the saved request. It is therefore moved into the
  // request only after the body has been serialized.
  const protocol::PassBody body{*key, slot, checked.versions, generation, payload};
  auto bytes = body.serialize();
  if (!bytes) return err(journal_error(JournalError::Invalid));

  journal::SavedRequest request;
  request.operation_key = std::move(key).value();
  request.kind = journal::OperationKind::Pass;
  request.path = fmt::format("/v1/analyses/{}/passes", analysis_id);
  request.body = std::move(bytes).value();
  // From here on the request repeats what the body already says. envelope_agrees compares these
  // fields with the parsed body when the pass is recovered, so a value that differed here would
  // make that recovery fail as Damaged.
  request.versions = checked.versions;
  request.analysis_id = std::string(analysis_id);
  request.slot_kind = std::string(protocol::spelling(slot_kind));
  request.slot_index = slot_index;
  request.recovery_generation = generation;

  // The key is new: its record is synced before the run's lock is taken.
  auto saved = journal::save_new_request_locked(run_folder, request, fs);
  if (!saved) return err(journal_error(saved.error()));
  return std::move(saved->request);
}

Result<journal::SavedRequest, ServiceError> prepare_pass_request(const std::filesystem::path& run_folder,
                                                                 std::string_view analysis_id,
                                                                 std::uint32_t slot_index,
                                                                 protocol::SlotKind slot_kind,
                                                                 const protocol::PassPayload& payload,
                                                                 platform::FileSystem& fs) {
  // The checks end before the save starts; a caller that wants them outside its own lock calls the
  // two halves itself.
  const CheckedPass checked = KAVRIN_TRY(check_pass_request(run_folder, analysis_id, slot_index, slot_kind, payload));
  return journal_checked_pass(run_folder, analysis_id, slot_index, slot_kind, payload, checked, fs);
}

Result<journal::SavedRequest, ServiceError> prepare_recovery_request(const std::filesystem::path& run_folder,
                                                                     std::string_view failed_key,
                                                                     platform::FileSystem& fs) {
  auto failed = journal::read_saved_operation(run_folder, failed_key);
  if (!failed) return err(journal_error(failed.error()));
  // A reference into `failed`, which has to stay alive until the new request is built.
  const journal::SavedRequest& saved = failed->request;
  // A recovery is accepted as well as a pass, so a recovery that failed can itself be recovered as
  // far as save_recovery_request allows.
  if (saved.kind != journal::OperationKind::Pass && saved.kind != journal::OperationKind::Recovery) {
    return err(journal_error(JournalError::Invalid));
  }
  // Comes before the body is examined, so a run without a generation reports JournalPredatesServer
  // and not Damaged.
  const std::uint32_t generation = KAVRIN_TRY(generation_of(run_folder));

  auto envelope = read_saved_envelope(saved.body);
  if (!envelope || !envelope_agrees(*envelope, saved, generation)) return err(journal_error(JournalError::Damaged));
  auto key = storage::new_id("idk_");
  if (!key) return err(journal_error(key.error()));
  // The key is the one member that changes. It has to be replaced before serializing, or the new
  // request would carry the failed operation's key in its body.
  envelope->operation_key = *key;
  auto bytes = envelope->serialize();
  // The envelope was read from a saved body, so a failure here is put down to the journal, not to
  // the caller's arguments as in journal_checked_pass.
  if (!bytes) return err(journal_error(JournalError::Damaged));

  journal::SavedRequest request;
  request.operation_key = std::move(key).value();
  request.kind = journal::OperationKind::Recovery;
  // The dereference relies on envelope_agrees, which has refused a request without an analysis.
  request.path = fmt::format("/v1/analyses/{}/recover", *saved.analysis_id);
  request.body = std::move(bytes).value();
  request.versions = envelope->versions;
  request.analysis_id = saved.analysis_id;
  request.slot_kind = std::string(protocol::spelling(envelope->slot.kind));
  request.slot_index = envelope->slot.index;
  request.recovery_generation = generation;

  // The failed key goes along so that the new request is saved as a link to the operation it
  // recovers.
  auto linked = journal::save_recovery_request(run_folder, failed_key, std::move(request), fs);
  if (!linked) return err(journal_error(linked.error()));
  return std::move(linked).value();
}

// Packs the slot arguments into a Slot and leaves the whole rule to job_identity_matches.
bool matches_job(const journal::SavedOperation& operation, std::string_view job_id, std::string_view analysis_id,
                 std::uint32_t slot_index, protocol::SlotKind slot_kind, std::uint32_t generation) {
  return protocol::job_identity_matches(operation, job_id, analysis_id, protocol::Slot{slot_kind, slot_index},
                                        generation);
}

}  // namespace kavrin::service
