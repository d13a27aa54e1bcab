// The cause the workbook and the patient card give an admission without a
// valid baseline grouping: a date that could not be read is named, since it
// is what the hospital must mend.
#include "exports/grouping_failure.h"

#include <gtest/gtest.h>

#include <string>

namespace kavrin::exports {
namespace {

records::AnalysisResult ungroupable(std::optional<std::string> admit, std::optional<std::string> discharge,
                                    std::optional<std::int32_t> age) {
  records::AnalysisResult r;
  r.record.an = "A1";
  r.record.admit = std::move(admit);
  r.record.discharge = std::move(discharge);
  r.record.age = age;
  r.record.diagnoses.push_back({"J189", 1, std::nullopt});
  return r;
}

TEST(GroupingFailure, AnUnreadableDateIsTheCause) {
  struct Case {
    records::AnalysisResult result;
    std::string cause;
  };
  const Case cases[] = {
      {ungroupable("25670230", "25670301", std::nullopt),
       "วันที่รับไว้ (DATEADM) 25670230 เป็นปีพุทธศักราช ต้องเป็นปีคริสต์ศักราช"},
      {ungroupable("20240230", "20240301", std::nullopt), "วันที่รับไว้ (DATEADM) อ่านไม่ได้: 20240230"},
      {ungroupable("20240228", "20240301", std::nullopt),
       "ไม่ทราบอายุ: วันเกิด (PAT DOB) ไม่มี อ่านไม่ได้ หรือไม่เข้ากับวันที่รับไว้"},
      // With the age known, or without a date, the cause is not a date.
      {ungroupable("25670230", "25670301", 40), "ไม่มี DRG ฐาน จึงไม่มีข้อเสนอสำหรับรายนี้"},
      {ungroupable("20240228", "2024-02-30", 40), "ไม่มี DRG ฐาน จึงไม่มีข้อเสนอสำหรับรายนี้"},
      {ungroupable(std::nullopt, "20240301", std::nullopt), "ไม่มี DRG ฐาน จึงไม่มีข้อเสนอสำหรับรายนี้"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cause);
    EXPECT_EQ(grouping_failure_cause(c.result), c.cause);
  }
  // Causes that come before a date's.
  records::AnalysisResult no_principal = ungroupable("20240230", "20240301", std::nullopt);
  no_principal.record.diagnoses[0].dtype = 2;
  EXPECT_EQ(grouping_failure_cause(no_principal), "ไม่พบการวินิจฉัยหลัก (DXTYPE=1)");
  records::AnalysisResult failed = ungroupable("20240230", "20240301", std::nullopt);
  failed.grouper_error = "panic in analyze: x";
  EXPECT_EQ(grouping_failure_cause(failed), "panic in analyze: x");
}

}  // namespace
}  // namespace kavrin::exports
