#include "exports/grouping_failure.h"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "ingest/claim_fields.h"

namespace kavrin::exports {
namespace {

// Why the date of `label` cannot be used, or none.
std::optional<std::string> date_cause(std::string_view label, const std::optional<std::string>& text) {
  if (!text || text->empty()) return fmt::format("ไม่มี{}", label);
  if (ingest::looks_buddhist_era(*text))
    return fmt::format("{} {} เป็นปีพุทธศักราช ต้องเป็นปีคริสต์ศักราช", label, *text);
  if (!ingest::parse_yyyymmdd(*text)) return fmt::format("{} อ่านไม่ได้: {}", label, *text);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> date_failure_cause(const records::Record& record) {
  if (auto cause = date_cause("วันที่รับไว้ (DATEADM)", record.admit)) return cause;
  if (auto cause = date_cause("วันที่จำหน่าย (DATEDSC)", record.discharge)) return cause;
  if (!record.age)
    return std::string("ไม่ทราบอายุ: วันเกิด (PAT DOB) ไม่มี อ่านไม่ได้ หรือไม่ใช่ศักราชเดียวกับวันที่รับไว้");
  return std::nullopt;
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
