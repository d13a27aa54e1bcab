/*
 * Draws the sheet of one admission into a PDF report: who the patient is, the DRG before and after
 * the changes, the approved code changes, the stay fixes and the findings. pdf_case_page sets the
 * order and passes one cursor through the block functions; each writes at the cursor and moves it
 * down, so a block that has nothing to say can return without leaving a gap. Blocks with numbered
 * items ask for room before each item starts. Without an analysis result the sheet is reduced to
 * the patient, a notice and the stay fixes.
 */
#include "exports/pdf_case_page.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "checks/regrouping.h"
#include "equipment/code_description.h"
#include "equipment/equipment_findings_text.h"
#include "exports/grouping_failure.h"
#include "exports/internal/card_text.h"
#include "exports/internal/date_text.h"
#include "exports/number_format.h"
#include "exports/pdf_text.h"
#include "exports/proposal_labels.h"
#include "grouper/group.h"
#include "ingest/record_builder.h"
#include "records/claim_codes.h"
#include "records/unicode_text.h"

namespace kavrin::exports {
namespace {

// How one kind of line looks, with its left edge, its line height and whether long text is broken
// over several lines. The constants below fill the fields by position, so a change of field order
// must be made there too.
struct Style {
  float x;
  float size;
  bool bold;
  float grey;
  float line_height;
  bool wrapped;
};

constexpr Style kPatient{40.0f, 10.5f, false, 0.0f, 15.0f, true};
constexpr Style kResult{40.0f, 11.0f, true, 0.0f, 16.0f, true};
constexpr Style kMuted{40.0f, 10.5f, false, 0.35f, 15.0f, true};
// The one style that is not wrapped: headings are a fixed title and a count, so they stay short.
constexpr Style kHeading{40.0f, 11.0f, true, 0.0f, 17.0f, false};
constexpr Style kItem{40.0f, 10.5f, true, 0.0f, 15.0f, true};
// Starts 18 further right than the item style, so that details stand indented under their item.
constexpr Style kDetail{58.0f, 10.5f, false, 0.15f, 15.0f, true};
constexpr Style kSharedNote{40.0f, 10.5f, false, 0.15f, 15.0f, true};

// Room kept for an item's first lines before it starts.
constexpr float kItemRoom = 30.0f;
// Three lines of 15: the title, the reason and the optional note, when each fits on one line.
constexpr float kReportFindingRoom = 45.0f;

// The blocks below write their text through this function, so the choice between wrapped and
// single lines is made in one place, by the style.
void write(PageCursor& cursor, const Style& style, std::string_view text) {
  if (style.wrapped)
    pdf_write_wrapped(cursor, style.x, style.size, style.bold, style.grey, text, style.line_height);
  else
    pdf_write_line(cursor, style.x, style.size, style.bold, style.grey, text, style.line_height);
}

// The result is a view into the argument, so text that must outlive its source has to be copied.
std::string_view trim(std::string_view text) { return records::trim_white_space(text); }

using internal::trimmed_or_dash;

// Without a cleaning function the text is passed on as written, which also keeps an empty function
// from being called.
std::string reader(const SheetContext& context, std::string_view text) {
  return context.reader_text ? context.reader_text(text) : std::string(text);
}

// Unlike the patient card, which shows "-", an absent or unknown sex is spelled out here as not
// specified.
std::string_view case_sex_text(const std::optional<std::string>& sex) {
  if (sex == "F") return "หญิง";
  if (sex == "M") return "ชาย";
  return "ไม่ระบุ";
}

// The pairs ("DRU", 3) and ("CHA", 2) give "DRU 3, CHA 2", in the order of the list.
std::string row_counts_text(const std::vector<std::pair<std::string, std::uint64_t>>& rows) {
  std::vector<std::string> parts;
  parts.reserve(rows.size());
  for (const auto& [table, count] : rows) parts.push_back(fmt::format("{} {}", table, count));
  return fmt::format("{}", fmt::join(parts, ", "));
}

// Absent fields are turned into empty text first, so absent and blank values both end as a dash.
// The first line identifies the patient, the second gives the stay.
void patient_block(PageCursor& cursor, const records::Record& record) {
  const std::string age = record.age ? fmt::format("{} ปี", *record.age) : std::string("-");
  write(cursor, kPatient,
        fmt::format("AN {}   HN {}   {} {}   {} {}   {} {}", trimmed_or_dash(record.an),
                    trimmed_or_dash(record.hn.value_or("")), "สิทธิ", trimmed_or_dash(record.inscl.value_or("")),
                    case_sex_text(record.sex), age, "หอผู้ป่วย", trimmed_or_dash(record.ward.value_or(""))));
  write(cursor, kPatient,
        fmt::format("{} {}   {} {}   {} {} {}", "รับไว้", pdf_date_text(record.admit), "จำหน่าย",
                    pdf_date_text(record.discharge), "วันนอน", record.los, "วัน"));
}

// The admission regrouped with the approved changes and the stay fixes;
// none when it cannot be grouped or the grouping is not valid.
std::optional<grouper::GroupOutcome> regroup(const records::AnalysisResult& result,
                                             std::span<const std::uint64_t> approved,
                                             std::span<const checks::StayFixOutcome* const> stay_fixes,
                                             const grouper::GrouperTables* tables) {
  // drg_block treats missing tables like a grouping that failed.
  if (!tables) return std::nullopt;
  std::vector<const records::Suggestion*> proposals;
  // An index past the suggestions is skipped, as it is in approved_changes.
  for (std::uint64_t index : approved)
    if (index < result.suggestions.size()) proposals.push_back(&result.suggestions[index]);
  // The approved code changes are applied first and the stay fixes are then laid over that
  // adjusted case, so the grouper sees both together.
  const records::Record adjusted = checks::build_adjusted_case(result.record, proposals);
  std::vector<ingest::StayFix> fixes;
  fixes.reserve(stay_fixes.size());
  for (const checks::StayFixOutcome* o : stay_fixes) fixes.push_back({o->finding.an, o->procedures, o->claim_evidence});
  const std::optional<records::Record> edited = ingest::record_with_edits(adjusted, fixes);
  // When the stay fixes yield no edited record, the case with the code changes alone is grouped.
  auto outcome = grouper::group_record(*tables, edited ? *edited : adjusted);
  if (!outcome.ok() || !outcome->valid) return std::nullopt;
  return std::move(outcome).value();
}

// Shows the baseline alone when nothing was changed, before and after when both groupings are
// valid, and whichever side exists when one failed. Regrouping is done only if there is a change
// to apply.
void drg_block(PageCursor& cursor, const records::AnalysisResult& result, std::span<const std::uint64_t> approved,
               std::span<const checks::StayFixOutcome* const> stay_fixes, const SheetContext& context) {
  const std::string before_drg = trimmed_or_dash(result.baseline_drg.value_or(""));
  const double before_adjrw = result.baseline_adjrw;
  if (approved.empty() && stay_fixes.empty()) {
    if (result.baseline_valid)
      write(cursor, kResult, fmt::format("DRG {}      AdjRW {:.4f}", before_drg, before_adjrw));
    else
      write(cursor, kMuted, fmt::format("{}: {}", "จัดกลุ่ม DRG ไม่สำเร็จ", grouping_failure_cause(result)));
  } else {
    const std::optional<grouper::GroupOutcome> after = regroup(result, approved, stay_fixes, context.tables);
    if (result.baseline_valid && !after) {
      write(cursor, kResult, fmt::format("DRG {}      AdjRW {:.4f}", before_drg, before_adjrw));
      write(cursor, kMuted, "จัดกลุ่มใหม่ไม่สำเร็จ จึงแสดงเฉพาะค่าเดิม");
    } else if (result.baseline_valid) {
      const std::string before_text = fmt::format("{:.4f}", before_adjrw);
      // The weights are compared as printed, with four decimals: 1.23449 and 1.23451 both read
      // 1.2345, so the sheet says unchanged instead of showing a difference of +0.0000.
      if (after->drg == before_drg && fmt::format("{:.4f}", after->adjrw) == before_text) {
        write(cursor, kResult, fmt::format("DRG {}      AdjRW {}", before_drg, before_text));
        write(cursor, kMuted, "DRG และ AdjRW ไม่เปลี่ยนแปลง");
      } else {
        // The difference is taken from the unrounded weights, so its last digit can differ from
        // what the printed values suggest: 1.00004 to 1.00016 prints 1.0000 → 1.0002 with +0.0001.
        write(cursor, kResult,
              fmt::format("DRG {} → {}      AdjRW {:.4f} → {:.4f}      {} {:+.4f}", before_drg, after->drg,
                          before_adjrw, after->adjrw, "Δ AdjRW", after->adjrw - before_adjrw));
      }
    } else {
      // Without a valid baseline there is nothing to subtract from, so the new grouping stands
      // alone and the lines below it give the cause.
      if (after)
        write(cursor, kResult, fmt::format("{} DRG {}      AdjRW {:.4f}", "หลังแก้ไข", after->drg, after->adjrw));
      else
        write(cursor, kResult, fmt::format("{} -", "หลังแก้ไข"));
      write(cursor, kMuted, "ข้อมูลเดิมจัดกลุ่ม DRG ไม่สำเร็จ จึงเทียบส่วนต่างไม่ได้");
      write(cursor, kMuted, fmt::format("{}: {}", "สาเหตุ", grouping_failure_cause(result)));
    }
  }
  cursor.y += 12.0f;
}

// The code's description as the line under an approved item: the text
// after the code, or the whole text when it does not start with the code;
// nothing when it is the code alone.
std::optional<std::string> description_line(const grouper::CodeTable& codes, std::string_view proposed_code) {
  // This string owns the text that the views below point into, which is why each return makes a
  // copy.
  const std::string full = equipment::code_with_description(codes, proposed_code);
  const std::string_view described = trim(full);
  const std::string_view code = trim(proposed_code);
  if (!described.starts_with(code)) return std::string(described);
  const std::string_view rest = described.substr(code.size());
  if (trim(rest).empty()) return std::nullopt;
  // A size difference means that white space followed the code, so "J18 Pneumonia" for J18 gives
  // "Pneumonia". In "J189 Pneumonia" the same letters are just the start of a longer code; nothing
  // is trimmed and the whole text is kept.
  if (trim(rest).size() != rest.size()) return std::string(trim(rest));
  return std::string(described);
}

// Blank references are dropped, and the single evidence text is used when none remain. The result
// can be empty, in which case the caller writes no evidence line.
std::string evidence_text(const records::Suggestion& s) {
  std::vector<std::string_view> refs;
  for (const std::string& r : s.evidence_refs)
    if (!trim(r).empty()) refs.push_back(trim(r));
  if (refs.empty()) return std::string(trim(s.evidence));
  return fmt::format("{}", fmt::join(refs, " · "));
}

// A note text with the printed numbers, counted from 1, of the items that carry it.
struct SharedNote {
  std::string text;
  std::vector<std::size_t> items;
};

// Works in two passes over the approved indexes: the first finds the notes that items share, the
// second writes the items. The order matters because an item must know whether its note is shared
// before it is written.
void approved_changes(PageCursor& cursor, const records::AnalysisResult& result,
                      std::span<const std::uint64_t> approved, const SheetContext& context) {
  write(cursor, kHeading, fmt::format("{} ({})", "รหัสที่แก้ไขในแฟ้ม", approved.size()));

  // Notes that several items share are written once, after the items.
  std::vector<SharedNote> notes;
  for (std::size_t position = 0; position < approved.size(); ++position) {
    // A skipped index still uses up its number, in both passes alike: with three suggestions, the
    // indexes 0, 9 and 2 are printed as items 1 and 3, and a shared note refers to those numbers.
    if (approved[position] >= result.suggestions.size()) continue;
    std::string note = reader(context, result.suggestions[approved[position]].audit_note);
    if (note.empty()) continue;
    // Notes are compared after cleaning, as a reader would see them. The search keeps them in
    // order of first appearance.
    auto same = std::find_if(notes.begin(), notes.end(), [&](const SharedNote& n) { return n.text == note; });
    if (same == notes.end())
      notes.push_back({std::move(note), {position + 1}});
    else
      same->items.push_back(position + 1);
  }
  // A note with a single item is removed here and printed under that item instead, so is_shared
  // must not be called before this line.
  std::erase_if(notes, [](const SharedNote& n) { return n.items.size() < 2; });
  auto is_shared = [&](std::string_view note) {
    return std::any_of(notes.begin(), notes.end(), [&](const SharedNote& n) { return n.text == note; });
  };

  for (std::size_t position = 0; position < approved.size(); ++position) {
    if (approved[position] >= result.suggestions.size()) continue;
    const records::Suggestion& s = result.suggestions[approved[position]];
    pdf_break_page_if_full(cursor, kItemRoom);
    // With no current code there is no change to show from one code to another, so the proposed
    // code stands alone.
    const std::string change = s.current_code && !s.current_code->empty()
                                   ? change_text(s.kind, *s.current_code, s.proposed_code)
                                   : s.proposed_code;
    write(cursor, kItem, fmt::format("{}. {}   {}", position + 1, suggestion_kind_long_label(s.kind), change));
    if (std::optional<std::string> description = description_line(context.codes, s.proposed_code))
      write(cursor, kDetail, *description);
    if (const std::string evidence = evidence_text(s); !evidence.empty())
      write(cursor, kDetail, fmt::format("{} {}", "หลักฐานประกอบ:", evidence));
    if (const std::string rationale = reader(context, s.rationale); !rationale.empty())
      write(cursor, kDetail, fmt::format("{} {}", "เหตุผล:", rationale));
    if (s.analysis_review_note && !s.analysis_review_note->empty())
      write(cursor, kDetail, fmt::format("{} {}", "ตรวจในเวชระเบียน:", *s.analysis_review_note));
    // The note is cleaned again and looked up by its text, which relies on the cleaning giving the
    // same text for the same input.
    if (const std::string note = reader(context, s.audit_note); !note.empty() && !is_shared(note))
      write(cursor, kDetail, fmt::format("{} {}", "หมายเหตุการตรวจสอบ:", note));
    cursor.y += 6.0f;
  }

  if (notes.empty()) return;
  cursor.y += 4.0f;
  for (const SharedNote& n : notes) {
    pdf_break_page_if_full(cursor, kItemRoom);
    // A note carried by items 1 and 3 is printed once with "1, 3" in front of it.
    write(cursor, kSharedNote,
          fmt::format("{} ({} {}): {}", "หมายเหตุการตรวจสอบ", "รายการที่", fmt::join(n.items, ", "), n.text));
    cursor.y += 4.0f;
  }
}

// An empty list writes nothing at all, not even the heading, so the sheet does not mention a check
// that has no findings.
void equipment_section(PageCursor& cursor, std::span<const equipment::EquipmentFinding> findings) {
  if (findings.empty()) return;
  cursor.y += 4.0f;
  write(cursor, kHeading, fmt::format("{} ({})", "ตรวจสอบสิทธิรายการอุปกรณ์", findings.size()));
  for (std::size_t i = 0; i < findings.size(); ++i) {
    pdf_break_page_if_full(cursor, kItemRoom);
    write(cursor, kItem, fmt::format("{}. {}", i + 1, equipment::format_equipment_finding(findings[i])));
    write(cursor, kDetail, fmt::format("{} {}", "เหตุผล:", equipment::equipment_findings_text(findings[i])));
    cursor.y += 6.0f;
  }
}

// The pointers are followed without a test, so each must be non-null and stay valid during the
// call.
void report_section(PageCursor& cursor, std::span<const records::OriginalFinding* const> findings,
                    const SheetContext& context) {
  if (findings.empty()) return;
  cursor.y += 4.0f;
  write(cursor, kHeading, fmt::format("{} ({})", "ตรวจสอบข้อมูลส่งเบิก", findings.size()));
  for (std::size_t i = 0; i < findings.size(); ++i) {
    const records::OriginalFinding& f = *findings[i];
    pdf_break_page_if_full(cursor, kReportFindingRoom);
    write(cursor, kItem, fmt::format("{}. {}", i + 1, f.title));
    write(cursor, kDetail, fmt::format("{} {}", "เหตุผล:", reader(context, f.detail)));
    if (!f.note.empty()) write(cursor, kDetail, reader(context, f.note));
    cursor.y += 6.0f;
  }
}

}  // namespace

std::string sheet_version_text(const records::AnalysisResult* result) {
  // A missing result, missing versions and a blank rule all lead to an empty view here, and so to
  // the one text for an unrecorded version.
  const std::string_view rule =
      result && result->analysis_versions ? trim(result->analysis_versions->rule) : std::string_view();
  if (rule.empty()) return "ไม่มีการบันทึกเวอร์ชัน";
  // Two stored rule names are shown under one shorter name; any other is printed as recorded, less
  // the white space around it.
  if (rule == "cloud-review-v1" || rule == "analysis-cloud-v1") return "docs-1";
  return std::string(rule);
}

// Differs from card_date_text in that blank text also gives "-", and text that is not a date is
// trimmed before it is shown.
std::string pdf_date_text(const std::optional<std::string>& value) {
  if (!value) return "-";
  const std::string_view t = trim(*value);
  if (t.empty()) return "-";
  if (auto date = records::parse_yyyymmdd(t)) return internal::day_month_year(*date);
  return std::string(t);
}

// Lists the stay fixes, numbered from 1. It is used both with and without an analysis result, so
// it takes nothing from one. The pointers must be non-null.
void case_change_list(PageCursor& cursor, std::span<const checks::StayFixOutcome* const> stay_fixes) {
  if (stay_fixes.empty()) return;
  cursor.y += 4.0f;
  write(cursor, kHeading, fmt::format("{} ({})", "แก้ไขข้อมูลการรับบริการ", stay_fixes.size()));
  for (std::size_t i = 0; i < stay_fixes.size(); ++i) {
    const checks::StayFixOutcome& o = *stay_fixes[i];
    pdf_break_page_if_full(cursor, kItemRoom);
    write(cursor, kItem, fmt::format("{}. {}", i + 1, o.finding.fix));
    write(cursor, kDetail, fmt::format("{} {}", "เหตุผล:", checks::encounter_rule_text(o.finding.kind)));
    if (!o.finding.visit.empty())
      write(cursor, kDetail,
            fmt::format("{} {}   {} {}", "ผู้ป่วยนอก", o.finding.visit, "นอนโรงพยาบาล", o.finding.period));
    // The pair holds the total before the fix and the total after it. This line and those below it
    // are written only for what the fix did change, so an item can be as short as its title and
    // reason.
    if (o.total_change)
      write(cursor, kDetail,
            fmt::format("{} {} → {} {}", "ค่ารักษารวม", format_thousands(o.total_change->first),
                        format_thousands(o.total_change->second), "บาท"));
    if (!o.changed.empty())
      write(cursor, kDetail, fmt::format("{} {}", "ย้ายรายการเข้าผู้ป่วยใน:", row_counts_text(o.changed)));
    if (!o.removed.empty()) write(cursor, kDetail, fmt::format("{} {}", "แถวที่ลบ:", row_counts_text(o.removed)));
    if (!o.moved_procedures.empty())
      write(cursor, kDetail, fmt::format("{} {}", "หัตถการที่ย้ายเข้า IOP:", fmt::join(o.moved_procedures, ", ")));
    cursor.y += 6.0f;
  }
}

// The result may be null; the approved indexes, the equipment findings and the report findings are
// then not used, and the version line says that none was recorded.
void pdf_case_page(ReportDocument& document, const records::Record& record, const records::AnalysisResult* result,
                   std::span<const std::uint64_t> approved, std::span<const checks::StayFixOutcome* const> stay_fixes,
                   std::span<const equipment::EquipmentFinding> equipment,
                   std::span<const records::OriginalFinding* const> report_findings, const SheetContext& context) {
  // Taken before anything of this case is drawn, so that the footer is told where the case's pages
  // begin in a document that may already hold others.
  const std::size_t first_page = document.pages.size();
  const std::string version = sheet_version_text(result);
  const float top = pdf_page_header(document, context.mock, context.cancelled, version);
  PageCursor cursor{document,         std::string(context.stamp), version, trimmed_or_dash(record.an), top,
                    context.mock, context.cancelled};

  patient_block(cursor, record);
  // The cursor already stands below the patient lines, so the rule is drawn a little above it and
  // the next block starts clear of the line.
  pdf_rule(document, cursor.y - 6.0f, 0.7f);
  cursor.y += 12.0f;

  if (!result) {
    write(cursor, kMuted, "ไม่มีผลวิเคราะห์รหัสโรคของ AN นี้ รหัสโรคไม่ได้แก้ไข");
    cursor.y += 12.0f;
    case_change_list(cursor, stay_fixes);
  } else {
    drg_block(cursor, *result, approved, stay_fixes, context);
    if (!approved.empty()) approved_changes(cursor, *result, approved, context);
    case_change_list(cursor, stay_fixes);
    equipment_section(cursor, equipment);
    report_section(cursor, report_findings, context);
  }
  // The cursor is handed over here, so nothing may be written with it after this call.
  pdf_page_footer(std::move(cursor), first_page, record);
}

}  // namespace kavrin::exports
