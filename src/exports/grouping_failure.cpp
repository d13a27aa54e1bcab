#include "exports/grouping_failure.h"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "ingest/claim_fields.h"

namespace kavrin::exports {
std::optional<std::string> date_failure_cause(const records::Record& record) {
  // A grouping needs the age, which the admission date and the PAT DOB
  // give; an admission without a date at all has no date to mend.
  if (record.age || !record.admit || record.admit->empty()) return std::nullopt;
  const std::string& admit = *record.admit;
  if (ingest::looks_buddhist_era(admit))
    return fmt::format("วันที่รับไว้ (DATEADM) {} เป็นปีพุทธศักราช ต้องเป็นปีคริสต์ศักราช", admit);
  if (!ingest::parse_yyyymmdd(admit)) return fmt::format("วันที่รับไว้ (DATEADM) อ่านไม่ได้: {}", admit);
  return std::string("ไม่ทราบอายุ: วันเกิด (PAT DOB) ไม่มี อ่านไม่ได้ หรือไม่เข้ากับวันที่รับไว้");
}

std::string grouping_failure_cause(const records::AnalysisResult& result) {
  if (!result.grouper_error.empty()) return result.grouper_error;
  if (result.record.diagnoses.empty()) return "ไม่พบรหัสวินิจฉัยในแฟ้ม IDX";
  if (std::none_of(result.record.diagnoses.begin(), result.record.diagnoses.end(),
                   [](const records::Diagnosis& d) { return d.dtype == 1; }))
    return "ไม่พบการวินิจฉัยหลัก (DXTYPE=1)";
  if (auto cause = date_failure_cause(result.record)) return *std::move(cause);
  return "ไม่มี DRG ฐาน จึงไม่มีข้อเสนอสำหรับรายนี้";
}

}  // namespace kavrin::exports
