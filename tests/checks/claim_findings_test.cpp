/*
 * Checks how claim_verification_findings joins encounter findings, original findings and PA drug
 * matches into one ordered list of rows, and that ClaimFindingsBuilder reaches the same list in
 * steps. The tests that need encounters write small tables to a ScratchDir and load them as a
 * FileSet. An AuditInputs then ties together the set, the results and the drug list. It holds the
 * set by pointer, so the set must outlive the calls that use it.
 */
#include "checks/claim_findings.h"

#include <gtest/gtest.h>

#include "checks/checks_testutil.h"

namespace kavrin::checks {
namespace {

using testing::load_set;
using testing::ScratchDir;
using testing::write_file;

// Stays A1 (with an out-patient visit inside: fixable) and A2/A3 (same-day
// admissions: no fix; reported on A3).
void write_claims(const ScratchDir& dir) {
  // Visit S1 at 12:00 on 6 January lies between A1's admission at 10:00 on the 5th and its
  // discharge on the 8th. A2 and A3 are both admitted on the 5th, at 08:00 and 18:00.
  write_file(dir / "IPD.txt",
             "HN|AN|DATEADM|TIMEADM|DATEDSC|TIMEDSC\nH1|A1|20240105|1000|20240108|1200\n"
             "H2|A2|20240105|0800|20240106|1000\nH2|A3|20240105|1800|20240107|1000\n");
  write_file(dir / "OPD.txt", "HN|SEQ|DATEOPD|TIMEOPD\nH1|S1|20240106|1200\n");
  // Only H1 needs a scheme: the merge finding depends on UCS, while the same-day finding for H2
  // appears without one.
  write_file(dir / "INS.txt", "HN|INSCL\nH1|UCS\n");
}

records::AnalysisResult case_of(std::string an, std::optional<std::string> inscl) {
  records::AnalysisResult r;
  r.record.an = std::move(an);
  r.record.inscl = std::move(inscl);
  return r;
}

records::OriginalFinding finding(std::string rule, std::string title, std::string detail = "",
                                 std::string note = "") {
  records::OriginalFinding f;
  f.rule = std::move(rule);
  f.title = std::move(title);
  f.detail = std::move(detail);
  f.note = std::move(note);
  return f;
}

std::vector<std::string> titles(const AuditRows& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows.rows) out.push_back(r.title);
  return out;
}

// With no results there is nothing to take an index or a scheme from, so the rows keep both empty
// although INS names UCS for H1.
TEST(ClaimVerificationFindings, WithoutResultsListsTheFileSetsEncounters) {
  ScratchDir dir;
  write_claims(dir);
  ingest::FileSet set = load_set(dir.path());
  AuditInputs in;
  in.files = &set;
  AuditRows rows = claim_verification_findings(in);
  ASSERT_EQ(rows.rows.size(), 2u);
  // The fixable merge row moves ahead of the same-day row.
  EXPECT_EQ(rows.rows[0].fix_key, "MergeOutpatient|A1|S1");
  EXPECT_EQ(rows.rows[0].title, "รวมค่าใช้จ่ายผู้ป่วยนอก SEQ S1 เข้าผู้ป่วยใน");
  EXPECT_EQ(rows.rows[0].case_index, std::nullopt);
  EXPECT_EQ(rows.rows[0].scheme, std::nullopt);
  EXPECT_EQ(rows.rows[1].an, "A3");
  EXPECT_EQ(rows.rows[1].fix_key, std::nullopt);
  EXPECT_EQ(rows.notice, std::nullopt);
}

TEST(ClaimVerificationFindings, RowsInTheirFixedOrder) {
  ScratchDir dir;
  write_claims(dir);
  ingest::FileSet set = load_set(dir.path());
  // A3 comes first here, yet the merge row of A1 leads the list with case_index 1: being fixable
  // outranks the order of the results.
  std::vector<records::AnalysisResult> results = {case_of("A3", "SSS"), case_of("A1", "UCS")};
  // The rule must start with "REPORT-" in upper case, so of these four findings only r1 and r4
  // become rows.
  results[0].original_findings = {finding("REPORT-1", "r1", "d1", "n1"), finding("report-2", "lower case"),
                                  finding("X-REPORT-3", "not a prefix"),
                                  finding("REPORT-4", "r4", "[src] ", "note only")};
  // The second drug has no code, so its title ends after the name, without the bracketed part.
  results[1].record.drugs = {{"G1", "Gefitinib 250 mg", 30}, {"", "Imatinib 100mg", 2}};
  AuditInputs in;
  in.results = results;
  in.files = &set;
  in.snapshot = set.sources;
  std::vector<CatalogDrug> list = pa_drug_catalog();
  in.pa_list = list;
  // The added "!" shows which text went through the reader: "d1" with note "n1" becomes "d1! n1",
  // so the note is left alone. A detail that turns empty leaves just the note, with no leading
  // space.
  in.reader_text = [](std::string_view t) { return t == "[src] " ? std::string() : std::string(t) + "!"; };
  AuditRows rows = claim_verification_findings(in);
  EXPECT_EQ(titles(rows),
            (std::vector<std::string>{"รวมค่าใช้จ่ายผู้ป่วยนอก SEQ S1 เข้าผู้ป่วยใน", "ไม่พบวิธีแก้ไขที่ผ่านเงื่อนไข", "r1",
                                      "r4", "พบการใช้ยาในรายการ PA: Gefitinib 250 mg (G1)",
                                      "พบการใช้ยาในรายการ PA: Imatinib 100mg"}));
  EXPECT_EQ(rows.rows[0].case_index, 1u);
  EXPECT_EQ(rows.rows[0].scheme, "UCS");
  EXPECT_EQ(rows.rows[1].case_index, 0u);
  EXPECT_EQ(rows.rows[2].detail, "d1! n1");
  EXPECT_EQ(rows.rows[3].detail, "note only");
  EXPECT_EQ(rows.rows[2].scheme, "SSS");
  const ClaimFinding& pa = rows.rows[4];
  EXPECT_EQ(pa.case_index, 1u);
  EXPECT_EQ(pa.an, "A1");
  EXPECT_EQ(pa.detail, "ตรวจสอบ protocol OCPA และราคาเบิก");
  // The expected text takes its notes from entry 15 of pa_drug_catalog, so reordering the
  // catalogue or removing that entry's notes breaks this line.
  EXPECT_EQ(pa.reference, "รายการอ้างอิงจากข้อมูลลูกค้า\n\n[ns:ned:PA]GEFITINIB TAB. 250 mg. เม็ด\n" + *list[15].notes);
  EXPECT_EQ(pa.fix_key, std::nullopt);

  // Results produced from other table files: no encounter rows.
  in.snapshot["IPD"] = dir / "other" / "IPD.txt";
  // The IPD path no longer equals the one in set.sources, so the two encounter rows go and the
  // other four of the six stay.
  EXPECT_EQ(claim_verification_findings(in).rows.size(), 4u);
}

// The window builds the rows a slice of admissions at a time; whatever
// the slice, it gets the rows of the one-piece build, in their order.
TEST(ClaimVerificationFindings, RowsBuiltInSlicesAreTheRowsBuiltAtOnce) {
  ScratchDir dir;
  write_claims(dir);
  ingest::FileSet set = load_set(dir.path());
  std::vector<records::AnalysisResult> results = {case_of("A3", "SSS"), case_of("A1", "UCS"), case_of("A9", "OFC"),
                                                  case_of("A1", "LGO")};  // a second A1: the first one is named
  results[0].original_findings = {finding("REPORT-1", "r1", "d1", "n1")};
  results[1].record.drugs = {{"G1", "Gefitinib 250 mg", 30}};
  results[2].original_findings = {finding("REPORT-2", "r2")};
  results[3].record.drugs = {{"", "Imatinib 100mg", 2}};
  std::vector<CatalogDrug> list = pa_drug_catalog();
  AuditInputs in;
  in.results = results;
  in.files = &set;
  in.snapshot = set.sources;
  in.pa_list = list;
  const AuditRows whole = claim_verification_findings(in);
  // Two encounter rows, two report rows and two PA rows.
  ASSERT_EQ(whole.rows.size(), 6u);
  EXPECT_EQ(whole.rows[0].case_index, 1u);
  for (std::uint64_t slice : {1u, 2u, 3u, 100u}) {
    ClaimFindingsBuilder builder(in, audit_encounters(in));
    // Starts at 1 because the call that returns true ends the loop without running its body.
    std::uint64_t steps = 1;
    while (!builder.step(slice)) ++steps;
    // The division rounds up: four results in slices of 3 give (4 + 2) / 3 = 2 steps, and a slice
    // of 100 gives 1.
    EXPECT_EQ(steps, (results.size() + slice - 1) / slice) << slice;
    EXPECT_EQ(builder.admissions_done(), results.size()) << slice;
    const AuditRows rows = builder.take();
    EXPECT_EQ(rows.rows, whole.rows) << slice;
    EXPECT_EQ(rows.notice, whole.notice) << slice;
  }
}

// No file set is given, so the PA matches are the only rows. The rituximab strength differs from
// the catalogue entry's 100 mg/10ml, and its reference opens with a request to check strength and
// item. Adalimumab gets the plain heading, with a closing line saying that the entry has no note.
TEST(ClaimVerificationFindings, SavedCatalogueNoticeAndPaReferenceForms) {
  std::vector<records::AnalysisResult> results = {case_of("A1", std::nullopt)};
  results[0].record.drugs = {{"R", "Rituximab 500mg/50ml", 1}, {"", "Adalimumab 40mg", 1}};
  std::vector<CatalogDrug> list = pa_drug_catalog();
  AuditInputs in;
  in.results = results;
  in.pa_list = list;
  in.saved_catalog_unusable = true;
  AuditRows rows = claim_verification_findings(in);
  EXPECT_EQ(rows.notice, std::string(kSavedCatalogNotice));
  ASSERT_EQ(rows.rows.size(), 2u);
  EXPECT_TRUE(rows.rows[0].reference->starts_with(
      "รายการอ้างอิงจากข้อมูลลูกค้า ตรวจสอบความแรงและรายการยาให้ตรงกับที่ใช้\n\n..HAD=[PA](100)RITUXIMAB INJ. "
      "100 mg/10ml. Vial (10 ml.)\n"));
  EXPECT_EQ(rows.rows[1].reference,
            "รายการอ้างอิงจากข้อมูลลูกค้า\n\n[ns:PA]ADALIMUMAB INJ.(R) 40 mg./0.8 prefill pen(0.8 ml.)\n"
            "ไม่พบหมายเหตุในรายการยา");
  EXPECT_EQ(rows.rows[1].scheme, std::nullopt);
}

// The pair {0, 0} is dropped because its suggestion lacks the repair origin. The pairs {1, 4} and
// {7, 0} point past the suggestions and past the results, and are skipped instead of being read.
TEST(RepairTicks, OnlyRepairsInTickOrder) {
  std::vector<records::AnalysisResult> results = {case_of("A1", std::nullopt), case_of("A2", std::nullopt)};
  results[0].suggestions.resize(2);
  results[1].suggestions.resize(1);
  results[0].suggestions[1].origin = "original_repair";
  results[1].suggestions[0].origin = "original_repair";
  EXPECT_EQ(repair_ticks(results, {{0, 0}, {0, 1}, {1, 0}, {1, 4}, {7, 0}}),
            (std::vector<ApprovedPair>{{0, 1}, {1, 0}}));
}

}  // namespace
}  // namespace kavrin::checks
