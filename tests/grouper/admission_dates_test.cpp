// The admission and discharge dates that keep an admission from being
// grouped, against a fixed day of the run, and group_record's refusal of
// them.
#include "grouper/admission_dates.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "grouper/group.h"
#include "grouper/grouper_pack.h"

namespace kavrin::grouper {
namespace {

records::Record dated(std::optional<std::string> admit, std::optional<std::string> discharge) {
  records::Record r;
  r.an = "A1";
  r.admit = std::move(admit);
  r.discharge = std::move(discharge);
  return r;
}

constexpr records::CalendarDate kRunDay{2026, 12, 28};

TEST(AdmissionDates, TheFirstDateThatCannotBeRealIsNamedWithItsText) {
  struct Case {
    std::optional<std::string> admit, discharge;
    std::optional<std::string> fault;
  };
  const Case cases[] = {
      {"20240224", "20240301", std::nullopt},
      {"2024-02-24", " 20240301 ", std::nullopt},
      // Missing dates are the stay rules' and the age's, not faults.
      {"20240224", std::nullopt, std::nullopt},
      {"20240224", "  ", std::nullopt},
      {std::nullopt, "20240301", std::nullopt},
      {"", "", std::nullopt},
      // A discharge before the admission is a stay rule too.
      {"20240301", "20240224", std::nullopt},
      {"20240224", "25670301", "DATEDSC 25670301 looks like a Buddhist-era year"},
      {"25670224", "20240301", "DATEADM 25670224 looks like a Buddhist-era year"},
      {"25670230", "25670301", "DATEADM 25670230 looks like a Buddhist-era year"},
      {"20240224", "2567-03-01", "DATEDSC 2567-03-01 looks like a Buddhist-era year"},
      {"20240224", "29990101", "DATEDSC 29990101 looks like a Buddhist-era year"},
      {"20240224", "20240230", "DATEDSC 20240230 cannot be read"},
      {"2024-13-01", "20240301", "DATEADM 2024-13-01 cannot be read"},
      {"20240224", "2024031", "DATEDSC 2024031 cannot be read"},
      {"20240224", "abc", "DATEDSC abc cannot be read"},
      {"20240224", "202403011", "DATEDSC 202403011 cannot be read"},
      // The day of the run and the day after it (clocks, time zones) are
      // days a stay may have; the day after that is not.
      {"20261228", "20261228", std::nullopt},
      {"20261228", "20261229", std::nullopt},
      {"20261228", "20261230", "DATEDSC 20261230 lies after the day of the run (20261228)"},
      {"20261230", "", "DATEADM 20261230 lies after the day of the run (20261228)"},
      {"23990101", "23990102", "DATEADM 23990101 lies after the day of the run (20261228)"},
      {"19000101", "19000105", std::nullopt},
      {"18991231", "19000105", "DATEADM 18991231 lies before 1900"},
      {"20240224", "17000101", "DATEDSC 17000101 lies before 1900"},
      {"00000101", "20240301", "DATEADM 00000101 lies before 1900"},
      // A fault whatever the day comes before a date after the run's.
      {"20270105", "25670301", "DATEDSC 25670301 looks like a Buddhist-era year"},
      {"20270105", "20270106", "DATEADM 20270105 lies after the day of the run (20261228)"},
  };
  for (const Case& c : cases) {
    const records::Record r = dated(c.admit, c.discharge);
    SCOPED_TRACE(c.admit.value_or("(none)") + " " + c.discharge.value_or("(none)"));
    const std::optional<DateFault> fault = admission_date_fault(r, kRunDay);
    ASSERT_EQ(fault.has_value(), c.fault.has_value());
    if (!fault) continue;
    EXPECT_EQ(date_fault_text(*fault, kRunDay), *c.fault);
    // What a day cannot change is found without one.
    const std::optional<DateFault> unreal = unreal_date(r);
    EXPECT_EQ(unreal.has_value(), fault->kind != DateFault::Kind::AfterRunDay);
  }
}

TEST(AdmissionDates, TheRunDayIsTheClocksUnlessATestFixesIt) {
  {
    FixedRunDay fixed({2024, 2, 29});
    EXPECT_EQ(run_day(), (records::CalendarDate{2024, 2, 29}));
  }
  // The UTC date, which no local date is more than a day ahead of.
  const records::CalendarDate today = run_day();
  EXPECT_GE(today.year, 2024);
  EXPECT_NE(today, (records::CalendarDate{2024, 2, 29}));
}

TEST(AdmissionDates, GroupRecordRefusesAnAdmissionWhoseDatesCannotBeReal) {
  auto tables = load_grouper_pack();
  ASSERT_TRUE(tables.ok()) << tables.error().message;
  FixedRunDay fixed({2024, 3, 10});
  records::Record r = dated("20240224", "20240301");
  r.diagnoses = {{"J189", 1, std::nullopt}};
  r.age = 40;
  r.sex = "M";
  r.los = 7;
  r.disch_type = "1";
  const GroupOutcome sound = *group_record(*tables, r);
  ASSERT_TRUE(sound.valid);

  for (const char* discharge : {"25670301", "20240230", "20240312"}) {
    records::Record bad = r;
    bad.discharge = discharge;
    const std::string fault = date_fault_text(*admission_date_fault(bad, run_day()), run_day());
    const GroupOutcome refused = *group_record(*tables, bad);
    EXPECT_FALSE(refused.valid) << discharge;
    EXPECT_EQ(refused.drg, "") << discharge;
    EXPECT_EQ(refused.errors, std::vector<std::string>{fault}) << discharge;
    EXPECT_TRUE(refused.warnings.empty()) << discharge;
    EXPECT_EQ(refused.adjrw, 0.0) << discharge;
    // The form that refills an outcome gives the same, over a valid one.
    GroupOutcome reused = sound;
    group_record(*tables, bad, reused);
    EXPECT_EQ(reused, refused) << discharge;
  }
  // The day after the run's is allowed.
  r.discharge = "20240311";
  EXPECT_TRUE(group_record(*tables, r)->valid);
}

}  // namespace
}  // namespace kavrin::grouper
