/*
 * Replaces the code of one proposal with one the user entered, and takes that back.
 * run_recode_action finds the proposal behind the selected cell, applies or undoes the recode, and
 * leaves the outcome in the panel state stored under panel_key. A recode is built and checked as a
 * separate suggestion and written to app.results only after the last check, so a refusal leaves
 * the results as they were.
 */
#include "app/recode.h"

#include <fmt/format.h>

#include <algorithm>

#include "app/app.h"
#include "checks/grouper_regrouper.h"
#include "checks/proposal_conflicts.h"
#include "checks/regrouping.h"
#include "checks/selection.h"
#include "grouper/group.h"
#include "records/claim_codes.h"

namespace kavrin::app {
namespace {

constexpr std::string_view kOriginRepair = "original_repair";

// Takes the running hash as input so that calls can be chained. The unsigned char keeps bytes
// above 127 from being sign-extended before the XOR.
std::uint64_t fnv1a(std::uint64_t h, std::string_view bytes) {
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// Feeds eight bytes, lowest first, whatever the machine's byte order. The fixed width keeps
// neighbouring numbers apart: 1 then 23 cannot look like 12 then 3.
std::uint64_t fnv1a_number(std::uint64_t h, std::uint64_t v) {
  char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((v >> (8 * i)) & 0xff);
  return fnv1a(h, std::string_view(bytes, 8));
}

}  // namespace

std::uint64_t panel_key(std::uint64_t results_generation, std::uint64_t row, std::optional<std::uint64_t> proposal,
                        std::string_view an) {
  std::uint64_t h = 14695981039346656037ull;
  h = fnv1a_number(h, results_generation);
  h = fnv1a_number(h, row);
  // Without this flag, no proposal and proposal 0 would feed the same bytes and share one panel
  // state.
  h = fnv1a_number(h, proposal ? 1 : 0);
  h = fnv1a_number(h, proposal.value_or(0));
  return fnv1a(h, an);
}

Result<void, std::string> apply_manual_recode(App& app, std::uint64_t row, std::uint64_t proposal,
                                              std::string_view entered) {
  if (!app.grouper) return Err{std::string(kRecodeGrouperNotReady)};
  if (!app.code_table) return Err{std::string(kRecodeCodesNotReady)};
  if (row >= app.results.size()) return Err{std::string(kRecodeNoAdmission)};
  const records::AnalysisResult& result = app.results[row];
  if (proposal >= result.suggestions.size()) return Err{std::string(kRecodeNoProposal)};
  const records::Suggestion& selected = result.suggestions[proposal];
  if (selected.origin == kOriginRepair) return Err{std::string(kRecodeMainOnly)};
  const std::string code = records::normalize_code(entered);
  if (code.empty() || !app.code_table->icd10_desc.contains(code)) return Err{std::string(kRecodeUnknownCode)};
  // Both sides are normalized, so a code that differs only in its spelling is still the same code.
  if (code == records::normalize_code(selected.proposed_code)) return Err{std::string(kRecodeSameCode)};

  // Built fresh instead of copied, so fields not set here, such as an earlier note, start at their
  // defaults.
  records::Suggestion recoded;
  recoded.record_an = selected.record_an;
  recoded.kind = selected.kind;
  recoded.current_code = selected.current_code;
  recoded.origin = selected.origin;
  recoded.proposed_code = code;
  recoded.rationale = std::string(kManualRationale);
  recoded.valid = true;
  // Always the proposal as the analysis made it, however often it is recoded.
  recoded.manual_original.emplace(selected.manual_original.has_value() ? *selected.manual_original : selected);

  // Grouping the unchanged record gives the baseline for the check below, which reports a failure
  // by clearing `valid` and leaving the reason in `note`.
  auto baseline = grouper::group_record(*app.grouper, result.record);
  if (!baseline) return Err{fmt::format(fmt::runtime(kRecodeGroupFailed), baseline.error())};
  const checks::GrouperRegrouper regrouper(*app.grouper);
  checks::check_ungroupable(regrouper, result.record, recoded, checks::regrouping_of(*baseline));
  if (!recoded.valid) return Err{recoded.note};

  // First tried alone, to see whether it can be selected on its own merits; the other proposals
  // come in only afterwards.
  const records::Suggestion* alone[] = {&recoded};
  const auto decisions = checks::select_compatible_suggestions(result.record, alone);
  if (decisions.empty() || !decisions[0].status.selected()) return Err{std::string(kRecodeNoChange)};

  std::vector<records::Suggestion> candidate = result.suggestions;
  candidate[proposal] = recoded;
  const auto kept = checks::resolve_proposal_conflicts(result.record, candidate);
  // `kept` holds indexes into `candidate`. The recode is refused if its own index was dropped in
  // favour of another proposal.
  if (std::find(kept.begin(), kept.end(), proposal) == kept.end()) return Err{std::string(kRecodeConflict)};

  // `selected` refers to this very element, so it must not be read as the old proposal after this
  // line.
  app.results[row].suggestions[proposal] = std::move(recoded);
  app.reconcile_ticks();
  return {};
}

void undo_manual_recode(App& app, std::uint64_t row, std::uint64_t proposal) {
  if (row < app.results.size() && proposal < app.results[row].suggestions.size()) {
    records::Suggestion& s = app.results[row].suggestions[proposal];
    if (s.manual_original.has_value()) {
      // Copied out first, because assigning to `s` replaces the manual_original being read. The
      // copy's own manual_original is cleared so that the proposal no longer counts as recoded.
      records::Suggestion original = *s.manual_original;
      original.manual_original.reset();
      s = std::move(original);
    }
  }
  app.reconcile_ticks();
}

std::pair<std::uint64_t, std::optional<std::uint64_t>> selected_detail(const App& app) {
  if (app.selected_cell && *app.selected_cell < app.review_cells.size()) {
    const CellRef cell = app.review_cells[*app.selected_cell];
    return {cell.first, cell.second};
  }
  // Row 0 is only a filler; run_recode_action stops on the missing proposal before using it.
  return {0, std::nullopt};
}

void run_recode_action(App& app, RecodeAction action) {
  if (action == RecodeAction::None || app.results.empty()) return;
  const auto [row, proposal] = selected_detail(app);
  if (!proposal || row >= app.results.size()) return;
  const std::uint64_t key = panel_key(app.results_generation, row, proposal, app.results[row].record.an);
  RecodePanelState& state = app.recode_panels[key];
  Result<void, std::string> outcome;
  if (action == RecodeAction::Confirm) {
    // A picked code wins over typed text.
    const std::string entered = state.picked_code.value_or(state.recode_text);
    outcome = apply_manual_recode(app, row, *proposal, entered);
  } else {
    undo_manual_recode(app, row, *proposal);
  }
  // The recode may have replaced results; the panel key stays the same
  // (same generation, row and proposal), so the state is looked up again.
  RecodePanelState& after = app.recode_panels[key];
  // Success clears the panel; a failure keeps what was entered, so that the user can correct it.
  if (outcome) {
    after = RecodePanelState{};
  } else {
    after.recode_message = outcome.error();
  }
  after.recode_done = true;
}

}  // namespace kavrin::app
