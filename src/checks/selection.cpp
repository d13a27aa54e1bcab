/*
 * Decides which proposals can be applied together by accepting them greedily. processing_order
 * ranks them, and each one in turn is added to those already accepted and applied to the original
 * record through selection_order. It is accepted if the resulting code list differs from the
 * current one; otherwise blocks looks for the accepted proposal that made it pointless. Processing
 * order settles who is tried first, while kind rank settles the order of application.
 */
#include "checks/selection.h"

#include <algorithm>
#include <cmath>

#include "checks/apply_suggestion.h"
#include "ingest/claim_fields.h"
#include "ingest/unicode_text.h"

namespace kavrin::checks {
namespace {

bool is_principal_change(std::string_view kind) {
  return kind == records::kRefinePdx || kind == records::kChangePdx;
}

// Two absent codes count as the same, an absent and a present one as different.
bool same_current_code(const records::Suggestion& a, const records::Suggestion& b) {
  if (a.current_code.has_value() != b.current_code.has_value()) return false;
  if (!a.current_code) return true;
  return ingest::normalize_code(*a.current_code) == ingest::normalize_code(*b.current_code);
}

// Why accepted proposal `t` makes proposal `d` pointless, if it does.
bool blocks(const records::Suggestion& t, const records::Suggestion& d) {
  // Two principal changes exclude each other whatever their codes. Additions block each other only
  // through an equal proposed code, since they replace nothing.
  if (is_principal_change(t.kind) && is_principal_change(d.kind)) return true;
  if (ingest::normalize_code(t.proposed_code) == ingest::normalize_code(d.proposed_code)) return true;
  return t.kind == d.kind && same_current_code(t, d) && t.kind != records::kAddSdx;
}

}  // namespace

// Order and duplicates are kept, so a mere reordering also counts as a change when lists are
// compared. Procedures carry 0 in place of a diagnosis type.
CodeList record_code_list(const records::Record& record) {
  CodeList list;
  for (const records::Diagnosis& d : record.diagnoses)
    list.emplace_back(ingest::normalize_code(d.code), d.dtype);
  if (record.claim_evidence) {
    for (const records::ClaimProcedure& p : record.claim_evidence->procedures)
      if (!ingest::trim_white_space(p.code).empty())
        list.emplace_back(ingest::normalize_code(p.code), 0);
  } else {
    for (const records::Procedure& p : record.procedures)
      list.emplace_back(ingest::normalize_code(p.code), 0);
  }
  return list;
}

bool selection_kind_order(SuggestionRefs proposals, std::size_t a, std::size_t b) {
  return kind_rank(proposals[a]->kind) < kind_rank(proposals[b]->kind);
}

// Case and surrounding white space are ignored, so " High " ranks 2. Empty or unknown words rank
// 0.
int confidence_rank(std::string_view confidence) {
  std::string word(ingest::trim_white_space(confidence));
  for (char& c : word)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (word == "high") return 2;
  if (word == "medium") return 1;
  return 0;
}

// Largest AdjRW gain first, then higher confidence, then input position. Gains 0.5 high, NaN high,
// 0.5 medium and 1.2 low give the order 3, 0, 2, 1.
std::vector<std::size_t> processing_order(SuggestionRefs proposals) {
  struct Key {
    bool has_delta;  // false for NaN: after every number
    double delta;
    int confidence;
  };
  std::vector<Key> keys;
  keys.reserve(proposals.size());
  for (const records::Suggestion* s : proposals) {
    bool number = !std::isnan(s->delta_adjrw);
    keys.push_back({number, number ? s->delta_adjrw : 0.0, confidence_rank(s->confidence)});
  }
  std::vector<std::size_t> order(proposals.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Every key is a number or "no number", so the comparison below is a
  // strict weak ordering; the position breaks every remaining tie.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const Key& ka = keys[a];
    const Key& kb = keys[b];
    if (ka.has_delta != kb.has_delta) return ka.has_delta;
    if (ka.has_delta && ka.delta != kb.delta) return ka.delta > kb.delta;
    if (ka.confidence != kb.confidence) return ka.confidence > kb.confidence;
    return a < b;
  });
  return order;
}

records::Record selection_order(const records::Record& record, SuggestionRefs proposals,
                                std::span<const std::size_t> positions) {
  std::vector<std::size_t> sorted(positions.begin(), positions.end());
  // The stable sort leaves proposals of equal rank in the order the caller gave, and each is
  // applied to the result of the one before.
  std::stable_sort(sorted.begin(), sorted.end(), [&](std::size_t a, std::size_t b) {
    return selection_kind_order(proposals, a, b);
  });
  records::Record working = record.clone();
  for (std::size_t p : sorted) working = apply_suggestion(working, *proposals[p]);
  return working;
}

std::vector<SelectionDecision> select_compatible_suggestions(const records::Record& record,
                                                             SuggestionRefs proposals) {
  std::vector<SelectionDecision> decisions(proposals.size());
  for (std::size_t i = 0; i < decisions.size(); ++i) decisions[i].resolved_index = i;
  std::vector<std::size_t> accepted;
  CodeList current = record_code_list(record);
  std::vector<std::size_t> order = processing_order(proposals);
  for (std::size_t k = 0; k < order.size(); ++k) {
    const std::size_t d = order[k];
    decisions[d].order = k;
    // A later proposal may have an earlier kind rank and so belong before accepted ones, which is
    // why the whole set is applied again.
    std::vector<std::size_t> trial_positions = accepted;
    trial_positions.push_back(d);
    // Always rebuilt from the input record, never from the current one.
    CodeList trial = record_code_list(selection_order(record, proposals, trial_positions));
    if (trial != current) {
      accepted.push_back(d);
      current = std::move(trial);
      continue;
    }
    // Stays empty when no accepted proposal explains the lack of change, for instance when the
    // proposal has no effect on the record itself. The decision then resolves to its own position.
    std::optional<std::uint64_t> blocker;
    // Accepted proposals are searched in order of acceptance, so the earliest one that blocks is
    // reported.
    for (std::size_t t : accepted) {
      if (blocks(*proposals[t], *proposals[d])) {
        blocker = t;
        break;
      }
    }
    decisions[d].status = SelectionStatus::NotSelected(blocker);
    decisions[d].resolved_index = blocker.value_or(d);
  }
  return decisions;
}

}  // namespace kavrin::checks
