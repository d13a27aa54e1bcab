/*
 * Pins the JSON form of AuditRecord and its nested entries, then the comparison helpers that work
 * on whole records. The JSON tests go through rewrite, which yields either the rewritten text or a
 * string starting with "error: ", so success and failure are both compared as plain text. kFull is
 * the shared fixture: the first test shows that it survives a round trip, and sample() parses it
 * to give the later tests records they can alter.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/audit_record.h"
#include "records_testutil.h"

namespace kavrin::records {
namespace {

using testing::rewrite;

// Entry 0 has versions and one executed rule, while entry 1 has null versions and no rules, so
// both shapes are covered. Later tests edit entries[0] through its versions and its first rule, so
// those must stay present.
constexpr const char* kFull =
    R"({"schema":1,"dataset_key":"00ff00ff00ff00ff","archived_by_app_version":"1.0.7",)"
    R"("analysis_rule_version":"r1","local_safeguard_version":"g1","mock":false,"partial":true,)"
    R"("equipment_version":"2026.1","equipment_digest":null,"recorded_at":"05/07/2026 14:30",)"
    R"("entries":[{"record_index":0,"analysis_versions":{"api":"v2","schema":"s","config":"c","rule":"r",)"
    R"("safeguard":"g","policy":"p"},"rules_executed":[{"step":"pass 1","rule":"R1"}]},)"
    R"({"record_index":1,"analysis_versions":null,"rules_executed":[]}]})";

TEST(AuditRecord, WritesAllElevenKeysAndReadsBack) {
  EXPECT_EQ(rewrite<AuditRecord>(kFull), kFull);
  std::string no_equipment = kFull;
  // The 29 is the quoted key, colon, quoted value and comma: 19 + 1 + 8 + 1. A version string of
  // another length needs new counts here and in the 8 below, or the edit leaves broken JSON. With
  // the key gone, the field reads as absent and is written back as null.
  no_equipment.replace(no_equipment.find(R"("equipment_version":"2026.1",)"), 29, "");
  std::string expected = kFull;
  expected.replace(expected.find(R"("2026.1")"), 8, "null");
  EXPECT_EQ(rewrite<AuditRecord>(no_equipment), expected);
  // The array form is positional, so mock and partial get different values here to expose a swap.
  EXPECT_EQ(rewrite<AuditRecord>(R"([1,"k","1.0.7","r","g",true,false,null,null,"t",[]])"),
            R"({"schema":1,"dataset_key":"k","archived_by_app_version":"1.0.7","analysis_rule_version":"r",)"
            R"("local_safeguard_version":"g","mock":true,"partial":false,"equipment_version":null,)"
            R"("equipment_digest":null,"recorded_at":"t","entries":[]})");
  EXPECT_EQ(rewrite<AuditEntry>(R"([2,["a","b","c","d","e","f"],[["s","r"]]])"),
            R"({"record_index":2,"analysis_versions":{"api":"a","schema":"b","config":"c","rule":"d",)"
            R"("safeguard":"e","policy":"f"},"rules_executed":[{"step":"s","rule":"r"}]})");
}

// A duplicate key is reported at the closing quote of its second occurrence (column 25), before
// the value is read. A missing field is reported at the closing brace of the object that lacks it,
// as with policy at column 109. An entry object may omit analysis_versions, but the array form
// must hold all three elements.
TEST(AuditRecord, Errors) {
  const struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {R"([1,"k","1.0.7","r","g",true,false,null,null,"t"])",
       "error: invalid length 10, expected struct AuditRecord with 11 elements at line 1 column 48"},
      {R"({"schema":1,"dataset_key":"k","archived_by_app_version":"v","analysis_rule_version":"r",)"
       R"("local_safeguard_version":"g","partial":false,"recorded_at":"t","entries":[]})",
       "error: missing field `mock` at line 1 column 165"},
      {R"({"partial":true,"partial":true})", "error: duplicate field `partial` at line 1 column 25"},
      {R"({"schema":-1})", "error: invalid value: integer `-1`, expected u32 at line 1 column 12"},
      {R"({"entries":[{"record_index":-1}]})", "error: invalid value: integer `-1`, expected usize at line 1 column 30"},
      {R"({"entries":[{"record_index":1.0}]})",
       "error: invalid type: floating point `1.0`, expected usize at line 1 column 31"},
      {R"({"entries":[{"record_index":0,"analysis_versions":{"api":"","schema":"","config":"","rule":"",)"
       R"("safeguard":""},"rules_executed":[]}]})",
       "error: missing field `policy` at line 1 column 109"},
      {R"({"entries":[{"record_index":0,"rules_executed":[]},{"analysis_versions":null}]})",
       "error: missing field `record_index` at line 1 column 77"},
      {R"({"entries":[[0,null]]})", "error: invalid length 2, expected struct AuditEntry with 3 elements at line 1 column 20"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite<AuditRecord>(c.input), c.expected) << c.input;
}

// Parses anew on each call, so a test can change its record without affecting another one.
AuditRecord sample() { return *json::from_text<AuditRecord>(kFull); }

TEST(AuditRecord, SameContentIgnoresOnlyRecordedAt) {
  AuditRecord a = sample();
  AuditRecord b = sample();
  b.recorded_at = "06/07/2026 09:00";
  EXPECT_TRUE(same_content(a, b));

  // One edit per compared field, including those inside entries. An edit must really differ from
  // kFull: an empty equipment_digest counts as a change because the fixture holds null, and
  // default Versions count for the same reason.
  const std::vector<void (*)(AuditRecord&)> changes = {
      [](AuditRecord& r) { r.schema = 2; },
      [](AuditRecord& r) { r.dataset_key = "x"; },
      [](AuditRecord& r) { r.archived_by_app_version = "1.0.8"; },
      [](AuditRecord& r) { r.analysis_rule_version = "r2"; },
      [](AuditRecord& r) { r.local_safeguard_version = "g2"; },
      [](AuditRecord& r) { r.mock = true; },
      [](AuditRecord& r) { r.partial = false; },
      [](AuditRecord& r) { r.equipment_version.reset(); },
      [](AuditRecord& r) { r.equipment_digest = ""; },
      [](AuditRecord& r) { r.entries.pop_back(); },
      [](AuditRecord& r) { r.entries[0].record_index = 5; },
      [](AuditRecord& r) { r.entries[0].analysis_versions->policy = "q"; },
      [](AuditRecord& r) { r.entries[1].analysis_versions = Versions{}; },
      [](AuditRecord& r) { r.entries[0].rules_executed[0].rule = "R2"; },
      [](AuditRecord& r) { r.entries[1].rules_executed.push_back({"s", "r"}); },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    // Starting from a fresh sample keeps the edits from piling up, so a failure names the one
    // field that was ignored.
    AuditRecord c = sample();
    changes[i](c);
    EXPECT_FALSE(same_content(a, c)) << "change " << i;
  }
}

TEST(AuditRecord, ListHelpers) {
  std::vector<AuditRecord> list{sample()};
  AuditRecord later = sample();
  later.recorded_at = "later";
  // The list lookup follows the same rule as same_content: a different recorded_at still matches,
  // a different partial does not.
  EXPECT_TRUE(contains_equal_record(list, later));
  later.partial = false;
  EXPECT_FALSE(contains_equal_record(list, later));
  EXPECT_TRUE(all_records_have_key(list, "00ff00ff00ff00ff"));
  EXPECT_FALSE(all_records_have_key(list, "00ff00ff00ff00fe"));
  list.push_back(sample());
  // The key alone is not enough: this record keeps the right dataset_key, yet schema 2 makes the
  // check fail. An empty list passes, as there is no record to contradict the key.
  list.back().schema = 2;
  EXPECT_FALSE(all_records_have_key(list, "00ff00ff00ff00ff"));
  EXPECT_TRUE(all_records_have_key({}, "k"));
}

}  // namespace
}  // namespace kavrin::records
