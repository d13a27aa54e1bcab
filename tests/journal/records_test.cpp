// The journal's records as they are written and read back from their files.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "journal/control_index.h"
#include "journal/journal_testutil.h"
#include "journal/record_file.h"
#include "journal/reservation_body.h"
#include "journal/run_metadata.h"
#include "journal/saved_operations.h"
#include "journal/finalize_store.h"
#include "journal/value_forms.h"
#include "storage/journal_file.h"

namespace kavrin::journal {
namespace {

using namespace testing;
using storage::JournalError;

// Writes `json` as a journal file and reads it back as T (format range of
// its reader), giving the file's verdict.
template <class T>
Result<T, JournalError> through_file(const std::filesystem::path& dir, const std::string& json,
                                     std::uint32_t min_format = 1) {
  // The name is fixed, so a later call in the same test writes to the same path and the reader
  // sees the latest text.
  auto path = dir / "record";
  // A non-fatal check, because gtest's ASSERT macros return void and cannot be used in a function
  // that returns a value. A failed write is reported and the read still runs.
  EXPECT_TRUE(storage::write_journal_file(path, json));
  return read_record_file<T>(path, min_format);
}

// A saved request's JSON read back inside a saved operation's file.
Result<SavedRequest, JournalError> request_through_file(const std::filesystem::path& dir, const std::string& json) {
  // The text is spliced in as it stands, so a malformed or repeated member reaches the file reader
  // unchanged. The operation's other members are left out here, so the cases that must read rely
  // on the reader accepting their absence.
  auto op = through_file<SavedOperation>(dir, R"({"format":4,"request":)" + json + "}");
  // The whole file fails when its request does, so the caller gets the request's refusal as the
  // file's error.
  if (!op) return err(op.error());
  return op->request;
}

// The same request as bare_request_json() in memory. The two must be changed together, since one
// test compares the serialized form of this value with that text character by character.
SavedRequest bare_request() {
  SavedRequest r;
  r.operation_key = id("idk_", 1);
  r.kind = OperationKind::Reservation;
  r.path = "/v1/runs";
  r.body = "{}\n";
  return r;
}

// The doubled braces are fmt's escapes for single ones. The body is the three bytes of "{}\n" in
// decimal: 123, 125 and 10. Member order counts twice: the serializer's output is compared with
// this text exactly, and as_array() lists its values in the same order.
std::string bare_request_json() {
  return fmt::format(R"({{"operation_key":"{}","kind":"reservation","path":"/v1/runs","body":[123,125,10],)"
                     R"("versions":null,"analysis_id":null,"slot_kind":null,"slot_index":null,)"
                     R"("recovery_generation":null}})",
                     id("idk_", 1));
}

class RecordFiles : public ::testing::Test {
 protected:
  JournalEnv env_;
  // Creates the folder on first use. create_directories accepts a folder that already exists, so a
  // test can call this for each file it writes.
  std::filesystem::path dir() {
    std::filesystem::create_directories(env_.journal_dir());
    return env_.journal_dir();
  }
};

// The exact text fixes both the member order and that an absent optional is written as null rather
// than left out. The way back goes through a file, so the body must survive as bytes, its newline
// included.
TEST_F(RecordFiles, SavedRequestWithEveryOptionalAbsentWritesNullFiveTimesAndReadsBackEqual) {
  const SavedRequest r = bare_request();
  const std::string text = json::to_compact(r);
  EXPECT_EQ(text, bare_request_json());
  auto back = request_through_file(dir(), text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, r);
  EXPECT_EQ(back->body, std::string("{}\n"));
}

// Equality must take the optional into account in each state: 3 against 4 and 3 against absent
// differ, 3 against 3 is equal.
TEST_F(RecordFiles, SavedRequestsDifferingOnlyInRecoveryGenerationAreUnequal) {
  SavedRequest a = bare_request();
  SavedRequest b = a;
  a.recovery_generation = 3;
  b.recovery_generation = 4;
  EXPECT_NE(a, b);
  b.recovery_generation.reset();
  EXPECT_NE(a, b);
  b.recovery_generation = 3;
  EXPECT_EQ(a, b);
}

// The name becomes the end of the test's name, so gtest needs it unique within the suite and made
// of letters, digits or underscores.
struct TextCase {
  const char* name;
  std::string json;
  bool reads;
};

// Replaces one member's value in the bare request with raw text. The value is not checked or
// quoted, so it can smuggle in further members: "null,\"extra\":1" for slot_kind gives an object
// of ten members.
std::string with_member(std::string_view member, std::string_view value) {
  std::string json = bare_request_json();
  // The opening quote belongs to the search key, so "kind" does not match inside "slot_kind".
  std::string key = fmt::format("\"{}\":", member);
  std::size_t at = json.find(key);
  if (at == std::string::npos) return json;
  std::size_t start = at + key.size();
  std::size_t end = start;
  int depth = 0;
  // Walks to the end of the old value. Commas inside brackets are passed over: in [123,125,10] the
  // depth is 1 at both of them, back to 0 after the closing bracket, and the comma behind it ends
  // the value. Quotes are not tracked, so the base text must keep brackets and commas out of its
  // strings.
  for (; end < json.size(); ++end) {
    char c = json[end];
    if (c == '[' || c == '{') ++depth;
    if (c == ']' || c == '}') {
      // A closing bracket at depth 0 belongs to the enclosing object. This ends the last member,
      // recovery_generation, which has no comma after it.
      if (depth == 0) break;
      --depth;
    }
    if (c == ',' && depth == 0) break;
  }
  return json.substr(0, start) + std::string(value) + json.substr(end);
}

// Swaps the value for the marker @, so that name and value become one short piece of known length
// to erase. The member must be in the base text: otherwise find gives npos and erase throws.
std::string without_member(std::string_view member) {
  std::string json = with_member(member, "@");
  std::string key = fmt::format("\"{}\":@", member);
  std::size_t at = json.find(key);
  json.erase(at, key.size());
  // One comma must go with the member to keep the JSON well formed. After `"versions":@` is
  // erased, the comma that followed it stands at this position. For the last member a closing
  // brace stands there, and the comma before it goes instead.
  if (json[at] == ',') json.erase(at, 1);
  else if (json[at - 1] == ',') json.erase(at - 1, 1);
  return json;
}

class SavedRequestText : public RecordFiles, public ::testing::WithParamInterface<TextCase> {};

// A refusal must be Damaged in each case, whether the text is bad JSON for the record or a value
// is out of range.
TEST_P(SavedRequestText, ReadsOrIsDamaged) {
  auto r = request_through_file(dir(), GetParam().json);
  if (GetParam().reads) {
    EXPECT_TRUE(r) << GetParam().json;
  } else {
    ASSERT_FALSE(r) << GetParam().json;
    EXPECT_EQ(r.error(), JournalError::Damaged);
  }
}

// The request as a bare array, its values in member order without names. Nine values are the full
// record. A smaller count cuts values off the end, so as_array(8) lacks recovery_generation and is
// refused, although versions may be missing from the object form.
std::string as_array(int count) {
  std::vector<std::string> v = {fmt::format("\"{}\"", id("idk_", 1)), "\"reservation\"", "\"/v1/runs\"", "[1]",
                                "null", "null", "null", "null", "null"};
  v.resize(static_cast<std::size_t>(count));
  return fmt::format("[{}]", fmt::join(v, ","));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SavedRequestText,
    ::testing::Values(
        TextCase{"VersionsLeftOut", without_member("versions"), true},
        TextCase{"BodyLeftOut", without_member("body"), false},
        TextCase{"TenthMember", with_member("slot_kind", "null,\"extra\":1"), false},
        TextCase{"KindTwice", with_member("kind", "\"close\",\"kind\":\"close\""), false},
        TextCase{"VersionsNullThenTwice", with_member("versions", "null,\"versions\":null"), false},
        TextCase{"BodyElement256", with_member("body", "[123,256]"), false},
        TextCase{"BodyElementMinus1", with_member("body", "[-1]"), false},
        TextCase{"BodyElementFraction", with_member("body", "[1.0]"), false},
        TextCase{"SlotIndexMaxU32", with_member("slot_index", "4294967295"), true},
        TextCase{"SlotIndexOverU32", with_member("slot_index", "4294967296"), false},
        TextCase{"SlotIndexNegative", with_member("slot_index", "-1"), false},
        TextCase{"SlotIndexFraction", with_member("slot_index", "1.0"), false},
        TextCase{"KindAsString", with_member("kind", "\"close\""), true},
        TextCase{"KindAsObjectWithNull", with_member("kind", "{\"close\":null}"), true},
        TextCase{"KindCapitalised", with_member("kind", "\"Close\""), false},
        TextCase{"KindUnknown", with_member("kind", "\"cancel\""), false},
        TextCase{"OperationKeyNotAnIdentifier", with_member("operation_key", "\"abc\""), true},
        TextCase{"ArrayOfNine", as_array(9), true},
        TextCase{"ArrayOfEight", as_array(8), false}),
    [](const auto& info) { return std::string(info.param.name); });

// The accepted finalize answers of a run: the first one kept for a body
// stays; a digest that is not one names no file; a file holding another
// digest is damaged.
TEST_F(RecordFiles, AFinalizeAnswerIsKeptOncePerBody) {
  // A digest with no stored answer is a success holding nothing, not an error, which is why the
  // first read can call value(). The second store also succeeds, yet the later read still gives
  // {"kept":[0]}.
  const std::filesystem::path run = dir();
  const std::string digest(64, 'c');
  EXPECT_EQ(read_finalize_result(run, digest).value(), std::nullopt);
  ASSERT_TRUE(store_finalize_result(run, digest, R"({"kept":[0]})"));
  ASSERT_TRUE(store_finalize_result(run, digest, R"({"kept":[1]})"));
  EXPECT_EQ(read_finalize_result(run, digest).value(), std::optional<std::string>(R"({"kept":[0]})"));
  // Three characters and 61 more make 64, the right length for a digest, so it is the characters
  // that must be refused before a path is built from them. Upper-case digits are refused as well.
  EXPECT_EQ(read_finalize_result(run, "../" + std::string(61, 'c')).error(), JournalError::Invalid);
  EXPECT_EQ(store_finalize_result(run, std::string(64, 'C'), "{}").error(), JournalError::Invalid);

  const std::string other(64, 'd');
  // Copying the file under another valid digest's name leaves the first digest's content behind,
  // so the read must notice that name and content disagree.
  std::filesystem::copy_file(run / ("finalize-" + digest + ".result"), run / ("finalize-" + other + ".result"));
  EXPECT_EQ(read_finalize_result(run, other).error(), JournalError::Damaged);
}

TEST(ByteArray, BodyIsWrittenAsDecimalBytesWithoutSpaces) {
  json::Writer w;
  write_byte_array(std::string("{}\n"), w);
  EXPECT_EQ(w.take(), "[123,125,10]");
  json::Writer empty;
  write_byte_array("", empty);
  EXPECT_EQ(empty.take(), "[]");
  json::Writer high;
  // The length is given explicitly because a string built from the literal alone would stop at its
  // leading zero byte.
  write_byte_array(std::string("\x00\xff", 2), high);
  EXPECT_EQ(high.take(), "[0,255]");
}

TEST(ByteArray, ReadsOnlyArraysOfByteValues) {
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  };
  // Spaces around the tokens are allowed. 1e2 and 1.0 are whole numbers in value but refused for
  // their form, while 01 and the trailing comma are not JSON at all. 256 and -1 lie just outside a
  // byte.
  for (const Case& c : {Case{"[123,125,10]", std::string("{}\n")}, Case{"[]", std::string()},
                        Case{" [ 0 , 255 ] ", std::string("\x00\xff", 2)}, Case{"[256]", std::nullopt},
                        Case{"[-1]", std::nullopt}, Case{"[1.0]", std::nullopt}, Case{"[1e2]", std::nullopt},
                        Case{"[01]", std::nullopt}, Case{"[1,]", std::nullopt}, Case{"[1", std::nullopt},
                        Case{"[\"1\"]", std::nullopt}, Case{"null", std::nullopt}, Case{"{}", std::nullopt}}) {
    json::TextReader r(c.text);
    std::string out;
    auto read = ByteArrayCodec::read_text(r, out);
    ASSERT_EQ(read.ok(), c.bytes.has_value()) << c.text;
    if (c.bytes) {
      EXPECT_EQ(out, *c.bytes) << c.text;
      // The reader must have consumed the complete text, including the space after the closing
      // bracket in the spaced case.
      EXPECT_TRUE(r.end()) << c.text;
    }
  }
}

TEST(TimePair, WrittenAsTwoIntegersAndReadBackOnlyAsExactlyTwo) {
  json::Writer w;
  write_time_pair(12, 5, w);
  EXPECT_EQ(w.take(), "[12,5]");
  struct Case {
    const char* text;
    bool reads;
  };
  // Neither number may be negative or fractional, yet 2000000000 is accepted in second place. The
  // object form is refused, unlike the request's kind, which can be read in two forms.
  for (const Case& c : {Case{"[12,5]", true}, Case{"[12,2000000000]", true}, Case{"[12]", false},
                        Case{"[1,2,3]", false}, Case{"{\"s\":1,\"n\":2}", false}, Case{"[-1,0]", false},
                        Case{"[1,0.5]", false}}) {
    json::TextReader r(c.text);
    EXPECT_EQ(read_time_pair(r).ok(), c.reads) << c.text;
  }
}

TEST_F(RecordFiles, ControlIndexWithAThreeElementTimePairIsDamaged) {
  const std::string key = id("idk_", 5);
  // The caller passes `created` with its own leading comma, so an empty string leaves the member
  // out entirely and ",\"created\":null" writes it as null. Both must read as absent.
  auto index = [&](std::string_view modified, std::string_view created) {
    return fmt::format(R"({{"format":4,"creation_key":"{}","version":1,"app_version":"1.0.7",)"
                       R"("non_controls":{{"{}":{{"size":10,"modified":{}{}}}}}}})",
                       id("idk_", 1), key, modified, created);
  };
  auto good = through_file<ControlIndexFile>(dir(), index("[1,2]", ",\"created\":null"), 3);
  ASSERT_TRUE(good);
  EXPECT_EQ(good->non_controls.at(key).modified, (TimePair{1, 2}));
  EXPECT_FALSE(good->non_controls.at(key).created);
  auto no_created = through_file<ControlIndexFile>(dir(), index("[1,2]", ""), 3);
  ASSERT_TRUE(no_created);
  EXPECT_FALSE(no_created->non_controls.at(key).created);
  for (std::string_view bad : {"[1,2,3]", "{\"s\":1}"}) {
    auto r = through_file<ControlIndexFile>(dir(), index(bad, ""), 3);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), JournalError::Damaged);
  }
}

// An ordered map keeps the later of a repeated key and orders its keys;
// a record refuses a repeated member.
TEST_F(RecordFiles, RepeatedMapKeyKeepsTheLaterValueWhileARepeatedMemberIsRefused) {
  // `extra` is put after the last member and needs its own leading comma.
  auto meta_json = [&](std::string_view ids, std::string_view extra) {
    return fmt::format(R"({{"format":4,"creation_key":"{}","created_at":5,"analysis_ids":{}{}}})", id("idk_", 1),
                       ids, extra);
  };
  // The key b comes twice, with "2" and then "3", and after a gap: the result is a=1, b=3, written
  // back in key order rather than in the order of the text.
  auto meta = through_file<RunMetadata>(dir(), meta_json(R"({"b":"2","a":"1","b":"3"})", ""));
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->analysis_ids, (StringMap{{"a", "1"}, {"b", "3"}}));
  EXPECT_EQ(json::to_compact(meta->analysis_ids), R"({"a":"1","b":"3"})");
  // The repeated created_at has the same value 5 as the first, so it is the repetition that is
  // refused and not a conflict between values.
  auto twice = through_file<RunMetadata>(dir(), meta_json("{}", R"(,"created_at":5)"));
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), JournalError::Damaged);
}

// Only four members are given. The origin falls back to Reservation, the maps and optionals to
// empty, and the flag to false. Writing the result back then spells most of these defaults out.
TEST_F(RecordFiles, RunMetaMembersLeftOutTakeTheirDefaults) {
  auto meta = through_file<RunMetadata>(
      dir(), fmt::format(R"({{"format":4,"creation_key":"{}","created_at":5,"analysis_ids":{{}}}})", id("idk_", 1)));
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->origin, RunOrigin::Reservation);
  EXPECT_TRUE(meta->sources.empty());
  EXPECT_FALSE(meta->equipment_required);
  EXPECT_FALSE(meta->equipment || meta->restart_parent || meta->versions || meta->run_id || meta->absolute_until ||
               meta->recovery_generation);
  // Left out when absent, every other member always written.
  EXPECT_EQ(json::to_compact(*meta),
            fmt::format(R"({{"format":4,"origin":"reservation","creation_key":"{}","created_at":5,)"
                        R"("absolute_until":null,"run_id":null,"analysis_ids":{{}},"versions":null,"sources":{{}},)"
                        R"("equipment_required":false,"recovery_generation":null}})",
                        id("idk_", 1)));
}

struct MetaCase {
  const char* name;
  std::string extra;  // members after "created_at"
  std::optional<JournalError> error;
};

class RunMetaText : public RecordFiles, public ::testing::WithParamInterface<MetaCase> {};

// Goes through read_run_metadata(), which takes the folder and finds run.meta in it, so the case
// covers the file name and the accepted formats as well as the record's text.
TEST_P(RunMetaText, OpensOrFailsWithItsKind) {
  const MetaCase& c = GetParam();
  auto folder = env_.run_folder();
  std::filesystem::create_directories(folder);
  // The fixed part carries no format, so each case must bring its own, with a leading comma.
  // Format is thus not the first member here, and it must still be found.
  ASSERT_TRUE(storage::write_journal_file(
      folder / "run.meta",
      fmt::format(R"({{"creation_key":"{}","created_at":5{}}})", id("idk_", 1), c.extra)));
  auto meta = read_run_metadata(folder);
  if (!c.error) {
    EXPECT_TRUE(meta);
  } else {
    ASSERT_FALSE(meta);
    EXPECT_EQ(meta.error(), *c.error);
  }
}

// Formats 0 and 5 are reported as unsupported, while format 3 and a format given as text are
// damaged. An explicit null is accepted for the optional equipment but refused for origin, even
// though origin may be left out.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunMetaText,
    ::testing::Values(
        MetaCase{"Format4", R"(,"format":4,"analysis_ids":{})", std::nullopt},
        MetaCase{"Format3IsDamaged", R"(,"format":3,"analysis_ids":{})", JournalError::Damaged},
        MetaCase{"Format5IsUnsupported", R"(,"format":5,"analysis_ids":{})", JournalError::UnsupportedVersion},
        MetaCase{"Format0IsUnsupported", R"(,"format":0,"analysis_ids":{})", JournalError::UnsupportedVersion},
        MetaCase{"FormatAsTextIsDamaged", R"(,"format":"4","analysis_ids":{})", JournalError::Damaged},
        MetaCase{"Discovered", R"(,"format":4,"origin":"discovered","analysis_ids":{})", std::nullopt},
        MetaCase{"OriginCapitalised", R"(,"format":4,"origin":"Reservation","analysis_ids":{})",
                 JournalError::Damaged},
        MetaCase{"OriginNull", R"(,"format":4,"origin":null,"analysis_ids":{})", JournalError::Damaged},
        MetaCase{"AnalysisIdsLeftOut", R"(,"format":4)", JournalError::Damaged},
        MetaCase{"EquipmentNull", R"(,"format":4,"analysis_ids":{},"equipment":null)", std::nullopt},
        MetaCase{"UndeclaredMember", R"(,"format":4,"analysis_ids":{},"note":1)", JournalError::Damaged}),
    [](const auto& info) { return std::string(info.param.name); });

// The two optional-looking members behave differently: an absent restart_from is not written at
// all, and the body still reads back equal, whereas null is no value for versions here, unlike in
// a saved request.
TEST(ReservationBodyText, VersionsNullIsRefusedAndRestartFromIsLeftOutWhenAbsent) {
  ReservationBody body{id("idk_", 1), {id("ref_", 1)}, versions(), 3, std::nullopt};
  const std::string text = json::to_compact(body);
  EXPECT_EQ(text.find("restart_from"), std::string::npos);
  auto back = ReservationBody::deserialize(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, body);
  EXPECT_FALSE(ReservationBody::deserialize(fmt::format(
      R"({{"creation_key":"a","client_refs":[],"versions":null,"recovery_generation":1}})")));
}

}  // namespace
}  // namespace kavrin::journal
