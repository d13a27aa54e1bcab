/*
 * Sets up runs for the tests and reads back the traces they leave in the fake's request log and in
 * the run folder. A run is opened through the flow and then reserved, which gives it the run id
 * that the close path is built from. The helpers report failures through gtest and then return a
 * harmless value, so a caller must still check an optional result.
 */
#include "run_control_testutil.h"

#include <gtest/gtest.h>

#include "journal/control_index.h"
#include "journal/run_metadata.h"
#include "service/reservation.h"
#include "storage/journal_lock.h"

namespace kavrin::service::testing {

std::optional<ServiceRun> reserved_run(ServiceFlow& flow, const std::vector<std::string>& ans) {
  auto run = flow.open(admissions(ans));
  // flow.open has already reported its own failure, so nothing is added here.
  if (!run) return std::nullopt;
  auto reserved = reserve_run(run->client, run->journal);
  if (!reserved) {
    ADD_FAILURE() << "reserve: " << describe_service_error(reserved.error());
    return std::nullopt;
  }
  return run;
}

std::vector<std::string> bodies_sent(fake_service::FakeService& fake, std::string_view path) {
  std::vector<std::string> out;
  for (const auto& r : fake.request_log())
    if (r.method == "POST" && r.path == path) out.push_back(r.body);
  return out;
}

std::size_t closes_sent(fake_service::FakeService& fake) {
  std::size_t n = 0;
  for (const auto& r : fake.request_log()) n += r.method == "POST" && r.path.ends_with("/close") ? 1 : 0;
  return n;
}

std::string close_path(const std::filesystem::path& run_folder) {
  auto meta = journal::read_run_metadata(run_folder);
  EXPECT_TRUE(meta.ok() && meta->run_id);
  // The expectation above does not stop the function, so a missing id becomes an empty one instead
  // of being dereferenced.
  return "/v1/runs/" + (meta && meta->run_id ? *meta->run_id : std::string()) + "/close";
}

void set_created_at(const std::filesystem::path& run_folder, std::int64_t created_at) {
  // Held until the function returns, so no other holder of the lock can change the metadata
  // between the read and the write.
  auto lock = storage::lock_journal(run_folder);
  ASSERT_TRUE(lock.ok());
  auto meta = journal::read_run_metadata(run_folder);
  ASSERT_TRUE(meta.ok());
  meta->created_at = created_at;
  ASSERT_TRUE(journal::write_run_metadata(run_folder, *meta).ok());
}

bool acknowledged(const std::filesystem::path& run_folder, std::string_view key) {
  auto ack = journal::read_ack(run_folder, key);
  // An acknowledgement that cannot be read counts as none.
  return ack.ok() && *ack;
}

void expect_ledger_sound(const fake_service::FakeService& fake) {
  auto sound = fake.check_ledger_invariants();
  EXPECT_TRUE(sound.ok()) << sound.error();
}

}  // namespace kavrin::service::testing
