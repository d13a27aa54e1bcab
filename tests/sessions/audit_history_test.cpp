// The audit history: its compact form, its reader, the record of a session,
// and the locked append that adds each content once and refuses a damaged
// or foreign history without touching it.
#include "sessions/audit_history.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/faulty_file_system.h"
#include "platform/temp_env.h"
#include "records/versions.h"
#include "sessions/dataset_key.h"
#include "sessions_fixture.h"
#include "storage/protected_file.h"
#include "storage/protected_file_format.h"

namespace kavrin::sessions {
namespace {

using records::AuditEntry;
using records::AuditRecord;
using storage::AuditHistoryError;
using testenv::read_file;
using testenv::write_file;

// The 64-bit key 0xab as sixteen hex digits with leading zeros. The archiving tests below pass the
// number 0xab and expect this text as dataset_key, and the fixture builds the history's file name
// from it, so the two spellings have to change together.
constexpr char kKey[] = "00000000000000ab";

// The base record that the tests copy and then alter in one or two members. Its two entries cover
// both extremes: the first has neither versions nor rules, the second has both. mock, partial and
// equipment_digest keep their defaults, which the format test expects as false, false and null.
AuditRecord sample_record() {
  AuditRecord r;
  r.schema = 1;
  r.dataset_key = kKey;
  r.archived_by_app_version = "1.0.7";
  r.analysis_rule_version = "client-v1";
  r.local_safeguard_version = "local-v1";
  r.equipment_version = "v\"1\"\\\n";
  r.recorded_at = "01/02/2026 09:30";
  r.entries.push_back({0, std::nullopt, {}});
  r.entries.push_back({1, records::Versions{"a", "b", "c", "d", "e", "f"}, {{"pass 1", "R\t1"}}});
  return r;
}

TEST(AuditHistoryFormat, EmptyHistoryIsCompactInMemberOrder) {
  AuditHistory h{1, kKey, {}};
  EXPECT_EQ(AuditHistory::serialize(h), "{\"schema\":1,\"dataset_key\":\"00000000000000ab\",\"records\":[]}");
}

TEST(AuditHistoryFormat, RecordIsWrittenWithEveryKeyAndReadsBack) {
  AuditHistory h{1, kKey, {sample_record()}};
  const std::string text = AuditHistory::serialize(h);
  // Compared byte for byte, so a changed member order, an added space or an omitted null fails
  // here. Members without a value are written as null, as equipment_digest and the first entry's
  // analysis_versions show.
  EXPECT_EQ(text,
            "{\"schema\":1,\"dataset_key\":\"00000000000000ab\",\"records\":[{\"schema\":1,\"dataset_key\":"
            "\"00000000000000ab\",\"archived_by_app_version\":\"1.0.7\",\"analysis_rule_version\":\"client-v1\","
            "\"local_safeguard_version\":\"local-v1\",\"mock\":false,\"partial\":false,\"equipment_version\":"
            "\"v\\\"1\\\"\\\\\\n\",\"equipment_digest\":null,\"recorded_at\":\"01/02/2026 09:30\",\"entries\":["
            "{\"record_index\":0,\"analysis_versions\":null,\"rules_executed\":[]},{\"record_index\":1,"
            "\"analysis_versions\":{\"api\":\"a\",\"schema\":\"b\",\"config\":\"c\",\"rule\":\"d\",\"safeguard\":"
            "\"e\",\"policy\":\"f\"},\"rules_executed\":[{\"step\":\"pass 1\",\"rule\":\"R\\t1\"}]}]}]}");
  auto back = AuditHistory::deserialize(text);
  ASSERT_TRUE(back) << back.error().to_string();
  ASSERT_EQ(back->records.size(), 1u);
  EXPECT_TRUE(records::same_content(back->records[0], sample_record()));
  // The time is compared separately because the sameness of content leaves it out:
  // SameContentIsAppendedOnce changes only recorded_at and the record counts as already held.
  EXPECT_EQ(back->records[0].recorded_at, sample_record().recorded_at);
}

// Pins the exact wording of the reader's errors as well as the refusals, so a rephrased message
// fails here even when the text is still refused.
TEST(AuditHistoryFormat, ReaderRefusals) {
  struct Case {
    const char* name;
    std::string text;
    const char* message;
  };
  const std::string rec = AuditHistory::serialize({1, kKey, {sample_record()}});
  std::string no_policy = rec;
  // The 13 characters are the whole of ,"policy":"f" with its leading comma, so the remaining
  // object is still valid JSON and the refusal can come only from the missing member.
  no_policy.replace(no_policy.find(",\"policy\":\"f\""), 13, "");
  std::string partial_block = rec;
  // find takes the first match, which is the null of entry 0, and 24 is the length of
  // "analysis_versions":null. The new object has only api, so the next member in order, schema, is
  // the one reported as missing.
  partial_block.replace(partial_block.find("\"analysis_versions\":null"), 24, "\"analysis_versions\":{\"api\":\"v1\"}");
  // The array case shows that a history may also be given by position: [1,"k"] is refused for
  // having two of the three values, not for being an array. In the trailing case a complete
  // history is followed by one more character, so the reader must check what comes after the
  // closing brace.
  const Case cases[] = {
      {"empty", "", "EOF while parsing a value"},
      {"missing records", "{\"schema\":1,\"dataset_key\":\"k\"}", "missing field `records`"},
      {"records twice", "{\"schema\":1,\"dataset_key\":\"k\",\"records\":[],\"records\":[]}",
       "duplicate field `records`"},
      {"short array", "[1,\"k\"]", "invalid length 2, expected struct AuditHistory with 3 elements"},
      {"trailing", "{\"schema\":1,\"dataset_key\":\"k\",\"records\":[]}x", "trailing characters"},
      {"versions without policy", no_policy, "missing field `policy`"},
      {"versions marker has no fallback", partial_block, "missing field `schema`"},
  };
  for (const Case& c : cases) {
    auto r = AuditHistory::deserialize(c.text);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message, c.message) << c.name;
  }
  // An unknown member is skipped together with its nested value, and is lost when the history is
  // written again. The reader also takes the key "k" as it stands; matching the key with the file
  // is left to the append.
  auto extra = AuditHistory::deserialize("{\"schema\":1,\"extra\":[1],\"dataset_key\":\"k\",\"records\":[]}");
  ASSERT_TRUE(extra);
  EXPECT_EQ(AuditHistory::serialize(*extra), "{\"schema\":1,\"dataset_key\":\"k\",\"records\":[]}");
}

TEST(AuditRecordOfSession, CopiesVersionsAndTakesTextEquipmentMembers) {
  SavedSession s;
  s.version = 1;
  s.analysis_rule_version = "rule-9";
  s.local_safeguard_version = "sg-9";
  s.mock = true;
  s.saved_at = "03/04/2026 05:06";
  s.results = {testing::result_of("A1", 0, "R7"), testing::result_of("A2")};
  // Gives the second result no versions, to show that the absence is carried into its entry and is
  // not filled in from the first result.
  s.results[1].analysis_versions.reset();
  // One member is text and the other a number. Only text is taken, so version becomes "cat-3"
  // while the digest 5 leaves equipment_digest empty and does not fail the conversion.
  s.equipment = json::Value(json::Value::Object{{"version", json::Value("cat-3")},
                                                {"digest", json::Value::u64(5)}});
  AuditRecord r = audit_record_of_session("k1", s);
  EXPECT_EQ(r.schema, 1u);
  EXPECT_EQ(r.dataset_key, "k1");
  // The test sets this text nowhere in s, so it has to be kept in step with the version that
  // audit_record_of_session fills in by itself.
  EXPECT_EQ(r.archived_by_app_version, "1.0.7");
  EXPECT_EQ(r.analysis_rule_version, "rule-9");
  EXPECT_EQ(r.local_safeguard_version, "sg-9");
  EXPECT_TRUE(r.mock);
  // The record's time is the session's saved_at carried over, not the moment of archiving.
  EXPECT_EQ(r.recorded_at, "03/04/2026 05:06");
  EXPECT_EQ(r.equipment_version, "cat-3");
  EXPECT_FALSE(r.equipment_digest.has_value());
  ASSERT_EQ(r.entries.size(), 2u);
  EXPECT_EQ(r.entries[0].record_index, 0u);
  EXPECT_EQ(r.entries[0].analysis_versions, s.results[0].analysis_versions);
  EXPECT_EQ(r.entries[0].rules_executed, s.results[0].rules_executed);
  // record_index is the position of the result in the session, counted from 0, so the entry for A2
  // has 1.
  EXPECT_EQ(r.entries[1].record_index, 1u);
  EXPECT_FALSE(r.entries[1].analysis_versions.has_value());

  // Equipment that is no object at all gives two empty members; the rest of the record is still
  // made.
  s.equipment = json::Value(json::Value::Array{});
  AuditRecord not_object = audit_record_of_session("k1", s);
  EXPECT_FALSE(not_object.equipment_version.has_value());
  EXPECT_FALSE(not_object.equipment_digest.has_value());
}

// Gives each test its own temporary user folder. The members depend on each other in declaration
// order: dir_ is built from env_, and file_ from dir_. Nothing here creates dir_, which lets tests
// check whether an append did.
class AuditAppend : public ::testing::Test {
 protected:
  testenv::TempUserEnv env_{testenv::fast_temp_base()};
  std::filesystem::path dir_ = env_.data_dir() / "audit-history";
  std::filesystem::path file_ = dir_ / (std::string(kKey) + ".json");

  // Reads the history back through the real reader. A fatal assertion cannot be used in a function
  // that returns a value, so an unreadable history is reported here and then seen by the caller as
  // an empty list.
  std::vector<AuditRecord> stored() {
    auto h = AuditHistory::deserialize(read_file(file_));
    EXPECT_TRUE(h);
    return h ? h->records : std::vector<AuditRecord>{};
  }
};

TEST_F(AuditAppend, SameContentIsAppendedOnce) {
  AuditRecord r = sample_record();
  ASSERT_TRUE(append_audit_record(dir_, r));
  // Only the time differs from the record already held, so the second append must succeed without
  // adding anything. The change of mock further down is a change of content and brings the count
  // from 1 to 2.
  r.recorded_at = "later";
  ASSERT_TRUE(append_audit_record(dir_, r));
  EXPECT_EQ(stored().size(), 1u);
  r.mock = true;
  ASSERT_TRUE(append_audit_record(dir_, r));
  EXPECT_EQ(stored().size(), 2u);
  // The folder did not exist before the first append, so this is the mode that the append itself
  // gives it: access for the owner alone.
  EXPECT_EQ(testenv::mode_of(dir_), 0700u);
}

TEST_F(AuditAppend, DamagedOrForeignHistoryIsLeftAlone) {
  struct Case {
    const char* name;
    std::string content;
  };
  // Well formed, but with another data set's key. Placed in a history whose own key is right, it
  // shows that the records inside are checked too, not just the head of the history.
  AuditRecord foreign = sample_record();
  foreign.dataset_key = "00000000000000ff";
  AuditRecord other_schema = sample_record();
  other_schema.schema = 2;
  const Case cases[] = {
      {"not json", "not json"},
      {"half written", AuditHistory::serialize({1, kKey, {sample_record()}}).substr(0, 60)},
      {"other key", AuditHistory::serialize({1, "00000000000000ff", {}})},
      {"other schema", AuditHistory::serialize({2, kKey, {}})},
      {"foreign record", AuditHistory::serialize({1, kKey, {foreign}})},
      {"record of another schema", AuditHistory::serialize({1, kKey, {other_schema}})},
  };
  std::filesystem::create_directories(dir_);
  AuditRecord r = sample_record();
  // Makes r differ from the records in the cases, which have mock false. An accepted append would
  // therefore have to write, and the unchanged bytes cannot be explained by r having been found as
  // a duplicate.
  r.mock = true;
  for (const Case& c : cases) {
    write_file(file_, c.content);
    auto appended = append_audit_record(dir_, r);
    ASSERT_FALSE(appended) << c.name;
    EXPECT_EQ(appended.error(), AuditHistoryError::Damaged) << c.name;
    EXPECT_EQ(read_file(file_), c.content) << c.name;
  }
}

// The history is read with a cap: a larger file (sparse here) is taken as
// damaged without being read into memory, and stays as it is.
TEST_F(AuditAppend, HistoryOverTheCapIsDamagedAndKept) {
  std::filesystem::create_directories(dir_);
  write_file(file_, "{\"schema\":1");
  // One byte over the limit is the smallest size that must be refused. The part added by the
  // resize reads as zeros.
  std::filesystem::resize_file(file_, kHistoryLimit + 1);
  auto appended = append_audit_record(dir_, sample_record());
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error(), AuditHistoryError::Damaged);
  EXPECT_EQ(std::filesystem::file_size(file_), kHistoryLimit + 1);
  // The written start {"schema":1 is 11 bytes long. Together with the size check this shows that
  // the file was neither cut nor rewritten, without loading the whole of it.
  std::string head(11, '\0');
  std::ifstream(file_, std::ios::binary).read(head.data(), 11);
  EXPECT_EQ(head, "{\"schema\":1");
}

TEST_F(AuditAppend, UnusableRecordIsRefusedBeforeAnyFileIsTouched) {
  AuditRecord long_key = sample_record();
  long_key.dataset_key = std::string(65, 'a');
  AuditRecord dotted = sample_record();
  // The key becomes part of the file name, so this one would lead out of the history folder.
  dotted.dataset_key = "../x";
  AuditRecord schema2 = sample_record();
  schema2.schema = 2;
  for (const AuditRecord& r : {long_key, dotted, schema2}) {
    auto appended = append_audit_record(dir_, r);
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error(), AuditHistoryError::Damaged);
  }
  // Checked after the three refusals: the record has to be examined before the folder is made, or
  // dir_ would exist by now.
  EXPECT_FALSE(std::filesystem::exists(dir_));
}

// A run of records lands as appending them one by one would leave it: each
// content once, in order, with one read and one write of the file.
TEST_F(AuditAppend, RunOfRecordsIsAppendedAsOneByOne) {
  AuditRecord a = sample_record();
  AuditRecord b = sample_record();
  b.mock = true;
  AuditRecord a_later = a;
  a_later.recorded_at = "later";
  AuditRecord c = sample_record();
  c.partial = true;
  ASSERT_TRUE(append_audit_record(dir_, b));
  // Traced against a file that holds b: a is new and is added, b is already there, a_later has the
  // content of the a just added, and c is new. The result is b, a, c, so duplicates must be looked
  // for among the run's own additions as well as in the file.
  const std::vector<AuditRecord> run{a, b, a_later, c};
  ASSERT_TRUE(append_audit_records(dir_, run));
  const std::vector<AuditRecord> held = stored();
  ASSERT_EQ(held.size(), 3u);
  EXPECT_TRUE(records::same_content(held[0], b));
  EXPECT_TRUE(records::same_content(held[1], a));
  // Of two records with the same content the first one stays, so the time is that of a and not
  // "later".
  EXPECT_EQ(held[1].recorded_at, a.recorded_at);
  EXPECT_TRUE(records::same_content(held[2], c));

  const std::string before = read_file(file_);
  // The whole run is now held, so repeating it succeeds and leaves the bytes as they were.
  ASSERT_TRUE(append_audit_records(dir_, run));
  EXPECT_EQ(read_file(file_), before);
}

// A failure names the record whose own append it would have been.
TEST_F(AuditAppend, RunFailureNamesItsRecord) {
  AuditRecord a = sample_record();
  AuditRecord b = sample_record();
  b.mock = true;
  AuditRecord other_schema = sample_record();
  other_schema.schema = 2;
  // Sets the record apart from a in content as well as in schema, so it cannot pass as a duplicate
  // of a before its schema is looked at.
  other_schema.mock = true;
  AuditRecord other_key = sample_record();
  other_key.dataset_key = "00000000000000ff";

  // Records after an unusable one are not appended; those before are.
  for (const AuditRecord& bad : {other_schema, other_key}) {
    std::filesystem::remove_all(dir_);
    const std::vector<AuditRecord> run{a, bad, b};
    auto appended = append_audit_records(dir_, run);
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error().error, AuditHistoryError::Damaged);
    // The position counts from 0 within the run, so bad, the second of three, is 1. A failed call
    // can still have written: here a is in the file, and a caller has to treat the records before
    // this position as stored.
    EXPECT_EQ(appended.error().at, 1u);
    const std::vector<AuditRecord> held = stored();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_TRUE(records::same_content(held[0], a));
  }

  // A damaged history fails at the first record and stays as it was.
  write_file(file_, "not json");
  const std::vector<AuditRecord> run{a, b};
  auto appended = append_audit_records(dir_, run);
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error().error, AuditHistoryError::Damaged);
  EXPECT_EQ(appended.error().at, 0u);
  EXPECT_EQ(read_file(file_), "not json");

  // A failed write is the first record that the file was to gain.
  std::filesystem::remove_all(dir_);
  ASSERT_TRUE(append_audit_record(dir_, a));
  const std::string before = read_file(file_);
  platform::FaultyFileSystem fs;
  // Makes the first rename through fs fail. The append of a just above does not go through fs, so
  // the failure falls on the run below. That the old bytes survive depends on the new content
  // being put in place by this rename.
  fs.fail_at(platform::FaultyFileSystem::Op::Rename, 1);
  auto failed = append_audit_records(dir_, run, fs);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().error, AuditHistoryError::SaveFailed);
  // The file already holds a, so the run {a, b} would have added only b, at position 1. Position 0
  // would wrongly name a record that is stored.
  EXPECT_EQ(failed.error().at, 1u);
  EXPECT_EQ(read_file(file_), before);

  // Nothing to append touches nothing.
  std::filesystem::remove_all(dir_);
  // An empty run has no record to take a key from, and it counts as success.
  EXPECT_TRUE(append_audit_records(dir_, std::span<const AuditRecord>()));
  EXPECT_FALSE(std::filesystem::exists(dir_));
}

TEST_F(AuditAppend, ArchivingRefusesSessionsItCannotVouchFor) {
  std::filesystem::path sessions = env_.data_dir() / "sessions";
  std::filesystem::create_directories(sessions);
  SessionHeader header;
  header.saved_at = "t";
  header.source_files = {{"IPD", "/i"}};
  std::vector<records::AnalysisResult> results{testing::result_of("A1"), testing::result_of("A2")};
  auto session_text = [&](const SessionHeader& h) {
    return *write_session_text(h, {results, {}, {}, false, false, 2});
  };
  auto version2 = header;
  version2.version = 2;
  std::string unrecognized = session_text(header);
  // The writer puts "pinned_v1" into the text for this header, so another format is made by
  // editing the text. The 11 characters include both quotes.
  unrecognized.replace(unrecognized.find("\"pinned_v1\""), 11, "\"pinned_v2\"");
  auto marked_results = results;
  // Only the second result carries the marker, so a check that looked at the first result alone
  // would let this session through.
  marked_results[1].analysis_versions = records::unsupported_saved_format_marker();
  const std::string marked = *write_session_text(header, {marked_results, {}, {}, false, false, 2});
  struct Case {
    const char* name;
    std::string content;
    AuditHistoryError error;
  };
  const Case cases[] = {
      {"not a session", "{}", AuditHistoryError::Damaged},
      {"version 2", session_text(version2), AuditHistoryError::Damaged},
      {"unrecognized format", unrecognized, AuditHistoryError::Damaged},
      {"second result marked", marked, AuditHistoryError::Damaged},
  };
  for (const Case& c : cases) {
    write_file(sessions / "s.json", c.content);
    auto archived = archive_saved_session(dir_, sessions / "s.json", 0xab);
    ASSERT_FALSE(archived) << c.name;
    EXPECT_EQ(archived.error(), c.error) << c.name;
  }
  // The refusals above must not leave even an empty history behind.
  EXPECT_FALSE(std::filesystem::exists(file_));
  auto missing = archive_saved_session(dir_, sessions / "missing.json", 0xab);
  ASSERT_FALSE(missing);
  // A session file that is not there is reported as SaveFailed, apart from the Damaged given for
  // content that was read and refused.
  EXPECT_EQ(missing.error(), AuditHistoryError::SaveFailed);

  // A legacy session without equipment is archived with null equipment members.
  std::string legacy = session_text(header);
  legacy.replace(legacy.find("\"pinned_v1\""), 11, "\"legacy\"");
  ASSERT_TRUE(storage::write_protected_file_locked(sessions / "s.json", legacy, storage::kSessionsLimit));
  ASSERT_TRUE(archive_saved_session(dir_, sessions / "s.json", 0xab));
  // A count of one also shows that none of the refused sessions reached the history.
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored()[0].dataset_key, kKey);
  EXPECT_FALSE(stored()[0].equipment_version.has_value());
  EXPECT_EQ(stored()[0].entries.size(), 2u);
}

// archived_record_of can take a string whose memory it uses for reading the file and hands back
// afterwards. The record must not depend on that, so the call without a spare serves as the
// reference.
TEST_F(AuditAppend, ArchivedRecordIsTheSameWhenItsMemoryIsKept) {
  std::filesystem::path sessions = env_.data_dir() / "sessions";
  SessionHeader header;
  header.saved_at = "t";
  header.source_files = {{"IPD", "/i"}};
  std::vector<records::AnalysisResult> results{testing::result_of("A1"), testing::result_of("A2", 2, "R7")};
  const std::string text = *write_session_text(header, {results, {}, {}, false, false, 2});
  ASSERT_TRUE(storage::write_protected_file_locked(sessions / "s.json", text, storage::kSessionsLimit));
  auto plain = archived_record_of(sessions / "s.json", 0xab);
  ASSERT_TRUE(plain);
  // An empty spare, one larger than the file's memory, and a damaged file.
  std::string spare;
  auto kept = archived_record_of(sessions / "s.json", 0xab, &spare);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(records::same_content(*kept, *plain));
  EXPECT_EQ(kept->recorded_at, plain->recorded_at);
  EXPECT_EQ(spare, "");
  // The string comes back empty but with its memory, with at least a quarter more room than the
  // session text: for 1000 bytes, a capacity of 1250 or more. That room is what a later write can
  // use.
  EXPECT_GE(spare.capacity(), text.size() * 5 / 4);
  std::string larger;
  larger.reserve(spare.capacity() * 2);
  // Taken after reserve, which may move the string. The same address after the call shows that
  // memory which is large enough is reused, not replaced.
  const char* memory = larger.data();
  ASSERT_TRUE(archived_record_of(sessions / "s.json", 0xab, &larger));
  EXPECT_EQ(larger.data(), memory);
  write_file(sessions / "s.json", "{}");
  auto damaged = archived_record_of(sessions / "s.json", 0xab, &spare);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error(), AuditHistoryError::Damaged);
  // The kept memory writes the same session text.
  EXPECT_TRUE(*write_session_text(header, {results, {}, {}, false, false, 2}, std::move(spare)) == text);
}

// Archiving reads a session through its own reader, one result at a time;
// it must accept and refuse exactly what the session reader does, and give
// the record that the whole session gives.
TEST(ArchivedSessionReader, AgreesWithTheSessionReader) {
  SessionHeader header;
  header.saved_at = "01/02/2026 09:30";
  header.source_files = {{"IPD", "/i"}};
  header.equipment = json::Value(json::Value::Object{{"version", json::Value("7")}, {"digest", json::Value("d")}});
  // A result without versions or rules after one with both: nothing of the
  // first may be left in the entry of the second.
  records::AnalysisResult bare = testing::result_of("A2", 2);
  bare.analysis_versions.reset();
  bare.rules_executed.clear();
  bare.record.diagnoses.push_back({"E119", 1, std::nullopt});
  std::vector<records::AnalysisResult> results{testing::result_of("A1"), bare, testing::result_of("A3", 0, "R9")};
  const std::vector<Tick> ticks{{1, 1}};
  const std::string good = *write_session_text(header, {results, ticks, {}, false, true, 3});
  // Replaces the last occurrence, so an edit of a member that results share lands in A3, after the
  // reader has already taken in earlier results. If the text is not found the test is marked as
  // failed and the unedited document is returned.
  auto edited = [&](std::string_view from, std::string_view to) {
    std::string text = good;
    const std::size_t at = text.rfind(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  struct Case {
    const char* name;
    std::string text;
  };
  // The cases do not say whether a text is to be accepted; the answer of SavedSession decides. In
  // the array form the values stand by position, with the results ninth and the ticks tenth, and
  // the case with eight values stops just before the results.
  const Case cases[] = {
      {"as written", good},
      {"array form", "[1,\"a\",\"b\",{},false,false,0,\"t\",[" + json::to_compact(results[1]) + "],[[0,1]]]"},
      {"eight values only", "[1,\"a\",\"b\",{},false,false,0,\"t\"]"},
      {"unreadable versions become the marker", edited("\"analysis_versions\":{\"api\":\"v2\"",
                                                        "\"analysis_versions\":{\"api\":1,\"x\":\"v2\"")},
      {"wrong type deep in the last result", edited("\"an\":\"A3\"", "\"an\":3")},
      {"unknown member in a result", edited("\"an\":\"A3\"", "\"zz\":[1,{}],\"an\":\"A3\"")},
      {"duplicate member in a result", edited("\"an\":\"A3\"", "\"an\":\"A3\",\"an\":\"A3\"")},
      {"results not a list", edited("\"results\":[", "\"results\":{")},
      {"tick not a pair", edited("\"ticks\":[[1,1]]", "\"ticks\":[[1]]")},
      {"stay fixes null", edited("\"stay_fixes\":[]", "\"stay_fixes\":null")},
      {"cut short", good.substr(0, good.size() / 2)},
  };
  for (const Case& c : cases) {
    auto full = SavedSession::deserialize(c.text);
    auto archived = ArchivedSession::deserialize(c.text);
    // Fatal on purpose: the lines below use both values or both errors, which is valid only when
    // the two readers agree.
    ASSERT_EQ(full.ok(), archived.ok()) << c.name;
    if (!full) {
      // A refusal has to match in its full error text too, so callers get the same report
      // whichever reader met the bad file.
      EXPECT_EQ(archived.error().to_string(), full.error().to_string()) << c.name;
      continue;
    }
    const AuditRecord expected = audit_record_of_session(kKey, *full);
    // The archived session is moved into the record and is not used again after this line.
    const AuditRecord got = audit_record_of_session(kKey, std::move(archived).value());
    EXPECT_TRUE(records::same_content(got, expected)) << c.name;
    EXPECT_EQ(got.recorded_at, expected.recorded_at) << c.name;
    EXPECT_EQ(got.entries, expected.entries) << c.name;
  }
}

}  // namespace
}  // namespace kavrin::sessions
