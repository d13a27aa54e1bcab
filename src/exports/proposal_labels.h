// The fixed words in which proposals are shown on screen and written into
// the exports: kind and confidence labels, the one-line text of a code
// change, the note on what became of an approved proposal, the test that
// tells a claim-table file by its name, and the AdjRW that the stay-timing
// fixes add on top of the applied proposals. None of these fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "checks/approved_decisions.h"
#include "checks/approved_pairs.h"
#include "checks/regrouper.h"
#include "checks/selection.h"
#include "checks/stay_fixes.h"
#include "grouper/grouper_tables.h"
#include "records/analysis_result.h"
#include "records/suggestion.h"

namespace kavrin::exports {

// 2 for "high", 1 for "medium", 0 otherwise (trimmed, any case): the
// checks' own rule, shared.
using checks::confidence_rank;

// The short Thai label of a proposal kind; the kind is compared byte for
// byte; "อื่น ๆ" for any other text.
std::string_view suggestion_kind_label(std::string_view kind);

// The long Thai label of the patient card and the report's case pages.
std::string_view suggestion_kind_long_label(std::string_view kind);

// "ต่ำ", "กลาง" or "สูง" for low, medium and high (trimmed, any case);
// otherwise the text itself, untrimmed.
std::string_view confidence_label(std::string_view confidence);

// "{left} → {right}": the current code, or "-" when absent or blank; the
// proposed code, or "(ตัดออก)" for a removal or a blank proposed code.
std::string change_text(std::string_view kind, std::optional<std::string_view> current_code,
                        std::string_view proposed_code);

// The note texts, one formatting function per outcome kind.
// A selected code already makes the change; `by` is the selected proposal
// that makes it, when there is one.
std::string no_effect_note(const records::Suggestion* by);
// The proposal was removed when combined with the selected codes; `instead`
// is the proposal selected in its place, when there is one.
std::string dropped_note(std::string_view detail, const records::Suggestion* instead);
// A group of proposals for one condition sharing evidence: the chosen one,
// whether it was exported, and the proposed codes of the alternatives that
// were not. Empty when there is no alternative.
std::string shared_evidence_note(const records::Suggestion& selected, bool exported,
                                 std::span<const std::string> alternative_codes);

// The note on approved proposal (result_index, suggestion_index), from the
// decisions of checks::code_set_diff: none for a proposal without a
// decision or a selected one; for one that was not selected, the no-effect
// note naming the proposal that blocked it (when it is another one).
std::string suggestion_note_text(std::uint64_t result_index, std::uint64_t suggestion_index,
                                 std::span<const records::AnalysisResult> results,
                                 const checks::ApprovedDecisions& decisions);

// True for a claim-table file name: IPD.txt, ipd.TXT, IDX2.dbf, CHA12.DBF.
bool is_table_file(const std::filesystem::path& path);

// The AdjRW that the stay-timing fixes add to the admissions with applied
// proposals: for each result whose AN has a fix with a replacement
// procedure list, the AdjRW of its applied proposals with the fixes minus
// that without them, when both group validly. 0 without a grouper or
// without fixes.
double stay_fix_adjrw_gain(const grouper::GrouperTables* tables, std::span<const records::AnalysisResult> results,
                           const checks::PairSet& applied, std::span<const checks::StayFixOutcome> stay_fixes);
// The same through the checks' grouper interface (null: no grouper): the
// summary workbook's gain of the claim-table edits.
double edits_adjrw_gain(const checks::Regrouper* grouper, std::span<const records::AnalysisResult> results,
                        const checks::PairSet& applied, std::span<const checks::StayFixOutcome> stay_fixes);

}  // namespace kavrin::exports
