/*
 * Tests unpacking zip claim archives into a protected cache, from a plain import to killed
 * processes. The fixture gives each test its own temporary user folders; an archive is written
 * under "in", and import() unpacks it into a cache folder named by the SHA-256 of the archive's
 * bytes. A ".complete" manifest in that folder decides whether a later import reuses it or unpacks
 * again, so many tests look at folder, manifest and the reused flag together. Later tests add
 * failing file systems, a held lock, and a child program that runs beside another or is killed
 * midway.
 */
#include "ingest/zip_import.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "ingest/file_set.h"
#include "ingest/ingest_limits.h"
#include "ingest/ingest_testutil.h"
#include "ingest/table_kinds.h"
#include "ingest/zip_meta.h"
#include "ingest/zip_testutil.h"
#include "platform/faulty_file_system.h"
#include "platform/sha256.h"
#include "platform/temp_env.h"
#include "storage/protected_file.h"

// Passed to posix_spawn so that children inherit this process's environment, including the
// LOCALAPPDATA value that decides where their cache lies.
extern char** environ;

namespace kavrin::ingest {
namespace {

namespace fs = std::filesystem;
using testing::make_zip;
using testing::ZipEntrySpec;
using testing::ZipOptions;

// kF, 1 MiB, limits a single file, and kP, 3 MiB, is the larger limit that the archive itself must
// also keep to.
constexpr std::uint64_t kF = 1'048'576;
constexpr std::uint64_t kP = 3 * 1'048'576;

const std::string kUnreadable(kMsgZipUnreadable);
const std::string kStructure(kMsgZipStructure);
const std::string kMethod(kMsgZipMethod);
const std::string kTooLarge(kMsgFileTooLarge);
const std::string kTooMany(kMsgTooManyEntries);

// 29 bytes long; the limit tests below depend on that size.
const std::string kIpd = "AN|HN|DATEADM\nA1|H1|20240105\n";

class ZipImportTest : public ::testing::Test {
 protected:
  explicit ZipImportTest(fs::path base = testenv::fast_temp_base()) : env_(std::move(base)) {
    // Inputs get a folder outside the data folder, so what an import writes can be told apart from
    // what the test wrote.
    fs::create_directories(env_.root() / "in");
  }
  fs::path cache() const { return env_.data_dir() / "unzipped"; }
  // Without a name a later call overwrites a.zip, so a test that needs two archives at once must
  // name the second.
  fs::path archive(const std::string& bytes, const std::string& name = "a.zip") {
    fs::path p = env_.root() / "in" / name;
    testing::write_file(p, bytes);
    return p;
  }
  Result<ZipImport, std::string> import(const fs::path& zip, std::uint64_t f = kF, std::uint64_t p = kP) {
    return import_zip_into(cache(), zip, f, p);
  }
  // Every file under the temporary root except the inputs and the key.
  std::vector<std::string> written_files() const {
    // Lists files but not folders, so an empty leftover folder does not show here and needs its
    // own check. The list is sorted because directory order is not fixed.
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(env_.root()); it != fs::recursive_directory_iterator(); ++it) {
      auto rel = fs::relative(it->path(), env_.root()).string();
      // The key and the record of which key the data folder is protected
      // with are no data of the archive.
      if (rel.starts_with("in") || rel.starts_with("config") || rel == "local/Kavrin/protection-key.id") continue;
      if (!it->is_directory()) out.push_back(rel);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  testenv::TempUserEnv env_;
};

// The name depends on the archive's content, not its path or file name: equal bytes share one
// cache folder and a single changed byte leads to another.
std::string folder_name(const std::string& zip_bytes) { return "zip_" + platform::sha256_hex(zip_bytes); }

TEST_F(ZipImportTest, UnpacksProtectedWithAManifest) {
  std::string idx = "AN|DIAG\nA1|J189\n";
  // The backslash in the second name is taken as a folder separator, so the file must appear as
  // sub/IDX.txt on disk and in the manifest. The name ending in a slash is a folder.
  std::string zip = make_zip({{"IPD.txt", kIpd}, {"sub\\IDX.txt", idx, 0}, {"empty/", "", 0}});
  auto r = import(archive(zip));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->reused);
  EXPECT_EQ(r->folder, cache() / folder_name(zip));
  EXPECT_EQ(testenv::mode_of(r->folder), 0700u);
  EXPECT_TRUE(fs::is_directory(r->folder / "empty"));
  for (const auto& [rel, plain] : {std::pair{"IPD.txt", kIpd}, std::pair{"sub/IDX.txt", idx}}) {
    auto read = storage::read_protected_file(r->folder / rel, kF);
    ASSERT_TRUE(read.ok()) << rel;
    EXPECT_TRUE(read->was_protected);
    EXPECT_EQ(read->bytes, plain);
    // Looks at the raw bytes on disk: cell text found there would mean the file had been stored in
    // the clear.
    EXPECT_EQ(testing::read_file(r->folder / rel).find("A1|"), std::string::npos) << rel;
    EXPECT_EQ(testenv::mode_of(r->folder / rel), 0600u);
  }
  auto manifest = storage::read_protected_file(r->folder / ".complete", kUnzipManifestLimit);
  ASSERT_TRUE(manifest.ok());
  // After the version line comes one line per file with the digest of the plain text, its size and
  // its path, parted by tabs. The size is that of the unprotected content, and the empty folder
  // gets no line.
  EXPECT_EQ(manifest->bytes, "kavrin-unzipped-v1\n" + platform::sha256_hex(kIpd) + "\t" +
                                 std::to_string(kIpd.size()) + "\tIPD.txt\n" + platform::sha256_hex(idx) +
                                 "\t" + std::to_string(idx.size()) + "\tsub/IDX.txt\n");
}

TEST_F(ZipImportTest, SecondImportReusesTheCache) {
  std::string zip = make_zip({{"IPD.txt", kIpd}});
  fs::path a = archive(zip);
  auto first = import(a);
  ASSERT_TRUE(first.ok()) << first.error();
  // The manifest is put in place by a rename, so writing it again would give it a new inode. An
  // equal inode shows that the second import left it alone.
  struct stat before;
  ASSERT_EQ(::stat((first->folder / ".complete").c_str(), &before), 0);
  auto second = import(a);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_TRUE(second->reused);
  EXPECT_EQ(second->folder, first->folder);
  struct stat after;
  ASSERT_EQ(::stat((first->folder / ".complete").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);

  // One byte changed in the comment: another folder; the first stays.
  auto other = import(archive(make_zip({{"IPD.txt", kIpd}}, ZipOptions::with_comment("x")), "b.zip"));
  ASSERT_TRUE(other.ok());
  EXPECT_NE(other->folder, first->folder);
  EXPECT_TRUE(check_unzip_manifest(first->folder, kF, kP));

  // An altered or deleted cached file makes the next import unpack again.
  testing::write_file(first->folder / "IPD.txt", "changed");
  auto rebuilt = import(a);
  ASSERT_TRUE(rebuilt.ok());
  EXPECT_FALSE(rebuilt->reused);
  // The archive's bytes are the same, so the rebuilt copy lies in the same folder and the old path
  // is still good.
  EXPECT_EQ(storage::read_protected_file(first->folder / "IPD.txt", kF)->bytes, kIpd);
  // The first import after the deletion repairs the folder, and the next one can reuse it.
  fs::remove(first->folder / "IPD.txt");
  EXPECT_FALSE(import(a)->reused);
  EXPECT_TRUE(import(a)->reused);
}

TEST_F(ZipImportTest, TwoThreadsImportingAtOnceUnpackOnce) {
  std::vector<ZipEntrySpec> entries;
  // Forty files keep the first import busy long enough for the second to arrive while it is still
  // unpacking.
  for (int i = 0; i < 40; ++i) entries.push_back({"t" + std::to_string(i) + ".txt", kIpd});
  fs::path a = archive(make_zip(entries));
  // Both start as errors, so a thread that stored no result would fail the checks below.
  Result<ZipImport, std::string> r1 = Err{std::string()}, r2 = Err{std::string()};
  std::thread t1([&] { r1 = import(a); });
  std::thread t2([&] { r2 = import(a); });
  t1.join();
  t2.join();
  ASSERT_TRUE(r1.ok()) << r1.error();
  ASSERT_TRUE(r2.ok()) << r2.error();
  EXPECT_EQ(r1->folder, r2->folder);
  // Exactly one of the two may report reuse: the other did the unpacking. Two false values would
  // mean the work was done twice.
  EXPECT_NE(r1->reused, r2->reused);
  EXPECT_TRUE(check_unzip_manifest(r1->folder, kF, kP));
}

TEST_F(ZipImportTest, FolderEntriesOnly) {
  // Folders are created but not listed, so the manifest is just its version line and still counts
  // as complete.
  auto r = import(archive(make_zip({{"a/", "", 0}, {"a/b/", "", 0}})));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(fs::is_directory(r->folder / "a" / "b"));
  EXPECT_EQ(storage::read_protected_file(r->folder / ".complete", kUnzipManifestLimit)->bytes,
            "kavrin-unzipped-v1\n");
}

struct Refusal {
  const char* what;
  std::vector<ZipEntrySpec> entries;
  std::string expected;
  // When set, the finished archive loses its last 30 bytes before the import.
  bool truncate = false;
};

TEST_F(ZipImportTest, CraftedArchivesAreRefusedAndLeaveNothing) {
  // 8 MiB of zeros, eight times the per-file limit, but tiny once compressed: the archive's own
  // size gives no warning.
  const std::string zeros(8 * 1'048'576, '\0');
  // Builds an entry whose stated size differs from its data, so the import cannot rely on the
  // header and has to count what it unpacks.
  auto lying = [](std::string name, std::string data, std::uint64_t declared) {
    ZipEntrySpec e{std::move(name), std::move(data)};
    e.declared_size = declared;
    return e;
  };
  // For a symbolic link the entry's data is the link target. The entry is refused whatever the
  // target is, and no link is created.
  ZipEntrySpec link{"IDX.txt", "/etc/passwd", 0};
  link.symlink = true;
  ZipEntrySpec encrypted{"IDX.txt", "x", 0, 1};
  std::vector<ZipEntrySpec> many;
  // One more than 10'000, enough to pass the default limit on entries.
  for (int i = 0; i < 10'001; ++i) many.push_back({"f" + std::to_string(i), "", 0});

  // Put first in most cases so that a sound entry precedes the bad one; the refusal must not leave
  // IPD.txt behind.
  const ZipEntrySpec good{"IPD.txt", kIpd};
  // The nul case gives the length 10 explicitly, as the name would otherwise end at the zero byte
  // and look like a plain IDX.txt. The sizes 999 and 1001 for 1000 bytes show that one byte either
  // way is enough for a refusal.
  const std::vector<Refusal> cases = {
      {"parent", {good, {"../x", "evil"}}, kUnreadable},
      {"absolute", {good, {"/etc/x", "evil"}}, kUnreadable},
      {"drive", {good, {"C:\\x", "evil"}}, kUnreadable},
      {"share", {good, {"\\\\server\\share\\x", "evil"}}, kUnreadable},
      {"backslash climb", {good, {"a\\..\\..\\x", "evil"}}, kUnreadable},
      {"nul", {good, {std::string("IDX.txt\0.x", 10), "evil"}}, kUnreadable},
      {"symlink", {good, link}, kUnreadable},
      {"lock name", {good, {"sub/.CLINICAL.LOCK. ", "x"}}, kUnreadable},
      // A forged manifest would make a half-built folder look whole.
      {"manifest name", {good, {".complete", "kavrin-unzipped-v1\n"}}, kUnreadable},
      {"manifest name below", {good, {"sub/.Complete.", "kavrin-unzipped-v1\n"}}, kUnreadable},
      {"temporary name", {good, {".idk_x.clinical.tmp", "x"}}, kUnreadable},
      {"colon", {good, {"a:b.txt", "x"}}, kUnreadable},
      {"bar", {good, {"a|b.txt", "x"}}, kUnreadable},
      {"device name", {good, {"CON.TXT", "x"}}, kUnreadable},
      {"bomb", {good, {"IDX.txt", zeros}}, kTooLarge},
      {"bomb with a lying header", {good, lying("IDX.txt", zeros, 100)}, kUnreadable},
      {"understated size", {good, lying("IDX.txt", std::string(1000, 'a'), 999)}, kUnreadable},
      {"overstated size", {good, lying("IDX.txt", std::string(1000, 'a'), 1001)}, kUnreadable},
      {"too many entries", many, kTooMany},
      {"duplicate", {good, good}, kUnreadable},
      {"duplicate by separator", {{"a/IPD.txt", "1"}, {"a\\IPD.txt", "2"}}, kUnreadable},
      {"encrypted", {good, encrypted}, kMethod},
      {"truncated", {good, {"IDX.txt", std::string(5000, 'b')}}, kUnreadable, true},
  };
  for (const auto& c : cases) {
    std::string zip = make_zip(c.entries);
    // The closing record of a zip without a comment is 22 bytes, so cutting 30 removes it and the
    // tail of the last directory entry.
    if (c.truncate) zip.resize(zip.size() - 30);
    auto r = import(archive(zip));
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), c.expected) << c.what;
    // Some archives are refused before the cache is opened and others after its lock file was
    // made, so both outcomes are accepted, but no file of the archive.
    auto files = written_files();
    EXPECT_TRUE(files.empty() || files == std::vector<std::string>{"local/Kavrin/unzipped/.clinical.lock"})
        << c.what << ": " << (files.empty() ? "" : files.front());
    // Checked apart because written_files passes over folders, and an empty one would go unseen.
    EXPECT_FALSE(fs::exists(cache() / folder_name(zip))) << c.what;
  }
  EXPECT_FALSE(fs::exists("/etc/x"));
}

TEST_F(ZipImportTest, ArchiveThatIsNotAPlainFile) {
  fs::path target = archive(make_zip({{"IPD.txt", kIpd}}));
  fs::path link = env_.root() / "in" / "link.zip";
  // The target is a sound archive, so the refusal shows that the link itself is judged and not
  // followed.
  fs::create_symlink(target, link);
  // Not a regular file is said as such, never as "too large".
  EXPECT_EQ(import(link).error(), link.string() + " is not a regular file");
  const fs::path dir = env_.root() / "in" / "dir.zip";
  fs::create_directory(dir);
  EXPECT_EQ(import(dir).error(), dir.string() + " is not a regular file");
  EXPECT_EQ(import(env_.root() / "in" / "missing.zip").error(), kUnreadable);
  // These four bytes are the signature of the closing record with nothing after it, too short to
  // be an archive.
  EXPECT_EQ(import(archive("PK\x05\x06", "short.zip")).error(), kUnreadable);
  // The single file has 29 bytes, under the limit of 50, so it is the size of the archive itself
  // that is refused.
  EXPECT_EQ(import(target, kF, 50).error(), kTooLarge);
}

TEST_F(ZipImportTest, StaleFolderOrLinkInPlaceIsReplaced) {
  std::string zip = make_zip({{"IPD.txt", kIpd}});
  fs::path folder = cache() / folder_name(zip);
  // A link where the folder belongs: removed as a link, its target untouched.
  fs::path victim = env_.root() / "victim";
  fs::create_directories(victim);
  testing::write_file(victim / "keep", "keep");
  // The cache has to exist first, or the link could not be created at the place the archive's
  // folder will take.
  fs::create_directories(cache());
  fs::create_directory_symlink(victim, folder);
  auto r = import(archive(zip));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(fs::is_symlink(folder));
  EXPECT_EQ(testing::read_file(victim / "keep"), "keep");
  // Unpacking through the link would have put the file here, outside the cache.
  EXPECT_FALSE(fs::exists(victim / "IPD.txt"));
}

TEST_F(ZipImportTest, ManifestRules) {
  auto r = import(archive(make_zip({{"IPD.txt", kIpd}, {"sub/IDX.txt", "x"}})));
  ASSERT_TRUE(r.ok());
  const fs::path m = r->folder / ".complete";
  const std::string good = storage::read_protected_file(m, kUnzipManifestLimit)->bytes;
  const std::string digest = platform::sha256_hex(kIpd);
  const std::string size = std::to_string(kIpd.size());
  // Puts the valid version line before the given text, so a refused case fails because of its file
  // line.
  auto with_line = [&](const std::string& line) { return "kavrin-unzipped-v1\n" + line; };
  // The version line alone is accepted although the folder holds two files: the check covers
  // listed files and does not object to others. Paths must be in their plain form, so ./IPD.txt
  // and sub//IDX.txt fail, and so does a file listed twice. A plus sign before the size and a
  // carriage return at the line end are tolerated; a digest of 63 digits is not.
  const std::vector<std::pair<std::string, bool>> cases = {
      {good, true},
      {"kavrin-unzipped-v1\n", true},
      {with_line(digest + "\t" + size + "\tIPD.txt"), true},  // no final line feed
      {with_line(digest + "\t+" + size + "\tIPD.txt\r\n"), true},
      {"kavrin-unzipped-v1", false},
      {"kavrin-unzipped-v2\n", false},
      {with_line(digest + "\t" + size + "\tIPD.txt\tx\n"), false},
      {with_line(digest + "\t-" + size + "\tIPD.txt\n"), false},
      {with_line(digest.substr(1) + "\t" + size + "\tIPD.txt\n"), false},
      {with_line(digest + "\t" + size + "\t./IPD.txt\n"), false},
      {with_line(digest + "\t" + size + "\tsub//IDX.txt\n"), false},
      {with_line(digest + "\t" + std::to_string(kIpd.size() + 1) + "\tIPD.txt\n"), false},
      {with_line(digest + "\t" + size + "\tIPD.txt\n" + digest + "\t" + size + "\tIPD.txt\n"), false},
      {with_line(digest + "\t" + size + "\tsub\n"), false},  // a folder
      {with_line(digest + "\t" + size + "\tmissing\n"), false},
  };
  for (const auto& [text, ok] : cases) {
    // Written through the protected store, as the import does, so that a refusal comes from the
    // text and not from an unprotected file.
    ASSERT_TRUE(storage::write_protected_file_locked(m, text, kUnzipManifestLimit).ok());
    EXPECT_EQ(check_unzip_manifest(r->folder, kF, kP), ok) << text;
  }
  // The per-file limit applies to the listed sizes.
  ASSERT_TRUE(storage::write_protected_file_locked(m, good, kUnzipManifestLimit).ok());
  // A limit of 28 bytes against the listed 29 makes an otherwise good manifest fail, so a folder
  // unpacked under a larger limit is not accepted under a smaller one.
  EXPECT_FALSE(check_unzip_manifest(r->folder, kIpd.size() - 1, kP));
}

TEST(ZipNames, SafeNamesAndReservedNames) {
  using V = std::vector<std::string>;
  // The result is the list of path parts. A climb is resolved while it stays inside, so a/../b
  // gives b; a/../../x leaves the root and a/.. leaves no name, so both are refused. Device names
  // count without regard to case or extension, but COM10 is an ordinary name.
  const std::vector<std::pair<std::string, std::optional<V>>> safe = {
      {"IPD.txt", V{"IPD.txt"}},
      {"a/./b\\c.txt", V{"a", "b", "c.txt"}},
      {"a/../b", V{"b"}},
      {"dir/", V{"dir"}},
      {"../x", std::nullopt},
      {"a/../../x", std::nullopt},
      {"/etc/x", std::nullopt},
      {"\\x", std::nullopt},
      {"C:x", std::nullopt},
      {"a/..", std::nullopt},
      {"lpt1", std::nullopt},
      {"Com9.log", std::nullopt},
      {"COM10", V{"COM10"}},
      {"a\x01", std::nullopt},
      {"a?b", std::nullopt},
      // Not UTF-8: read as code page 874 ("ข้อมูล"), an unassigned byte as U+FFFD.
      {"\xA2\xE9\xCD\xC1\xD9\xC5\\IPD.txt", V{"ข้อมูล", "IPD.txt"}},
      {"\xFC.txt", V{"\xEF\xBF\xBD.txt"}},
  };
  for (const auto& [name, expected] : safe) EXPECT_EQ(safe_entry_name(name), expected) << name;

  // Case and trailing dots and blanks are ignored in the comparison, so .COMPLETE followed by a
  // dot and a blank still counts as the manifest. Characters such as ? and : make a name reserved
  // wherever they stand.
  for (const char* reserved : {".clinical.lock", ".Clinical.Lock", ".clinical.lock. . ", "a?", "a*", "a:b",
                               "\"", "<", ">", "\\", "a|b", ".complete", ".COMPLETE. ",
                               ".idk_x.clinical.tmp", "x.CLINICAL.TMP."})
    EXPECT_TRUE(is_reserved_cache_name(reserved)) << reserved;
  // The comparison covers the whole name: one more letter, as in .completed, makes it an ordinary
  // one. The dot names are not reserved here; safe_entry_name deals with them.
  for (const char* fine : {"", ".", "..", "...", "IPD.txt", ".clinical.lockx", "complete", ".completed",
                           ".clinical.tmpx"})
    EXPECT_FALSE(is_reserved_cache_name(fine)) << fine;

  // An absolute path is bad, and a reserved name is bad at any depth. Climbing parts pass this
  // check, so it does not replace safe_entry_name.
  EXPECT_TRUE(path_has_bad_component("/etc/x"));
  EXPECT_TRUE(path_has_bad_component("a/.clinical.lock/b"));
  EXPECT_FALSE(path_has_bad_component("a/../b"));
  EXPECT_FALSE(path_has_bad_component("sub/IPD.txt"));
}

TEST(ZipNames, SkippedRecordsNotice) {
  // A count of zero gives no notice at all, not a text with a zero in it.
  EXPECT_EQ(skipped_records_notice(0), std::nullopt);
  EXPECT_EQ(skipped_records_notice(12), "รายการที่ข้อมูลเกินกำหนดและไม่ได้นำเข้า 12 ราย");
}

TEST_F(ZipImportTest, FileSetReadsAnArchiveLikeAFolder) {
  std::vector<ZipEntrySpec> entries;
  for (std::string_view kind : REQUIRED_TABLES)
    entries.push_back({"export/" + std::string(kind) + ".TXT", testing::sound_table_text(kind)});
  fs::path zip = archive(make_zip(entries), "claims.ZIP");
  FileSet set;
  // Starts at the set's full entry limit; the budget is set again for each new set so that one
  // walk does not count against another.
  std::uint64_t budget = set.limits.max_entries;
  set.add_path(zip, budget);
  EXPECT_TRUE(set.is_ready()) << (set.error ? *set.error : "");
  ASSERT_TRUE(set.sources.contains("IPD"));
  // Three steps up from the table: the export folder, the archive's own folder, then the cache.
  EXPECT_EQ(set.sources.at("IPD").parent_path().parent_path().parent_path(), cache());
  EXPECT_EQ(set.tables.at("IPD")->rows.at(0).at(0), "A1");

  FileSet bad;
  budget = bad.limits.max_entries;
  bad.add_path(archive(make_zip({{"../IPD.txt", "x"}}), "bad.zip"), budget);
  EXPECT_EQ(bad.error, kUnreadable);
  // A refused archive adds no tables, so the set is not left half filled.
  EXPECT_TRUE(bad.sources.empty());
}

// Someone else's file in an archive's cache folder is never read for the
// archive's table: the folder is read for the archive's own entries only.
TEST_F(ZipImportTest, FileSetReadsOnlyTheArchivesOwnEntries) {
  std::vector<ZipEntrySpec> entries;
  for (std::string_view kind : REQUIRED_TABLES)
    entries.push_back({std::string(kind) + ".txt", testing::sound_table_text(kind)});
  const fs::path zip = archive(make_zip(entries), "claims.zip");
  FileSet first;
  std::uint64_t budget = first.limits.max_entries;
  first.add_path(zip, budget);
  ASSERT_TRUE(first.is_ready());
  const fs::path folder = first.sources.at("IPD").parent_path();
  // Later than the archive's IPD.txt in path order, and a table the
  // archive does not have.
  testing::write_file(folder / "ipd.TXT", "AN|HN\nX9|H9\n");
  // Written directly, so these files are in no manifest. The folder still passes its check, and
  // the next set has to ignore them by itself.
  testing::write_file(folder / "OPD.txt", "HN|SEQ\nH9|1\n");
  FileSet again;
  budget = again.limits.max_entries;
  again.add_path(zip, budget);
  EXPECT_TRUE(again.is_ready());
  // The two names differ in case alone and stand for the same table, so the chosen path shows
  // which file was read.
  EXPECT_EQ(again.sources.at("IPD"), folder / "IPD.txt");
  EXPECT_EQ(again.tables.at("IPD")->rows.at(0).at(0), "A1");
  EXPECT_FALSE(again.sources.contains("OPD"));
  // The foreign files are passed over without a note, for instance about a second IPD table.
  EXPECT_TRUE(again.all_notes().empty());
}

TEST_F(ZipImportTest, FailedWriteRemovesTheFolder) {
  std::vector<ZipEntrySpec> entries;
  // Five files and one manifest each end with a rename, so the sixth rename is the manifest's.
  for (int i = 0; i < 5; ++i) entries.push_back({"t" + std::to_string(i) + ".txt", kIpd});
  std::string zip = make_zip(entries);
  fs::path a = archive(zip);
  // The third file's write, then the manifest's replacing move (the sixth).
  for (auto [op, nth] : {std::pair{platform::FaultyFileSystem::Op::Write, 3},
                         std::pair{platform::FaultyFileSystem::Op::Rename, 6}}) {
    platform::FaultyFileSystem faulty;
    faulty.fail_at(op, nth);
    ZipImportOptions options;
    options.fs = &faulty;
    auto r = import_zip_into(cache(), a, kF, kP, options);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), kUnreadable);
    // The second case fails when the five files are already in place: without its manifest the
    // folder must go all the same.
    EXPECT_FALSE(fs::exists(cache() / folder_name(zip))) << nth;
  }
  // The failed attempts must leave nothing that blocks a sound import or passes for a finished
  // one.
  EXPECT_FALSE(import(a)->reused);
}

TEST_F(ZipImportTest, KillDuringUnpackingLeavesNoAcceptedFolder) {
  std::vector<ZipEntrySpec> entries;
  // The child waits 20 ms at each fsync, so 300 files leave ample time to kill it midway. The
  // number at the end makes each file's content different.
  for (int i = 0; i < 300; ++i) entries.push_back({"f" + std::to_string(i) + ".txt", kIpd + std::to_string(i)});
  std::string zip = make_zip(entries);
  fs::path a = archive(zip);
  fs::path folder = cache() / folder_name(zip);

  // posix_spawn takes pointers to writable characters, so the arguments are kept in named strings
  // that outlive the call.
  std::string child = KAVRIN_ZIP_IMPORT_CHILD, mode = "slow";
  std::string root = cache().string(), arg = a.string();
  char* argv[] = {child.data(), mode.data(), root.data(), arg.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, child.c_str(), nullptr, nullptr, argv, environ), 0);
  // Wait until some files were unpacked, then kill.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    // Until the child has created the folder, opening it sets the error code; the count stays 0
    // and the loop simply tries again.
    std::error_code ec;
    std::size_t n = 0;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) ++n;
    // Five entries prove that unpacking has begun. The deadline stops the test from hanging if the
    // child never gets that far.
    if (n >= 5 || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child finished before it could be killed";
  ASSERT_TRUE(fs::exists(folder));
  // The manifest is written after the files, so a folder cut short has none that passes, however
  // many files it holds.
  EXPECT_FALSE(check_unzip_manifest(folder, kF, kP));

  // The import has to get past the dead child's leftovers, unpack again and fill the same folder.
  auto r = import(a);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->reused);
  EXPECT_TRUE(check_unzip_manifest(folder, kF, kP));
}

// "ข้อมูล" in code page 874, as zippers on Thai hospitals' computers write
// a folder name.
const std::string kThaiFolder = "\xA2\xE9\xCD\xC1\xD9\xC5";

TEST_F(ZipImportTest, Cp874EntryNamesAreUnpackedAsThaiAndReused) {
  std::string zip = make_zip({{kThaiFolder + "/IPD.txt", kIpd}});
  fs::path a = archive(zip);
  auto first = import(a);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_FALSE(first->reused);
  // The name is stored as raw code page bytes in the archive but must be UTF-8 on disk, or this
  // path would not exist.
  EXPECT_EQ(storage::read_protected_file(first->folder / "ข้อมูล" / "IPD.txt", kF)->bytes, kIpd);
  EXPECT_EQ(storage::read_protected_file(first->folder / ".complete", kUnzipManifestLimit)->bytes,
            "kavrin-unzipped-v1\n" + platform::sha256_hex(kIpd) + "\t" + std::to_string(kIpd.size()) +
                "\tข้อมูล/IPD.txt\n");
  // The manifest's Thai path must lead back to the file just written; if the two spellings
  // differed, the folder would be unpacked again each time.
  auto second = import(a);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_TRUE(second->reused);
}

TEST_F(ZipImportTest, MoreEntriesThanTheBudgetAreRefusedBeforeAnythingIsWritten) {
  std::vector<ZipEntrySpec> entries;
  for (int i = 0; i < 4; ++i) entries.push_back({"t" + std::to_string(i) + ".txt", "x", 0});
  fs::path a = archive(make_zip(entries));
  ZipImportOptions options;
  options.max_entries = 3;
  EXPECT_EQ(import_zip_into(cache(), a, kF, kP, options).error(), kTooMany);
  // Not even the cache's lock file may exist: the entries are counted before the cache is touched.
  EXPECT_EQ(written_files(), std::vector<std::string>{});

  // A set passes what is left of its walk budget.
  FileSet set;
  std::uint64_t budget = 3;
  set.add_path(a, budget);
  EXPECT_EQ(set.error, kTooMany);
  EXPECT_EQ(written_files(), std::vector<std::string>{});

  options.max_entries = 4;
  // The limit is inclusive, so four entries pass a limit of four.
  EXPECT_TRUE(import_zip_into(cache(), a, kF, kP, options).ok());
}

// Rewrites `path` in place (same inode, no truncation), as a program saving
// over an open archive does.
void overwrite_in_place(const fs::path& path, const std::string& bytes) {
  // Opened without O_TRUNC, so the inode and length stay the same and the change shows in the
  // content alone.
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Bytes past the new content would remain, so callers must pass exactly as many bytes as the
  // file holds.
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

TEST_F(ZipImportTest, ArchiveRewrittenAfterHashingLeavesNoFolderBehind) {
  // Two archives of one size: stored entries of equal length.
  const std::string original = make_zip({{"IPD.txt", "AN\nA1\n", 0}});
  const std::string other = make_zip({{"IPD.txt", "AN\nB2\n", 0}});
  // Different lengths would give the change away by size, or leave a mixed file after the
  // overwrite.
  ASSERT_EQ(original.size(), other.size());
  fs::path a = archive(original);
  ZipImportOptions options;
  // The hook runs once the digest has been taken, so the folder name belongs to the first archive
  // while the bytes on disk are now the second's.
  options.after_hash = [&] { overwrite_in_place(a, other); };
  auto r = import_zip_into(cache(), a, kF, kP, options);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kUnreadable);
  // A folder kept under this name would hold the other archive's data and be reused for the
  // original from then on.
  EXPECT_FALSE(fs::exists(cache() / folder_name(original)));
  EXPECT_FALSE(fs::exists(cache() / folder_name(other)));

  overwrite_in_place(a, original);
  auto again = import(a);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_FALSE(again->reused);
  EXPECT_EQ(storage::read_protected_file(again->folder / "IPD.txt", kF)->bytes, "AN\nA1\n");
}

TEST_F(ZipImportTest, HeldCacheLockKeepsOtherImportsWaitingUntilReleased) {
  fs::path a = archive(make_zip({{"IPD.txt", kIpd}}));
  // A different archive on purpose: the lock covers the whole cache, not one archive's folder.
  fs::path b = archive(make_zip({{"IDX.txt", kIpd}}), "b.zip");
  ZipImportOptions options;
  // The result then carries the cache lock out of the call, and it stays held until released.
  options.hold_lock = true;
  auto held = import_zip_into(cache(), a, kF, kP, options);
  ASSERT_TRUE(held.ok()) << held.error();
  ASSERT_TRUE(held->lock.held());
  std::atomic<bool> done{false};
  std::thread other([&] {
    EXPECT_TRUE(import(b).ok());
    done = true;
  });
  // An import this small would finish well within 200 ms if the lock did not stop it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(done);
  // Must come before the join: the other thread waits for this lock, and joining first would hang
  // the test.
  held->lock.release();
  other.join();
  EXPECT_TRUE(done);
}

// Runs the child program with `args`, its standard output into `out`;
// returns the wait status.
pid_t spawn_child(std::vector<std::string> args, const fs::path& out) {
  std::string child = KAVRIN_ZIP_IMPORT_CHILD;
  args.insert(args.begin(), child);
  std::vector<char*> argv;
  // These pointers lead into the strings of args, so args must not change until the child has been
  // started.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 1 is standard output; the file is emptied first, so a later round does not see an
  // earlier one's text.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, child.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The child is still running at this point. The caller gets its process id, or -1 if it could
  // not be started, and must hand it to wait_for.
  return rc == 0 ? pid : -1;
}

int wait_for(pid_t pid) {
  int status = 0;
  // -1 means the wait itself failed. Other results are raw wait statuses, to be read with
  // WIFEXITED, WIFSIGNALED and the like.
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return status;
}

TEST_F(ZipImportTest, TwoProcessesImportingOneCp874ArchiveBothReadTheWholeSet) {
  std::vector<ZipEntrySpec> entries;
  std::string expected;
  for (std::string_view kind : TABLE_KINDS) {
    // Walking TABLE_KINDS and skipping the others keeps the order in which the child prints its
    // tables.
    if (std::find(REQUIRED_TABLES.begin(), REQUIRED_TABLES.end(), kind) == REQUIRED_TABLES.end()) continue;
    std::string text = testing::sound_table_text(kind);
    // Puts the kind in place of H1, so each table has its own content and a mix-up between tables
    // would show in the output.
    text.replace(text.find("A1|H1"), 5, "A1|" + std::string(kind));
    entries.push_back({kThaiFolder + "/" + std::string(kind) + ".txt", text});
    // Takes the text after the header without its last line feed. For "AN|HN", "A1|IPD" the size
    // is 13 and the first line feed is at 5, so it takes 13 - 5 - 2 = 6 characters from position
    // 6.
    expected += std::string(kind) + "\t" + text.substr(text.find('\n') + 1, text.size() - text.find('\n') - 2) + "\n";
  }
  const fs::path a = archive(make_zip(entries));
  // Who comes first depends on timing, so the race is run fifty times to meet different overlaps.
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    // A cache of its own per round, so that both import a new archive.
    env_.env().set("LOCALAPPDATA", (env_.root() / ("round" + std::to_string(round))).string());
    const fs::path out1 = env_.root() / "out1", out2 = env_.root() / "out2";
    pid_t p1 = spawn_child({"read-set", a.string()}, out1);
    pid_t p2 = spawn_child({"read-set", a.string()}, out2);
    ASSERT_GT(p1, 0);
    ASSERT_GT(p2, 0);
    // Both children are collected before either status is checked, so a failure of the first does
    // not leave the second running.
    const int s1 = wait_for(p1), s2 = wait_for(p2);
    ASSERT_TRUE(WIFEXITED(s1) && WEXITSTATUS(s1) == 0);
    ASSERT_TRUE(WIFEXITED(s2) && WEXITSTATUS(s2) == 0);
    ASSERT_EQ(testing::read_file(out1), expected);
    ASSERT_EQ(testing::read_file(out2), expected);
  }
}

// Every file under `folder`, relative, except the cache's lock files.
std::map<std::string, std::string> cached_files(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_directory() || it->path().filename() == ".clinical.lock") continue;
    auto content = storage::read_protected_file(it->path(), kUnzipManifestLimit);
    // An unreadable file is kept in the map under a marker instead of being skipped, so that a
    // comparison with the expected files fails.
    out[it->path().lexically_relative(folder).string()] = content ? content->bytes : "<unreadable>";
  }
  return out;
}

TEST_F(ZipImportTest, KilledAtEveryStepTheNextImportYieldsExactlyTheArchive) {
  const std::string idx = "AN|DIAG\nA1|J189\n";
  const std::string zip = make_zip({{"IPD.txt", kIpd}, {"sub/IDX.txt", idx}});
  const fs::path a = archive(zip);
  // The file-system steps of one whole import.
  platform::FaultyFileSystem counter;
  ZipImportOptions counting;
  counting.fs = &counter;
  // Counts in a cache folder of its own, so the kill runs below start from empty ones.
  ASSERT_TRUE(import_zip_into(env_.root() / "count", a, kF, kP, counting).ok());
  // The total is the last step at which a child is killed. A child with fewer steps than n would
  // end normally and fail the signal check below.
  const int steps = counter.count(platform::FaultyFileSystem::Op::Write) +
                    counter.count(platform::FaultyFileSystem::Op::Fsync) +
                    counter.count(platform::FaultyFileSystem::Op::Rename);
  ASSERT_GT(steps, 10);

  const auto manifest = storage::read_protected_file(env_.root() / "count" / folder_name(zip) / ".complete",
                                                     kUnzipManifestLimit);
  ASSERT_TRUE(manifest.ok());
  // The whole expected content, so a leftover temporary file fails the comparison just as a
  // missing or damaged one does.
  const std::map<std::string, std::string> whole = {
      {".complete", manifest->bytes}, {"IPD.txt", kIpd}, {"sub/IDX.txt", idx}};
  for (int n = 1; n <= steps; ++n) {
    SCOPED_TRACE(n);
    // A new root for each step, so the child always starts from an empty cache and its n-th step
    // is the same point of the import.
    const fs::path root = env_.root() / ("kill" + std::to_string(n));
    pid_t pid = spawn_child({"kill-at", std::to_string(n), root.string(), a.string()}, env_.root() / "out");
    ASSERT_GT(pid, 0);
    const int status = wait_for(pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    auto r = import_zip_into(root, a, kF, kP);
    ASSERT_TRUE(r.ok()) << r.error();
    // Whether the folder was reused is left open; what counts is that it holds exactly the
    // archive's files and manifest.
    EXPECT_EQ(cached_files(r->folder), whole);
  }
}

}  // namespace
}  // namespace kavrin::ingest
