// A process that restarts a run under the service's newer rules is killed
// by SIGKILL after each of its journal writes: the next start continues the
// same restart (the parent's link, the child folder), the service sees one
// restart reservation key, and the restart is charged nothing.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "journal/reservation_body.h"
#include "journal/rule_restart_link.h"
#include "journal/run_metadata.h"
#include "driver_child_testutil.h"
#include "run_flow_testutil.h"

#if defined(KAVRIN_RESERVE_DRIVER) && defined(KAVRIN_HAVE_FAKE_SERVICE)

namespace kavrin::service {
namespace {

using namespace testing;

// Runs the driver to its end; its exit status and first line.
std::pair<int, std::string> run_driver(std::vector<std::string> args) {
  Child child = spawn(KAVRIN_RESERVE_DRIVER, std::move(args));
  std::string line = child.line();
  return {child.wait(), std::move(line)};
}

// The creation keys of every reservation sent as a restart of `run_id`.
std::set<std::string> restart_keys(fake_service::FakeService& fake, const std::string& run_id) {
  std::set<std::string> keys;
  for (const auto& r : fake.request_log()) {
    if (r.method != "POST" || r.path != "/v1/runs") continue;
    auto body = journal::ReservationBody::deserialize(r.body);
    if (body && body->restart_from == run_id) keys.insert(body->creation_key);
  }
  return keys;
}

TEST(RestartCrash, KilledAfterEachWriteOfARestartTheNextStartContinuesItFreeOfCharge) {
  fake_service::BillingOptions billing;
  billing.pack_credits = 1000;
  ServiceFlow flow(billing);
  ASSERT_TRUE(flow.ready());
  const std::string endpoint = flow.fake().base_url();
  int kills = 0;
  bool completed = false;
  for (int at = 1; at <= 64 && !completed; ++at) {
    const std::filesystem::path dir = flow.journal_dir() / ("kill-" + std::to_string(at));
    auto [opened, key_line] = run_driver({"open-outdated", dir.string(), endpoint});
    ASSERT_TRUE(exited_ok(opened)) << at << ": " << key_line;
    ASSERT_TRUE(key_line.starts_with("key idk_")) << key_line;
    const std::string parent = key_line.substr(4);
    const std::string parent_run = *journal::read_run_metadata(dir / parent)->run_id;

    auto [first, first_line] = run_driver({"start-run", dir.string(), endpoint, parent, std::to_string(at)});
    completed = exited_ok(first);
    if (!completed) {
      ASSERT_TRUE(killed(first)) << "at rename " << at << ": status " << first << " " << first_line;
      ++kills;
      auto [second, line] = run_driver({"start-run", dir.string(), endpoint, parent, "0"});
      ASSERT_TRUE(exited_ok(second)) << "at rename " << at << ": " << line;
      first_line = line;
    }

    auto link = journal::load_rule_restart_link(dir / parent);
    ASSERT_TRUE(link.ok() && link->has_value()) << at;
    const std::string child = (*link)->key;
    auto child_meta = journal::read_run_metadata(dir / child);
    ASSERT_TRUE(child_meta.ok() && child_meta->run_id) << at;
    EXPECT_EQ(first_line, "run " + child + " " + *child_meta->run_id) << at;
    EXPECT_EQ(child_meta->restart_parent, parent) << at;
    EXPECT_EQ(restart_keys(flow.fake(), parent_run), std::set<std::string>{child}) << at;
    const auto ledger = flow.fake().ledger();
    const fake_service::RunLedger* charged = nullptr;
    for (const auto& r : ledger.runs)
      if (r.creation_key == child) charged = &r;
    ASSERT_NE(charged, nullptr) << at;
    EXPECT_EQ(charged->run_id, *child_meta->run_id) << at;
    EXPECT_EQ(charged->reserved, 0u) << at;
    auto kept = flow.fake().check_ledger_invariants();
    EXPECT_TRUE(kept.ok()) << at << ": " << kept.error();
  }
  EXPECT_TRUE(completed);
  // The link, the child's creation (its request, run.meta and move), its
  // parent, sources, scope, pin and evidence each rename at least once.
  EXPECT_GE(kills, 10);
}

}  // namespace
}  // namespace kavrin::service

#endif
