// Saving and reopening sessions in a test per-user folder: the data-set key,
// one file per data set, archiving into the history, trimming the folder,
// the failures that keep older files, and what the files look like on disk.
#include "sessions/session_store.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <sstream>
#include <string>

#include "platform/temp_env.h"
#include "records/audit_record.h"
#include "sessions/audit_history.h"
#include "sessions/dataset_key.h"
#include "sessions_fixture.h"
#include "storage/protected_file.h"
#include "storage/protected_file_format.h"

namespace kavrin::sessions {
namespace {

using testenv::list_names;
using testenv::read_file;
using testenv::write_file;
using testing::result_of;
using testing::write_sources;

TEST(DatasetKey, FoldsTableNamesAndContents) {
  testenv::TempUserEnv env(testenv::fast_temp_base());
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> tables;
    const char* key;
  };
  // The keys are written out because they are part of the file names on disk: another way of
  // hashing would no longer find sessions already saved. The second case shows that an empty table
  // still changes the key.
  const Case cases[] = {
      {"one table", {{"IDX", "abc"}}, "81ae49c3b41d8a5d"},
      {"with an empty table", {{"IPD", ""}, {"IDX", "abc"}}, "d50b69bd337d15c9"},
  };
  int folder = 0;
  for (const Case& c : cases) {
    for (int copy = 0; copy < 2; ++copy) {
      // The same files in two folders give the same key.
      SourceMap sources = write_sources(env.root() / std::to_string(folder++), c.tables);
      EXPECT_EQ(dataset_key_text(dataset_key_of(sources)), c.key) << c.name << " copy " << copy;
    }
  }
}

TEST(DatasetKey, FollowsContentAndDigestsUnreadableFilesByPath) {
  testenv::TempUserEnv env(testenv::fast_temp_base());
  SourceMap sources = write_sources(env.root() / "a", {{"IDX", "abc"}});
  const std::uint64_t before = dataset_key_of(sources);
  write_file(sources["IDX"], "abcd");
  // "abc" to "abcd" must change the key, and writing "abc" back must restore it, so the key
  // follows the content and not the time of writing.
  EXPECT_NE(dataset_key_of(sources), before) << "a cached digest outlived a change";
  write_file(sources["IDX"], "abc");
  EXPECT_EQ(dataset_key_of(sources), before);

  // A copy that kept the old size and modification time (cp -p) replaces
  // the file: only its inode and change time tell.
  struct stat old_status {};
  ASSERT_EQ(::stat(sources["IDX"].c_str(), &old_status), 0);
  // The copy lies in the same folder, so the rename stays on one file system and puts a new inode
  // under the old name. "xyz" is as long as "abc", so the size gives nothing away.
  const std::filesystem::path copy = sources["IDX"].parent_path() / "copy";
  write_file(copy, "xyz");
  const struct timespec times[2] = {old_status.st_atim, old_status.st_mtim};
  // This sets the access and modification times. The change time cannot be set this way and moves
  // on with the call.
  ASSERT_EQ(::utimensat(AT_FDCWD, copy.c_str(), times, 0), 0);
  std::filesystem::rename(copy, sources["IDX"]);
  EXPECT_NE(dataset_key_of(sources), before) << "a replaced file kept the old digest";

  SourceMap missing{{"IDX", env.root() / "nowhere" / "IDX.txt"}};
  SourceMap missing_elsewhere{{"IDX", env.root() / "elsewhere" / "IDX.txt"}};
  // Files that cannot be read are told apart by their paths, so two missing tables do not share a
  // key.
  EXPECT_NE(dataset_key_of(missing), dataset_key_of(missing_elsewhere));
  std::string path_text = (env.root() / "nowhere" / "IDX.txt").string();
  // Rebuilds the key by hand: the path digest becomes 8 bytes, lowest first, and these are hashed
  // on from the hash of the table name. A digest of 0x0102 would give the bytes 02 01 followed by
  // six zeros.
  std::uint64_t digest = fnv1a_64(path_text);
  std::string le(8, '\0');
  for (int i = 0; i < 8; ++i) le[i] = static_cast<char>(digest >> (8 * i));
  EXPECT_EQ(dataset_key_of(missing), fnv1a_64(le, fnv1a_64("IDX")));
}

// Gives each test a fresh per-user folder, one data set and two results. Members are initialised
// in the order declared, so env_ has to stay first: the paths and the source files below are built
// from it.
class SessionStore : public ::testing::Test {
 protected:
  testenv::TempUserEnv env_{testenv::fast_temp_base()};
  std::filesystem::path sessions_ = env_.data_dir() / "sessions";
  std::filesystem::path audit_ = env_.data_dir() / "audit-history";
  SourceMap sources_ = write_sources(env_.root() / "claims", {{"IDX", "abc"}});
  // The key of a single IDX table holding "abc", the same value as in the DatasetKey cases. A test
  // that adds a table has to compute its key anew.
  std::string key_text_ = "81ae49c3b41d8a5d";
  // The first result has two proposals and the second one, which decides which ticks are valid.
  std::vector<records::AnalysisResult> results_{result_of("6800001", 2), result_of("6800002", 1)};
  std::ostringstream err_;

  std::optional<std::filesystem::path> save(std::span<const records::AnalysisResult> results,
                                            std::span<const Tick> ticks = {}) {
    // The batch total is the number of results, so these saves count as complete runs.
    return write_session(sessions_, audit_, {sources_, {results, ticks, {}, false, false, results.size()}}, err_);
  }
  std::optional<std::filesystem::path> save() { return save(results_); }

  // The history file is parsed straight from its bytes, unlike a session, which goes through
  // read_protected_file. A non-void function cannot use ASSERT, so a file that does not parse is
  // reported and gives an empty list.
  std::vector<records::AuditRecord> history(const std::string& key) {
    auto h = AuditHistory::deserialize(read_file(audit_ / (key + ".json")));
    EXPECT_TRUE(h) << key;
    return h ? h->records : std::vector<records::AuditRecord>{};
  }

  // A session file of `key_text` written as an earlier save would have,
  // its results carrying rule `rule`.
  std::filesystem::path old_session(const std::string& name, const std::string& rule) {
    // The data-set key stays unset, as in files written before keys were recorded. Reading such a
    // file then depends on its table names.
    SessionHeader header;
    header.analysis_rule_version = "client-v1";
    header.local_safeguard_version = "local-v1";
    header.source_files = {{"IDX", "/old/IDX.txt"}};
    header.saved_at = "01/01/2020 08:00";
    std::vector<records::AnalysisResult> results{result_of("6800001", 1, rule)};
    std::filesystem::path p = sessions_ / name;
    // Writes the file directly, so neither the archiving nor the trimming of write_session runs
    // and a test can set up any state of the folder.
    EXPECT_TRUE(storage::write_protected_file_locked(
        p, *write_session_text(header, {results, {}, {}, false, false, 1}), storage::kSessionsLimit));
    return p;
  }

  // Access and modification time get the same value. It must run after the file is written, since
  // writing would set the time again.
  static void set_mtime(const std::filesystem::path& p, std::int64_t seconds, long nanos = 0) {
    timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  }
};

TEST_F(SessionStore, SavedSessionIsNamedByDateAndKeyAndReopens) {
  std::vector<Tick> ticks{{0, 1}, {1, 0}};
  auto path = save(results_, ticks);
  ASSERT_TRUE(path) << err_.str();
  // The date comes first and the key last, so the data set can be read from the name alone.
  EXPECT_EQ(path->filename().string(), session_date_text() + "-" + key_text_ + ".json");
  EXPECT_EQ(path->parent_path(), sessions_);
  EXPECT_EQ(err_.str(), "");

  auto back = load_session_from(sessions_, sources_);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->version, 1u);
  EXPECT_EQ(back->results, results_);
  EXPECT_EQ(back->ticks, ticks);
  EXPECT_EQ(back->source_files.at("IDX"), sources_["IDX"].string());
  EXPECT_EQ(back->equipment_format, equipment::EquipmentFormat::pinned_v1);
  EXPECT_FALSE(back->equipment.has_value());
  ASSERT_EQ(history(key_text_).size(), 1u);
  // The record takes its time from the session's saved_at, so the two can be matched later.
  EXPECT_EQ(history(key_text_)[0].recorded_at, back->saved_at);
}

TEST_F(SessionStore, FilesAreProtectedAndPrivate) {
  ASSERT_TRUE(save());
  auto path = sessions_ / (session_date_text() + "-" + key_text_ + ".json");
  const std::string bytes = read_file(path);
  EXPECT_TRUE(bytes.starts_with(storage::kProtectedTag));
  // The tag at the start is in clear, but the admission and hospital numbers must not be found in
  // the raw bytes.
  EXPECT_EQ(bytes.find("6800001"), std::string::npos);
  EXPECT_EQ(bytes.find("HN-6800002"), std::string::npos);
  // 0600 and 0700 give the owner access and nobody else.
  EXPECT_EQ(testenv::mode_of(path), 0600u);
  EXPECT_EQ(testenv::mode_of(sessions_), 0700u);
  EXPECT_EQ(testenv::mode_of(audit_), 0700u);
  EXPECT_EQ(testenv::mode_of(audit_ / (key_text_ + ".json")), 0600u);
  // The history holds no admission data.
  EXPECT_EQ(read_file(audit_ / (key_text_ + ".json")).find("6800001"), std::string::npos);
}

TEST_F(SessionStore, TwoSavesOnOneDayLeaveOneFileAndOneRecord) {
  ASSERT_TRUE(save(results_, std::vector<Tick>{{0, 0}}));
  ASSERT_TRUE(save(results_, std::vector<Tick>{{0, 1}}));
  // The second save has the same date and key, hence the same name, and replaces the first. The
  // two differ in ticks alone, which adds no second record, while the new tick is what reloads.
  // The lock file stays in the folder.
  EXPECT_EQ(list_names(sessions_), (std::set<std::string>{session_date_text() + "-" + key_text_ + ".json",
                                                            ".clinical.lock"}));
  EXPECT_EQ(history(key_text_).size(), 1u);
  EXPECT_EQ(load_session_from(sessions_, sources_)->ticks, (std::vector<Tick>{{0, 1}}));
}

TEST_F(SessionStore, SavingOverALongerOrShorterSessionWritesTheNewOneWhole) {
  // The text of a save over an earlier session goes into the memory that
  // session was read into; it must come out the same whatever their sizes.
  std::vector<records::AnalysisResult> many;
  // Proposals cycle through 1, 2 and 3, so the results differ in length as well.
  for (int i = 0; i < 40; ++i) many.push_back(result_of("68" + std::to_string(100 + i), 1 + i % 3));
  const std::vector<records::AnalysisResult> few{result_of("6800009", 1)};
  using Results = std::vector<records::AnalysisResult>;
  // The order covers a first save, then a longer one, one of equal length and a shorter one. Bytes
  // left over from the longer text would show in the last step.
  for (const Results* results : std::array<const Results*, 4>{&few, &many, &many, &few}) {
    ASSERT_TRUE(save(*results, std::vector<Tick>{{0, 0}})) << err_.str();
    auto back = load_session_from(sessions_, sources_);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->results, *results);
    // The expected text is built from the header values read back. saved_at comes from the clock
    // at the time of the save, so it cannot be known beforehand.
    SessionHeader header;
    header.analysis_rule_version = back->analysis_rule_version;
    header.local_safeguard_version = back->local_safeguard_version;
    header.source_files = back->source_files;
    header.saved_at = back->saved_at;
    // Checked before the key goes into the header, since the rebuilt text would otherwise hide a
    // wrong one.
    ASSERT_EQ(back->dataset_key, key_text_);
    header.dataset_key = key_text_;
    const std::string expected =
        *write_session_text(header, {*results, back->ticks, {}, false, false, results->size()});
    auto stored = storage::read_protected_file(sessions_ / (session_date_text() + "-" + key_text_ + ".json"),
                                               storage::kSessionsLimit);
    ASSERT_TRUE(stored);
    // Compared as a plain truth value, so a mismatch does not print two whole sessions.
    EXPECT_TRUE(stored->bytes == expected);
  }
  EXPECT_EQ(err_.str(), "");
}

TEST_F(SessionStore, EarlierSessionIsArchivedThenRemoved) {
  auto old = old_session("01-01-2020-" + key_text_ + ".json", "R-old");
  ASSERT_TRUE(save());
  EXPECT_FALSE(std::filesystem::exists(old));
  auto records = history(key_text_);
  // The old session is recorded before the new one, which gives the records in order of age. Only
  // after that may the old file go.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].recorded_at, "01/01/2020 08:00");
  // The rule passed to old_session appears as the second executed rule, at index 1, which is how
  // these tests recognise a record.
  EXPECT_EQ(records[0].entries[0].rules_executed[1].rule, "R-old");
  EXPECT_EQ(records[1].entries.size(), 2u);
}

TEST_F(SessionStore, DamagedHistoryKeepsEverythingAsItWas) {
  auto old = old_session("01-01-2020-" + key_text_ + ".json", "R-old");
  const std::string old_bytes = read_file(old);
  std::filesystem::create_directories(audit_);
  // A cut-off JSON text. It cannot be parsed, so nothing can be added to the history without
  // losing what it held.
  write_file(audit_ / (key_text_ + ".json"), "{\"schema\":1,");
  EXPECT_FALSE(save());
  // The Thai text says that the audit history on this machine is damaged. An old session that
  // cannot be archived stops the save before the new file is written, so the folder still holds
  // the old file and the lock.
  EXPECT_EQ(err_.str(), "audit archive failed for " + old.string() +
                            " (ประวัติการตรวจสอบในเครื่องเสียหาย); keeping session\n");
  EXPECT_EQ(list_names(sessions_), (std::set<std::string>{old.filename().string(), ".clinical.lock"}));
  EXPECT_EQ(read_file(old), old_bytes);
  EXPECT_EQ(read_file(audit_ / (key_text_ + ".json")), "{\"schema\":1,");

  // Without an older session the new one cannot be recorded either.
  std::filesystem::remove(old);
  // Clears the earlier message so that the next comparison sees the second one alone.
  err_.str("");
  // With no older file in the way the save gets as far as recording the new session, and fails
  // there with a message of its own. A session that is not in the history is not written either.
  EXPECT_FALSE(save());
  EXPECT_EQ(err_.str(), "audit archive failed for new session (ประวัติการตรวจสอบในเครื่องเสียหาย); session not saved\n");
}

// A claim folder named in code page 874 (a Thai name, not UTF-8): the
// session is saved under the key and reopens; the paths it shows are
// repaired.
TEST_F(SessionStore, AClaimFolderNameThatIsNotUtf8IsSavedAndReopened) {
  // These three bytes can only continue a UTF-8 character, not start one, so each is invalid alone
  // and comes back below as its own U+FFFD.
  const std::filesystem::path folder = env_.root() / "\xa1\xa2\xa4";  // "กขค" in TIS-620
  sources_["IPD"] = folder / "IPD.txt";
  std::filesystem::create_directories(folder);
  write_file(sources_["IPD"], "x");
  // The added IPD table changes the key, so key_text_ does not apply here.
  const std::string key = dataset_key_text(dataset_key_of(sources_));
  const auto saved = save();
  ASSERT_TRUE(saved) << err_.str();
  EXPECT_EQ(err_.str(), "");
  EXPECT_EQ(saved->filename().string(), session_date_text() + "-" + key + ".json");
  EXPECT_EQ(history(key).size(), 1u);
  // Finds the per-user folder itself, where load_session_from is given one.
  auto back = load_current_session(sources_);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->results.size(), results_.size());
  EXPECT_EQ(back->source_files.at("IPD"), (env_.root() / "\ufffd\ufffd\ufffd" / "IPD.txt").string());
}

TEST_F(SessionStore, NothingToSaveWritesAndPrintsNothing) {
  // No results and no source files are two separate reasons to stop. Both come before any folder
  // is made, so the data folder does not exist afterwards.
  EXPECT_FALSE(save(std::span<const records::AnalysisResult>{}));
  SourceMap none;
  EXPECT_FALSE(write_session(sessions_, audit_, {none, {results_, {}, {}, false, false, 2}}, err_));
  EXPECT_EQ(err_.str(), "");
  EXPECT_FALSE(std::filesystem::exists(env_.data_dir()));
}

TEST_F(SessionStore, NonFiniteNumbersSaveAndReopen) {
  auto results = results_;
  // JSON has no form for NaN or infinity. The plain numbers come back as 0.0, and the optional
  // adm_w comes back empty, so the original values are lost but the session stays readable.
  results[0].baseline_rw = std::numeric_limits<double>::quiet_NaN();
  results[0].suggestions[0].rw_after = std::numeric_limits<double>::infinity();
  results[1].record.adm_w = -std::numeric_limits<double>::infinity();
  ASSERT_TRUE(save_session({sources_, {results, {}, {}, true, true, 5}, nullptr}, err_)) << err_.str();
  auto back = load_current_session(sources_);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->results[0].baseline_rw, 0.0);
  EXPECT_EQ(back->results[0].suggestions[0].rw_after, 0.0);
  EXPECT_FALSE(back->results[1].record.adm_w.has_value());
  EXPECT_TRUE(back->mock);
  EXPECT_TRUE(back->partial);
  // The total of 5 is kept as given, although there are two results.
  EXPECT_EQ(back->batch_total, 5u);
}

TEST_F(SessionStore, TicksOutsideTheResultsAreGoneAfterReopening) {
  // Result 0 has two proposals, result 1 one.
  std::vector<Tick> ticks{{0, 1}, {0, 2}, {1, 0}, {1, 1}, {2, 0}, {0, 0}};
  ASSERT_TRUE(save(results_, ticks));
  EXPECT_EQ(load_session_from(sessions_, sources_)->ticks, (std::vector<Tick>{{0, 1}, {1, 0}, {0, 0}}));
}

TEST_F(SessionStore, LoadingFindsTodaysFileFirstAndReadsNoOther) {
  // An empty or absent folder gives no session and is not an error.
  EXPECT_FALSE(load_session_from(sessions_, sources_));
  old_session("01-01-2020-" + key_text_ + ".json", "R-old");
  auto older = load_session_from(sessions_, sources_);
  ASSERT_TRUE(older);
  // The older file is found by the key in its name, whatever its date.
  EXPECT_EQ(older->saved_at, "01/01/2020 08:00");
  // Today's file wins; a damaged one gives none although an older one reads.
  write_file(sessions_ / (session_date_text() + "-" + key_text_ + ".json"), "{\"version\":");
  // There is no falling back to the older file, which would show outdated work as if it were
  // current.
  EXPECT_FALSE(load_session_from(sessions_, sources_));
}

// A session records its own data-set key, after the other members.
TEST_F(SessionStore, TheSessionRecordsItsDataSetKeyLast) {
  auto path = save();
  ASSERT_TRUE(path);
  auto stored = storage::read_protected_file(*path, storage::kSessionsLimit);
  ASSERT_TRUE(stored);
  // No equipment was given, so the key follows equipment_format directly and closes the object.
  EXPECT_TRUE(stored->bytes.ends_with(",\"equipment_format\":\"pinned_v1\",\"dataset_key\":\"" + key_text_ + "\"}"))
      << stored->bytes.substr(stored->bytes.size() - 80);
}

// Another data set's session copied over this set's file: it is refused
// like a damaged one, never shown as this set's, and the next save neither
// archives it into this set's history nor writes over it. A file written
// before keys were recorded is refused when it names other tables.
TEST_F(SessionStore, ASessionOfAnotherSetUnderThisSetsNameIsRefused) {
  // Both sets share one sessions folder and differ in their keys, so the two saves below make two
  // files.
  const SourceMap other = write_sources(env_.root() / "other", {{"IPD", "xyz"}, {"IDX", "def"}});
  ASSERT_TRUE(write_session(sessions_, audit_, {other, {results_, {}, {}, false, false, 2}}, err_));
  ASSERT_TRUE(save());
  const std::string other_key = dataset_key_text(dataset_key_of(other));
  const std::filesystem::path mine = sessions_ / (session_date_text() + "-" + key_text_ + ".json");
  // The copy is a complete file that can be read. What gives it away is that the key it records
  // differs from the one in its new name.
  std::filesystem::copy_file(sessions_ / (session_date_text() + "-" + other_key + ".json"), mine,
                             std::filesystem::copy_options::overwrite_existing);
  const std::string swapped = read_file(mine);
  const std::string history_before = read_file(audit_ / (key_text_ + ".json"));

  EXPECT_FALSE(load_session_from(sessions_, sources_));
  // The other set's own file is untouched and still loads.
  EXPECT_TRUE(load_session_from(sessions_, other));
  // The save has to archive the file under this set's name first. That is refused, so neither the
  // history nor the file may change.
  EXPECT_FALSE(save());
  EXPECT_EQ(err_.str(), "audit archive failed for " + mine.string() +
                            " (ประวัติการตรวจสอบในเครื่องเสียหาย); keeping session\n");
  EXPECT_EQ(read_file(audit_ / (key_text_ + ".json")), history_before);
  EXPECT_EQ(read_file(mine), swapped);
  // Archiving checks the key by itself and does not rely on its caller having done so. A wrong key
  // is reported as damage.
  auto archived = archive_saved_session(audit_, mine, dataset_key_of(sources_));
  ASSERT_FALSE(archived);
  EXPECT_EQ(archived.error(), storage::AuditHistoryError::Damaged);

  // Files without a recorded key: the same tables read, other tables do not.
  std::filesystem::remove(mine);
  old_session("01-01-2020-" + key_text_ + ".json", "R-old");
  // The stored path "/old/IDX.txt" is not the current one, so the table names decide and not the
  // paths.
  EXPECT_TRUE(load_session_from(sessions_, sources_));
  SessionHeader header;
  // IPD is one table more than this set has, which is enough to refuse a file without a key.
  header.source_files = {{"IDX", "/old/IDX.txt"}, {"IPD", "/old/IPD.txt"}};
  header.saved_at = "01/01/2020 08:00";
  ASSERT_TRUE(storage::write_protected_file_locked(
      sessions_ / ("01-01-2020-" + key_text_ + ".json"), *write_session_text(header, {results_, {}, {}, false, false, 2}),
      storage::kSessionsLimit));
  EXPECT_FALSE(load_session_from(sessions_, sources_));
}

TEST_F(SessionStore, WithoutAPerUserFolderNothingIsSaved) {
  for (const char* name : {"LOCALAPPDATA", "XDG_DATA_HOME"}) env_.env().set(name, std::nullopt);
  // With both variables gone HOME is the last choice, and a relative path is not accepted as a
  // base.
  env_.env().set("HOME", "relative/home");
  EXPECT_FALSE(save_session({sources_, {results_, {}, {}, false, false, 2}, nullptr}, err_));
  // The Thai text says that the audit history store on this machine cannot be opened. Saving
  // reports this, while loading just gives no session.
  EXPECT_EQ(err_.str(),
            "audit history unavailable (เปิดที่เก็บประวัติการตรวจสอบในเครื่องไม่ได้); session not saved\n");
  EXPECT_FALSE(load_current_session(sources_));
  EXPECT_FALSE(sessions_dir());
}

// Session files of another data set: "<i>-01-2020-<key>.json" with rule
// "F<i>", modification time `seconds[i]`.
class SessionTrim : public SessionStore {
 protected:
  // Differs from key_text_, so these files belong to another set: a save of sources_ does not
  // archive them as its own earlier sessions, and they can go by trimming alone.
  static constexpr char kOtherKey[] = "00000000000000aa";
  void fill(const std::vector<std::int64_t>& seconds) {
    for (std::size_t i = 0; i < seconds.size(); ++i) {
      auto p = old_session(fmt_name(i), "F" + std::to_string(i));
      set_mtime(p, seconds[i]);
    }
  }
  static std::string fmt_name(std::size_t i) {
    // The day is i + 1 with two digits: 8 gives "09" and 9 gives "10".
    std::string day = (i < 9 ? "0" : "") + std::to_string(i + 1);
    return day + "-01-2020-" + kOtherKey + ".json";
  }
  std::vector<std::string> archived_rules() {
    // Without a trimmed file there is no history file for this key, and history() would report
    // that as a failure.
    if (!std::filesystem::exists(audit_ / (std::string(kOtherKey) + ".json"))) return {};
    std::vector<std::string> out;
    // One rule per record, in the order recorded, which shows the order in which the files were
    // trimmed.
    for (const auto& r : history(kOtherKey)) out.push_back(r.entries[0].rules_executed[1].rule);
    return out;
  }
};

// Nineteen and the new session make twenty, the most the folder keeps, so nothing is trimmed.
TEST_F(SessionTrim, NineteenOthersStay) {
  std::vector<std::int64_t> seconds;
  for (int i = 0; i < 19; ++i) seconds.push_back(1'600'000'000 + i);
  fill(seconds);
  ASSERT_TRUE(save());
  EXPECT_EQ(list_names(sessions_).size(), 21u);  // 19 + the new one + the lock file
  EXPECT_TRUE(archived_rules().empty());
}

TEST_F(SessionTrim, TwentyOthersLoseTheOldest) {
  std::vector<std::int64_t> seconds;
  // The times run against the dates in the names: "20-01-2020" gets the oldest time. Trimming by
  // name would remove F0 instead of F19.
  for (int i = 0; i < 20; ++i) seconds.push_back(1'600'000'000 - i);  // the last is the oldest
  fill(seconds);
  // A name that gives no key is passed over, however old, and not replaced
  // by a younger file.
  write_file(sessions_ / "notes.json", "{}");
  set_mtime(sessions_ / "notes.json", 1);
  ASSERT_TRUE(save());
  EXPECT_EQ(archived_rules(), (std::vector<std::string>{"F19"}));
  EXPECT_FALSE(std::filesystem::exists(sessions_ / fmt_name(19)));
  EXPECT_TRUE(std::filesystem::exists(sessions_ / "notes.json"));
  // 19 files of the other set, the new session, notes.json and the lock file.
  EXPECT_EQ(list_names(sessions_).size(), 22u);
}

TEST_F(SessionTrim, TwentyFiveOthersLoseTheSixOldestOldestFirst) {
  std::vector<std::int64_t> seconds;
  // 25 others and the new session make 26, six above the twenty that stay. The changed times below
  // all lie before 1'600'000'100, and the next in age, F1 at 1'600'000'101, remains.
  for (int i = 0; i < 25; ++i) seconds.push_back(1'600'000'100 + i);
  // Six oldest: 7 and 3 share the oldest time (name order: 03 before 07),
  // then 20, then 11 and 12 at one time, then 0.
  seconds[7] = seconds[3] = 1'600'000'000;
  seconds[20] = 1'600'000'001;
  seconds[12] = seconds[11] = 1'600'000'002;
  seconds[0] = 1'600'000'003;
  fill(seconds);
  ASSERT_TRUE(save());
  // Records are added as the files are trimmed, so this list checks the order by time and then by
  // name, and not just which files went.
  EXPECT_EQ(archived_rules(), (std::vector<std::string>{"F3", "F7", "F20", "F11", "F12", "F0"}));
  for (int i : {3, 7, 20, 11, 12, 0}) EXPECT_FALSE(std::filesystem::exists(sessions_ / fmt_name(i))) << i;
  EXPECT_EQ(list_names(sessions_).size(), 21u);
}

TEST(SessionFileName, KeyIsTheHexAfterTheLastDash) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> key;
  };
  // The digits may be capital or small and may carry a plus sign, but the ending must be exactly
  // ".json". Without a dash or without digits there is no key. A 1 followed by sixteen zeros in
  // hex is 2^64, one more than 64 bits hold, and gives none instead of wrapping to 0.
  const Case cases[] = {
      {"01-02-2026-81ae49c3b41d8a5d.json", 0x81ae49c3b41d8a5dull},
      {"x-ABCdef.json", 0xabcdefull},
      {"x-+1f.json", 0x1f},
      {"x-.json", std::nullopt},
      {"x-1g.json", std::nullopt},
      {"abcdef.json", std::nullopt},
      {"x-10000000000000000.json", std::nullopt},
      {"x-ff.JSON", std::nullopt},
      {".json", std::nullopt},
      {"x-ff.json.tmp", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(key_of_session_file_name(c.name), c.key) << c.name;
}

}  // namespace
}  // namespace kavrin::sessions
