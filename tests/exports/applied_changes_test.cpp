/*
 * Checks the text of the applied-changes list byte for byte, and the file that keeps it. The list
 * is built in passes: the proposals and removed rows come first, then the stay fixes, then the
 * audit of versions and rules, each adding its own leading line breaks. The text tests therefore
 * join the sections in that order and compare the whole. The file tests check that each append
 * rewrites everything gathered so far, with owner-only permissions, and that a failed write names
 * its path.
 */
#include "exports/applied_changes.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "exports/archive_testutil.h"
#include "exports/xlsx_testutil.h"

namespace kavrin::exports {
namespace {

using testing::proposal_of;
using testing::read_file;
using testing::ScratchDir;

constexpr std::string_view kHeading = "# บันทึกการแก้ไข (applied changes)";

records::AnalysisResult result_of(std::string an) {
  records::AnalysisResult r;
  r.record.an = std::move(an);
  return r;
}

// With nothing to list, the first pass still gives the heading and one line break; the audit
// section opens with another, which makes the blank line between them. The file ends without a
// line break, so a later pass has to bring its own.
TEST(AppliedChanges, NoProposalsAndNoVersionsGiveTheExactFile) {
  ScratchDir dir;
  AppliedChangesFile file(dir / "applied_changes.txt");
  ASSERT_TRUE(file.append(applied_changes_text({}, {}, false)).ok());
  const std::vector<records::AnalysisResult> results = {result_of("6700123")};
  ASSERT_TRUE(file.append(audit_section(results)).ok());
  EXPECT_EQ(read_file(dir / "applied_changes.txt"),
            "# บันทึกการแก้ไข (applied changes)\n\n# เวอร์ชันที่ใช้ในการวิเคราะห์ (audit)\nAN 6700123: "
            "เวอร์ชันวิเคราะห์: ไม่มีการบันทึกเวอร์ชัน ; กฎที่ใช้: ไม่มีการบันทึกเวอร์ชัน");
}

TEST(AppliedChanges, ProposalLinesMarkWhatWasNotWritten) {
  // The spaces around this AN are kept in the output ("AN  1 :"), so the list does not trim what
  // it is given.
  records::Suggestion written = proposal_of(" 1 ", "change_pdx", "J18.9", "A41.9", 0.25, "x");
  written.evidence_refs = {"row:LAB:1"};
  // Has no current code, which prints as "-", and no evidence text, so its references are joined
  // with a middle dot instead.
  records::Suggestion refs_only = proposal_of("2", "add_sdx", std::nullopt, "N17.9", -0.05, "");
  refs_only.evidence_refs = {"row:LAB:3", "row:LAB:4"};
  // With neither text nor references the line ends right after the dash and its space. A removal
  // prints the word for "removed" in place of the proposed code, although one is set.
  const records::Suggestion bare = proposal_of("3", "remove_sdx", "E87.1", "E87.1", 0.0, "");
  // The suggestion says refine_sdx while its entry below says refine_pdx; the entry's kind is the
  // one printed.
  const records::Suggestion relabelled = proposal_of("4", "refine_sdx", "E11.9", "E11.8", 0.01, "y");
  // The entries point at the suggestions above, which must stay alive until the text is built. The
  // last member says whether the change was written; false adds the "not written" mark to the
  // line.
  const std::vector<ProposalEntry> entries = {{0, 0, &written, "change_pdx", true},
                                              {1, 0, &refs_only, "add_sdx", false},
                                              {2, 0, &bare, "remove_sdx", true},
                                              {3, 0, &relabelled, "refine_pdx", true}};
  const std::vector<RemovedRow> removed = {{"3", "E871", std::string(kRemovedByApprovalReason)}};
  // The last argument marks a mock run, which puts the warning line between the heading and the
  // first proposal. Deltas print with a sign and four decimals, zero as +0.0000.
  EXPECT_EQ(applied_changes_text(entries, removed, true),
            std::string(kHeading) +
                "\n\n# ผลจากโหมดทดสอบ (mock) ข้อเสนอไม่ได้มาจาก AI จริง\n\n"
                "AN  1 : [change_pdx] J18.9 → A41.9 (delta AdjRW +0.2500) - x\n"
                "AN 2: [add_sdx] - → N17.9 (delta AdjRW -0.0500) [ไม่ได้เขียนลงแฟ้ม] - row:LAB:3 · row:LAB:4\n"
                "AN 3: [remove_sdx] E87.1 → (ตัดออก) (delta AdjRW +0.0000) - \n"
                "AN 4: [refine_pdx] E11.9 → E11.8 (delta AdjRW +0.0100) - y\n"
                "\n# แถวที่ถูกตัดออกจากเวชระเบียน (removed rows)\n"
                "AN 3: [removed] E871 - ตัดออกตามการอนุมัติแก้ไขข้อมูลเดิม (กฎระบุว่าเป็นรหัสที่ต้องตัดออก)");
}

TEST(AppliedChanges, EvidencePrefersTheTextWhereTheWorkbookPrefersReferences) {
  records::Suggestion s = proposal_of("1", "add_sdx", std::nullopt, "N17.9", 0.0, "text");
  s.evidence_refs = {"a", "b"};
  // The same suggestion has both forms of evidence, so the two functions must disagree on it.
  EXPECT_EQ(applied_change_evidence(s), "text");
  EXPECT_EQ(evidence_cell_text(s), "a · b");
}

TEST(AppliedChanges, StayFixAndAuditSectionsFollowTheirPasses) {
  checks::StayFixOutcome merged;
  merged.finding.an = "A1";
  merged.finding.fix = "รวม SEQ S1 เข้ากับ AN A1";
  merged.finding.kind = checks::EncounterKind::MergeOutpatient;
  merged.applied = true;
  // Copies the finding and changes just its kind and the applied flag, so the two lines differ
  // only in the reason given and the "not written" mark.
  checks::StayFixOutcome skipped = merged;
  skipped.finding.kind = checks::EncounterKind::RepeatedAn;
  skipped.applied = false;
  records::AnalysisResult versioned = result_of("A1");
  versioned.analysis_versions = records::Versions{"v1", "s", "c", "r", "g", "p"};
  versioned.rules_executed = {{"pass1", "R1"}, {"pass2", "R2"}};

  std::string text = applied_changes_text({}, {}, false);
  text += stay_fix_section(std::vector<checks::StayFixOutcome>{merged, skipped});
  text += audit_section(std::vector<records::AnalysisResult>{versioned});
  // Three line breaks follow the heading: one ends the first pass and two open the stay section.
  // The stay section ends without one, so the audit's own leading break puts its heading on the
  // very next line.
  EXPECT_EQ(text, std::string(kHeading) +
                      "\n\n\n# แก้ไขช่วงเวลารับบริการ C151/C179 (stay timing fixes)\n"
                      "AN A1: รวม SEQ S1 เข้ากับ AN A1 - ผู้ป่วยนอกสิทธิบัตรทองที่อยู่ในช่วงนอนโรงพยาบาลหรือห่างไม่ถึง "
                      "4 ชั่วโมง ต้องรวมเบิกกับผู้ป่วยใน\n"
                      "AN A1: รวม SEQ S1 เข้ากับ AN A1 - สปสช. ถือว่า AN ที่อยู่ในแฟ้มมากกว่า 1 แถวเป็นการส่งซ้ำ"
                      " [ไม่ได้เขียนลงแฟ้ม]\n"
                      "# เวอร์ชันที่ใช้ในการวิเคราะห์ (audit)\n"
                      "AN A1: เวอร์ชันวิเคราะห์: api=v1 schema=s config=c rule=r safeguard=g policy=p ; "
                      "กฎที่ใช้: pass1=R1, pass2=R2");
  // An empty list still gives the section heading, so a caller that wants no section must not
  // append it.
  EXPECT_EQ(stay_fix_section({}), "\n\n# แก้ไขช่วงเวลารับบริการ C151/C179 (stay timing fixes)");
}

TEST(AppliedChangesFile, EveryPassWritesTheWholeList) {
  ScratchDir dir;
  const std::filesystem::path path = dir / "applied_changes.txt";
  AppliedChangesFile file(path);
  ASSERT_TRUE(file.append("first").ok());
  // What the earlier pass wrote is gone from the disk; the next pass still
  // writes it, since the list never reads its file back.
  std::filesystem::remove(path);
  ASSERT_TRUE(file.append(" second").ok());
  EXPECT_EQ(read_file(path), "first second");
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The file can be read and written by its owner and by nobody else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AppliedChangesFile, AFailedWriteNamesTheList) {
  ScratchDir dir;
  // The folder "missing" is not created first, so opening the file fails.
  AppliedChangesFile file(dir / "missing" / "applied_changes.txt");
  auto written = file.append("x");
  ASSERT_FALSE(written.ok());
  const std::string path = (dir / "missing" / "applied_changes.txt").string();
  // The short text names the path alone; the alternate form adds the failed step and the system's
  // message.
  EXPECT_EQ(written.error().text(), "writing " + path);
  EXPECT_EQ(written.error().alternate(), "writing " + path + ": open: No such file or directory");
}

}  // namespace
}  // namespace kavrin::exports
