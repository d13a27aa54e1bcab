// Fixtures of the remote engine's tests: a run of admissions A1 and A2
// reserved on the fake analysis service in process, opened as a remote
// engine whose waits only move a test clock.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "analysis/pass_error.h"
#include "analysis/remote_engine.h"
#include "pass_jobs_testutil.h"
#include "records/record.h"
#include "service/pass_flow_testutil.h"

namespace kavrin::analysis::testing {

// "Journal Mismatch", "Malformed", or the PassError's own text; "ok".
std::string pass_outcome(const PassError& e);
template <class T>
std::string pass_outcome(const Result<T, PassError>& r) {
  return r.ok() ? "ok" : pass_outcome(r.error());
}

// The text of a ServiceError of `kind` as a PassError.
std::string service_text(service::ServiceError::Kind kind);

// The files of `folder` whose names end in `suffix` (".request", ".ack").
std::size_t files_ending(const std::filesystem::path& folder, std::string_view suffix);

// The requests with this method whose path ends with `suffix`.
std::size_t requests_to(service::testing::ServiceFlow& flow, std::string_view method, std::string_view suffix);

class EngineRunTest : public service::testing::ReservedPassRunTest {
 protected:
  void SetUp() override;

  // A1 and A2 as they were reserved.
  records::Record admission(const std::string& an) const;
  // Opens the engine on the reserved run (a copy of it); fails the test
  // when it is refused.
  std::shared_ptr<RemoteEngine> open(bool continues_saved_run = false);

  TestTime time_;
};

}  // namespace kavrin::analysis::testing
