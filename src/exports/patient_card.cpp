/*
 * Builds the card as plain data, one section at a time, from the analysed record and the code
 * names. The patient, suggestion, diagnosis and baseline grouping sections are present on each
 * card, in that order; drugs, procedures, services and warnings follow when there is something to
 * show. The helpers return a whole section or append rows to one, and build_patient_card fixes the
 * order. They share no state, so a row depends on nothing but the arguments.
 */
#include "exports/patient_card.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <set>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "equipment/code_description.h"
#include "exports/grouping_failure.h"
#include "exports/internal/date_text.h"
#include "exports/number_format.h"
#include "exports/proposal_labels.h"
#include "records/claim_codes.h"
#include "records/unicode_text.h"

namespace kavrin::exports {
namespace {

// The cleaning function may be empty, so it is tested before the call; the text is then copied as
// it stands.
std::string reader(const checks::ReaderText& reader_text, std::string_view text) {
  return reader_text ? reader_text(text) : std::string(text);
}

// An unknown type comes back as the caller's own text, so the view must not outlive that string;
// patient_section formats it at once. Types 8 and 9 share one label.
std::string_view discharge_type_label(std::string_view type) {
  if (type == "1") return "กลับบ้าน (รับอนุญาต)";
  if (type == "2") return "กลับบ้าน (ขัดคำสั่งแพทย์)";
  if (type == "3") return "หลบหนี";
  if (type == "4") return "ส่งต่อ";
  if (type == "5") return "อื่น ๆ";
  if (type == "8" || type == "9") return "เสียชีวิต";
  return type;
}

// A type outside 1 to 5 is shown as its number, so 7 gives "7" and the diagnosis keeps its row.
std::string diagnosis_type_label(std::int32_t dtype) {
  switch (dtype) {
    case 1:
      return "หลัก (principal)";
    case 2:
      return "โรคร่วม (comorbidity)";
    case 3:
      return "โรคแทรก (complication)";
    case 4:
      return "อื่น ๆ";
    case 5:
      return "สาเหตุภายนอก";
    default:
      return std::to_string(dtype);
  }
}

// An absent value compares unequal to both letters, so it ends at "-" like any other text.
std::string_view sex_text(const std::optional<std::string>& sex) {
  if (sex == "M") return "ชาย";
  if (sex == "F") return "หญิง";
  return "-";
}

// Optional parts carry their own leading comma or space, so leaving one out does not leave a stray
// separator in the row.
CardSection patient_section(const records::Record& r) {
  CardSection s{"ผู้ป่วยและการ Admit", {}};
  const std::string age = r.age ? std::to_string(*r.age) : std::string("-");
  // A weight of zero is treated like an absent one; 52 gives ", 52.0 kg" after the age.
  const std::string weight = r.adm_w && *r.adm_w != 0.0 ? fmt::format(", {:.1f} kg", *r.adm_w) : std::string();
  s.rows.push_back({"ผู้ป่วย", fmt::format("{} {} ปี{}", sex_text(r.sex), age, weight)});
  s.rows.push_back({"AN", r.an});
  if (r.hn && !r.hn->empty()) s.rows.push_back({"HN", *r.hn});
  // The amphur is shown as part of the changwat, so without a changwat neither appears.
  if (r.changwat)
    s.rows.push_back({"จังหวัด", r.amphur ? fmt::format("จ.{}/{}", *r.changwat, *r.amphur)
                                          : fmt::format("จ.{}", *r.changwat)});
  if (r.hcode) s.rows.push_back({"รหัสสถานพยาบาล", *r.hcode});
  if (r.inscl) s.rows.push_back({"สิทธิ", *r.inscl});
  s.rows.push_back({"Admit", fmt::format("{} {} → {} {} - LOS {} วัน{}{}", card_date_text(r.admit),
                                         card_time_text(r.time_adm), card_date_text(r.discharge),
                                         card_time_text(r.time_dsc), r.los,
                                         r.ward ? fmt::format(", ward {}", *r.ward) : std::string(),
                                         r.svctype ? fmt::format(", SVCTYPE {}", *r.svctype) : std::string())});
  s.rows.push_back({"การจำหน่าย", fmt::format("status {}{}", r.disch_status.value_or("-"),
                                              r.disch_type ? fmt::format(" ({})", discharge_type_label(*r.disch_type))
                                                           : std::string())});
  // Summed in list order from negative zero, so no charges read 0.00.
  double total = -0.0;
  for (const records::Charge& c : r.charges) total += c.amount;
  const std::string count =
      r.charges.empty() ? std::string() : fmt::format(" (จาก {} รายการ CHA)", r.charges.size());
  s.rows.push_back({"ค่ารักษา", fmt::format("{} บาท{}", format_thousands(total), count)});
  return s;
}

// Appends the change itself and then up to three rows for evidence, rationale and notes; each of
// these is left out when its text is empty.
void add_suggestion_rows(CardSection& s, const records::Suggestion& g, const grouper::CodeTable& codes,
                         const checks::ReaderText& reader_text) {
  std::string prefix;
  // An added secondary diagnosis replaces nothing, so its arrow stands alone. Other kinds show the
  // code being replaced, or "-" when none is recorded.
  if (g.kind == records::kAddSdx)
    prefix = "→ ";
  else if (g.current_code && !g.current_code->empty())
    prefix = fmt::format("{} → ", equipment::code_with_description(codes, *g.current_code));
  else
    prefix = "- → ";
  s.rows.push_back({std::string(suggestion_kind_long_label(g.kind)),
                    fmt::format("{}{} | DRG {} → {} | AdjRW {:.4f} → {:.4f} ({:+.4f})", prefix,
                                equipment::code_with_description(codes, g.proposed_code), g.drg_before.value_or("-"),
                                g.drg_after.value_or("-"), g.adjrw_before, g.adjrw_after, g.delta_adjrw)});
  // The list of references takes precedence; the single evidence text is used when that list is
  // empty, and the two are not combined.
  std::string evidence;
  if (!g.evidence_refs.empty())
    evidence = fmt::format("{}", fmt::join(g.evidence_refs, " · "));
  else
    evidence = g.evidence;
  if (!evidence.empty()) s.rows.push_back({"หลักฐาน", std::move(evidence)});
  std::string rationale = reader(reader_text, g.rationale);
  if (!rationale.empty()) s.rows.push_back({"เหตุผล", std::move(rationale)});
  std::string note = reader(reader_text, g.note);
  // The review note follows the cleaned note on a new line of the same row. It does not pass
  // through the reader function, and it gets no line break when there is nothing before it.
  if (g.analysis_review_note && !g.analysis_review_note->empty()) {
    if (!note.empty()) note.push_back('\n');
    note += *g.analysis_review_note;
  }
  if (!note.empty()) s.rows.push_back({"หมายเหตุ", std::move(note)});
}

// The "no suggestions" row depends on the result and not on the selection, so an index past the
// end leaves a section with a title and no rows.
CardSection suggestion_section(const records::AnalysisResult& result, const grouper::CodeTable& codes,
                               std::optional<std::size_t> selected, const checks::ReaderText& reader_text) {
  CardSection s{"ข้อเสนอ (ยืนยันด้วยตัวจัดกลุ่ม)", {}};
  if (result.suggestions.empty()) s.rows.push_back({"ไม่มีข้อเสนอที่เพิ่มหรือแก้ไข", ""});
  for (std::size_t i = 0; i < result.suggestions.size(); ++i)
    if (!selected || *selected == i) add_suggestion_rows(s, result.suggestions[i], codes, reader_text);
  return s;
}

// The count in the title is that of the recorded diagnoses, so an empty list reads 0 there
// although one label row is added.
CardSection diagnosis_section(const records::Record& r, const grouper::CodeTable& codes) {
  CardSection s{fmt::format("รหัสวินิจฉัยที่บันทึก (IDX {} รายการ)", r.diagnoses.size()), {}};
  for (const records::Diagnosis& d : r.diagnoses)
    s.rows.push_back({equipment::code_with_description(codes, d.code), diagnosis_type_label(d.dtype)});
  if (r.diagnoses.empty()) s.rows.push_back({"_ไม่มีรายการวินิจฉัย_", ""});
  return s;
}

// Zero gives an empty text, which leaves the row as a label; 2 gives "×2" and 0.5 gives "×0.5".
std::string times_text(double value) { return value == 0.0 ? std::string() : "×" + card_number_text(value); }

}  // namespace

std::string card_number_text(double value) {
  // The magnitude is tested before the conversion because converting a double outside the range of
  // int64 is undefined. Infinity passes the first test and fails the second, and a NaN fails the
  // first, so both go on to the code below.
  if (value == std::trunc(value) && std::fabs(value) < 1e15) return std::to_string(static_cast<std::int64_t>(value));
  // Fixed notation without a precision is the shortest that round-trips.
  char buf[400];
  // Fixed notation can be long: 5e-324 takes 326 characters, which still fits the buffer.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{}", value);
  return std::string(buf, end);
}

std::string card_date_text(const std::optional<std::string>& value) {
  if (!value) return "-";
  if (auto date = records::parse_yyyymmdd(*value)) return internal::day_month_year(*date);
  return *value;
}

std::string card_time_text(const std::optional<std::string>& value) {
  if (!value) return {};
  const std::string_view t = records::trim_white_space(*value);
  // "0930" gives "09:30", while "930" has three characters and is returned as it is.
  if (t.size() == 4) {
    bool digits = true;
    for (char c : t) digits = digits && c >= '0' && c <= '9';
    if (digits) return fmt::format("{}:{}", t.substr(0, 2), t.substr(2));
  }
  return std::string(t);
}

PatientCard build_patient_card(const records::AnalysisResult& result, const grouper::CodeTable& codes,
                               std::optional<std::size_t> selected, const checks::ReaderText& reader_text) {
  const records::Record& r = result.record;
  PatientCard card;
  card.sections.push_back(patient_section(r));
  card.sections.push_back(suggestion_section(result, codes, selected, reader_text));
  card.sections.push_back(diagnosis_section(r, codes));
  // Added even when the baseline grouping failed: a missing DRG then reads "-", and the warnings
  // at the end give the cause.
  card.sections.push_back({"กลุ่มวินิจฉัยก่อนปรับ",
                           {{"DRG", fmt::format("{} RW {:.4f} AdjRW {:.4f}", result.baseline_drg.value_or("-"),
                                                result.baseline_rw, result.baseline_adjrw)}}});

  if (!r.drugs.empty()) {
    CardSection s{fmt::format("ยา (DRU {} รายการ)", r.drugs.size()), {}};
    // With 18 drugs the loop lists 15 and the row after it counts the remaining 3, while the title
    // still says 18.
    for (std::size_t i = 0; i < r.drugs.size() && i < kCardDrugRows; ++i)
      s.rows.push_back({r.drugs[i].name, times_text(r.drugs[i].amount)});
    if (r.drugs.size() > kCardDrugRows)
      s.rows.push_back({fmt::format("(และอีก {} รายการ)", r.drugs.size() - kCardDrugRows), ""});
    card.sections.push_back(std::move(s));
  }
  if (!r.procedures.empty()) {
    CardSection s{fmt::format("หัตถการ (IOP {} รายการ)", r.procedures.size()), {}};
    for (const records::Procedure& p : r.procedures) {
      // The name is looked up under the normalised code, but the row shows the code as recorded. A
      // code without a name becomes a label row.
      auto name = codes.proc_desc.find(records::normalize_code(p.code));
      s.rows.push_back({p.code, name == codes.proc_desc.end() ? std::string() : name->second});
    }
    card.sections.push_back(std::move(s));
  }
  if (!r.services.empty()) {
    CardSection s{fmt::format("บริการ (ADP {} รายการ)", r.services.size()), {}};
    // The views in the set point into the record's services, which must stay unchanged while the
    // set is in use.
    std::set<std::pair<std::string_view, std::string_view>> seen;
    for (const records::Service& v : r.services) {
      // A repeated type and code is listed once, with the quantity and rate of its first entry;
      // later quantities are not added to it. The title counts the repeats too.
      if (!seen.emplace(v.type, v.code).second) continue;
      // A quantity of 2 at a rate of 150 gives "×2 @150"; a part that is zero is left out.
      s.rows.push_back({fmt::format("[{}] {}", v.type, v.code),
                        times_text(v.qty) + (v.rate == 0.0 ? std::string() : " @" + card_number_text(v.rate))});
    }
    card.sections.push_back(std::move(s));
  }

  // Collected apart from the card so that the section is added only if at least one check below
  // gives a row.
  CardSection warnings{"คำเตือน", {}};
  if (!result.baseline_valid) {
    // The failure of the grouper itself has a row of its own, below.
    warnings.rows.push_back({"จัดกลุ่ม DRG ไม่สำเร็จ", result.grouper_failed
                                                          ? std::string("ไม่มี DRG ฐาน จึงไม่มีข้อเสนอสำหรับรายนี้")
                                                          : grouping_failure_cause(result)});
  }
  if (result.grouper_failed) warnings.rows.push_back({"ตัวจัดกลุ่มขัดข้องสำหรับรายนี้", result.grouper_error});
  if (!result.data_rejected.empty()) {
    // All rejections share one row: the reasons are joined in its label and the details in its
    // value. The views point into the result and into a literal, so they stay valid until the row
    // is formatted.
    std::vector<std::string_view> reasons, details;
    for (const records::DataRejection& d : result.data_rejected) {
      reasons.push_back(d.reason);
      if (!d.detail.empty()) details.push_back(d.detail);
    }
    // Added after the loop so that the instruction comes last, and is there even when no rejection
    // has a detail.
    details.push_back("ส่งวิเคราะห์ไม่ได้ แก้ไขแฟ้มแล้วเริ่มงานใหม่");
    warnings.rows.push_back({fmt::format("{}: {}", "ข้อมูลไม่ผ่านการตรวจ", fmt::join(reasons, " | ")),
                             fmt::format("{}", fmt::join(details, " | "))});
  }
  if (!warnings.rows.empty()) card.sections.push_back(std::move(warnings));
  return card;
}

}  // namespace kavrin::exports
