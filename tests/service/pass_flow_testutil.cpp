/*
 * Drives a run on the fake service through the steps the pass tests need, so a test can start from
 * a reserved run or a finished job. A run is opened and reserved first; A1's analysis id and
 * evidence are then read back from its journal metadata and binding, and the result feeds the
 * payload and pass helpers. A pass is journaled before it is sent, and its job id is recorded
 * before the job is polled. A failed step ends the helper with nullopt or an empty string.
 */
#include "pass_flow_testutil.h"

#include <gtest/gtest.h>

#include "journal/run_metadata.h"
#include "journal/saved_operations.h"
#include "protocol/job_replies.h"
#include "service/journaled_request.h"
#include "service/pass_request.h"
#include "service/reservation.h"

namespace kavrin::service::testing {

std::optional<ReservedPassRun> reserved_pass_run(ServiceFlow& flow) {
  auto run = flow.open(admissions({"A1", "A2"}));
  if (!run) return std::nullopt;
  auto reserved = reserve_run(run->client, run->journal);
  if (!reserved) {
    ADD_FAILURE() << "reserve: " << describe_service_error(reserved.error());
    return std::nullopt;
  }
  auto meta = journal::read_run_metadata(run->journal.folder);
  const journal::PreparedEvidence& a1 = run->evidence.at("A1");
  if (!meta || !a1.binding) {
    ADD_FAILURE() << "no analysis or evidence for A1";
    return std::nullopt;
  }
  auto evidence = a1.binding->load_evidence();
  if (!evidence) {
    ADD_FAILURE() << "A1's binding does not verify";
    return std::nullopt;
  }
  // analysis_ids is keyed by the admission's client_ref, not by the name "A1" that keys
  // run.evidence.
  ReservedPassRun out{std::move(run).value(), meta->analysis_ids.at(a1.client_ref), std::move(evidence).value()};
  return out;
}

protocol::PassPayload proposal_of(const ReservedPassRun& r) { return protocol::PassPayload::proposal(r.evidence); }

std::string finished_pass(ServiceFlow& flow, const ReservedPassRun& r, std::uint32_t index) {
  // The request must be in the journal before the send, because the job id is later recorded under
  // the operation key made here.
  auto saved = prepare_pass_request(r.folder(), r.analysis_id, index, protocol::SlotKind::base, proposal_of(r));
  if (!saved) {
    ADD_FAILURE() << "prepare: " << describe_service_error(saved.error());
    return "";
  }
  auto accepted = send_journaled_request(flow.client(), r.run.journal, *saved,
                                         [](const json::Value& v) { return protocol::AcceptedJob::from_value(v); });
  if (!accepted) {
    ADD_FAILURE() << "send: " << describe_service_error(accepted.error());
    return "";
  }
  if (!journal::record_job_id(r.folder(), saved->operation_key, accepted->job_id)) {
    ADD_FAILURE() << "record_job_id";
    return "";
  }
  // The fake moves a job one step per poll: running, then succeeded.
  for (int i = 0; i < 2; ++i) {
    auto status = send_service_request(flow.client(), HttpMethod::Get, accepted->status_url);
    if (!status) {
      ADD_FAILURE() << "poll: " << describe_service_error(status.error());
      return "";
    }
  }
  return saved->operation_key;
}

std::string outcome_name(const ServiceError& e) {
  std::string s(service_error_kind_name(e.kind));
  // Journal is the one kind that gets a second word, so a Mismatch and a Damaged journal stay
  // distinct in the tables.
  if (e.kind == ServiceError::Kind::Journal) s += " " + std::string(storage::journal_error_name(e.journal));
  return s;
}

}  // namespace kavrin::service::testing
