/*
 * Writes the pre-audit worksheet: a header row, then one row for each finding on the original
 * claims, each encounter finding, each equipment finding and each drug check, in that order. Small
 * builder functions turn each kind of finding into a Row without touching the sheet. SheetRows
 * alone writes: it numbers the rows, refuses those past the limit and, at the end, sets the filter
 * over what was written. The first error from the sink ends the whole sheet.
 */
#include "exports/nhso_preaudit.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "checks/pa_drugs.h"
#include "equipment/equipment_findings_text.h"
#include "exports/proposal_labels.h"

namespace kavrin::exports {
namespace {

using checks::ApprovedPair;

struct ColumnSpec {
  std::string_view header;
  double width;
};
// The order matches the column numbers 0 to 4 that SheetRows::add writes to, so a moved or added
// column has to change in both places.
constexpr std::array<ColumnSpec, 5> kColumns = {{
    {"AN", 16},
    {"รหัสเดิมที่เกี่ยวข้อง", 24},
    {"เหตุผลที่ไม่ผ่าน / เงื่อนไข", 64},
    {"การแก้ไขที่เสนอ", 42},
    {"ผลการส่งออก", 52},
}};
constexpr double kFindingRowHeight = 90;  // points (120 pixels)

constexpr std::string_view kCheckOnly = "ตรวจสอบเท่านั้น";
constexpr std::string_view kApproved = "อนุมัติ";
constexpr std::string_view kNotExported = "ไม่ได้ส่งออก";
constexpr std::string_view kSkipped = "ข้าม";
constexpr std::string_view kNoFix = "ไม่มีวิธีแก้ไข";

struct Row {
  std::string an;
  std::string codes;
  std::string reason;
  std::string fix;
  // A view, not a copy: it is set only from constants and literals, which outlive the row. Text
  // built at run time would dangle here.
  std::string_view outcome;
  bool finding = false;  // the taller rows of the findings on the claim
};

class SheetRows {
 public:
  SheetRows(XlsxSink& sink, const PreauditInputs& in) : sink_(sink), in_(in) {}

  // Comes before add() and finish(), because the sink sends cells to the sheet added last.
  // Freezing at row 1, column 0 keeps the header in sight while the rows scroll.
  Result<void, XlsxError> start() {
    KAVRIN_TRY(sink_.add_sheet(kPreauditSheetName));
    for (std::uint32_t c = 0; c < kColumns.size(); ++c)
      KAVRIN_TRY(put_text(sink_, 0, c, kColumns[c].header, in_.header_format));
    for (std::uint32_t c = 0; c < kColumns.size(); ++c) KAVRIN_TRY(sink_.set_column(c, kColumns[c].width, false));
    KAVRIN_TRY(sink_.freeze(1, 0));
    return {};
  }

  Result<void, XlsxError> add(const Row& row) {
    // Tested before counting, so that the last row allowed is kPreauditMaxRows itself. The empty
    // census leaves the hint about overlapping stays out of the message.
    if (next_ >= kPreauditMaxRows) return Err{XlsxError{{}, preaudit_overflow_text({})}};
    // next_ counts the finding rows written. Incrementing first puts the first one on row 1, below
    // the header, and keeps rows ascending, as a constant-memory workbook requires.
    const auto r = static_cast<std::uint32_t>(++next_);
    KAVRIN_TRY(put_text(sink_, r, 0, row.an, in_.an_format));
    KAVRIN_TRY(put_text(sink_, r, 1, row.codes, in_.text_format));
    KAVRIN_TRY(put_text(sink_, r, 2, row.reason, in_.text_format));
    KAVRIN_TRY(put_text(sink_, r, 3, row.fix, in_.text_format));
    KAVRIN_TRY(put_text(sink_, r, 4, row.outcome, in_.text_format));
    if (row.finding) KAVRIN_TRY(sink_.set_row(r, kFindingRowHeight));
    return {};
  }

  Result<void, XlsxError> finish() {
    // next_ is also the index of the last row written. With no findings it is 0 and the filter
    // covers the header alone.
    return sink_.autofilter(0, 0, static_cast<std::uint32_t>(std::min<std::uint64_t>(next_, kMaxSheetRows)),
                            kColumns.size() - 1);
  }

 private:
  XlsxSink& sink_;
  const PreauditInputs& in_;
  std::uint64_t next_ = 0;
};

// 1048575 as "1,048,575".
std::string count_with_commas(std::uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever a multiple of three digits remains. For 12345 that is at i = 2,
    // with three left, giving "12,345"; the test i > 0 stops 123 from becoming ",123".
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string reader(const PreauditInputs& in, std::string_view text) {
  // When no reader_text is set, the text goes out unchanged.
  return in.reader_text ? in.reader_text(text) : std::string(text);
}

Row original_finding_row(const PreauditInputs& in, std::uint64_t result_index,
                         const records::OriginalFinding& finding) {
  const records::AnalysisResult& result = in.results[result_index];
  Row row;
  row.finding = true;
  row.an = result.record.an;
  row.codes = fmt::format("{}", fmt::join(finding.codes, ", "));
  row.reason = reader(in, finding.detail);

  // Findings of these rules are for checking only: the note joins the reason, the fix column stays
  // empty and no proposal is looked up.
  if (finding.rule.starts_with("REPORT-")) {
    if (!finding.note.empty()) row.reason += "\n" + reader(in, finding.note);
    row.outcome = kCheckOnly;
    return row;
  }
  // The index is tested against the list before it is used, and the proposal must have the repair
  // origin. A finding pointing at any other proposal is treated as having no repair.
  const bool repair = finding.suggestion_index && *finding.suggestion_index < result.suggestions.size() &&
                      result.suggestions[*finding.suggestion_index].origin == records::kOriginOriginalRepair;
  if (!repair) {
    row.fix = finding.outcome == "provider_failed" ? "เรียก AI ไม่สำเร็จ จึงยังไม่ได้ขอวิธีแก้ไข"
                                                   : "ไม่พบวิธีแก้ไขที่ผ่านเงื่อนไข";
    row.outcome = kNoFix;
    return row;
  }
  // The same pair of result and suggestion positions is the key into applied, ticks and status, so
  // result_index must be the position in in.results.
  const ApprovedPair pair{result_index, *finding.suggestion_index};
  const records::Suggestion& proposal = result.suggestions[pair.second];
  const bool removal = finding.outcome == "original_rule_removal";
  const bool applied = in.applied.contains(pair);
  const bool ticked = in.ticks.contains(pair);
  // Applied wins over ticked. A ticked proposal that was not applied either shows why it was
  // dropped, added to the reason, or is just marked as not exported.
  if (applied) {
    row.outcome = kApproved;
  } else if (ticked) {
    auto status = in.status.find(pair);
    if (status != in.status.end() && (status->second.kind == StatusKind::Dropped ||
                                      status->second.kind == StatusKind::DroppedForAnother)) {
      row.reason += "\n" + reader(in, status->second.detail);
      row.outcome = "ไม่ได้ส่งออก ขัดเงื่อนไขเมื่อพิจารณาร่วมกับโรคอื่น";
    } else {
      row.outcome = kNotExported;
    }
  } else {
    // A removal nobody ticked was still on offer, so it counts as skipped; any other unticked
    // repair is shown as having no fix.
    row.outcome = removal ? kSkipped : kNoFix;
  }
  // Follows the outcome chosen above: the change is spelled out if it was applied, ticked or a
  // removal. Otherwise the cell says that no fix was found, in line with kNoFix.
  if (applied || ticked || removal) {
    const std::optional<std::string_view> current =
        proposal.current_code ? std::optional<std::string_view>(*proposal.current_code) : std::nullopt;
    row.fix = change_text(proposal.kind, current, proposal.proposed_code);
  } else {
    row.fix = "ไม่พบวิธีแก้ไข";
  }
  return row;
}

Row encounter_row(const checks::EncounterFinding& finding, const checks::StayFixOutcome* outcome, bool accepted) {
  Row row;
  row.finding = true;
  // A recorded outcome decides first. Without one, a finding that cannot be fixed has no fix, an
  // accepted one was not exported and the rest were skipped.
  if (outcome)
    row.outcome = outcome->applied ? kApproved : kNotExported;
  else if (!finding.fixable)
    row.outcome = kNoFix;
  else
    row.outcome = accepted ? kNotExported : kSkipped;
  row.an = finding.an;
  if (!finding.related.empty())
    row.codes = fmt::format("{} {}", finding.visit.empty() ? "AN" : "SEQ", finding.related);
  // The period of the stay is put before the detail only for findings on the admission itself; a
  // finding with a visit shows the detail alone.
  row.reason = !finding.period.empty() && finding.visit.empty()
                   ? fmt::format("นอนโรงพยาบาล {}\n{}", finding.period, finding.detail)
                   : finding.detail;
  row.fix = finding.fix;
  return row;
}

// Information only, as are the drug rows: finding stays false, so the row keeps its default
// height.
Row equipment_row(const equipment::EquipmentFinding& finding) {
  Row row;
  row.an = finding.an;
  row.codes = fmt::format("{} {}", finding.over_rate ? "อุปกรณ์ราคาเกินอัตรา:" : "อุปกรณ์ไม่ตรงสิทธิ:",
                          equipment::format_adp_line(finding));
  row.reason = equipment::equipment_findings_text(finding);
  row.fix = equipment::format_equipment_finding(finding);
  row.outcome = kCheckOnly;
  return row;
}

Row drug_row(const PreauditInputs& in, const CheckRow& check) {
  Row row;
  row.an = in.results[check.result_index].record.an;
  row.codes = checks::format_dru_line(check.line);
  row.reason = checks::pa_check_label(check.line.matches);
  row.outcome = kCheckOnly;
  return row;
}

}  // namespace

std::string preaudit_overflow_text(const checks::StayPairCensus& stays) {
  const std::string limit = count_with_commas(kPreauditMaxRows);
  std::string thai = fmt::format("แผ่นงาน {} จะมีเกิน {} แถว ซึ่งเป็นจำนวนแถวสูงสุดของสมุดงาน", kPreauditSheetName, limit);
  std::string english =
      fmt::format("the {} sheet would have more than {} rows, the workbook's limit", kPreauditSheetName, limit);
  // The hint matters because pairs grow with the square of the stays: 1,500 stays under one HN
  // that all overlap make 1500 × 1499 / 2 = 1,124,250 rows.
  if (stays.busiest_stays > 0) {
    const std::string busiest = count_with_commas(stays.busiest_stays);
    const std::string pairs = count_with_commas(stays.findings);
    thai += fmt::format(": HN \"{}\" นอนโรงพยาบาล {} ครั้ง และทุกคู่ที่ทับซ้อนกันเป็นหนึ่งแถว ({} แถวจากทุก HN) "
                        "ตรวจสอบคอลัมน์ HN ในแฟ้ม IPD",
                        stays.busiest_hn, busiest, pairs);
    english += fmt::format(": HN \"{}\" has {} stays, and every overlapping pair of stays is a row ({} such rows "
                           "over all HNs); check the HN column of the IPD table",
                           stays.busiest_hn, busiest, pairs);
  }
  return fmt::format("{} ({})", thai, english);
}

// Counts the rows of the sheet's first section only; encounter, equipment and drug rows are not
// included.
std::uint64_t preaudit_finding_rows(std::span<const records::AnalysisResult> results) {
  std::uint64_t rows = 0;
  for (const records::AnalysisResult& r : results) rows += r.original_findings.size();
  return rows;
}

Result<void, XlsxError> write_nhso_preaudit_sheet(XlsxSink& sink, const PreauditInputs& in) {
  // In every workbook, with its header row alone when there is nothing to
  // list: a reader looking for the sheet finds it, empty or not.
  SheetRows rows(sink, in);
  KAVRIN_TRY(rows.start());
  for (std::uint64_t i = 0; i < in.results.size(); ++i)
    for (const records::OriginalFinding& finding : in.results[i].original_findings)
      KAVRIN_TRY(rows.add(original_finding_row(in, i, finding)));

  std::map<std::string, const checks::StayFixOutcome*, std::less<>> outcomes;
  // try_emplace keeps the first outcome when two share a key. The map holds pointers into
  // in.stay_fixes, which has to stay unchanged while the rows are built.
  for (const checks::StayFixOutcome& o : in.stay_fixes.outcomes) outcomes.try_emplace(checks::fix_key(o.finding), &o);
  for (const checks::EncounterFinding& finding : in.stay_fixes.findings) {
    const std::string key = checks::fix_key(finding);
    auto outcome = outcomes.find(key);
    // Without an accepted set, no finding counts as accepted.
    const bool accepted = in.stay_fixes.accepted && in.stay_fixes.accepted->contains(key);
    KAVRIN_TRY(rows.add(encounter_row(finding, outcome != outcomes.end() ? outcome->second : nullptr, accepted)));
  }

  EquipmentFindingStream equipment = all_equipment_findings(in.results, in.catalog);
  // Findings are pulled one at a time until the stream gives an empty optional, so each is written
  // before the next is asked for.
  for (std::optional<equipment::EquipmentFinding> f = equipment.next(); f; f = equipment.next())
    KAVRIN_TRY(rows.add(equipment_row(*f)));
  // Kept in a named variable so that the list lives until the stream below has been read to its
  // end.
  const std::vector<checks::CatalogDrug> pa_list = checks::pa_drug_catalog();
  CheckRowStream drugs = all_check_rows(in.results, pa_list);
  for (std::optional<CheckRow> d = drugs.next(); d; d = drugs.next()) KAVRIN_TRY(rows.add(drug_row(in, *d)));
  return rows.finish();
}

}  // namespace kavrin::exports
