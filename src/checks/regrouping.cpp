/*
 * Applies proposals to a copy of a record, groups the copy and measures the change against a
 * baseline. A set of proposals goes through selection in build_adjusted_case before
 * group_with_changes groups it, whereas check_ungroupable applies its single suggestion directly
 * and writes the outcome onto it.
 */
#include "checks/regrouping.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "checks/apply_suggestion.h"
#include "records/unicode_text.h"

namespace kavrin::checks {

// Removes floating-point residue from differences: 1.3 - 1.1 comes out just under 0.2 and is
// rounded to 0.2.
double round6(double x) { return std::round(x * 1'000'000.0) / 1'000'000.0; }

records::Record build_adjusted_case(const records::Record& record, SuggestionRefs proposals) {
  std::vector<SelectionDecision> decisions = select_compatible_suggestions(record, proposals);
  std::vector<std::size_t> positions;
  // The status has to be tested as well, because a rejected proposal without a blocker also
  // resolves to its own index.
  for (std::size_t i = 0; i < decisions.size(); ++i)
    if (decisions[i].status.selected() && decisions[i].resolved_index == i) positions.push_back(i);
  // selection_order keeps the given order within a kind rank, so the positions must arrive in
  // processing order. Otherwise the rebuilt record could differ from the one selection tried.
  std::stable_sort(positions.begin(), positions.end(), [&](std::size_t a, std::size_t b) {
    return decisions[a].order < decisions[b].order;
  });
  return selection_order(record, proposals, positions);
}

std::optional<double> group_with_changes(const Regrouper& grouper, const records::Record& record,
                                         double baseline_adjrw, SuggestionRefs proposals) {
  if (proposals.empty()) return 0.0;
  records::Record adjusted = build_adjusted_case(record, proposals);
  Result<Regrouping, std::string> grouped = grouper.group(adjusted);
  if (!grouped.ok() || !grouped->valid) return std::nullopt;
  return round6(grouped->adjrw - baseline_adjrw);
}

std::string error_list_text(const std::vector<std::string>& errors) {
  std::string out = "[";
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    for (unsigned char c : errors[i]) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
          if (c < 0x20 || c == 0x7F)
            out += fmt::format("\\u{{{:x}}}", c);
          else
            out += static_cast<char>(c);
      }
    }
    out += '"';
  }
  out += "]";
  return out;
}

void check_ungroupable(const Regrouper& grouper, const records::Record& record,
                       records::Suggestion& suggestion, const Regrouping& baseline) {
  // The before fields are filled on every path. The after fields and deltas are written only at
  // the end, so an early return leaves their earlier values, and success does not set `valid` to
  // true.
  suggestion.drg_before = baseline.valid ? std::optional<std::string>(baseline.drg) : std::nullopt;
  suggestion.rw_before = baseline.rw;
  suggestion.adjrw_before = baseline.adjrw;
  if (!baseline.valid) {
    suggestion.valid = false;
    suggestion.drop_reason = kDropBaselineUngroupable;
    suggestion.note = kNoteBaselineUngroupable;
    return;
  }
  records::Record adjusted = apply_suggestion(record, suggestion);
  Result<Regrouping, std::string> grouped = grouper.group(adjusted);
  if (!grouped.ok()) {
    suggestion.valid = false;
    suggestion.drop_reason = kDropGrouperError;
    suggestion.note = fmt::format("grouper ไม่สามารถประมวลผลหลังปรับได้: {}", grouped.error());
    return;
  }
  if (!grouped->valid) {
    suggestion.valid = false;
    suggestion.drop_reason = kDropUngroupableAfter;
    suggestion.note = fmt::format("หลังปรับไม่สามารถจัดกลุ่มได้: {}", error_list_text(grouped->errors));
    return;
  }
  if (suggestion.kind == records::kAddSdx || suggestion.kind == records::kRefineSdx) {
    // A valid grouping does not prove that the new code was used, so the grouper is asked
    // separately, against the adjusted record that it has just grouped.
    if (std::optional<std::string> refusal = grouper.secondary_code_refusal(adjusted, suggestion.proposed_code)) {
      suggestion.valid = false;
      suggestion.drop_reason = kDropUnusableCode;
      suggestion.note = fmt::format("ตัวจัดกลุ่มใช้รหัส {} ไม่ได้: {}", records::trim_white_space(suggestion.proposed_code),
                                    *refusal);
      return;
    }
  }
  suggestion.drg_after = grouped->drg;
  suggestion.rw_after = grouped->rw;
  suggestion.adjrw_after = grouped->adjrw;
  suggestion.delta_rw = round6(suggestion.rw_after - suggestion.rw_before);
  suggestion.delta_adjrw = round6(suggestion.adjrw_after - suggestion.adjrw_before);
}

}  // namespace kavrin::checks
