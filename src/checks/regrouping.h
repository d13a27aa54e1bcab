// Regrouping adjusted admissions: an admission rebuilt with a compatible set
// of proposals, its AdjRW change, and the outcome of one proposal written back
// onto it. Pure computations; the caller's record is never modified.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checks/regrouper.h"
#include "checks/selection.h"
#include "records/record.h"
#include "records/suggestion.h"

namespace kavrin::checks {

// Drop reasons and notes that check_ungroupable writes, byte-exact.
inline constexpr std::string_view kDropBaselineUngroupable = "baseline_ungroupable";
inline constexpr std::string_view kDropGrouperError = "grouper_error";
inline constexpr std::string_view kDropUngroupableAfter = "ungroupable_after";
inline constexpr std::string_view kDropUnusableCode = "unusable_code";
inline constexpr std::string_view kNoteBaselineUngroupable = "กลุ่มวินิจฉัยเดิมไม่สามารถจัดกลุ่มได้";

// round(x * 1,000,000) / 1,000,000, halves away from zero.
double round6(double x);

// Gains closer than this count as equal.
inline constexpr double kGainTolerance = 0.0000005;

// A copy of `record` with the compatible part of `proposals` applied:
// principal changes first, then secondary refinements and removals, then the
// rest; within a rank in selection processing order.
records::Record build_adjusted_case(const records::Record& record, SuggestionRefs proposals);

// The rounded AdjRW change that the compatible part of `proposals` brings
// against `baseline_adjrw`; 0.0 for an empty list (nothing grouped); none when
// the grouper fails or the adjusted case is not valid.
std::optional<double> group_with_changes(const Regrouper& grouper, const records::Record& record,
                                         double baseline_adjrw, SuggestionRefs proposals);

// Regroups `record` with `suggestion` alone and stores the before and after
// groupings, the rounded deltas, or the reason it cannot be grouped, on the
// suggestion. `baseline` is the caller's grouping of the unchanged record.
// A secondary diagnosis added or refined to a code the grouper leaves out
// (Regrouper::secondary_code_refusal) is refused like a change that cannot
// be grouped (kDropUnusableCode, a Thai note naming the code and the
// grouper's warning): written into the claim it would change nothing the
// grouper reads. Never fails.
void check_ungroupable(const Regrouper& grouper, const records::Record& record,
                       records::Suggestion& suggestion, const Regrouping& baseline);

// The error texts as a bracketed list of quoted texts: ["Err 1: a", "b"].
std::string error_list_text(const std::vector<std::string>& errors);

}  // namespace kavrin::checks
