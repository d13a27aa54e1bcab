#include "exports/grouping_failure.h"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "grouper/admission_dates.h"

namespace kavrin::exports {
namespace {

std::string_view field_label(std::string_view field) {
  return field == "DATEADM" ? "วันที่รับไว้ (DATEADM)" : "วันที่จำหน่าย (DATEDSC)";
}

}  // namespace

std::optional<std::string> date_failure_cause(const records::Record& record) {
  using Kind = grouper::DateFault::Kind;
  if (std::optional<grouper::DateFault> fault = grouper::unreal_date(record)) {
    const std::string_view label = field_label(fault->field);
    switch (fault->kind) {
      case Kind::BuddhistEra: return fmt::format("{} {} เป็นปีพุทธศักราช ต้องเป็นปีคริสต์ศักราช", label, fault->text);
      case Kind::BeforeEarliest:
        return fmt::format("{} {} ก่อนปี ค.ศ. {} เป็นไปไม่ได้", label, fault->text, grouper::kEarliestStayDate.year);
      case Kind::Unreadable: return fmt::format("{} อ่านไม่ได้: {}", label, fault->text);
      // Needs the day of the run, which only the grouper's reason holds.
      case Kind::AfterRunDay: break;
    }
  }
  // A grouping needs the age, which the admission date and the PAT DOB
  // give; an admission without a date at all has no date to mend.
  if (record.age || !record.admit || record.admit->empty()) return std::nullopt;
  return std::string("ไม่ทราบอายุ: วันเกิด (PAT DOB) ไม่มี อ่านไม่ได้ หรือไม่เข้ากับวันที่รับไว้");
}

std::string grouping_failure_cause(const records::AnalysisResult& result) {
  if (result.grouper_failed && !result.grouper_error.empty()) return result.grouper_error;
  if (result.record.diagnoses.empty()) return "ไม่พบรหัสวินิจฉัยในแฟ้ม IDX";
  if (std::none_of(result.record.diagnoses.begin(), result.record.diagnoses.end(),
                   [](const records::Diagnosis& d) { return d.dtype == 1; }))
    return "ไม่พบการวินิจฉัยหลัก (DXTYPE=1)";
  if (auto cause = date_failure_cause(result.record)) return *std::move(cause);
  if (!result.grouper_error.empty()) return fmt::format("ตัวจัดกลุ่มแจ้ง {}", result.grouper_error);
  return "ไม่มี DRG ฐาน จึงไม่มีข้อเสนอสำหรับรายนี้";
}

}  // namespace kavrin::exports
