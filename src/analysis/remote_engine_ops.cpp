// The analysis-engine operations of the remote engine.
#include <string>
#include <utility>
#include <vector>

#include "analysis/case_evidence.h"
#include "analysis/case_passes.h"
#include "analysis/finalize_exchange.h"
#include "analysis/internal/pass_texts.h"
#include "analysis/pass_result_check.h"
#include "analysis/remote_engine.h"
#include "evidence/version_tuples.h"
#include "journal/recovery_chain.h"

namespace kavrin::analysis {

namespace {

std::string text_of(const PassError& e) { return pass_error_text(e); }

// The outer kind is tested first, then the service kind, because the journal error has a meaning
// only under those two.
bool no_room(const PassError& e) {
  return e.kind == PassError::Kind::Service && e.service.kind == service::ServiceError::Kind::Journal &&
         e.service.journal == storage::JournalError::NoSpace;
}

using internal::malformed;

// The admission's entry and its loaded evidence text.
struct LoadedCase {
  // Borrowed, not owned: it refers to the case found through engine.cases and must not outlive the
  // engine.
  const RunCase* entry;
  std::string evidence;
};

// Turns the failure of either step into text at once, so callers pass it on unchanged and it does
// not go through note_pass_failure.
Result<LoadedCase, std::string> load_case(const RemoteEngine& engine, const records::Record& admission) {
  auto found = find_case_evidence(engine.cases, admission);
  if (!found) return err(text_of(found.error()));
  auto text = load_case_evidence(found->get());
  if (!text) return err(text_of(text.error()));
  return LoadedCase{&found->get(), std::move(text).value()};
}

// The job id of the base slot's stored result that a correction answers.
Result<std::string, std::string> stored_base_job(const RemoteEngine& engine, const RunCase& entry,
                                                 std::uint32_t base_slot) {
  // The saved index is keyed by the analysis id, unlike the progress table, which uses the AN.
  const SlotKey slot{entry.analysis_id, std::string(protocol::spelling(protocol::SlotKind::base)), base_slot};
  // Gives three answers: an error when the index cannot be had, an empty optional when the slot
  // has no resume key, or the key itself.
  auto key = engine.slot_index.with([&](std::optional<SavedSlotIndex>& index)
                                        -> Result<std::optional<std::string>, std::string> {
    try {
      // The first caller builds the index and later ones reuse it. A failed build leaves it
      // absent, so the next call tries again.
      if (!index) {
        auto built = index_saved_slot_requests(engine.journal.folder);
        if (!built) return err(text_of(PassError::from_service(built.error())));
        index = std::move(built).value();
      }
      auto it = index->resume_keys.find(slot);
      if (it == index->resume_keys.end()) return std::optional<std::string>();
      // Returned as a copy, because the key is used after the slot-index lock is released and the
      // index may change by then.
      return std::optional<std::string>(it->second);
    } catch (...) {
      return err(text_of(PassError::of(PassError::Kind::BookkeepingUnavailable)));
    }
  });
  if (!key) return err(std::move(key).error());
  const std::string no_result = text_of(PassError::of(PassError::Kind::NoUsableResult));
  if (!*key) return err(no_result);
  // Runs outside the slot-index lock. The job id comes from what the chain resolves to, and both a
  // result and a job id must be there, else the correction has nothing to answer.
  auto last = journal::resolve_recovery_chain(engine.journal.folder, **key);
  if (!last) return err(text_of(PassError::from_service(service::ServiceError::from_journal(last.error()))));
  if (!last->result || !last->job_id) return err(no_result);
  return *last->job_id;
}

}  // namespace

// Only a full disk touches the flags. out_of_space is raised before cancel, so a worker that sees
// this cancellation can already see its reason. Other failures are just turned into text.
std::string note_pass_failure(const RemoteEngine& engine, const PassError& error) {
  if (no_room(error)) {
    engine.out_of_space.store(true);
    engine.cancel->store(true);
  }
  return text_of(error);
}

// A journal without a halt cell counts as not halted.
bool RemoteEngine::is_halted() const { return journal.halt && journal.halt->get().has_value(); }

bool RemoteEngine::supports_passes() const { return evidence::is_supported(run_versions); }

// Loads the evidence, runs a base pass and checks the answer against the same admission. Only a
// failure of the pass itself goes through note_pass_failure, since that is where a full disk must
// stop the other workers.
EngineResult<PassOutcome> RemoteEngine::run_pass(const records::Record& admission, std::uint32_t pass) const {
  auto loaded = load_case(*this, admission);
  if (!loaded) return err(std::move(loaded).error());
  auto content =
      run_case_passes(*this, admission.an, pass, false, protocol::PassPayload::proposal(std::move(loaded->evidence)));
  if (!content) return err(note_pass_failure(*this, content.error()));
  return check_pass_result(cases, admission, *content);
}

EngineResult<BlockingFindings> RemoteEngine::case_blocking_findings(const records::Record& admission) const {
  // The empty list means that no suggestions are proposed, so only the findings and the rule are
  // taken from the result.
  auto result = finalize_case(*this, admission, {});
  if (!result) return err(note_pass_failure(*this, result.error()));
  return BlockingFindings{std::move(result->blocking_findings), std::move(result->rule_executed)};
}

EngineResult<FinalizeOutcome> RemoteEngine::finalize_suggestions(
    const records::Record& admission, const std::vector<records::Suggestion>& suggestions) const {
  auto result = finalize_case(*this, admission, suggestions);
  if (!result) return err(note_pass_failure(*this, result.error()));
  return FinalizeOutcome{std::move(result->kept), std::move(result->rule_executed)};
}

EngineResult<PassOutcome> RemoteEngine::filtered_correction(const records::Record& admission,
                                                            std::uint32_t correction,
                                                            const protocol::CorrectionSeedWire& seed) const {
  auto loaded = load_case(*this, admission);
  if (!loaded) return err(std::move(loaded).error());
  // Looked up before anything is sent, because the request must name the job whose stored result
  // it corrects.
  auto job = stored_base_job(*this, *loaded->entry, seed.origin.slot);
  if (!job) return err(std::move(job).error());

  // Gathers the seed's texts for the guard: with two invalid references and a current code that
  // makes 3 + 2 + 1 = 6. An absent current code adds nothing.
  std::vector<std::string> texts{seed.kind, seed.raw_code, seed.target_code};
  texts.insert(texts.end(), seed.invalid_refs.begin(), seed.invalid_refs.end());
  if (seed.current_code) texts.push_back(*seed.current_code);
  if (auto refusal = guard_request_texts(admission, texts)) return err(std::move(*refusal));

  // The members are filled by position, with the target code ahead of the raw code, the reverse of
  // the list above. Keep this order when changing either.
  protocol::CorrectionRequest request{std::move(job).value(), seed.kind,   seed.target_code, seed.raw_code,
                                      seed.invalid_refs,      seed.origin, seed.current_code};
  auto content = run_case_passes(*this, admission.an, correction, true,
                                 protocol::PassPayload::correction_pass(std::move(loaded->evidence), std::move(request)));
  if (!content) return err(note_pass_failure(*this, content.error()));
  auto outcome = check_pass_result(cases, admission, *content);
  if (!outcome) return outcome;
  // Comes after the general check, as it needs the decoded result. An answer that is valid in
  // itself but belongs to another seed is refused here.
  if (!echoes_seed(outcome->result, seed)) return err(malformed());
  return outcome;
}

// An answer without a correction part fails too; otherwise the whole seed is compared, so one
// differing member is enough for false.
bool echoes_seed(const protocol::Stage2Result& result, const protocol::CorrectionSeedWire& sent) {
  return result.correction && result.correction->seed == sent;
}

}  // namespace kavrin::analysis
