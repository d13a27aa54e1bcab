/*
 * Tests the start-up sweep, which walks "unzipped" with its subfolders and then the top level of
 * "sessions", and seals the plain files it finds. Its report says what happened: refused when the
 * per-user folder itself cannot be used, left for entries named as problems, and counts of files
 * protected, modes tightened and temporaries removed. The tests lay out files, links and modes in
 * a temporary user environment, run the sweep, and compare the report and the disk with what they
 * expect. The last tests cover counting protected files and the English and Thai texts made from a
 * LocalFileProblem.
 */
#include "storage/protected_sweep.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

#include "platform/temp_env.h"
#include "storage/identifier.h"
#include "storage/protected_file.h"
#include "storage/protected_file_format.h"

namespace kavrin::storage {
namespace {

using Kind = LocalFileProblem::Kind;
using testenv::mode_of;
using testenv::read_file;
using testenv::TempUserEnv;
using testenv::write_file;

// Builds an expected entry that is compared as a whole with a reported one. Fields such as limit
// and owner are not set here, so a test that expects them must fill them in itself; own_folder
// marks one of the program's own folders, not something found inside one.
LocalFileProblem problem(Kind kind, const std::filesystem::path& path, bool own_folder = false) {
  LocalFileProblem p;
  p.kind = kind;
  p.path = path;
  p.own_folder = own_folder;
  return p;
}

// Starts each test with empty "sessions" and "unzipped" folders. env_ must be declared first,
// because the two paths are initialised from it, and SetUp runs once all three exist.
class SweepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(sessions_);
    std::filesystem::create_directories(unzipped_);
  }
  // Looks at the raw first bytes instead of using the reader, which would accept a plain file too.
  // A file shorter than the tag makes the read fail, so it counts as not tagged.
  bool is_tagged(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::string head(kProtectedTag.size(), '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    return in && head == kProtectedTag;
  }
  void set_mtime(const std::filesystem::path& p, time_t sec) {
    // UTIME_OMIT leaves the access time alone, so the write time is the one that changes, to a
    // whole second.
    timespec ts[2] = {{0, UTIME_OMIT}, {sec, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0);
  }
  // A temporary file of a protected write, as a dead writer leaves it.
  std::filesystem::path dead_temporary(const std::filesystem::path& folder) {
    // The name is a dot, a new idk_ identifier and the temporary suffix, the form the sweep must
    // recognise. EXPECT is used because ASSERT cannot return from a function that gives back a
    // value.
    auto id = new_id("idk_");
    EXPECT_TRUE(id.ok());
    const std::filesystem::path path = folder / ("." + *id + std::string(kClinicalTempSuffix));
    write_file(path, std::string(kProtectedTag) + "half of a session");
    return path;
  }

  TempUserEnv env_;
  std::filesystem::path sessions_ = env_.data_dir() / "sessions";
  std::filesystem::path unzipped_ = env_.data_dir() / "unzipped";
};

TEST_F(SweepTest, ProtectsPlainFilesKeepingContentAndWriteTime) {
  write_file(sessions_ / "s1.json", "session one");
  std::filesystem::create_directories(unzipped_ / "a" / "b");
  write_file(unzipped_ / "a" / "b" / "deep.dbf", "deep table");
  write_file(unzipped_ / "top.dbf", "top table");
  set_mtime(sessions_ / "s1.json", 1'500'000'000);
  // "sessions" is not searched below its top level, so the file in here must stay plain, while the
  // one two folders down in "unzipped" is sealed.
  std::filesystem::create_directories(sessions_ / "sub");
  write_file(sessions_ / "sub" / "ignored.json", "stays plain");

  SweepReport report = sweep_local_files();
  EXPECT_FALSE(report.refused);
  EXPECT_EQ(report.left, std::vector<LocalFileProblem>{});
  // s1.json, deep.dbf and top.dbf; the file in "sub" is not counted.
  EXPECT_EQ(report.protected_files, 3u);
  for (auto p : {sessions_ / "s1.json", unzipped_ / "a" / "b" / "deep.dbf", unzipped_ / "top.dbf"}) {
    EXPECT_TRUE(is_tagged(p)) << p;
  }
  EXPECT_EQ(read_protected_file(sessions_ / "s1.json", kSessionsLimit)->bytes, "session one");
  EXPECT_EQ(read_protected_file(unzipped_ / "a" / "b" / "deep.dbf", kUnzippedLimit)->bytes, "deep table");
  EXPECT_EQ(read_file(sessions_ / "sub" / "ignored.json"), "stays plain");
  struct stat st;
  // Sealing replaces the file, so the old write time has to be carried over to the new one.
  ASSERT_EQ(::stat((sessions_ / "s1.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'500'000'000);

  // A second sweep rewrites nothing.
  std::string before = read_file(sessions_ / "s1.json");
  EXPECT_EQ(sweep_local_files().protected_files, 0u);
  EXPECT_EQ(read_file(sessions_ / "s1.json"), before);
}

TEST_F(SweepTest, LockFilesAreSkippedWhateverTheirCase) {
  // Case and trailing dots or spaces make no difference to a lock file's name. A prefix does:
  // "x.clinical.lock" is an ordinary file and gets sealed.
  const char* skipped[] = {".clinical.lock", ".CLINICAL.LOCK", ".clinical.lock. ", ".Clinical.Lock.."};
  for (const char* name : skipped) write_file(sessions_ / name, "");
  write_file(sessions_ / "x.clinical.lock", "not a lock");
  EXPECT_EQ(sweep_local_files().left, std::vector<LocalFileProblem>{});
  for (const char* name : skipped) EXPECT_EQ(read_file(sessions_ / name), "") << name;
  EXPECT_TRUE(is_tagged(sessions_ / "x.clinical.lock"));
}

// A link, a FIFO, a link to a folder or an older file over its folder's
// limit is named and left as it is; the other files of both folders are
// protected all the same, at every start.
TEST_F(SweepTest, StrayEntriesAreNamedAndTheOtherFilesStillProtected) {
  write_file(env_.root() / "outside", "x");
  std::filesystem::create_symlink(env_.root() / "outside", unzipped_ / "link");
  std::filesystem::create_directory_symlink(env_.root(), sessions_ / "dirlink");
  ASSERT_EQ(::mkfifo((sessions_ / "pipe.json").c_str(), 0600), 0);
  write_file(unzipped_ / "huge.dbf", "");
  // Grows the file to one byte over the limit without writing that much data.
  std::filesystem::resize_file(unzipped_ / "huge.dbf", kUnzippedLimit + 1);
  write_file(sessions_ / "plain.json", "plain session");
  write_file(unzipped_ / "plain.dbf", "plain table");

  LocalFileProblem huge = problem(Kind::TooLarge, unzipped_ / "huge.dbf");
  // The limit is part of the reported problem, so it has to match for the comparison to hold.
  huge.limit = kUnzippedLimit;
  // The second pass shows that a named entry is not reported once and then forgotten: the same
  // four come up again.
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    SweepReport report = sweep_local_files();
    EXPECT_FALSE(report.refused);
    // Found in the sweep's order: "unzipped" first, then "sessions".
    std::vector<LocalFileProblem> left = report.left;
    // Both lists are sorted by path, because the order of entries within one folder is up to the
    // file system.
    std::sort(left.begin(), left.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    std::vector<LocalFileProblem> expected{problem(Kind::Link, sessions_ / "dirlink"),
                                           problem(Kind::NotRegular, sessions_ / "pipe.json"), huge,
                                           problem(Kind::Link, unzipped_ / "link")};
    std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    EXPECT_EQ(left, expected);
  }
  EXPECT_TRUE(is_tagged(sessions_ / "plain.json"));
  EXPECT_TRUE(is_tagged(unzipped_ / "plain.dbf"));
  EXPECT_FALSE(is_tagged(unzipped_ / "huge.dbf"));
  // The file behind the link keeps its plain text, so the sweep did not write through the link.
  EXPECT_EQ(read_file(env_.root() / "outside"), "x");
  EXPECT_TRUE(std::filesystem::is_symlink(unzipped_ / "link"));
}

// A folder of the program that is a link or no folder is not swept (what
// it points to stays untouched) and is named; the other folder is swept.
TEST_F(SweepTest, AFolderOfTheProgramThatIsALinkIsNamedAndSkipped) {
  const std::filesystem::path elsewhere = env_.root() / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  write_file(elsewhere / "old.json", "plain");
  std::filesystem::remove_all(sessions_);
  std::filesystem::create_directory_symlink(elsewhere, sessions_);
  write_file(unzipped_ / "t.dbf", "table");

  SweepReport report = sweep_local_files();
  EXPECT_FALSE(report.refused);
  EXPECT_EQ(report.left, std::vector<LocalFileProblem>{problem(Kind::Link, sessions_, true)});
  EXPECT_EQ(check_own_folder(sessions_), problem(Kind::Link, sessions_, true));
  EXPECT_EQ(read_file(elsewhere / "old.json"), "plain");
  EXPECT_TRUE(is_tagged(unzipped_ / "t.dbf"));

  // Removes the link itself, not the folder it points to, to make room for a plain file of that
  // name.
  std::filesystem::remove(sessions_);
  write_file(sessions_, "a file where the folder belongs");
  EXPECT_EQ(sweep_local_files().left, std::vector<LocalFileProblem>{problem(Kind::NotFolder, sessions_, true)});
}

TEST_F(SweepTest, RootThatIsALinkIsRefused) {
  std::filesystem::path real = env_.root() / "real";
  std::filesystem::create_directories(real);
  // LOCALAPPDATA chooses the base folder and the program's own folder is "Kavrin" below it, so the
  // link stands exactly where the data folder is expected.
  env_.env().set("LOCALAPPDATA", (env_.root() / "linked").string());
  std::filesystem::create_directories(env_.root() / "linked");
  std::filesystem::create_directory_symlink(real, env_.root() / "linked" / "Kavrin");
  // A problem with the root goes to refused, while one with "sessions" or "unzipped" goes to left
  // and the other folder is still swept.
  EXPECT_EQ(sweep_local_files().refused, problem(Kind::Link, env_.root() / "linked" / "Kavrin", true));
}

// Another user's per-user folder is refused, as ssh refuses its own folder;
// another user's file inside the user's own folder is named and left.
TEST_F(SweepTest, AnotherUsersFolderIsRefusedAndTheirFileLeft) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
  constexpr uid_t kOther = 54321;
  write_file(sessions_ / "theirs.json", "plain");
  ASSERT_EQ(::chown((sessions_ / "theirs.json").c_str(), kOther, kOther), 0);
  LocalFileProblem theirs = problem(Kind::ForeignOwner, sessions_ / "theirs.json");
  // The owner's uid is part of the comparison, so the report must say who owns the file.
  theirs.owner = kOther;
  EXPECT_EQ(sweep_local_files().left, std::vector<LocalFileProblem>{theirs});
  EXPECT_EQ(read_file(sessions_ / "theirs.json"), "plain");

  // The mode is opened wide before the folder is given away, so that any attempt to tighten it
  // would show.
  ASSERT_EQ(::chmod(env_.data_dir().c_str(), 0777), 0);
  ASSERT_EQ(::chown(env_.data_dir().c_str(), kOther, kOther), 0);
  LocalFileProblem refused = problem(Kind::ForeignOwner, env_.data_dir(), true);
  refused.owner = kOther;
  SweepReport report = sweep_local_files();
  EXPECT_EQ(report.refused, refused);
  EXPECT_EQ(mode_of(env_.data_dir()), 0777u);  // not the user's to change
  EXPECT_EQ(check_own_folder(env_.data_dir()), refused);
}

// Loose modes of the user's own folders and files are tightened: folders
// at every level of the per-user folder, the files of the swept folders.
TEST_F(SweepTest, LooseModesOfTheUsersOwnFilesAreTightened) {
  // The tag alone makes the sweep take this for a sealed file, so its mode is the one thing left
  // to change.
  write_file(sessions_ / "s.json", std::string(kProtectedTag) + "sealed");
  const std::filesystem::path journal = env_.data_dir() / "request-journals" / "run";
  std::filesystem::create_directories(journal);
  write_file(journal / "run.meta", "KV1J");
  ASSERT_EQ(::chmod((sessions_ / "s.json").c_str(), 0666), 0);
  ASSERT_EQ(::chmod(journal.c_str(), 0755), 0);
  ASSERT_EQ(::chmod((journal / "run.meta").c_str(), 0644), 0);
  for (const auto& folder : {env_.data_dir(), sessions_, unzipped_}) ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);

  // The per-user folder, "sessions", "unzipped", the session file,
  // "request-journals" (made 0755 here) and the run folder.
  SweepReport report = sweep_local_files();
  EXPECT_EQ(report.tightened, 6u);
  EXPECT_EQ(mode_of(sessions_ / "s.json"), 0600u);
  for (const auto& folder : {env_.data_dir(), sessions_, unzipped_, journal}) EXPECT_EQ(mode_of(folder), 0700u) << folder;
  EXPECT_EQ(mode_of(journal / "run.meta"), 0644u);  // behind a folder of 0700
  // Modes that are already tight are not counted again.
  EXPECT_EQ(sweep_local_files().tightened, 0u);
}

// Any group or other bit makes a mode loose, group bits alone too: the
// user's own files of the swept folders become 0600, the folders of the
// per-user folder and the protection key's folder 0700.
TEST_F(SweepTest, ModesOpenToTheGroupOrToOthersAloneAreTightened) {
  const std::filesystem::path session = sessions_ / "s.json";
  write_file(session, std::string(kProtectedTag) + "sealed");
  const std::filesystem::path journals = env_.data_dir() / "request-journals";
  std::filesystem::create_directories(journals / "run");
  // This folder lies outside the per-user data folder and the sweep does not count it;
  // check_and_tighten_own_folder is called for it below.
  const std::filesystem::path key_folder = env_.root() / "config" / "kavrin";
  std::filesystem::create_directories(key_folder);
  const std::filesystem::path folders[] = {env_.data_dir(), sessions_, unzipped_, journals, journals / "run"};
  // Each row is loose through one class of bits alone. For example, 0640 adds a read bit for the
  // group and 0604 one for the others, and both must end as 0600.
  const struct {
    mode_t file;
    mode_t folder;
  } cases[] = {
      {0640, 0750}, {0660, 0770}, {0620, 0710},  // the group's bits only
      {0604, 0705}, {0602, 0701},                // the others' bits only
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::oct << "file 0" << c.file << ", folders 0" << c.folder);
    // Set again in each round, because the round before left everything tight.
    ASSERT_EQ(::chmod(session.c_str(), c.file), 0);
    for (const auto& folder : folders) ASSERT_EQ(::chmod(folder.c_str(), c.folder), 0);
    ASSERT_EQ(::chmod(key_folder.c_str(), c.folder), 0);

    // The session file and the five folders make six; the key's folder is not among them.
    EXPECT_EQ(sweep_local_files().tightened, 6u);
    EXPECT_EQ(mode_of(session), 0600u);
    for (const auto& folder : folders) EXPECT_EQ(mode_of(folder), 0700u) << folder;
    // No value means that no problem remains, even though the mode had to be changed.
    EXPECT_EQ(check_and_tighten_own_folder(key_folder), std::nullopt);
    EXPECT_EQ(mode_of(key_folder), 0700u);
  }
}

// Temporary files of protected writes that a dead writer left are removed;
// a name that only looks like one is an older file like any other.
TEST_F(SweepTest, DeadWritersTemporaryFilesAreRemoved) {
  std::filesystem::create_directories(unzipped_ / "set");
  const std::filesystem::path temps[] = {dead_temporary(sessions_), dead_temporary(unzipped_ / "set")};
  // Dot and suffix fit, but the part between them is no valid identifier, so the file is sealed
  // and not deleted.
  write_file(sessions_ / ".idk_notanid.clinical.tmp", "plain");

  SweepReport report = sweep_local_files();
  EXPECT_EQ(report.removed_temporaries, 2u);
  for (const auto& temp : temps) EXPECT_FALSE(std::filesystem::exists(temp)) << temp;
  EXPECT_TRUE(is_tagged(sessions_ / ".idk_notanid.clinical.tmp"));
}

// The budget covers the whole sweep: the folder where it runs out is named
// and the rest waits for the next start.
TEST_F(SweepTest, EntryBudgetCoversTheWholeSweep) {
  // Four entries: two files, a subfolder and the file in it.
  write_file(sessions_ / "s.json", "s");
  std::filesystem::create_directories(unzipped_ / "d");
  write_file(unzipped_ / "u.dbf", "u");
  write_file(unzipped_ / "d" / "v.dbf", "v");
  // "unzipped" and its subfolder take the three; "sessions" waits.
  SweepReport report = sweep_local_files(3);
  EXPECT_EQ(report.left, std::vector<LocalFileProblem>{problem(Kind::TooManyEntries, sessions_)});
  EXPECT_TRUE(is_tagged(unzipped_ / "d" / "v.dbf"));
  EXPECT_FALSE(is_tagged(sessions_ / "s.json"));
  // Each sweep counts afresh; the lock files the first one made count too.
  EXPECT_FALSE(sweep_local_files(4).left.empty());
  // The four entries and at most one lock file in each of the three folders make 7, which is
  // enough. A budget of 4 was not, because lock files had brought "unzipped" and "d" to five
  // entries between them.
  EXPECT_EQ(sweep_local_files(7).left, std::vector<LocalFileProblem>{});
  EXPECT_TRUE(is_tagged(unzipped_ / "d" / "v.dbf"));
  EXPECT_TRUE(is_tagged(sessions_ / "s.json"));
}

TEST_F(SweepTest, MissingFoldersSucceed) {
  // Neither a missing data folder nor a missing base folder is a problem, and the sweep does not
  // create the base folder.
  std::filesystem::remove_all(env_.data_dir());
  SweepReport report = sweep_local_files();
  EXPECT_FALSE(report.refused);
  EXPECT_TRUE(report.left.empty());
  env_.env().set("LOCALAPPDATA", (env_.root() / "never").string());
  EXPECT_FALSE(sweep_local_files().refused);
  EXPECT_FALSE(std::filesystem::exists(env_.root() / "never"));
}

TEST_F(SweepTest, ProtectedFilesAreCountedForTheKeyCheck) {
  write_file(sessions_ / "sealed.json", std::string(kProtectedTag) + "x");
  write_file(sessions_ / "plain.json", "readable under any key");
  write_file(sessions_ / ".clinical.lock", "");
  std::filesystem::create_directories(unzipped_ / "set");
  write_file(unzipped_ / "set" / "IPD.txt", std::string(kProtectedTag) + "y");
  const std::filesystem::path run = env_.data_dir() / "request-journals" / "run_1";
  std::filesystem::create_directories(run / "requests");
  for (const char* name : {"run.meta", "requests/a", "journal.lock", ".x.tmp"}) write_file(run / name, "KV1J");
  // Counts sealed.json, IPD.txt, run.meta and requests/a. The plain session and the lock file
  // beside it are left out, and so are journal.lock and .x.tmp, although they hold the same bytes
  // as the two counted journal files: there the name decides.
  EXPECT_EQ(count_protected_files(env_.data_dir()), 4u);
}

TEST(LocalFileProblemText, NamesTheFileAndWhatToDo) {
  const std::filesystem::path p = "/home/u/.local/share/Kavrin/sessions/x";
  // Fills in owner and limit whatever the kind, so the cases also show that a text for another
  // kind does not mention them.
  const auto make = [&](Kind kind, bool own = false, int code = 0) {
    LocalFileProblem problem;
    problem.kind = kind;
    problem.path = p;
    problem.own_folder = own;
    problem.code = code;
    problem.owner = 1001;
    problem.limit = 268'435'456;
    return problem;
  };
  // The expected texts vary with the kind, with own_folder, which changes the advice from moving
  // an entry out of the folder to moving the folder itself away, and with code. With EROFS the
  // system's message appears in both languages; with code 0 the text points to the protection key
  // instead.
  const struct {
    LocalFileProblem problem;
    const char* english;
    const char* thai;
  } cases[] = {
      {make(Kind::Link), "/home/u/.local/share/Kavrin/sessions/x is a symbolic link; move it out of the folder",
       "/home/u/.local/share/Kavrin/sessions/x เป็นลิงก์สัญลักษณ์ กรุณาย้ายออกจากโฟลเดอร์"},
      {make(Kind::Link, true),
       "/home/u/.local/share/Kavrin/sessions/x is a symbolic link, not a folder of your own; move it away",
       "/home/u/.local/share/Kavrin/sessions/x เป็นลิงก์สัญลักษณ์ ไม่ใช่โฟลเดอร์ของท่านเอง "
       "กรุณาย้ายออกแล้วเปิดโปรแกรมใหม่"},
      {make(Kind::NotFolder, true), "/home/u/.local/share/Kavrin/sessions/x is not a folder; move it away",
       "/home/u/.local/share/Kavrin/sessions/x ไม่ใช่โฟลเดอร์ กรุณาย้ายออกแล้วเปิดโปรแกรมใหม่"},
      {make(Kind::NotRegular),
       "/home/u/.local/share/Kavrin/sessions/x is not a regular file; move it out of the folder",
       "/home/u/.local/share/Kavrin/sessions/x ไม่ใช่ไฟล์ปกติ กรุณาย้ายออกจากโฟลเดอร์"},
      {make(Kind::ForeignOwner, true),
       "/home/u/.local/share/Kavrin/sessions/x belongs to another user (uid 1001); Kavrin uses only folders of "
       "your own: move it away",
       "/home/u/.local/share/Kavrin/sessions/x เป็นของบัญชีผู้ใช้อื่น (uid 1001) โปรแกรมใช้เฉพาะโฟลเดอร์ของท่านเอง "
       "กรุณาย้ายออก"},
      {make(Kind::ForeignOwner),
       "/home/u/.local/share/Kavrin/sessions/x belongs to another user (uid 1001); move it out of the folder",
       "/home/u/.local/share/Kavrin/sessions/x เป็นของบัญชีผู้ใช้อื่น (uid 1001) กรุณาย้ายออกจากโฟลเดอร์"},
      {make(Kind::TooLarge),
       "/home/u/.local/share/Kavrin/sessions/x is an older unprotected file larger than 268435456 bytes and "
       "cannot be protected; move it out of the folder",
       "/home/u/.local/share/Kavrin/sessions/x เป็นไฟล์เดิมที่ไม่ได้ปกป้องและใหญ่เกิน 268435456 ไบต์ "
       "จึงปกป้องไม่ได้ กรุณาย้ายออกจากโฟลเดอร์"},
      {make(Kind::Unprotectable, false, EROFS),
       "/home/u/.local/share/Kavrin/sessions/x cannot be protected: Read-only file system; check its "
       "permissions and the free space",
       "ปกป้อง /home/u/.local/share/Kavrin/sessions/x ไม่ได้ (Read-only file system) "
       "กรุณาตรวจสอบสิทธิ์และพื้นที่จัดเก็บ"},
      {make(Kind::Unprotectable),
       "/home/u/.local/share/Kavrin/sessions/x cannot be protected; check the protection key and the free space",
       "ปกป้อง /home/u/.local/share/Kavrin/sessions/x ไม่ได้ กรุณาตรวจสอบกุญแจป้องกันข้อมูลและพื้นที่จัดเก็บ"},
      {make(Kind::Unprotectable, true, EACCES),
       "/home/u/.local/share/Kavrin/sessions/x cannot be used: Permission denied; check its permissions",
       "ใช้ /home/u/.local/share/Kavrin/sessions/x ไม่ได้ (Permission denied) กรุณาตรวจสอบสิทธิ์"},
      {make(Kind::TooManyEntries),
       "/home/u/.local/share/Kavrin/sessions/x holds too many entries to be checked; move older files out of it",
       "/home/u/.local/share/Kavrin/sessions/x มีรายการมากเกินกว่าจะตรวจได้ กรุณาย้ายไฟล์เก่าออก"},
      {make(Kind::NoFolder, true), "no per-user folder: set LOCALAPPDATA, XDG_DATA_HOME or HOME to an absolute path",
       "ไม่พบโฟลเดอร์ข้อมูลของผู้ใช้ กรุณาตั้งค่า LOCALAPPDATA, XDG_DATA_HOME หรือ HOME เป็นพาธเต็ม"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(local_file_problem_text(c.problem), c.english);
    EXPECT_EQ(local_file_problem_thai(c.problem), c.thai);
  }
}

}  // namespace
}  // namespace kavrin::storage
