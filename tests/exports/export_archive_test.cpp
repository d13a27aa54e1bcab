/*
 * Runs whole exports against temporary user and claim folders and judges them by what is left on
 * disk. A case is a claim folder, its analysed results, the ticked proposals and the chosen stay
 * fixes; the export turns these into a zip of rewritten tables with a workbook, a change list and
 * sometimes a report beside it. The tests read the output back with outside programs, and after
 * refusals and kills they check that the sources are untouched and no partial export remains. The
 * last parts test folder naming, packing, the version check and the time stamp on their own.
 */
#include "exports/export_archive.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "exports/archive_testutil.h"
#include "exports/claim_rewrite.h"
#include "evidence/version_tuples.h"
#include "exports/xlsx_testutil.h"
#include "ingest/table_reader.h"
#include "ingest/table_writer.h"
#include "platform/temp_env.h"
#include "platform/user_dirs.h"

namespace kavrin::exports {
namespace {

using testing::analyse;
using testing::ExportCase;
using testing::Files;
using testing::folder_names;
using testing::proposal_of;
using testing::quoted;
using testing::read_file;
using testing::read_folder;
using testing::run_command;
using testing::ScratchDir;
using testing::small_claim;
using testing::write_files;
using testing::zip_listing;
using testing::zip_member;
using testing::ZipEntry;

using testing::kStamp;
using testing::user_dir;

// Uses lstat, so a symbolic link would report its own mode and not that of its target. The mask
// drops the file type and keeps the nine permission bits.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat st{};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// The small claim with one approved change of the admission's principal
// diagnosis, J18.9 to A41.9 (Δ 0.25, evidence "x").
ExportCase principal_change(const std::filesystem::path& claim_dir, Files files = small_claim()) {
  // An empty map writes nothing, so a caller can prepare the folder itself and pass {} to have it
  // analysed as it stands.
  write_files(claim_dir, files);
  ExportCase c;
  c.claim = analyse(claim_dir);
  // at(0) throws if the analysis gave no admission, which ends the test before an empty case could
  // pass for a good one.
  c.claim.results.at(0).suggestions.push_back(proposal_of("1", "change_pdx", "J18.9", "A41.9", 0.25, "x"));
  // Ticks the first suggestion of the first result; without a tick the proposal would not be
  // applied.
  c.ticks = {{0, 0}};
  return c;
}

TEST(ExportResults, WritesTheArchiveAndTheFilesBesideIt) {
  testenv::TempUserEnv env;
  ScratchDir claim;
  const ExportCase c = principal_change(claim.path());
  // Taken before the export, to be compared with the folder afterwards.
  const Files sources = read_folder(claim.path());

  auto outcome = export_results_stamped(c.inputs(), kStamp);
  ASSERT_TRUE(outcome.ok()) << outcome.error().alternate();
  const std::filesystem::path folder = user_dir() / "exports" / "export_20240131_093000";
  EXPECT_EQ(outcome->zip_path, folder / "export_20240131_093000.zip");
  EXPECT_EQ(outcome->summary_path, folder / "summary.xlsx");
  EXPECT_EQ(outcome->report_path, folder / "chart_20240131_093000.pdf");
  EXPECT_EQ(outcome->applied_count, 1u);

  // Only the claim tables, in byte order of their names, deflated and dated
  // 1980-01-01 00:00:00.
  const std::vector<ZipEntry> expected = {{"defN", "19800101.000000", "CHA.txt"},
                                          {"defN", "19800101.000000", "IDX.TXT"},
                                          {"defN", "19800101.000000", "IPD.txt"},
                                          {"defN", "19800101.000000", "PAT.txt"}};
  EXPECT_EQ(zip_listing(outcome->zip_path), expected);
  // The two codes swap places: A41.9 was already a secondary diagnosis and becomes the principal
  // one, while J18.9 moves down to type 2. Both lose their dot on being written, although the
  // source has it.
  EXPECT_EQ(zip_member(outcome->zip_path, "IDX.TXT"), "AN|DIAG|DXTYPE\n1|A419|1\n1|J189|2\n");
  // No proposal touches the charges, so this table must come through byte for byte.
  EXPECT_EQ(zip_member(outcome->zip_path, "CHA.txt"), sources.at("CHA.txt"));
  // unzip -t unpacks each entry and compares its checksum, which the listing above does not do.
  EXPECT_EQ(run_command("unzip -tq " + quoted(outcome->zip_path)).status, 0);

  const std::string list = read_file(folder / "applied_changes.txt");
  // Cuts the list off where the audit section begins, since the versions and rules are tested
  // elsewhere.
  EXPECT_EQ(list.substr(0, list.find("\n# เวอร์ชัน")),
            "# บันทึกการแก้ไข (applied changes)\n\nAN 1: [change_pdx] J18.9 → A41.9 (delta AdjRW +0.2500) - x");
  // The export works in a staging folder, which must be gone once it has succeeded.
  EXPECT_EQ(std::vector<std::string>(folder_names(user_dir() / "staging")), std::vector<std::string>{});
  EXPECT_EQ(read_folder(claim.path()), sources);
  // Permissions are part of the result: the folder is open to its owner alone, and so is each file
  // in it.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) EXPECT_EQ(mode_of(entry.path()), 0600u);
  EXPECT_EQ(mode_of(folder), 0700u);

  // qpdf reads the whole structure of the PDF. Its output is dropped because the exit status is
  // all that counts.
  EXPECT_EQ(run_command("qpdf --check " + quoted(*outcome->report_path) + " >/dev/null").status, 0);
  // Opening the workbook with openpyxl shows that a reader other than the project's own accepts
  // it.
  const std::string open_workbook = " -c 'import sys, openpyxl; openpyxl.load_workbook(sys.argv[1])' ";
  EXPECT_EQ(run_command(std::string(KAVRIN_PYTHON) + open_workbook + quoted(outcome->summary_path)).status, 0);
}

TEST(ExportResults, SameCategoryChangeRemovesTheDuplicateSecondary) {
  testenv::TempUserEnv env;
  ScratchDir claim;
  Files files = small_claim();
  // Both codes are in category J18. The secondary J18.0 is the very code that the proposal makes
  // principal.
  files["IDX.TXT"] = "AN|DIAG|DXTYPE\n1|J18.9|1\n1|J18.0|2\n";
  write_files(claim.path(), files);
  ExportCase c;
  c.claim = analyse(claim.path());
  c.claim.results.at(0).suggestions.push_back(proposal_of("1", "change_pdx", "J18.9", "J18.0", 0.1, "y"));
  c.ticks = {{0, 0}};
  auto outcome = export_results_stamped(c.inputs(), kStamp);
  ASSERT_TRUE(outcome.ok()) << outcome.error().alternate();
  // One row is left of two. J18.9 is replaced and not moved down, unlike in the change from J18.9
  // to A41.9, and the old J18.0 row goes because it would repeat the new principal diagnosis.
  EXPECT_EQ(zip_member(outcome->zip_path, "IDX.TXT"), "AN|DIAG|DXTYPE\n1|J180|1\n");
  const std::string list = read_file(outcome->zip_path.parent_path() / "applied_changes.txt");
  // The removal is not something the user ticked, so the list has to report it on a line of its
  // own. The line break at the end shows that another section follows.
  EXPECT_NE(list.find("\nAN 1: [removed] J180 - ซ้ำกับ J180 ที่มีอยู่แล้ว\n"), std::string::npos) << list;
}

TEST(ExportResults, ATakenExportFolderGetsANumberWhileTheArchiveKeepsItsName) {
  testenv::TempUserEnv env;
  ScratchDir claim;
  const ExportCase c = principal_change(claim.path());
  // Takes the folder name in advance, as an earlier export with the same stamp would.
  std::filesystem::create_directories(user_dir() / "exports" / "export_20240131_093000");
  auto outcome = export_results_stamped(c.inputs(), kStamp);
  ASSERT_TRUE(outcome.ok()) << outcome.error().alternate();
  EXPECT_EQ(outcome->zip_path,
            user_dir() / "exports" / "export_20240131_093000_1" / "export_20240131_093000.zip");
}

TEST(ExportResults, NothingToReportWritesNoReport) {
  testenv::TempUserEnv env;
  ScratchDir claim;
  ExportCase c = principal_change(claim.path());
  // The proposal is still there but no longer approved, so nothing is applied and there is nothing
  // to put in a report.
  c.ticks.clear();
  auto outcome = export_results_stamped(c.inputs(), kStamp);
  ASSERT_TRUE(outcome.ok()) << outcome.error().alternate();
  EXPECT_EQ(outcome->report_path, std::nullopt);
  EXPECT_EQ(outcome->applied_count, 0u);
  EXPECT_FALSE(std::filesystem::exists(outcome->zip_path.parent_path() / "chart_20240131_093000.pdf"));
  // Written back even without a change: as it was read.
  EXPECT_EQ(zip_member(outcome->zip_path, "IDX.TXT"), "AN|DIAG|DXTYPE\n1|J18.9|1\n1|A41.9|2\n");
}

TEST(ExportResults, ResultsWithoutCloudVersionsAreRefusedBeforeAnythingIsCreated) {
  testenv::TempUserEnv env;
  ScratchDir claim;
  ExportCase c = principal_change(claim.path());
  // The result still has its suggestion; a result without versions is accepted only when it
  // proposes nothing.
  c.claim.results[0].analysis_versions.reset();
  auto refused = export_results_stamped(c.inputs(), kStamp);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().alternate(), kUnsupportedExportVersionText);
  // The per-user folder itself must not exist, which shows that the version check comes before any
  // folder is made.
  EXPECT_FALSE(std::filesystem::exists(user_dir()));
  // Mock results are not checked.
  c.mock = true;
  EXPECT_TRUE(export_results_stamped(c.inputs(), kStamp).ok());
}

TEST(ExportResults, WithoutAPerUserFolderNothingIsWritten) {
  testenv::TempUserEnv env;
  testenv::ScopedEnv no_home;
  ScratchDir claim;
  const ExportCase c = principal_change(claim.path());
  // Has to be read before the variables are cleared, since user_dir() needs them to find the
  // folder.
  const std::filesystem::path would_be = user_dir();
  no_home.set("LOCALAPPDATA", std::nullopt);
  no_home.set("XDG_DATA_HOME", std::nullopt);
  // A relative home counts as no home. If it were used, the export would land below the current
  // working directory, which the last check of this test looks for.
  no_home.set("HOME", "relative/home");
  auto refused = export_results_stamped(c.inputs(), kStamp);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().alternate(), "เปิดที่เก็บข้อมูลในเครื่องไม่ได้");
  EXPECT_FALSE(std::filesystem::exists(would_be));
  EXPECT_FALSE(std::filesystem::exists("relative"));
}

TEST(ExportResults, ChangedSourcesAreRefusedAndNothingIsExported) {
  testenv::TempUserEnv env;
  ScratchDir claim;
  const ExportCase c = principal_change(claim.path());
  // The new table has the same length as the old one, 999.00 in place of 300.00, so comparing file
  // sizes would not notice the change.
  write_files(claim.path(), {{"CHA.txt", "HN|AN|DATE|CHRGITEM|AMOUNT\nH1|1|20240108|11|999.00\n"}});
  const Files sources = read_folder(claim.path());
  auto refused = export_results_stamped(c.inputs(), kStamp);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().alternate(), "ข้อมูลต้นทางเปลี่ยนหลังวิเคราะห์ กรุณานำเข้าและวิเคราะห์ชุดข้อมูลใหม่");
  // folder_names gives an empty list both for an empty folder and for one that was never made, and
  // either is fine after a refusal.
  EXPECT_EQ(folder_names(user_dir() / "exports"), std::vector<std::string>{});
  EXPECT_EQ(folder_names(user_dir() / "staging"), std::vector<std::string>{});
  EXPECT_EQ(read_folder(claim.path()), sources);
}

TEST(ExportResults, TheDbaseIdxIsRewrittenAsDbase) {
  testenv::TempUserEnv env;
  ScratchDir claim;
  Files files = small_claim();
  // The text table must go, or the claim would have two IDX tables and the text one would be
  // rewritten instead.
  files.erase("IDX.TXT");
  write_files(claim.path(), files);
  // Written by the table writer, as a hospital's dBase export would be.
  ingest::TableFile idx;
  idx.columns = {"AN", "DIAG", "DXTYPE", "DRDX"};
  // The Thai letter in the licence number shows whether the rewrite keeps the single-byte text
  // intact.
  idx.rows = {{"1", "J18.9", "1", "ว00001"}, {"1", "A41.9", "2", "ว00001"}};
  ASSERT_TRUE(ingest::write_table_file(claim / "IDX.DBF", idx).ok());
  // The files are already in place, so the empty map just has them analysed.
  ExportCase c = principal_change(claim.path(), {});
  auto outcome = export_results_stamped(c.inputs(), kStamp);
  ASSERT_TRUE(outcome.ok()) << outcome.error().alternate();

  const std::filesystem::path extracted = claim / "extracted.dbf";
  // dbfread opens a file by its path, so the entry is unpacked to disk first.
  testing::write_file(extracted, zip_member(outcome->zip_path, "IDX.DBF"));
  const auto read = run_command(std::string(KAVRIN_PYTHON) +
                                " -c 'import sys, dbfread; t = dbfread.DBF(sys.argv[1], encoding=\"cp874\");"
                                " print(t.field_names); [print(list(r.values())) for r in t]' " + quoted(extracted));
  EXPECT_EQ(read.status, 0);
  // Beside the swapped codes, the DRDX column must survive although no proposal mentions it.
  EXPECT_EQ(read.output,
            "['AN', 'DIAG', 'DXTYPE', 'DRDX']\n['1', 'A419', '1', 'ว00001']\n['1', 'J189', '2', 'ว00001']\n");
}

// Every byte code page 874 leaves undefined, in byte order.
std::string undefined_cp874_bytes() {
  std::string out;
  // The counter is an int because an unsigned char would wrap from 0xFF to 0 and never reach
  // 0x100. A byte counts as undefined when it decodes to U+FFFD, the replacement character, whose
  // UTF-8 form is EF BF BD.
  for (int b = 0x80; b < 0x100; ++b)
    if (ingest::decode_thai_single_byte(std::string(1, static_cast<char>(b))) == "\xEF\xBF\xBD")
      out.push_back(static_cast<char>(b));
  return out;
}

// A dBase IDX whose DRDX cells hold the bytes `odd` in place of their "?".
std::string dbase_idx(const std::vector<std::vector<std::string>>& rows, std::string_view odd) {
  ingest::TableFile idx;
  idx.columns = {"AN", "DIAG", "DXTYPE", "DRDX"};
  idx.rows = ingest::TableRows(rows);
  // The undefined bytes have no character they could be encoded from, so the table is first built
  // with question marks. The header date is fixed, which keeps the source the same from day to
  // day.
  auto bytes = ingest::encode_dbf_table("IDX.DBF", idx, 100, 6, 30);
  EXPECT_TRUE(bytes.ok());
  std::string out = bytes.ok() ? *bytes : std::string();
  // Replaces byte for byte, so no offset in the table moves. The nth question mark gets the nth
  // byte of `odd`, starting again from the front when the list runs out. If encoding failed, the
  // string is empty and the loop does not run.
  for (std::size_t at = out.find('?'), i = 0; at != std::string::npos; at = out.find('?', at + 1), ++i)
    out[at] = odd[i % odd.size()];
  return out;
}

// An IDX as hospital systems write them, each with one approved change
// (A41.9 refined to A41.0, or E11.9 added): the rewritten table is the
// source with that row changed, every other byte the hospital's (what cmp
// would find), whatever the rows hold and however they end.
TEST(ExportResults, TheRewrittenIdxDiffersFromItsSourceOnlyInTheChangedRow) {
  testenv::TempUserEnv env;
  const auto cp = [](std::string_view text) { return ingest::encode_thai_single_byte(text); };
  const std::string odd = undefined_cp874_bytes();
  // Pins the list itself: 31 bytes. If the decoder began to map one of them, the cases below would
  // quietly test less, and this line fails instead.
  ASSERT_EQ(odd, "\x81\x82\x83\x84\x86\x87\x88\x89\x8A\x8B\x8C\x8D\x8E\x8F\x90\x98\x99\x9A\x9B\x9C\x9D\x9E\x9F"
                 "\xDB\xDC\xDD\xDE\xFC\xFD\xFE\xFF");
  const records::Suggestion refine = proposal_of("1", "refine_sdx", "A41.9", "A41.0", 0.1, "x");
  const records::Suggestion add = proposal_of("1", "add_sdx", std::nullopt, "E11.9", 0.1, "x");
  std::time_t now = std::time(nullptr);
  std::tm today{};
  // Local time, because the expected header has to match the date that the writer stamps on the
  // table.
  localtime_r(&now, &today);
  std::string dbase = dbase_idx({{"1", "J18.9", "1", "?????"}, {"1", "A41.9", "2", "ว?"}, {"2", "I10", "1", "??"}}, odd);
  std::string dbase_want = dbase;
  // Bytes 1 to 3 of a dBase header are the date of the last update. tm_year already counts from
  // 1900 as the header does, but tm_mon counts from 0, so January needs the added 1.
  dbase_want[1] = static_cast<char>(today.tm_year);
  dbase_want[2] = static_cast<char>(today.tm_mon + 1);
  dbase_want[3] = static_cast<char>(today.tm_mday);
  // The new code is one byte shorter than the old one, so a space fills the cell. Cells have a
  // fixed width, and a shorter one would shift the bytes that follow.
  dbase_want.replace(dbase_want.find("A41.9"), 5, "A410 ");
  struct Case {
    std::string name;
    std::string file;
    std::string source;
    records::Suggestion proposal;
    std::string want;
  };
  // The added E11.9 goes after the admission's last row as a type 2 diagnosis with the DRDX of the
  // principal row, ว1 and not ว2. If the source has no final line end, the row before the new one
  // gets a line end and the new last row has none. The byte-order mark is a separate literal
  // because the A of "AN" would otherwise be read as part of the hex escape.
  const std::vector<Case> cases = {
      {"TIS-620, CR LF, Thai licence numbers", "IDX.TXT",
       cp("AN|DIAG|DXTYPE|DRDX\r\n1|J18.9|1|ว12345\r\n1|A41.9|2|ว00042\r\n1|E11.9|3|ว00042\r\n"), refine,
       cp("AN|DIAG|DXTYPE|DRDX\r\n1|J18.9|1|ว12345\r\n1|A410|2|ว00042\r\n1|E11.9|3|ว00042\r\n")},
      {"TIS-620, bytes the code page leaves undefined, in the changed row too", "IDX.TXT",
       cp("AN|DIAG|DXTYPE|DRDX\r\n1|J18.9|1|ว") + odd + "\r\n1|A41.9|2|" + odd + "\r\n2|I10|1|" + odd + "\r\n", refine,
       cp("AN|DIAG|DXTYPE|DRDX\r\n1|J18.9|1|ว") + odd + "\r\n1|A410|2|" + odd + "\r\n2|I10|1|" + odd + "\r\n"},
      {"UTF-8, a CR LF row among LF rows", "IDX.TXT", "AN|DIAG|DXTYPE\n1|J18.9|1\r\n1|A41.9|2\r\n2|I10|1\n3|I10|1\n",
       refine, "AN|DIAG|DXTYPE\n1|J18.9|1\r\n1|A410|2\n2|I10|1\n3|I10|1\n"},
      {"TIS-620, lone carriage returns", "IDX.TXT", cp("AN|DIAG|DXTYPE|DRDX\r1|J18.9|1|ว1\r1|A41.9|2|ว2\r"), refine,
       cp("AN|DIAG|DXTYPE|DRDX\r1|J18.9|1|ว1\r1|A410|2|ว2\r")},
      {"UTF-8, lone carriage returns, a row added", "IDX.TXT", "AN|DIAG|DXTYPE|DRDX\r1|J18.9|1|ว1\r1|A41.9|2|ว2\r",
       add, "AN|DIAG|DXTYPE|DRDX\r1|J18.9|1|ว1\r1|A41.9|2|ว2\r1|E119|2|ว1\r"},
      {"UTF-8 with a byte-order mark", "IDX.TXT", "\xEF\xBB\xBF" "AN|DIAG|DXTYPE\n1|J18.9|1\n1|A41.9|2\n", refine,
       "\xEF\xBB\xBF" "AN|DIAG|DXTYPE\n1|J18.9|1\n1|A410|2\n"},
      {"TIS-620 without a final line end, the changed row last", "IDX.TXT",
       cp("AN|DIAG|DXTYPE|DRDX\r\n1|J18.9|1|ว1\r\n1|A41.9|2|ว2"), refine,
       cp("AN|DIAG|DXTYPE|DRDX\r\n1|J18.9|1|ว1\r\n1|A410|2|ว2")},
      {"UTF-8 without a final line end, a row added after the last", "IDX.TXT",
       "AN|DIAG|DXTYPE\r\n1|J18.9|1\r\n1|A41.9|2", add, "AN|DIAG|DXTYPE\r\n1|J18.9|1\r\n1|A41.9|2\r\n1|E119|2"},
      {"dBase, bytes the code page leaves undefined", "IDX.DBF", dbase, refine, dbase_want},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir claim;
    Files files = small_claim();
    // Each case brings its own IDX, as text or as dBase, and must be the only one in the claim.
    files.erase("IDX.TXT");
    files[c.file] = c.source;
    write_files(claim.path(), files);
    ExportCase e;
    e.claim = analyse(claim.path());
    e.claim.results.at(0).suggestions.push_back(c.proposal);
    e.ticks = {{0, 0}};
    auto outcome = export_results_stamped(e.inputs(), kStamp);
    ASSERT_TRUE(outcome.ok()) << outcome.error().alternate();
    EXPECT_EQ(outcome->applied_count, 1u);
    // Both sides are compared in printed form, where unprintable bytes appear as escapes, so a
    // difference in a line end or an undefined byte can be read in the failure.
    EXPECT_EQ(::testing::PrintToString(zip_member(outcome->zip_path, c.file)), ::testing::PrintToString(c.want));
    // The cases share one user folder and one stamp; without this, later exports would get
    // numbered folders.
    std::filesystem::remove_all(user_dir() / "exports");
  }
}

// A value the table cannot hold ends the export, naming the table, the
// admission and the cell, in English for the headless run and in Thai for
// the window; nothing is exported.
TEST(ExportResults, AValueATableCannotHoldRefusesTheExportNamingTheCell) {
  testenv::TempUserEnv env;
  const auto cp = [](std::string_view text) { return ingest::encode_thai_single_byte(text); };
  struct Case {
    std::string name;
    Files files;
    std::optional<records::Suggestion> proposal;
    std::set<std::string, std::less<>> stay_fixes;
    std::string english;
    std::string thai;
  };
  Files tis620_idx = small_claim();
  // The Thai letters become single bytes that are not valid UTF-8, which makes this a TIS-620
  // table. The code É41 has no byte in that code page.
  tis620_idx["IDX.TXT"] = cp("AN|DIAG|DXTYPE|DRDX\r\n1|J18.9|1|ว1\r\n1|A41.9|2|ว2\r\n");
  // A visit of the admission "1é" whose charge is in a TIS-620 table: the
  // stay fix would write the admission's AN into it.
  Files stay = {
      {"IPD.txt", "HN|AN|DATEADM|TIMEADM|DATEDSC|TIMEDSC|DISCHS|DISCHT|WARDDSC\nH1|1é|20240105|1000|20240108|1200|1|1|W1\n"},
      {"IDX.TXT", "AN|DIAG|DXTYPE\n1é|J18.9|1\n"},
      {"PAT.txt", "HCODE|HN|DOB|SEX\n10670|H1|19600101|1\n"},
      {"OPD.txt", "HN|CLINIC|DATEOPD|TIMEOPD|SEQ|UUC\nH1|01|20240106|0830|S1|\n"},
      {"INS.txt", "HN|INSCL|AN|SEQ\nH1|UCS||S1\nH1|UCS|1é|\n"},
      {"CHA.txt", cp("HN|AN|DATE|CHRGITEM|AMOUNT|SEQ|NOTE\r\nH1||20240106|12|50.00|S1|ก\r\n")},
  };
  // A chosen stay fix is named by its kind, AN and SEQ joined with bars. Its error text opens with
  // the step that failed, while the error of an approved code starts directly with the table.
  const std::vector<Case> cases = {
      {"an approved code outside the code page", tis620_idx,
       proposal_of("1", "refine_sdx", "A41.9", "É41", 0.1, "x"), {},
       "IDX.TXT: AN 1, column DIAG: \"É41\" cannot be written in TIS-620 (the Thai code page 874)",
       "IDX.TXT: AN 1 ช่อง DIAG: เขียน \"É41\" เป็นรหัสภาษาไทย TIS-620 ไม่ได้"},
      {"a stay fix's AN outside the code page", stay, std::nullopt, {"MergeOutpatient|1é|S1"},
       "writing the stay-timing fixes: CHA.txt: AN 1é, column AN: \"1é\" cannot be written in TIS-620 (the Thai code "
       "page 874)",
       "เขียนการแก้ไขช่วงเวลารับบริการไม่ได้: CHA.txt: AN 1é ช่อง AN: เขียน \"1é\" เป็นรหัสภาษาไทย TIS-620 ไม่ได้"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir claim;
    write_files(claim.path(), c.files);
    ExportCase e;
    e.claim = analyse(claim.path());
    // The stay-fix case has no proposal, so its ticks stay empty and the fix alone causes the
    // refusal.
    if (c.proposal) {
      e.claim.results.at(0).suggestions.push_back(*c.proposal);
      e.ticks = {{0, 0}};
    }
    e.stay_fixes = c.stay_fixes;
    auto refused = export_results_stamped(e.inputs(), kStamp);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().alternate(), c.english);
    EXPECT_EQ(refused.error().thai_alternate(), c.thai);
    // The export stops part-way through writing tables, so this checks that nothing gathered until
    // then reaches the exports folder.
    EXPECT_EQ(folder_names(user_dir() / "exports"), std::vector<std::string>{});
    EXPECT_EQ(read_folder(claim.path()), c.files);
  }
}

TEST(ExportResults, OnlyTheTextIdxIsRewrittenWhenBothArePresent) {
  testenv::TempUserEnv env;
  ScratchDir claim;
  // The claim is analysed while it holds the text table alone; the dBase file is made afterwards
  // and added to the sources by hand.
  ExportCase c = principal_change(claim.path());
  ingest::TableFile idx;
  // The same table as IDX.TXT: two exports would be refused.
  idx.columns = {"AN", "DIAG", "DXTYPE"};
  idx.rows = {{"1", "J18.9", "1"}, {"1", "A41.9", "2"}};
  ASSERT_TRUE(ingest::write_table_file(claim / "IDX.DBF", idx).ok());
  c.claim.sources["IDX-dbase"] = claim / "IDX.DBF";
  auto outcome = export_results_stamped(c.inputs(), kStamp);
  ASSERT_TRUE(outcome.ok()) << outcome.error().alternate();
  // The dBase table is packed as it is, still with the old codes, while the approved change goes
  // into the text table.
  EXPECT_EQ(zip_member(outcome->zip_path, "IDX.DBF"), read_file(claim / "IDX.DBF"));
  EXPECT_EQ(zip_member(outcome->zip_path, "IDX.TXT"), "AN|DIAG|DXTYPE\n1|A419|1\n1|J189|2\n");
}

TEST(ExportResults, ChosenStayFixesAreWrittenAndListed) {
  testenv::TempUserEnv env;
  ScratchDir claim;
  Files files = small_claim();
  // The visit S1 on 6 January at 08:30 falls inside the stay of 5 to 8 January, which is what
  // makes it a candidate for merging.
  files["OPD.txt"] = "HN|CLINIC|DATEOPD|TIMEOPD|SEQ|UUC\nH1|01|20240106|0830|S1|\n";
  files["INS.txt"] = "HN|INSCL|AN|SEQ\nH1|UCS||S1\nH1|UCS|1|\n";
  // The second charge belongs to the visit: it has a SEQ and an empty AN.
  files["CHA.txt"] = "HN|AN|DATE|CHRGITEM|AMOUNT|SEQ\nH1|1|20240108|11|300.00|\nH1||20240106|12|50.00|S1\n";
  ExportCase c = principal_change(claim.path(), files);
  c.stay_fixes = {"MergeOutpatient|1|S1"};
  auto outcome = export_results_stamped(c.inputs(), kStamp);
  ASSERT_TRUE(outcome.ok()) << outcome.error().alternate();
  // The visit's charge now has the AN 1 and keeps its SEQ, and the admission's own charge is
  // unchanged.
  EXPECT_EQ(zip_member(outcome->zip_path, "CHA.txt"),
            "HN|AN|DATE|CHRGITEM|AMOUNT|SEQ\nH1|1|20240108|11|300.00|\nH1|1|20240106|12|50.00|S1\n");
  const std::string list = read_file(outcome->zip_path.parent_path() / "applied_changes.txt");
  // The blank line before the heading is part of the search, so the section must be set apart from
  // the proposals above it.
  EXPECT_NE(list.find("\n\n# แก้ไขช่วงเวลารับบริการ C151/C179 (stay timing fixes)\nAN 1: "), std::string::npos)
      << list;
}

// A claim of `stays` stays of patient `hn`, admitted a day apart from
// 1 January 2020 and all discharged on 1 January 2030: every pair overlaps.
Files overlapping_stays(std::string_view hn, int stays) {
  std::string ipd = "HN|AN|DATEADM|TIMEADM|DATEDSC|TIMEDSC|DISCHS|DISCHT|WARDDSC\n";
  std::string idx = "AN|DIAG|DXTYPE\n";
  for (int i = 1; i <= stays; ++i) {
    // Adding days to a calendar date carries over months and leap years: stay 32 is admitted on 1
    // February 2020, and stay 1,449 on 19 December 2023, still well before the common discharge in
    // 2030.
    const std::chrono::year_month_day day{std::chrono::sys_days{std::chrono::year{2020} / 1 / 1} +
                                          std::chrono::days{i - 1}};
    ipd += fmt::format("{}|{}|{:04}{:02}{:02}|0800|20300101|1200|1|1|W1\n", hn, i, static_cast<int>(day.year()),
                       static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
    idx += fmt::format("{}|J18.9|1\n", i);
  }
  return {{"IPD.txt", ipd}, {"IDX.TXT", idx}, {"PAT.txt", fmt::format("HCODE|HN|DOB|SEX\n10670|{}|19600101|1\n", hn)}};
}

// 1,449 stays of one placeholder HN give 1,049,076 pair findings, one past
// the sheet's 1,048,575 data rows: the export ends, before any finding is
// built, with a text naming the HN, its stays and the rows; nothing is
// exported and nothing stays in the staging folder.
TEST(ExportResults, APreauditSheetPastTheRowLimitEndsTheExportBeforeItIsBuilt) {
  testenv::TempUserEnv env;
  ScratchDir claim;
  // n stays give n(n - 1)/2 pairs. 1,448 stays would give 1,047,628 rows and still fit, so this is
  // the smallest number of stays that goes over the limit.
  write_files(claim.path(), overlapping_stays("0000000", 1449));
  ExportCase c;
  c.claim = analyse(claim.path());
  auto refused = export_results_stamped(c.inputs(), kStamp);
  ASSERT_FALSE(refused.ok());
  // The text is compared in full, since the user needs the HN and both counts from it to find the
  // faulty column.
  EXPECT_EQ(refused.error().alternate(),
            "แผ่นงาน NHSO pre-audit จะมีเกิน 1,048,575 แถว ซึ่งเป็นจำนวนแถวสูงสุดของสมุดงาน: HN \"0000000\" "
            "นอนโรงพยาบาล 1,449 ครั้ง และทุกคู่ที่ทับซ้อนกันเป็นหนึ่งแถว (1,049,076 แถวจากทุก HN) "
            "ตรวจสอบคอลัมน์ HN ในแฟ้ม IPD (the NHSO pre-audit sheet would have more than 1,048,575 rows, the "
            "workbook's limit: HN \"0000000\" has 1,449 stays, and every overlapping pair of stays is a row "
            "(1,049,076 such rows over all HNs); check the HN column of the IPD table)");
  EXPECT_EQ(folder_names(user_dir() / "exports"), std::vector<std::string>{});
  EXPECT_EQ(folder_names(user_dir() / "staging"), std::vector<std::string>{});
}

// 40 mutually overlapping stays of one HN: the 780 pair rows of the
// pre-audit sheet, in pair order, each as the encounter check words it.
TEST(ExportResults, FortyOverlappingStaysGiveTheirPairRows) {
  testenv::TempUserEnv env;
  ScratchDir claim;
  // 40 × 39 / 2 = 780 pairs, which with the header in row 1 fill the sheet down to row 781.
  write_files(claim.path(), overlapping_stays("H1", 40));
  ExportCase c;
  c.claim = analyse(claim.path());
  auto outcome = export_results_stamped(c.inputs(), kStamp);
  ASSERT_TRUE(outcome.ok()) << outcome.error().alternate();
  const json::Value book = testing::inspect_workbook(outcome->summary_path);
  const json::Value* pre = testing::inspected_sheet(book, "NHSO pre-audit");
  ASSERT_NE(pre, nullptr);
  // Reads the five columns of one sheet row as text; rows count from 1, as in the workbook.
  auto row = [&](int r) {
    std::vector<std::string> cells;
    for (const char* column : {"A", "B", "C", "D", "E"})
      cells.push_back(testing::member_text(testing::inspected_cell(*pre, column + std::to_string(r)), "value"));
    return cells;
  };
  const std::string overlap_rule = "ผู้ป่วยนอนโรงพยาบาล 2 ครั้งพร้อมกันไม่ได้ สปสช. จะไม่จ่าย";
  // The first data row is the pair of stays 1 and 2. The later stay stands in the first column and
  // the finding is worded from its side, with the earlier stay as the one it overlaps.
  EXPECT_EQ(row(2), (std::vector<std::string>{
                        "2", "AN 1",
                        "นอนโรงพยาบาล 02/01/2020 08:00 ถึง 01/01/2030 12:00\nช่วงนอนโรงพยาบาลทับซ้อนกับ AN 1 "
                        "(01/01/2020 08:00 ถึง 01/01/2030 12:00) " + overlap_rule +
                            " ตรวจสอบวันเวลา admit และ discharge จากเวชระเบียน",
                        "ไม่พบวิธีแก้ไขที่ผ่านเงื่อนไข", "ไม่มีวิธีแก้ไข"}));
  // Stay 1 pairs with 39 later stays, which take rows 2 to 40, so row 41 begins the pairs of stay
  // 2 with stay 3. The last row is the pair of 39 and 40.
  EXPECT_EQ(row(40)[0] + " " + row(40)[1], "40 AN 1");
  EXPECT_EQ(row(41)[0] + " " + row(41)[1], "3 AN 2");
  EXPECT_EQ(row(781)[0] + " " + row(781)[1], "40 AN 39");
  // The row after the last pair must be absent, and the filter range must end at the same row.
  EXPECT_EQ(testing::inspected_cell(*pre, "A782"), nullptr);
  EXPECT_EQ(testing::member_text(pre, "autofilter_ref"), "A1:E781");
}

TEST(ChooseExportDir, NumbersTakenNamesAndNamesTheFailingFolder) {
  ScratchDir dir;
  // Neither "a" nor "b" exists yet, so the call has to create the parents too, and with the same
  // private mode.
  const std::filesystem::path root = dir / "a" / "b";
  auto first = choose_export_dir(root, "export_x");
  // The same request again gets a number because the first call created its folder instead of
  // merely naming it.
  auto second = choose_export_dir(root, "export_x");
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(*first, root / "export_x");
  EXPECT_EQ(*second, root / "export_x_1");
  EXPECT_EQ(mode_of(dir / "a"), 0700u);
  EXPECT_EQ(mode_of(*second), 0700u);

  // A regular file in the middle of the path makes it impossible to create the folder below.
  testing::write_file(dir / "file", "");
  auto blocked = choose_export_dir(dir.path() / "file" / "root", "export_x");
  ASSERT_FALSE(blocked.ok());
  // The error names the root that could not be created, not the export folder that would have gone
  // into it.
  EXPECT_EQ(blocked.error().text(), "creating " + (dir / "file" / "root").string());
}

TEST(WriteExportZip, PacksOnlyTheClaimTablesInByteOrder) {
  ScratchDir dir;
  const std::filesystem::path staging = dir / "staging";
  // Mixes claim tables with the export's own files and with IDX.bak.txt, which looks like a table
  // until its full name is compared.
  write_files(staging, {{"IDX.txt", "i"}, {"ADP.txt", "a"}, {"CHA.txt", "c"}, {"summary.xlsx", "s"},
                        {"applied_changes.txt", "l"}, {"ipd.TXT", "p"}, {"IDX.bak.txt", "b"}});
  // A folder and a symbolic link with table names: only regular files may be packed, so neither
  // OPD.txt nor DRU.txt shows up in the archive.
  std::filesystem::create_directories(staging / "OPD.txt");
  std::filesystem::create_symlink(staging / "ADP.txt", staging / "DRU.txt");
  ASSERT_TRUE(write_export_zip(staging, dir / "out.zip").ok());
  std::vector<std::string> names;
  for (const ZipEntry& e : zip_listing(dir / "out.zip")) names.push_back(e.name);
  // Byte order puts capitals before small letters, so ipd.TXT comes last. Its name is recognised
  // without regard to case and kept as it is.
  EXPECT_EQ(names, (std::vector<std::string>{"ADP.txt", "CHA.txt", "IDX.txt", "ipd.TXT"}));
  EXPECT_EQ(mode_of(dir / "out.zip"), 0600u);

  // Copies the files that the archive leaves out: the backup lands beside the zip, while ADP.txt,
  // already packed, does not.
  ASSERT_TRUE(copy_beside_archive(staging, dir.path()).ok());
  EXPECT_EQ(read_file(dir / "summary.xlsx"), "s");
  EXPECT_EQ(read_file(dir / "applied_changes.txt"), "l");
  EXPECT_EQ(read_file(dir / "IDX.bak.txt"), "b");
  EXPECT_FALSE(std::filesystem::exists(dir / "ADP.txt"));

  auto unwritable = write_export_zip(staging, dir / "missing" / "out.zip");
  ASSERT_FALSE(unwritable.ok());
  EXPECT_EQ(unwritable.error().text(), "creating " + (dir / "missing" / "out.zip").string());
}

TEST(ResultsUseCloudReview, VersionlessResultsPassOnlyWithoutProposals) {
  records::AnalysisResult bare;
  records::AnalysisResult proposing;
  proposing.suggestions.push_back(proposal_of("1", "add_sdx", std::nullopt, "N179", 0, ""));
  // Copied while it still has no versions, so `proposing` remains the case without them.
  records::AnalysisResult cloud = proposing;
  cloud.analysis_versions = evidence::cloud_review();
  records::AnalysisResult local = bare;
  local.analysis_versions = evidence::local_review();
  using List = std::vector<records::AnalysisResult>;
  EXPECT_TRUE(results_use_cloud_review(List{}));
  // A result without versions passes beside a cloud one as long as it proposes nothing.
  EXPECT_TRUE(results_use_cloud_review(List{bare, cloud}));
  // One bad result is enough to refuse the list, wherever it stands.
  EXPECT_FALSE(results_use_cloud_review(List{cloud, proposing}));
  // Versions of the wrong kind are refused even though this result has no proposals.
  EXPECT_FALSE(results_use_cloud_review(List{local}));
}

TEST(ExportStamp, IsLocalTimeInFifteenCharacters) {
  testenv::ScopedEnv tz;
  // The C library takes up a changed TZ for certain only after tzset(), hence the call after each
  // change.
  tz.set("TZ", "Asia/Bangkok");
  ::tzset();
  // Bangkok is seven hours ahead of UTC, so 02:00:05 becomes 09:00:05. The zeros in front of the
  // hour and the seconds show that each field is padded.
  EXPECT_EQ(export_stamp(1706666405), "20240131_090005");  // 2024-01-31 02:00:05 UTC
  // Puts the process back on its default zone, so that later tests do not run on Bangkok time.
  tz.set("TZ", std::nullopt);
  ::tzset();
}

// Killed at random moments, an export never touches the source files and
// leaves no export folder but whole ones; the staging folders it leaves
// behind are never taken for a later export's own: that one still writes a
// correct archive and sweeps them all away.
TEST(ExportResults, KilledExportsLeaveTheSourcesAndOnlyWholeExports) {
  testenv::TempUserEnv env;
  ScratchDir claim;
  const ExportCase c = principal_change(claim.path());
  const Files sources = read_folder(claim.path());

  // Kill moments spread over one export's own duration on this machine.
  const auto start = std::chrono::steady_clock::now();
  // This first run is both the measure for the kill moments and a whole export that has to survive
  // them.
  ASSERT_TRUE(export_results_stamped(c.inputs(), kStamp).ok());
  const auto duration = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  // A fixed seed repeats the same draws, although the moments still scale with the measured
  // duration.
  std::mt19937 random(20240131);
  std::uniform_int_distribution<std::int64_t> moment(0, duration.count());
  // Fifty kills, five exports at a time (each in its own staging and export
  // folder, as two exporting processes are).
  constexpr int kBatches = 10;
  constexpr int kAtOnce = 5;
  for (int batch = 0; batch < kBatches; ++batch) {
    std::vector<std::pair<std::int64_t, pid_t>> children;
    const auto started = std::chrono::steady_clock::now();
    // Each child runs the same export with the same stamp, so the five also compete for folder
    // names.
    for (int i = 0; i < kAtOnce; ++i) {
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        // The child leaves through _exit, so it neither runs the parent's clean-up, which would
        // delete the shared temporary folders, nor flushes output that the parent had buffered
        // before the fork.
        const bool ok = export_results_stamped(c.inputs(), kStamp).ok();
        ::_exit(ok ? 0 : 1);
      }
      children.emplace_back(moment(random), child);
    }
    // Sorted by kill moment, so that one pass of sleeping and killing reaches the children in time
    // order. The moments count from the start of the batch, not from each fork.
    std::sort(children.begin(), children.end());
    for (const auto& [at, child] : children) {
      std::this_thread::sleep_until(started + std::chrono::microseconds(at));
      ::kill(child, SIGKILL);
    }
    // The children are collected only after all the kills. A finished child keeps its process
    // number until it is waited for, so a late kill cannot hit an unrelated process.
    for (const auto& [at, child] : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      // A child that finished before its kill has an exit status and must have succeeded. One
      // ended by the signal has none, and that is the expected case.
      if (WIFEXITED(status)) {
        EXPECT_EQ(WEXITSTATUS(status), 0) << "batch " << batch;
      }
    }
    ASSERT_EQ(read_folder(claim.path()), sources) << "batch " << batch;
  }

  // An export folder may appear only when it is complete, so whatever stands here after the kills
  // is held to the same standard as an undisturbed export.
  for (const std::string& name : folder_names(user_dir() / "exports")) {
    SCOPED_TRACE(name);
    const std::filesystem::path folder = user_dir() / "exports" / name;
    // The archive, the workbook, the change list and the report.
    EXPECT_EQ(read_folder(folder).size(), 4u);
    // Only the folder gets a number when its name is taken, so the archive has the same name in
    // each of them.
    EXPECT_EQ(run_command("unzip -tq " + quoted(folder / "export_20240131_093000.zip")).status, 0);
    EXPECT_EQ(zip_member(folder / "export_20240131_093000.zip", "IDX.TXT"), "AN|DIAG|DXTYPE\n1|A419|1\n1|J189|2\n");
  }
  // Runs undisturbed among the leftovers of the killed exports and must give the right table in
  // spite of them.
  auto outcome = export_results_stamped(c.inputs(), kStamp);
  ASSERT_TRUE(outcome.ok()) << outcome.error().alternate();
  EXPECT_EQ(zip_member(outcome->zip_path, "IDX.TXT"), "AN|DIAG|DXTYPE\n1|A419|1\n1|J189|2\n");
  // Empty although killed exports may have left folders here: the sweep covers abandoned ones as
  // well as the export's own.
  EXPECT_EQ(folder_names(user_dir() / "staging"), std::vector<std::string>{});
  EXPECT_EQ(read_folder(claim.path()), sources);
}

}  // namespace
}  // namespace kavrin::exports
