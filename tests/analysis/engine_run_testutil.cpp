/*
 * Turns results into short texts that tests can compare, counts journal files and logged requests,
 * and opens an engine over the reserved run. The counts cover the whole folder or log, so they
 * include what happened before the step under test.
 */
#include "engine_run_testutil.h"

#include "service/user_message.h"

namespace kavrin::analysis::testing {

std::string pass_outcome(const PassError& e) {
  return e.kind == PassError::Kind::Service ? service::testing::outcome_name(e.service) : pass_error_text(e);
}

std::string service_text(service::ServiceError::Kind kind) {
  return pass_error_text(PassError::from_service(service::ServiceError::of(kind)));
}

std::size_t files_ending(const std::filesystem::path& folder, std::string_view suffix) {
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    n += entry.path().filename().string().ends_with(suffix) ? 1 : 0;
  }
  return n;
}

std::size_t requests_to(service::testing::ServiceFlow& flow, std::string_view method, std::string_view suffix) {
  std::size_t n = 0;
  for (const auto& r : flow.fake().request_log()) n += r.method == method && r.path.ends_with(suffix) ? 1 : 0;
  return n;
}

void EngineRunTest::SetUp() { ReservedPassRunTest::SetUp(); }

records::Record EngineRunTest::admission(const std::string& an) const {
  return service::testing::admissions({an}).front();
}

std::shared_ptr<RemoteEngine> EngineRunTest::open(bool continues_saved_run) {
  // Each engine gets its own cancel flag, so stopping one does not stop another opened later on
  // the same run.
  auto engine = open_remote_engine(run_->run, std::make_shared<std::atomic<bool>>(false), continues_saved_run);
  EXPECT_TRUE(engine.ok()) << pass_outcome(engine);
  // EXPECT_TRUE does not leave the function, so a refused engine must return here before it is
  // dereferenced; callers assert the pointer.
  if (!engine) return nullptr;
  time_.drive(**engine);
  return *engine;
}

}  // namespace kavrin::analysis::testing
