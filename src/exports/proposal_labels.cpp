/*
 * Supplies the wording for proposals and computes the AdjRW gained from stay fixes. The label
 * functions map fixed keywords to Thai text, and the note functions build on them to explain why a
 * proposal had no effect or gave way to another. The gain is found by grouping each affected
 * admission twice, with and without the fixes, on top of its applied proposals. Nothing here keeps
 * state between calls.
 */
#include "exports/proposal_labels.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "checks/grouper_regrouper.h"
#include "checks/regrouping.h"
#include "checks/selection.h"
#include "grouper/group.h"
#include "ingest/record_builder.h"
#include "ingest/table_kinds.h"
#include "records/unicode_text.h"

namespace kavrin::exports {
namespace {

constexpr std::string_view kOtherKind = "อื่น ๆ";

bool is_blank(std::string_view text) { return records::trim_white_space(text).empty(); }

}  // namespace

std::string_view suggestion_kind_label(std::string_view kind) {
  if (kind == "add_sdx") return "เพิ่มรหัสรอง";
  if (kind == "refine_pdx") return "ปรับรหัสหลัก";
  if (kind == "refine_sdx") return "ปรับรหัสรอง";
  if (kind == "change_pdx") return "เปลี่ยนรหัสหลัก";
  if (kind == "remove_sdx") return "ตัดรหัสรองออก";
  return kOtherKind;
}

// Knows "reorder", which the short labels don't: there it falls to the label for other kinds.
std::string_view suggestion_kind_long_label(std::string_view kind) {
  if (kind == "add_sdx") return "เพิ่มโรคร่วม";
  if (kind == "refine_sdx") return "ปรับรหัสรองให้เฉพาะเจาะจง";
  if (kind == "refine_pdx") return "ปรับรหัสหลักให้เฉพาะเจาะจง";
  if (kind == "change_pdx") return "เปลี่ยนรหัสหลัก";
  if (kind == "remove_sdx") return "ตัดรหัสรองออก";
  if (kind == "reorder") return "เรียงลำดับรหัส";
  return kOtherKind;
}

// An unknown word is returned as a view of the caller's own text, so that text must outlive the
// result. " High " gives the Thai label, while "n/a" comes back unchanged.
std::string_view confidence_label(std::string_view confidence) {
  // The rank already applies the trimming and case rule; only "low" shares
  // its rank with every unknown word.
  switch (checks::confidence_rank(confidence)) {
    case 2:
      return "สูง";
    case 1:
      return "กลาง";
    default:
      break;
  }
  std::string word(records::trim_white_space(confidence));
  if (records::ascii_iequals(word, "low")) return "ต่ำ";
  return confidence;
}

// The removal test comes first, so a proposed code carried by a removal isn't shown. A change from
// E119 to E112 reads "E119 → E112"; a refinement without a current code starts with "-".
std::string change_text(std::string_view kind, std::optional<std::string_view> current_code,
                        std::string_view proposed_code) {
  const std::string_view left = current_code && !is_blank(*current_code) ? *current_code : "-";
  const std::string_view right =
      kind == records::kRemoveSdx || is_blank(proposed_code) ? std::string_view("(ตัดออก)") : proposed_code;
  return fmt::format("{} → {}", left, right);
}

std::string no_effect_note(const records::Suggestion* by) {
  std::string note = "ไม่มีผล (รหัสที่เลือกไว้ทำการเปลี่ยนแปลงนั้นแล้ว)";
  if (by)
    note += fmt::format(" โดย {} {} -> {}", suggestion_kind_label(by->kind), by->current_code.value_or("-"),
                        by->proposed_code);
  return note;
}

std::string dropped_note(std::string_view detail, const records::Suggestion* instead) {
  // The gain always carries a sign and four decimals: 0.25 is written +0.2500. Without a
  // replacement, the suffix says that the proposal failed the criteria on its own.
  const std::string suffix =
      instead ? fmt::format(" รหัสที่เลือกไว้แทน: {} (Δ AdjRW {:+.4f})", instead->proposed_code, instead->delta_adjrw)
              : std::string(" (ไม่ผ่านเกณฑ์โดยลำพังบนเวชระเบียนนี้)");
  return fmt::format("{}: {}{} ข้อเสนอนี้จึงไม่ได้เขียนลงแฟ้ม ข้อมูลเดิมคงไว้", "ตัดออกเมื่อรวมกับรหัสที่เลือก", detail,
                     suffix);
}

std::string shared_evidence_note(const records::Suggestion& selected, bool exported,
                                 std::span<const std::string> alternative_codes) {
  if (alternative_codes.empty()) return {};
  return fmt::format(
      "ข้อเสนอสำหรับภาวะเดียวกันใช้หลักฐานร่วมกัน เลือก {} (Δ AdjRW {:+.4f}, {}) จากข้อที่อนุมัติโดยใช้ Δ AdjRW สูงสุด "
      "ถ้าเท่ากันใช้ความเชื่อมั่น ความจำเพาะ และลำดับข้อเสนอ รหัสทางเลือกที่ไม่ส่งออก: {}",
      selected.proposed_code, selected.delta_adjrw, exported ? "ส่งออกแล้ว" : "ไม่ได้ส่งออก",
      fmt::join(alternative_codes, ", "));
}

std::string suggestion_note_text(std::uint64_t result_index, std::uint64_t suggestion_index,
                                 std::span<const records::AnalysisResult> results,
                                 const checks::ApprovedDecisions& decisions) {
  auto it = decisions.find({result_index, suggestion_index});
  // A missing decision and a selected proposal both give an empty text, which callers can take as
  // "no note".
  if (it == decisions.end() || it->second.status.selected()) return {};
  const checks::ApprovedDecision& decision = it->second;
  const records::Suggestion* by = nullptr;
  // A decision that resolves to the same suggestion index names no blocker. The two range checks
  // guard the lookup, so a decision pointing outside `results` gives the note without a name.
  if (decision.resolved_suggestion != suggestion_index && decision.row < results.size() &&
      decision.resolved_suggestion < results[decision.row].suggestions.size())
    by = &results[decision.row].suggestions[decision.resolved_suggestion];
  return no_effect_note(by);
}

bool is_table_file(const std::filesystem::path& path) { return ingest::recognize_table_kind(path).has_value(); }

double stay_fix_adjrw_gain(const grouper::GrouperTables* tables, std::span<const records::AnalysisResult> results,
                           const checks::PairSet& applied, std::span<const checks::StayFixOutcome> stay_fixes) {
  if (!tables) return 0.0;
  const checks::GrouperRegrouper grouper(*tables);
  return edits_adjrw_gain(&grouper, results, applied, stay_fixes);
}

double edits_adjrw_gain(const checks::Regrouper* grouper, std::span<const records::AnalysisResult> results,
                        const checks::PairSet& applied, std::span<const checks::StayFixOutcome> stay_fixes) {
  if (!grouper || stay_fixes.empty()) return 0.0;
  std::vector<ingest::StayFix> fixes;
  fixes.reserve(stay_fixes.size());
  // Built once, since the same list serves each admission in the loop.
  for (const checks::StayFixOutcome& o : stay_fixes) fixes.push_back({o.finding.an, o.procedures, o.claim_evidence});

  double gain = 0.0;
  for (std::uint64_t row = 0; row < results.size(); ++row) {
    const records::AnalysisResult& result = results[row];
    bool has_procedure_fix = false;
    // An admission counts only when a fix for its AN brings a procedure list; a fix with claim
    // evidence alone doesn't qualify. Skipping the others avoids two groupings each.
    for (const checks::StayFixOutcome& o : stay_fixes) {
      if (o.finding.an == result.record.an && o.procedures) {
        has_procedure_fix = true;
        break;
      }
    }
    if (!has_procedure_fix) continue;
    std::vector<const records::Suggestion*> proposals;
    // The set is ordered by row, then suggestion, so one row's pairs are adjacent. With (0,2),
    // (1,0), (1,3) and (2,1), row 1 visits (1,0) and (1,3) and stops at (2,1).
    for (auto it = applied.lower_bound({row, 0}); it != applied.end() && it->first == row; ++it)
      if (it->second < result.suggestions.size()) proposals.push_back(&result.suggestions[it->second]);
    const records::Record without = checks::build_adjusted_case(result.record, proposals);
    const std::optional<records::Record> edited = ingest::record_with_edits(without, fixes);
    // When the fixes give no edited record, both groupings below take the same one.
    const records::Record& with = edited ? *edited : without;
    auto before = grouper->group(without);
    auto after = grouper->group(with);
    // Both sides must group validly, or the difference would compare against a meaningless weight.
    // Going from 1.2 to 1.5 adds 0.3, and a fix that lowers the weight reduces the total.
    if (before.ok() && after.ok() && before->valid && after->valid) gain += after->adjrw - before->adjrw;
  }
  return gain;
}

}  // namespace kavrin::exports
