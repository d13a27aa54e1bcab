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
      // A date that cannot be real is the cause whatever the age.
      {ungroupable("25670230", "25670301", 40),
       "วันที่รับไว้ (DATEADM) 25670230 เป็นปีพุทธศักราช ต้องเป็นปีคริสต์ศักราช"},
      {ungroupable("20240228", "25670301", 40),
       "วันที่จำหน่าย (DATEDSC) 25670301 เป็นปีพุทธศักราช ต้องเป็นปีคริสต์ศักราช"},
      {ungroupable("20240228", "2024-02-30", 40), "วันที่จำหน่าย (DATEDSC) อ่านไม่ได้: 2024-02-30"},
      {ungroupable("18991231", "20240301", 40), "วันที่รับไว้ (DATEADM) 18991231 ก่อนปี ค.ศ. 1900 เป็นไปไม่ได้"},
      // Without a date to blame and without the grouper's reason (a result
      // saved before it was kept), no cause is known.
      {ungroupable(std::nullopt, "20240301", std::nullopt), "ไม่มี DRG ฐาน จึงไม่มีข้อเสนอสำหรับรายนี้"},
      {ungroupable("20240228", "20240301", 40), "ไม่มี DRG ฐาน จึงไม่มีข้อเสนอสำหรับรายนี้"},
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
  failed.grouper_failed = true;
  failed.grouper_error = "panic in analyze: x";
  EXPECT_EQ(grouping_failure_cause(failed), "panic in analyze: x");
}

// The reason the grouper gave takes the place of the bare "no baseline
// DRG": its error number and text, or a date after the day of the run.
TEST(GroupingFailure, TheGroupersReasonIsTheCauseWhenNoneComesBefore) {
  records::AnalysisResult pdx = ungroupable("20240228", "20240301", 40);
  pdx.record.diagnoses[0].code = "A09";
  pdx.grouper_error = "Err 2: invalid principal diagnosis";
  EXPECT_EQ(grouping_failure_cause(pdx), "ตัวจัดกลุ่มแจ้ง Err 2: invalid principal diagnosis");
  records::AnalysisResult future = ungroupable("20240228", "20270301", 40);
  future.grouper_error = "DATEDSC 20270301 lies after the day of the run (20261228)";
  EXPECT_EQ(grouping_failure_cause(future), "ตัวจัดกลุ่มแจ้ง DATEDSC 20270301 lies after the day of the run (20261228)");
  // A Thai cause of its own comes first.
  records::AnalysisResult buddhist = ungroupable("20240228", "25670301", 40);
  buddhist.grouper_error = "DATEDSC 25670301 looks like a Buddhist-era year";
  EXPECT_EQ(grouping_failure_cause(buddhist), "วันที่จำหน่าย (DATEDSC) 25670301 เป็นปีพุทธศักราช ต้องเป็นปีคริสต์ศักราช");
}

}  // namespace
}  // namespace kavrin::exports
