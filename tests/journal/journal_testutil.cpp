/*
 * Builds the fixed data and run folders of the journal tests and reads folders back for
 * comparison. Identifiers, versions and requests depend on their arguments alone, so equal calls
 * give equal requests. The environment creates a run through create_run in a private folder, then
 * records its sources and, after them, its reservation. The folder readers share one path:
 * snapshot reads the bytes, and decoded and temp_files work on its result.
 */
#include "journal/journal_testutil.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>

#include "journal/run_updates.h"
#include "storage/identifier.h"
#include "storage/journal_file.h"

namespace kavrin::journal::testing {

std::string id(std::string_view prefix, std::uint64_t n) {
  std::array<std::uint8_t, 16> bytes{};
  // Puts n big-endian into the last eight bytes and leaves the first eight zero: 258 gives 1 in
  // bytes[14] and 2 in bytes[15].
  for (int i = 0; i < 8; ++i) bytes[15 - i] = static_cast<std::uint8_t>(n >> (8 * i));
  return std::string(prefix) + storage::encode_id_body(bytes);
}

records::Versions versions() {
  return {"v1", "stage2-evidence-v1", "analysis-config-v1", "analysis-cloud-v1", "cloud-review-v1", "meter-v1"};
}

std::string body_with(std::optional<std::uint32_t> generation, std::string_view extra) {
  // `extra` goes in unquoted, so it must itself be a JSON value; "1" with generation 7 gives
  // {"x":1,"recovery_generation":7}.
  if (!generation) return fmt::format("{{\"x\":{}}}", extra);
  return fmt::format("{{\"x\":{},\"recovery_generation\":{}}}", extra, *generation);
}

SavedRequest pass_request(std::uint64_t key, std::uint64_t analysis, std::uint32_t slot_index,
                          std::string_view extra) {
  SavedRequest r;
  r.operation_key = id("idk_", key);
  r.kind = OperationKind::Pass;
  r.analysis_id = id("anl_", analysis);
  r.path = "/v1/analyses/" + *r.analysis_id + "/passes";
  r.body = body_with(kGeneration, extra);
  r.versions = versions();
  r.slot_kind = "base";
  r.slot_index = slot_index;
  r.recovery_generation = kGeneration;
  return r;
}

SavedRequest recovery_request(std::uint64_t key, std::uint64_t analysis, std::uint32_t slot_index) {
  // The body's x is 2, so it differs from a default pass body, while slot and generation agree
  // with the pass it recovers.
  SavedRequest r = pass_request(key, analysis, slot_index, "2");
  r.kind = OperationKind::Recovery;
  r.path = "/v1/analyses/" + *r.analysis_id + "/recover";
  return r;
}

SavedRequest control_request(OperationKind kind, std::uint64_t key, std::string_view run_id) {
  SavedRequest r;
  r.operation_key = id("idk_", key);
  r.kind = kind;
  r.path = fmt::format("/v1/runs/{}/{}", run_id, operation_kind_name(kind));
  r.body = body_with(kGeneration);
  r.versions = versions();
  r.recovery_generation = kGeneration;
  return r;
}

std::map<std::string, std::string> snapshot(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  // A missing folder gives an empty map; directory_iterator would throw on it.
  if (!std::filesystem::exists(folder)) return files;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    if (e.is_regular_file()) files[e.path().filename().string()] = testenv::read_file(e.path());
  }
  return files;
}

std::map<std::string, std::string> decoded(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files = snapshot(folder);
  for (auto& [name, bytes] : files) {
    // `bytes` refers into the map, so a file that does not decode simply keeps its raw bytes.
    if (auto text = storage::decode_journal_file(bytes); text) bytes = text->json;
  }
  return files;
}

std::vector<std::string> temp_files(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : snapshot(folder)) {
    if (name.ends_with(".tmp")) names.push_back(name);
  }
  return names;
}

JournalEnv::JournalEnv() : env_(testenv::fast_temp_base()) {
  journal_dir_ = env_.data_dir() / "request-journals";
}

RunJournal JournalEnv::create(std::uint64_t key) {
  auto run = create_run(journal_dir_, {id("ref_", 1), id("ref_", 2)}, versions(), kCreatedAt, kGeneration,
                        id("idk_", key), std::nullopt);
  // EXPECT, because ASSERT cannot be used in a function that returns a value; after a failure the
  // caller goes on with a default RunJournal.
  EXPECT_TRUE(run) << (run ? "" : storage::journal_error_name(run.error()));
  return run ? *run : RunJournal{};
}

SourceMap JournalEnv::sources() {
  return {{"AN1", {id("ref_", 1), std::string(64, 'a')}}, {"AN2", {id("ref_", 2), std::string(64, 'b')}}};
}

StringMap JournalEnv::analysis_ids() {
  return {{id("ref_", 1), id("anl_", 1)}, {id("ref_", 2), id("anl_", 2)}};
}

RunJournal JournalEnv::reserve(std::uint64_t key) {
  RunJournal run = create(key);
  EXPECT_TRUE(update_run_refs(run.folder, sources()));
  EXPECT_TRUE(record_reserved_run(run.folder, id("run_", 1), analysis_ids(), kDeadline, versions()));
  return run;
}

}  // namespace kavrin::journal::testing
