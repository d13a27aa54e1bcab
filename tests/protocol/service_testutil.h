// Replies of the analysis service that read and pass their acceptance rules,
// and small helpers that build them and change one member at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "json/parse.h"
#include "json/value.h"
#include "json/writer.h"

namespace kavrin::protocol::testing {

// `prefix` and `n` as 26 digits: a valid identifier for any prefix.
inline std::string id(std::string_view prefix, std::uint64_t n) { return fmt::format("{}{:026}", prefix, n); }

// Throws instead of returning an error, so a mistake in a test document fails the test at once
// with the text that caused it. The parse is the strict one, so a name repeated by accident is
// caught as well.
inline json::Value tree(std::string_view doc) {
  auto v = json::parse_json_strict(doc);
  if (!v.ok()) throw std::runtime_error(v.error().to_string() + " in " + std::string(doc));
  return std::move(v).value();
}

// The documents built by with() and without() are written here, so they come out in compact form
// whatever the spacing of the input.
inline std::string text(const json::Value& v) { return json::write_compact(v); }

// `doc` with member `key` set to the JSON text `value` (added when absent).
inline std::string with(std::string_view doc, std::string_view key, std::string_view value) {
  // The value is JSON text and is parsed too, so a string needs its own quotes: "\"paused\"" works
  // and a bare paused throws. Only top-level members can be set, and setting an existing one
  // replaces it.
  json::Value v = tree(doc);
  v.as_object().insert_or_assign(std::string(key), tree(value));
  return text(v);
}

// Removes a top-level member with its whole value. The result is a document again, so calls can be
// nested to remove several.
inline std::string without(std::string_view doc, std::string_view key) {
  json::Value v = tree(doc);
  v.as_object().erase(std::string(key));
  return text(v);
}

// JSON text of an object, to be inserted after a name without quotes around it.
inline const std::string kServiceVersions =
    R"({"api":"v1","schema":"stage2-evidence-v1","config":"analysis-config-v1",)"
    R"("rule":"analysis-cloud-v1","safeguard":"cloud-review-v1","policy":"meter-v1"})";

// The envelope every reply carries.
inline std::string envelope_members() {
  // Members without braces or a leading comma, so the caller supplies both. The id is "req_" with
  // twenty-five zeros and a 1. The time needs its offset, here Z, because the envelope check
  // refuses one without it.
  return R"("request_id":")" + id("req_", 1) + R"(","server_time":"2026-01-01T00:00:05Z")";
}

// Optional earliest_expiry is given a value so that tests can remove it or set it to null.
inline std::string quote_doc() {
  return R"({"hospital_id":")" + id("hos_", 1) + R"(","billing_mode":"billable","eligible_count":3,)"
         R"("affordable_count":3,"available_total":10,"earliest_expiry":"2026-06-30T00:00:00+07:00",)"
         R"("versions":)" + kServiceVersions + R"(,"max_batch_admissions":10000,)" + envelope_members() + "}";
}

// The counts add up: 3 consumed, 2 held and 5 available make the 10 issued. Keep that sum when
// changing one of them.
inline std::string pack_doc(std::uint64_t n) {
  return R"({"pack_id":")" + id("pak_", n) + R"(","kind":"paid","issued":10,"consumed":3,"held":2,)"
         R"("available":5,"activated_at":"2026-01-01T00:00:00Z","expires_at":"2027-01-01T00:00:00Z",)"
         R"("rollover_source":null})";
}

// The totals 5, 2 and 3 are those of the single pack in the list, so a change to the counts in
// pack_doc belongs here too.
inline std::string account_doc() {
  return R"({"hospital_id":")" + id("hos_", 1) + R"(","billing_mode":"billable","packs":[)" + pack_doc(1) +
         R"(],"available_total":5,"held_total":2,"consumed_total":3,"recovery_generation":1,)" +
         envelope_members() + "}";
}

// Two analyses: one with a pack still reserved, one debited without a pack.
inline std::string reserved_run_doc() {
  // The debited analysis leaves out pack_id entirely instead of giving null, and reserved_credits
  // is 2 for the two analyses.
  return R"({"run_id":")" + id("run_", 1) + R"(","state":"active","billing_mode":"billable","complimentary":false,)"
         R"("lease_until":"2026-01-01T01:00:00Z","absolute_until":"2026-01-08T00:00:00Z","versions":)" +
         kServiceVersions + R"(,"policy_version":"meter-v1","reserved_credits":2,"analyses":[)"
         R"({"client_ref":")" + id("ref_", 1) + R"(","analysis_id":")" + id("anl_", 1) +
         R"(","state":"reserved","pack_id":")" + id("pak_", 1) + R"("},)"
         R"({"client_ref":")" + id("ref_", 2) + R"(","analysis_id":")" + id("anl_", 2) +
         R"(","state":"debited"}],"idempotent_replay":false,)" + envelope_members() + "}";
}

inline std::string run_slot_doc(std::string_view kind, std::uint32_t index, std::uint64_t job, std::uint32_t attempts,
                                std::uint32_t recoveries) {
  // Doubled braces are how fmt writes a literal brace. The value of recoveries is used twice, as
  // generation and as recoveries_used, so a slot with one recovery is also at generation 1.
  return fmt::format(R"({{"kind":"{}","index":{},"slot_state":"succeeded","generation":{},"job_id":"{}",)"
                     R"("attempts_used":{},"recoveries_used":{}}})",
                     kind, index, recoveries, id("job_", job), attempts, recoveries);
}

inline std::string run_analysis_doc(std::uint64_t n, std::string_view state, bool debited, std::string_view slots) {
  // fmt prints a bool as true or false, which is valid JSON. The slots text goes between the
  // brackets as it is: several slots need commas between them, and an empty text gives an empty
  // list.
  return fmt::format(R"({{"analysis_id":"{}","client_ref":"{}","state":"{}","refund_state":"none",)"
                     R"("debited":{},"slots":[{}]}})",
                     id("anl_", n), id("ref_", n), state, debited, slots);
}

// A billable run of seven days with one reserved and one debited analysis.
inline std::string run_details_doc() {
  // Of the 2 reserved credits 1 is still held, for the analysis that is not debited yet. The dates
  // run from 1 to 8 January, which gives the seven days.
  return R"({"run_id":")" + id("run_", 1) + R"(","state":"active","billing_mode":"billable","complimentary":false,)"
         R"("versions":)" + kServiceVersions + R"(,"created_at":"2026-01-01T00:00:00Z",)"
         R"("lease_until":"2026-01-01T01:00:00Z","absolute_until":"2026-01-08T00:00:00Z",)"
         R"("reserved_credits":2,"held_credits":1,"analyses":[)" +
         run_analysis_doc(1, "reserved", false, run_slot_doc("base", 0, 1, 1, 0)) + "," +
         run_analysis_doc(2, "debited", true, "") + "]," + envelope_members() + "}";
}

// Shared by the plain lease reply and the resumed run, which has these members at its own top
// level. There are no braces, so each caller adds its own.
inline std::string lease_members() {
  return R"("run_id":")" + id("run_", 1) +
         R"(","lease_until":"2026-01-01T02:00:00Z","absolute_until":"2026-01-08T00:00:00Z","idempotent_replay":false)";
}

inline std::string lease_doc() { return "{" + lease_members() + "," + envelope_members() + "}"; }

// The released_credits member is optional and has a value here, so a test can set it to null.
inline std::string closed_run_doc() {
  return R"({"run_id":")" + id("run_", 1) +
         R"(","state":"completed","in_flight_attempts":0,"released_credits":1,"idempotent_replay":false,)" +
         envelope_members() + "}";
}

inline std::string resumed_entry(std::uint64_t n) {
  return R"({"analysis_id":")" + id("anl_", n) + R"(","client_ref":")" + id("ref_", n) + R"(","pack_id":")" +
         id("pak_", n) + R"("})";
}

// The lease members sit beside the resumed list and not in an object of their own, which is the
// layout the ResumedRun reader expects.
inline std::string resumed_run_doc() {
  return "{" + lease_members() + R"(,"resumed":[)" + resumed_entry(1) + "]," + envelope_members() + "}";
}

inline std::string slot_doc(std::string_view kind, std::uint32_t index) {
  return fmt::format(R"({{"kind":"{}","index":{}}})", kind, index);
}

inline std::string accepted_job_doc() {
  // Built once because the id appears three times: as job_id and inside both URLs, which have to
  // name the same job.
  const std::string job = id("job_", 1);
  return R"({"job_id":")" + job + R"(","analysis_id":")" + id("anl_", 1) + R"(","slot":)" + slot_doc("base", 0) +
         R"(,"generation":0,"state":"queued","status_url":"/v1/jobs/)" + job + R"(","result_url":"/v1/jobs/)" + job +
         R"(/result","poll_after_ms":1500,"idempotent_replay":false,)" + envelope_members() + "}";
}

// The attempts used and remaining are 1 and 23, the recoveries 0 and 2. The failure member is
// written out as null because the array form test looks up every declared member in this document.
inline std::string job_status_doc() {
  return R"({"job_id":")" + id("job_", 1) + R"(","analysis_id":")" + id("anl_", 1) + R"(","slot":)" +
         slot_doc("base", 0) +
         R"(,"generation":0,"job_state":"succeeded","slot_state":"succeeded","analysis_state":"debited",)"
         R"("billing_mode":"billable","refund_state":"none","debited":true,"result_state":"available",)"
         R"("cache_until":"2026-01-02T00:00:00Z","attempts_used":1,"attempts_remaining":23,"recoveries_used":0,)"
         R"("recoveries_remaining":2,"poll_after_ms":1000,"failure":null,)" + envelope_members() + "}";
}

// The content is a small object; tests replace it to show that null and arrays are kept as well.
inline std::string downloaded_result_doc() {
  return R"({"job_id":")" + id("job_", 1) + R"(","analysis_id":")" + id("anl_", 1) + R"(","slot":)" +
         slot_doc("base", 0) + R"(,"generation":0,"versions":)" + kServiceVersions +
         R"(,"usable":true,"partial":false,"cache_until":"2026-01-02T00:00:00Z","content":{"suggestions":[]},)" +
         envelope_members() + "}";
}

// Has no envelope members, unlike the replies above: the reader refuses what it does not declare,
// so adding them would make this document unreadable.
inline std::string treatment_reply_doc() {
  return R"({"checks":[{"kind":"antibiotic","status":"found","row_id":3,"source_name":"DRU",)"
         R"("ingredient_or_product":"ceftriaxone"}]})";
}

// The digest is a filler of 64 equal letters. The envelope members stand outside content, beside
// it.
inline std::string finalize_envelope_doc() {
  return R"({"content":{"versions":)" + kServiceVersions + R"(,"evidence_digest":")" + std::string(64, 'a') +
         R"(","kept":[0],"drops":[]},)" + envelope_members() + "}";
}

}  // namespace kavrin::protocol::testing
