/*
 * Feeds small claim tables to check_encounters and compares the findings it returns for visits to
 * merge, overlapping or same-day stays and repeated ANs. Most tests pass rows through run, which
 * writes the files, loads them and checks them, and several reduce the findings to their fix keys.
 * Later tests hold count_stay_pairs and check_encounters_within against check_encounters on the
 * same set, so the counts and the findings must agree. The last ones cover the time parsing and
 * date formatting on their own.
 */
#include "checks/encounters.h"

#include <gtest/gtest.h>

#include "checks/checks_testutil.h"

namespace kavrin::checks {
namespace {

using testing::load_set;
using testing::ScratchDir;
using testing::write_file;

// Rows in the tests must follow this column order. UUC comes last, so a row ending in "|" leaves
// it empty, and a 2 there takes the stay or visit out of the pairing.
constexpr std::string_view kIpdHeader = "HN|AN|DATEADM|TIMEADM|DATEDSC|TIMEDSC|UUC\n";
constexpr std::string_view kOpdHeader = "HN|SEQ|DATEOPD|TIMEOPD|UUC\n";
constexpr std::string_view kInsHeader = "HN|INSCL|SEQ|AN\n";
constexpr std::string_view kRuleMerge =
    "ผู้ป่วยนอกสิทธิบัตรทองที่อยู่ในช่วงนอนโรงพยาบาลหรือห่างไม่ถึง 4 ชั่วโมง ต้องรวมเบิกกับผู้ป่วยใน";

struct ClaimSet {
  std::string ipd, opd, ins, oop;
};

// An empty string means that the file is not written at all, which differs from a file holding
// just a header. The folder exists until check_encounters has returned, and is removed when run
// ends.
std::vector<EncounterFinding> run(const ClaimSet& c) {
  ScratchDir dir;
  if (!c.ipd.empty()) write_file(dir / "IPD.txt", std::string(kIpdHeader) + c.ipd);
  if (!c.opd.empty()) write_file(dir / "OPD.txt", std::string(kOpdHeader) + c.opd);
  if (!c.ins.empty()) write_file(dir / "INS.txt", std::string(kInsHeader) + c.ins);
  if (!c.oop.empty()) write_file(dir / "OOP.txt", "HN|SEQ|DATEOPD|OPER|DROPID\n" + c.oop);
  return check_encounters(load_set(dir.path()));
}

std::vector<std::string> keys(const std::vector<EncounterFinding>& findings) {
  std::vector<std::string> out;
  for (const auto& f : findings) out.push_back(fix_key(f));
  return out;
}

struct VisitCase {
  const char* name;
  std::string stay;   // IPD row
  std::string visit;  // OPD row
  bool finding;
};

class MergeOutpatientWindow : public ::testing::TestWithParam<VisitCase> {};

// H1 has UCS in each case, so the scheme does not decide the outcome; the times, the patient and
// the claim right do.
TEST_P(MergeOutpatientWindow, FindsVisitsInsideOrWithinFourHours) {
  const VisitCase& c = GetParam();
  auto findings = run({c.stay + "\n", c.visit + "\n", "H1|UCS||\n", ""});
  EXPECT_EQ(keys(findings), c.finding ? std::vector<std::string>{"MergeOutpatient|A1|S1"} : std::vector<std::string>{});
}

// The closing "|" leaves UUC empty, which lets a case append "2" to fill it.
const std::string kTimedStay = "H1|A1|20240105|1000|20240108|1200|";
// The admission time is empty and "xx" is no time, so whole days have to decide for this stay.
const std::string kUntimedStay = "H1|A1|20240105||20240108|xx|";

// The four hours are exclusive on both sides. Admission at 10:00 puts the limit at 06:00: a visit
// at 06:00 is 240 minutes away and stays out, one at 06:01 is 239 and counts. After discharge at
// 12:00 the limit is 16:00. The window crosses midnight: 21:30 to 01:00 is 210 minutes. When
// either side lacks a readable time, only days strictly between admission and discharge count;
// "24:00" is unreadable, so that visit on the admission day is left out. 30 February is no date
// and gives nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, MergeOutpatientWindow,
    ::testing::Values(VisitCase{"240MinutesBeforeAdmission", kTimedStay, "H1|S1|20240105|0600|", false},
                      VisitCase{"239MinutesBeforeAdmission", kTimedStay, "H1|S1|20240105|06:01|", true},
                      VisitCase{"240MinutesAfterDischarge", kTimedStay, "H1|S1|20240108|16.00|", false},
                      VisitCase{"239MinutesAfterDischarge", kTimedStay, "H1|S1|20240108|1559|", true},
                      VisitCase{"PreviousEveningWithinFourHours", "H1|A1|20240105|0100|20240108|1200|",
                                "H1|S1|20240104|2130|", true},
                      VisitCase{"UntimedStayAdmissionDay", kUntimedStay, "H1|S1|20240105|1200|", false},
                      VisitCase{"UntimedStayMiddleDay", kUntimedStay, "H1|S1|20240106|1200|", true},
                      VisitCase{"UntimedStayDischargeDay", kUntimedStay, "H1|S1|20240108|0800|", false},
                      VisitCase{"UntimedVisitOnAdmissionDay", kTimedStay, "H1|S1|20240105|24:00|", false},
                      VisitCase{"UntimedVisitMiddleDay", kTimedStay, "H1|S1|2024-01-07||", true},
                      VisitCase{"OtherPatient", kTimedStay, "H2|S1|20240106|1200|", false},
                      VisitCase{"VisitWithClaimRightTwo", kTimedStay, "H1|S1|20240106|1200|2", false},
                      VisitCase{"StayWithClaimRightTwo", kTimedStay + "2", "H1|S1|20240106|1200|", false},
                      VisitCase{"BadVisitDate", kTimedStay, "H1|S1|20240230|1200|", false}),
    [](const ::testing::TestParamInfo<VisitCase>& info) { return std::string(info.param.name); });

TEST(CheckEncounters, MergeFindingFields) {
  // Of the four OOP rows, the one with an empty OPER and the one for S2 are left out. The code is
  // trimmed but not deduplicated, so K35.2 appears twice in the detail.
  auto findings = run({"H1|A1|20240105|1000|20240108|1200|\n", "H1|S1|20240106|8.30|\n", "H1|UCS||\n",
                       "H1|S1|20240106| K35.2 |\nH1|S1|20240106||\nH1|S2|20240106|9904|\nH1|S1|20240106|K35.2|\n"});
  ASSERT_EQ(findings.size(), 1u);
  const EncounterFinding& f = findings[0];
  EXPECT_EQ(f.kind, EncounterKind::MergeOutpatient);
  EXPECT_EQ(f.an, "A1");
  EXPECT_EQ(f.hn, "H1");
  EXPECT_EQ(f.related, "S1");
  EXPECT_EQ(f.fix, "รวมค่าใช้จ่ายผู้ป่วยนอก SEQ S1 เข้าผู้ป่วยใน");
  EXPECT_EQ(f.detail, "SEQ S1: " + std::string(kRuleMerge) + " ย้ายหัตถการ K35.2, K35.2 เข้า IOP");
  EXPECT_EQ(f.date_adm, "20240105");
  EXPECT_EQ(f.date_dsc, "20240108");
  EXPECT_EQ(f.period, "05/01/2024 10:00 ถึง 08/01/2024 12:00");
  EXPECT_EQ(f.visit, "06/01/2024 08:30");
  EXPECT_TRUE(f.fixable);
  EXPECT_EQ(fix_key(f), "MergeOutpatient|A1|S1");

  // Without procedures to move, the detail stops after the rule text.
  auto plain = run({"H1|A1|20240105|1000|20240108|1200|\n", "H1|S1|20240106|830|\n", "H1|UCS||\n", ""});
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].detail, "SEQ S1: " + std::string(kRuleMerge));
}

TEST(CheckEncounters, SchemeOfTheStayDecides) {
  const std::string stay = "H1|A1|20240105|1000|20240108|1200|\n";
  const std::string visit = "H1|S1|20240106|1200|\n";
  // The stay and the visit are fixed, so each case turns on INS alone. Spaces and letter case in
  // INSCL do not matter, and WEL counts like UCS. With no INS file there is no scheme, and so no
  // finding.
  const struct {
    std::string ins;
    bool finding;
  } cases[] = {
      {"H1|UCS||\n", true},
      {"H1| wel ||\n", true},
      {"H1| ucs ||\n", true},
      {"H1|SSS||\n", false},
      {"|SSS||A1\nH1|UCS||\n", false},  // the AN's own scheme wins over the HN's
      {"|UCS||A1\nH1|SSS||\n", true},
      {"|SSS||A1\n|UCS||A1\n", false},  // the first row naming an identifier wins
      {"|||A1\nH1|UCS||\n", true},      // an empty INSCL names nothing
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(run({stay, visit, c.ins, ""}).size(), c.finding ? 1u : 0u) << c.ins;
}

TEST(CheckEncounters, OnlyTheFirstOpdRowOfASeqCounts) {
  // The first S1 row, on 1 January, is days before the admission. The second would fall inside the
  // stay, but it is ignored and does not replace the first, so S2 alone is found.
  auto findings = run({"H1|A1|20240105|1000|20240108|1200|\n",
                       "H1|S1|20240101|1200|\nH1|S1|20240106|1200|\nH1|S2|20240107|1200|\n", "H1|UCS||\n", ""});
  EXPECT_EQ(keys(findings), std::vector<std::string>{"MergeOutpatient|A1|S2"});
}

TEST(CheckEncounters, StaysOfOnePatient) {
  // B and A overlap (B admitted during A); C is admitted the same day as B;
  // D comes after all of them; E is another patient.
  auto findings = run({"H1|A|20240101|0800|20240105|1000|\n"
                       "H1|B|20240103|0900|20240104|1000|\n"
                       "H1|C|20240103|1500|20240106|1000|\n"
                       "H1|D|20240105|1000|20240107|1000|\n"
                       "H2|E|20240101|0800|20240105|1000|\n",
                       "", "", ""});
  // Each pair is reported on the later admission, with the earlier one as related. B and C also
  // overlap, but their shared admission day makes the pair a SameDayAdmit and not a second
  // finding. D starts at 10:00 on the 5th, the minute A ends, so D pairs with C alone, which runs
  // to the 6th.
  EXPECT_EQ(keys(findings), (std::vector<std::string>{"OverlapStay|B|A", "OverlapStay|C|A", "SameDayAdmit|C|B",
                                                       "OverlapStay|D|C"}));
  const EncounterFinding& same_day = findings[2];
  EXPECT_EQ(same_day.detail,
            "HN H1 admit วันเดียวกัน 2 ครั้ง (AN B และ AN C) สปสช. ไม่จ่ายเมื่อ admit มากกว่า 1 ครั้งในวันเดียวกัน "
            "ถ้าเป็นข้อมูลซ้ำ ให้ส่งรายการเดียว ถ้านอนจริง 2 ครั้ง ตรวจสอบวันเวลาจากเวชระเบียน");
  EXPECT_EQ(same_day.fix, "ไม่พบวิธีแก้ไขที่ผ่านเงื่อนไข");
  EXPECT_FALSE(same_day.fixable);
  EXPECT_EQ(findings[0].detail,
            "ช่วงนอนโรงพยาบาลทับซ้อนกับ AN A (01/01/2024 08:00 ถึง 05/01/2024 10:00) ผู้ป่วยนอนโรงพยาบาล 2 "
            "ครั้งพร้อมกันไม่ได้ สปสช. จะไม่จ่าย ตรวจสอบวันเวลา admit และ discharge จากเวชระเบียน");
  // The period is that of B, the stay reported on, while the detail quotes the span of A.
  EXPECT_EQ(findings[0].period, "03/01/2024 09:00 ถึง 04/01/2024 10:00");
  EXPECT_EQ(findings[0].date_adm, "20240103");
}

TEST(CheckEncounters, ThreeMutuallyOverlappingStaysGiveThreeFindings) {
  // The rows are out of order on purpose: findings follow the admission dates, X on the 1st, Y on
  // the 2nd and Z on the 3rd, and not the order in the file.
  auto findings = run({"H1|Z|20240103||20240110||\nH1|X|20240101||20240110||\nH1|Y|20240102||20240110||\n",
                       "", "", ""});
  EXPECT_EQ(keys(findings), (std::vector<std::string>{"OverlapStay|Y|X", "OverlapStay|Z|X", "OverlapStay|Z|Y"}));
}

TEST(CheckEncounters, DischargeAtAdmissionTimeIsNoOverlap) {
  EXPECT_TRUE(run({"H1|A|20240101|0800|20240105|1000|\nH1|B|20240105|1000|20240107|1000|\n", "", "", ""}).empty());
  // Without times the days decide: a discharge day equal to the next admission day does not overlap.
  EXPECT_TRUE(run({"H1|A|20240101||20240105||\nH1|B|20240105|1000|20240107|1000|\n", "", "", ""}).empty());
  // A now ends on the 6th, a day after B's admission, so the days overlap even though A has no
  // times.
  EXPECT_EQ(run({"H1|A|20240101||20240106||\nH1|B|20240105|1000|20240107|1000|\n", "", "", ""}).size(), 1u);
}

TEST(CheckEncounters, RepeatedAn) {
  // The two A1 rows differ only in spaces and count as identical, so one of them can be deleted.
  // The A2 rows differ in substance. All three are counted, even the one with UUC 2, so claim
  // right plays no part in finding a repeated AN.
  auto findings = run({"H1|A1|20240101|0800|20240105|1000|\n H1 |A1 |20240101 |0800|20240105|1000|\n"
                       "H2|A2|bad|0800|20240105|1000|\nH2|A2|bad|0800|20240106|1000|\nH2|A2|20240101||20240105||2\n",
                       "", "", ""});
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_EQ(findings[0].kind, EncounterKind::RepeatedAn);
  EXPECT_EQ(fix_key(findings[0]), "RepeatedAn|A1|");
  EXPECT_TRUE(findings[0].fixable);
  EXPECT_EQ(findings[0].fix, "ลบแถว IPD ที่ซ้ำ 1 แถว");
  EXPECT_EQ(findings[0].detail,
            "AN นี้อยู่ในแฟ้ม IPD 2 แถว ข้อมูลเหมือนกันทุกช่อง สปสช. ถือว่า AN ที่อยู่ในแฟ้มมากกว่า 1 แถวเป็นการส่งซ้ำ");
  EXPECT_EQ(findings[0].period, "01/01/2024 08:00 ถึง 05/01/2024 10:00");
  EXPECT_FALSE(findings[1].fixable);
  EXPECT_EQ(findings[1].fix, "ไม่พบวิธีแก้ไขที่ผ่านเงื่อนไข");
  EXPECT_EQ(findings[1].detail,
            "AN นี้อยู่ในแฟ้ม IPD 3 แถว ข้อมูลไม่เหมือนกัน สปสช. ถือว่า AN ที่อยู่ในแฟ้มมากกว่า 1 แถวเป็นการส่งซ้ำ "
            "ตรวจสอบว่าแถวไหนถูกต้องแล้วลบแถวที่เหลือ");
  EXPECT_EQ(findings[1].date_adm, "bad");
  // An unreadable date is shown as written, and the readable time is still added to it. The values
  // come from the first of the three rows.
  EXPECT_EQ(findings[1].period, "bad 08:00 ถึง 05/01/2024 10:00");
  // The first row of A2 has a bad date: A2 gives no stay, so it overlaps nothing.
}

// The census counts exactly the pair findings the check builds, over a table
// of stays: pairs of one patient that overlap or share an admission day; a
// blank HN, another patient or a stay without claim right pairs with
// nothing. The busiest patient is the one with most claimed stays, the
// first in byte order on a tie.
TEST(CountStayPairs, CountsWhatTheCheckWouldBuild) {
  struct Case {
    const char* ipd;
    std::uint64_t findings;
    const char* busiest_hn;
    std::uint64_t busiest_stays;
  };
  // In the third case the stays only touch, so there is no pair, yet H1 is still busiest: that
  // figure counts stays, not pairs. Blank HNs are not counted as a patient at all. In the fifth
  // case H2 has two rows but one claimed stay, so H1 leads with two.
  const Case cases[] = {
      {"H1|A|20240101|0800|20240105|1000|\nH1|B|20240103|0900|20240104|1000|\nH1|C|20240103|1500|20240106|1000|\n"
       "H1|D|20240105|1000|20240107|1000|\nH2|E|20240101|0800|20240105|1000|\n",
       4, "H1", 4},
      {"H1|Z|20240103||20240110||\nH1|X|20240101||20240110||\nH1|Y|20240102||20240110||\n", 3, "H1", 3},
      {"H1|A|20240101|0800|20240105|1000|\nH1|B|20240105|1000|20240107|1000|\n", 0, "H1", 2},
      {"|A|20240101||20240110||\n |B|20240102||20240110||\n|C|20240103||20240110||\n", 0, "", 0},
      {"H2|A|20240101||20240110||\nH2|B|20240102||20240110||2\nH1|C|20240101||20240110||\nH1|D|20240102||20240110||\n",
       1, "H1", 2},
      {"", 0, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ipd);
    ScratchDir dir;
    write_file(dir / "IPD.txt", std::string(kIpdHeader) + c.ipd);
    const ingest::FileSet set = load_set(dir.path());
    const std::vector<Stay> stays = stay_fields(set.table_rows("IPD"));
    const StayPairCensus census = count_stay_pairs(stays);
    EXPECT_EQ(census, (StayPairCensus{c.findings, c.busiest_hn, c.busiest_stays}));
    // Adds one for each overlap or same-day finding and leaves other kinds out, because the census
    // knows nothing of repeated ANs or visits to merge.
    std::uint64_t built = 0;
    for (const EncounterFinding& f : check_encounters(set))
      built += f.kind == EncounterKind::OverlapStay || f.kind == EncounterKind::SameDayAdmit;
    EXPECT_EQ(built, c.findings);
  }
}

// Past the cap, the check gives the census and the count instead of the
// findings; at the cap, the findings as check_encounters gives them.
TEST(CheckEncountersWithin, PassingTheCapGivesTheCensusInsteadOfTheFindings) {
  ScratchDir dir;
  // A repeated AN, then four mutually overlapping stays of "0" (six pairs).
  write_file(dir / "IPD.txt", std::string(kIpdHeader) +
                                  "H9|R|20240101||20240102||\nH9|R|20240101||20240102||\n"
                                  "0|A|20240101||20240110||\n0|B|20240102||20240110||\n"
                                  "0|C|20240103||20240110||\n0|D|20240104||20240110||\n");
  const ingest::FileSet set = load_set(dir.path());
  // One repeated AN plus 4 * 3 / 2 = 6 pairs makes 7 findings, so a cap of 7 still passes and 6
  // does not.
  auto within = check_encounters_within(set, 7);
  ASSERT_TRUE(within.ok());
  EXPECT_EQ(*within, check_encounters(set));
  EXPECT_EQ(within->size(), 7u);
  auto over = check_encounters_within(set, 6);
  ASSERT_FALSE(over.ok());
  // This total includes the repeated AN, while the census below it holds just the 6 pairs.
  EXPECT_EQ(over.error().findings, 7u);
  EXPECT_EQ(over.error().stays, (StayPairCensus{6, "0", 4}));
}

TEST(CheckEncounters, MissingTablesGiveNothing) {
  ScratchDir dir;
  EXPECT_TRUE(check_encounters(load_set(dir.path())).empty());
}

TEST(ParseHhmm, Forms) {
  // Three digits are read as one hour digit and two minute digits: 830 is 8 * 60 + 30 = 510. The
  // last minute accepted is 23:59, or 1439. Hour 24, minute 60, two or five digits, letters and
  // signs all give no value, not zero.
  const struct {
    const char* cell;
    std::optional<std::int64_t> minutes;
  } cases[] = {{"0830", 510}, {"830", 510}, {"08:30", 510}, {"8.30", 510}, {" 0000 ", 0}, {"2359", 1439},
               {"2400", std::nullopt}, {"0860", std::nullopt}, {"12345", std::nullopt}, {"", std::nullopt},
               {"83", std::nullopt}, {"8a30", std::nullopt}, {"+830", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(parse_hhmm(c.cell), c.minutes) << c.cell;
}

TEST(FormatClaimDatetime, Forms) {
  // The year is kept as written, with no change of calendar: 2567 stays 2567.
  EXPECT_EQ(format_claim_datetime("25670305", "0905"), "05/03/2567 09:05");
  EXPECT_EQ(format_claim_datetime(" 2567-03-05 ", ""), "05/03/2567");
  // A date that cannot be read is trimmed and passed through, so the reader still sees what the
  // table held. An unreadable time is dropped, and with an empty date the result is empty.
  EXPECT_EQ(format_claim_datetime(" 5 มี.ค. ", "0905"), "5 มี.ค. 09:05");
  EXPECT_EQ(format_claim_datetime("", "x"), "");
}

}  // namespace
}  // namespace kavrin::checks
