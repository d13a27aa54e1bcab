// Reading saved sessions: required keys and defaults, the equipment format
// read from any value, the array form, the marker block of unreadable
// version blocks, and ticks that point nowhere.
#include "sessions/saved_session.h"

#include <gtest/gtest.h>

#include <string>

#include "records/versions.h"

namespace kavrin::sessions {
namespace {

using equipment::EquipmentFormat;

// The eight required members, in order, with one result whose
// analysis_versions member is `versions` (left out when empty).
std::string required_members(const std::string& versions = "") {
  // The versions text goes in as raw JSON, so a caller can pass an object, a string, null or even
  // a broken value. An empty argument leaves the key out altogether, which is not the same text as
  // a null value.
  std::string result = "{" + (versions.empty() ? "" : "\"analysis_versions\":" + versions + ",") +
                       "\"record\":{\"an\":\"A1\",\"los\":0,\"diagnoses\":[],\"procedures\":[],\"drugs\":[],"
                       "\"charges\":[],\"services\":[]},\"baseline_drg\":null,\"baseline_rw\":0.0,"
                       "\"baseline_adjrw\":0.0,\"baseline_valid\":true,\"baseline_pcl\":0,\"suggestions\":[],"
                       "\"llm_failed_passes\":0,\"llm_passes\":0,\"grouper_failed\":false,\"grouper_error\":\"\","
                       "\"dropped\":{},\"proposed_total\":0}";
  // The outer braces are left to the caller so that more members can follow the ticks. The one
  // result has an empty suggestions list, so the tick [0,0] has the right form but points at no
  // proposal.
  return "\"version\":1,\"source_files\":{\"IPD\":\"/d/IPD.txt\"},\"mock\":false,\"partial\":true,"
         "\"batch_total\":7,\"saved_at\":\"01/02/2026 09:30\",\"results\":[" +
         result + "],\"ticks\":[[0,0]]";
}

// `extra` lands directly behind the ticks, so it must be empty or begin with a comma.
std::string with(const std::string& extra) { return "{" + required_members() + extra + "}"; }

// Gives "<read>" for a text that was accepted, so a refusal case that reads after all shows up as
// a mismatch instead of asking a good result for its error.
std::string error_of(const std::string& text) {
  auto r = SavedSession::deserialize(text);
  return r ? std::string("<read>") : r.error().message;
}

TEST(SavedSessionReader, RequiredMembersAloneTakeTheDefaults) {
  auto s = SavedSession::deserialize(with(""));
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_EQ(s->version, 1u);
  EXPECT_EQ(s->analysis_rule_version, "client-v1");
  EXPECT_EQ(s->local_safeguard_version, "local-v1");
  EXPECT_TRUE(s->stay_fixes.empty());
  EXPECT_FALSE(s->equipment.has_value());
  // A missing key means legacy. A key that is present with an unknown value gives unrecognized
  // instead, as the next test shows.
  EXPECT_EQ(s->equipment_format, EquipmentFormat::legacy);
  EXPECT_EQ(s->batch_total, 7u);
  EXPECT_TRUE(s->partial);
  ASSERT_EQ(s->results.size(), 1u);
  EXPECT_EQ(s->results[0].record.an, "A1");
  EXPECT_EQ(s->ticks, (std::vector<Tick>{{0, 0}}));
}

TEST(SavedSessionReader, EquipmentFormatComesFromAnyValue) {
  struct Case {
    const char* name;
    const char* json;
    EquipmentFormat format;
  };
  // Two exact spellings are known, and case counts. Any other well-formed value listed here, null
  // included, still lets the session read and leaves the judgement to the caller.
  const Case cases[] = {
      {"pinned", "\"pinned_v1\"", EquipmentFormat::pinned_v1},
      {"legacy", "\"legacy\"", EquipmentFormat::legacy},
      {"capitals", "\"PINNED_V1\"", EquipmentFormat::unrecognized},
      {"other version", "\"pinned_v2\"", EquipmentFormat::unrecognized},
      {"empty text", "\"\"", EquipmentFormat::unrecognized},
      {"null", "null", EquipmentFormat::unrecognized},
      {"number", "3", EquipmentFormat::unrecognized},
      {"object", "{}", EquipmentFormat::unrecognized},
      {"array", "[\"pinned_v1\"]", EquipmentFormat::unrecognized},
  };
  for (const Case& c : cases) {
    auto s = SavedSession::deserialize(with(std::string(",\"equipment_format\":") + c.json));
    ASSERT_TRUE(s) << c.name << ": " << s.error().to_string();
    EXPECT_EQ(s->equipment_format, c.format) << c.name;
  }
}

TEST(SavedSessionReader, EquipmentIsKeptWholeAndNullIsNone) {
  // Null and an empty array must stay apart: null leaves the optional empty, while [] fills it
  // with an array value.
  auto none = SavedSession::deserialize(with(",\"equipment\":null"));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->equipment.has_value());
  auto array = SavedSession::deserialize(with(",\"equipment\":[]"));
  ASSERT_TRUE(array);
  ASSERT_TRUE(array->equipment.has_value());
  EXPECT_TRUE(array->equipment->is_array());
  // The unknown version "v9" and the member x pass through, because the reader keeps this value as
  // JSON and does not interpret it.
  auto object = SavedSession::deserialize(with(",\"equipment\":{\"version\":\"v9\",\"x\":[1,2.5]}"));
  ASSERT_TRUE(object);
  EXPECT_EQ(object->equipment->find("version")->as_string(), "v9");
}

// A bad value is reported where it is met, so {"version":-1} gives the range error and not a
// missing field. The version is a u32: 4294967295 is the largest that fits, 2^32 is one too many,
// and 1.0 is refused as floating point although it is whole.
TEST(SavedSessionReader, RefusalsNameTheirReason) {
  struct Case {
    const char* name;
    std::string text;
    const char* message;
  };
  const std::string base = required_members();
  // In the array form the position decides the field. Values two and three have defaults, so "[1]"
  // passes them and fails at the fourth, the source files, with length 3. Eight values fail at the
  // ninth, the results, with length 8. Of fourteen values thirteen are read and the last 0 is left
  // over. The tick cases swap the 7 characters of [[0,0]]; with("") gives the same text on both
  // calls, so a position found in one copy holds in the other.
  const Case cases[] = {
      {"stay_fixes null", with(",\"stay_fixes\":null"), "invalid type: null, expected a sequence"},
      {"missing ticks", "{\"version\":1,\"source_files\":{},\"mock\":false,\"partial\":false,\"batch_total\":0,"
                        "\"saved_at\":\"\",\"results\":[]}",
       "missing field `ticks`"},
      {"repeated key", with(",\"mock\":true"), "duplicate field `mock`"},
      {"version -1", "{\"version\":-1}", "invalid value: integer `-1`, expected u32"},
      {"version 2^32", "{\"version\":4294967296}", "invalid value: integer `4294967296`, expected u32"},
      {"version fraction", "{\"version\":1.0}", "invalid type: floating point `1.0`, expected u32"},
      {"source path number", "{\"version\":1,\"source_files\":{\"IPD\":3}}",
       "invalid type: integer `3`, expected a string"},
      {"tick of three", with("").replace(with("").find("[[0,0]]"), 7, "[[0,0,1]]"), "trailing characters"},
      {"tick of one", with("").replace(with("").find("[[0,0]]"), 7, "[[0]]"),
       "invalid length 1, expected a tuple of size 2"},
      {"malformed unknown", with(",\"extra\":[1,]"), "expected value"},
      {"text after the end", with("") + " x", "trailing characters"},
      {"empty", "", "EOF while parsing a value"},
      {"a number", "5", "invalid type: integer `5`, expected struct SavedSession"},
      {"first eight as array",
       "[1,\"client-v1\",\"local-v1\",{},false,false,0,\"01/02/2026 09:30\"]",
       "invalid length 8, expected struct SavedSession with 13 elements"},
      {"only the version as array", "[1]", "invalid length 3, expected struct SavedSession with 13 elements"},
      {"fourteen values", "[1,\"a\",\"b\",{},false,false,0,\"t\",[],[],[],null,\"legacy\",0]",
       "trailing characters"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.text), c.message) << c.name;
}

TEST(SavedSessionReader, AcceptsWhatItNeedNotJudge) {
  // A version the callers refuse, unknown keys of any well-formed value, a
  // table named twice (the later path wins), trailing white space.
  std::string text = with(",\"extra\":{\"a\":[null,true,1e5]}");
  // The replaced text is 11 characters long. The first match is the session's own version, because
  // it opens the object.
  text.replace(text.find("\"version\":1"), 11, "\"version\":2");
  text.replace(text.find("{\"IPD\":\"/d/IPD.txt\"}"), 20, "{\"IPD\":\"/a\",\"IPD\":\"/b\"}");
  // White space after the closing brace is accepted, whereas the " x" in the refusal cases is not.
  auto read = SavedSession::deserialize(text + " \n\t");
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->version, 2u);
  EXPECT_EQ(read->source_files, (std::map<std::string, std::string>{{"IPD", "/b"}}));
}

TEST(SavedSessionReader, ArrayFormTakesDefaultsForTheLastFields) {
  // Ten of the thirteen values are given, so stay_fixes, equipment and equipment_format take their
  // defaults. The tick [5,6] is kept although the results are empty, because reading does not
  // check ticks against results.
  auto s = SavedSession::deserialize(
      "[1,\"rule-x\",\"sg-x\",{\"IDX\":\"/i\"},true,false,3,\"t\",[],[[5,6]]]");
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_EQ(s->analysis_rule_version, "rule-x");
  EXPECT_EQ(s->ticks, (std::vector<Tick>{{5, 6}}));
  EXPECT_EQ(s->equipment_format, EquipmentFormat::legacy);
  EXPECT_TRUE(s->stay_fixes.empty());
}

TEST(SavedSessionReader, UnreadableVersionBlockBecomesTheMarker) {
  // A block with api alone lacks the other version members. It is replaced by the marker and the
  // rest of the session stays readable.
  auto only_api = SavedSession::deserialize("{" + required_members("{\"api\":\"v1\"}") + "}");
  ASSERT_TRUE(only_api) << only_api.error().to_string();
  ASSERT_TRUE(only_api->results[0].analysis_versions.has_value());
  EXPECT_EQ(*only_api->results[0].analysis_versions, records::unsupported_saved_format_marker());

  // A value of the wrong type is treated like an incomplete block.
  auto text = SavedSession::deserialize("{" + required_members("\"v1\"") + "}");
  ASSERT_TRUE(text);
  EXPECT_TRUE(records::is_unsupported_saved_format(*text->results[0].analysis_versions));

  // Null means that the result has no versions at all, so no marker is set.
  auto null = SavedSession::deserialize("{" + required_members("null") + "}");
  ASSERT_TRUE(null);
  EXPECT_FALSE(null->results[0].analysis_versions.has_value());

  // The marker covers well-formed JSON of the wrong shape. Text that is not JSON, such as a key
  // without a value, refuses the whole session.
  auto malformed = SavedSession::deserialize("{" + required_members("{\"api\":}") + "}");
  EXPECT_FALSE(malformed);
}

TEST(SavedSessionReader, StrayTicksPassTheReaderAndAreDroppedOnReopening) {
  std::string text = with("");
  // 18446744073709551615 is 2^64 - 1, the largest index a tick can name here. It must survive
  // parsing, and a range check that added one to it would wrap to 0 and let it through.
  text.replace(text.find("[[0,0]]"), 7, "[[0,1],[1,0],[0,0],[18446744073709551615,0]]");
  auto s = SavedSession::deserialize(text);
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_EQ(s->ticks.size(), 4u);
  // The one result has no proposals: every tick points nowhere.
  drop_stray_ticks(*s);
  EXPECT_TRUE(s->ticks.empty());
}

TEST(SessionText, WrittenSessionReadsBack) {
  std::vector<records::AnalysisResult> results(2);
  results[0].record.an = "A1";
  // Two proposals make both ticks below, [0,1] and [0,0], point at something real.
  results[0].suggestions.resize(2);
  results[1].record.an = "A2";
  std::vector<Tick> ticks{{0, 1}, {0, 0}};
  std::vector<std::string> fixes{"OverlapStay|A1|A2"};
  SessionHeader header;
  header.analysis_rule_version = "client-v1";
  header.local_safeguard_version = "local-v1";
  // The quotes in the path check escaping. IPD is given first but IDX is written first, since the
  // map keeps its keys in order.
  header.source_files = {{"IPD", "/x/IPD.txt"}, {"IDX", "/x/\"q\".txt"}};
  header.saved_at = "02/03/2026 10:11";
  header.equipment = json::Value(json::Value::Object{{"version", json::Value("v1")}});
  // The last three values are mock, partial and the batch total, as the expected text below shows.
  auto text = write_session_text(header, {results, ticks, fixes, true, false, 9});
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with("{\"version\":1,\"analysis_rule_version\":\"client-v1\",\"local_safeguard_version\":"
                                "\"local-v1\",\"source_files\":{\"IDX\":\"/x/\\\"q\\\".txt\",\"IPD\":\"/x/IPD.txt\"},"
                                "\"mock\":true,\"partial\":false,\"batch_total\":9,\"saved_at\":\"02/03/2026 10:11\","
                                "\"results\":[{"))
      << *text;
  // The header has no data-set key here, so the text closes right after equipment_format.
  EXPECT_TRUE(text->ends_with("],\"ticks\":[[0,1],[0,0]],\"stay_fixes\":[\"OverlapStay|A1|A2\"],"
                              "\"equipment\":{\"version\":\"v1\"},\"equipment_format\":\"pinned_v1\"}"))
      << *text;
  auto back = SavedSession::deserialize(*text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(back->results, results);
  EXPECT_EQ(back->ticks, ticks);
  EXPECT_EQ(back->stay_fixes, fixes);
  EXPECT_EQ(back->equipment_format, equipment::EquipmentFormat::pinned_v1);
  EXPECT_EQ(back->catalog_info().equipment, header.equipment);

  header.equipment.reset();
  auto bare = write_session_text(header, {results, ticks, fixes, true, false, 9});
  ASSERT_TRUE(bare);
  // The closing quote and colon in the search text keep it from matching "equipment_format", which
  // is still written. Without equipment the key is left out and not written as null.
  EXPECT_EQ(bare->find("\"equipment\":"), std::string::npos);

  // The byte 0xff cannot occur in UTF-8. The writer returns an error for such a path and gives no
  // text, so callers have to repair paths before they come here.
  header.source_files["PAT"] = "/x/\xff.txt";
  auto refused = write_session_text(header, {results, ticks, fixes, true, false, 9});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "path contains invalid UTF-8 characters");
}

// Several megabytes of results, of changing sizes: enough for the results
// list to be sized from its first part and then outgrown, and for the
// consuming reader to hand back the text behind it. Both readers give the
// session that was written, and refuse a damaged text alike.
TEST(SessionText, LargeSessionsReadTheSameByEitherReader) {
  std::vector<records::AnalysisResult> results;
  // Appends n results. Names and filler letters follow the running size of the list, so they
  // continue across calls and two neighbours differ, which makes a swapped or repeated result
  // visible.
  auto add = [&](std::size_t n, std::size_t error_bytes) {
    for (std::size_t i = 0; i < n; ++i) {
      records::AnalysisResult r;
      r.record.an = "A" + std::to_string(results.size());
      r.grouper_error = std::string(error_bytes, static_cast<char>('a' + results.size() % 26));
      r.analysis_versions = records::Versions{"v2", "s", "c", "r", "g", "p"};
      results.push_back(std::move(r));
    }
  };
  // 80 results of 64 KiB make 5 MiB, and three of 1 MiB bring the filler to 8 MiB. Going by the
  // first results, 8 MiB at 64 KiB each suggests about 128 entries, but the 300 short ones bring
  // the count to 383.
  add(80, 64 << 10);
  add(3, 1 << 20);
  add(300, 10);
  SessionHeader header;
  header.source_files = {{"IPD", "/x/IPD.txt"}};
  std::vector<Tick> ticks{{0, 0}};
  auto text = write_session_text(header, {results, ticks, {}, false, false, results.size()});
  ASSERT_TRUE(text);
  // Guards the test itself: with a text too small for the sampling, the comparison below would
  // pass without reaching that path.
  ASSERT_GT(text->size(), 2 * ResultListCodec::kSampleBytes);

  auto plain = SavedSession::deserialize(*text);
  ASSERT_TRUE(plain) << plain.error().to_string();
  EXPECT_EQ(plain->results, results);
  auto consumed = SavedSession::deserialize_consuming(*text);
  ASSERT_TRUE(consumed) << consumed.error().to_string();
  EXPECT_EQ(consumed->results, results);
  EXPECT_EQ(consumed->ticks, ticks);
  EXPECT_EQ(consumed->source_files, header.source_files);

  std::string damaged = *text;
  // The new text ends in the key "z", which takes over the old tick list as its value. The JSON
  // stays well-formed and the one fault is the string inside a tick. It sits behind the results,
  // so both readers have worked through the whole list before they meet it.
  damaged.replace(damaged.rfind("\"ticks\""), 7, "\"ticks\":[[0,\"x\"]],\"z\"");
  auto refused_plain = SavedSession::deserialize(damaged);
  auto refused_consumed = SavedSession::deserialize_consuming(damaged);
  ASSERT_FALSE(refused_plain);
  ASSERT_FALSE(refused_consumed);
  EXPECT_EQ(refused_consumed.error().message, refused_plain.error().message);
}

}  // namespace
}  // namespace kavrin::sessions
