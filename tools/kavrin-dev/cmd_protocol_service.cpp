// The replies of the analysis service's run, account and job interface for
// "kavrin-dev wire read", and "kavrin-dev wire body": the exact body of a
// request from a JSON file of its fields.
#include <iostream>
#include <string>

#include "cmd_protocol_wire.h"
#include "command.h"
#include "json/codec.h"
#include "platform/plain_file.h"
#include "protocol/account_replies.h"
#include "protocol/content_replies.h"
#include "protocol/control_replies.h"
#include "protocol/downloaded_result.h"
#include "protocol/equipment_reply.h"
#include "protocol/finalize_request.h"
#include "protocol/job_replies.h"
#include "protocol/request_bodies.h"
#include "protocol/run_replies.h"
#include "protocol/service_error_code.h"
#include "protocol/slot.h"

namespace kavrin::dev {
namespace {

using namespace kavrin::protocol;

// Matches the from_value pointer of WireReaders, so it can be registered without the
// wire_from_value adapter. That adapter writes with json::to_pretty; this reader goes through the
// record's own to_value() tree and json::write_pretty, so the layout printed is the one to_value()
// builds.
WireOutput resumed_run(const json::Value& v) {
  auto r = ResumedRun::from_value(v);
  if (!r.ok()) return Err{std::move(r).error()};
  return json::write_pretty(r->to_value());
}

WireOutput job_failure(const json::Value& v) {
  // The reader's error is moved out unchanged, and wire_read prints it with to_string(). A summary
  // that allows null leaves the null case to JobFailure::from_value; nothing here tests for it.
  auto r = JobFailure::from_value(v);
  if (!r.ok()) return Err{std::move(r).error()};
  return json::to_pretty(*r);
}

// The error of a failure reply: its code (the catch-all when it cannot be
// read) and the restored generation when there is one.
WireOutput service_error(const json::Value& v) {
  // read_service_error returns a plain reply and not a Result, so this reader has no error path of
  // its own. With this type, wire read can refuse the input at the strict parse, but once a tree
  // exists something is printed.
  const ServiceErrorReply e = read_service_error(v);
  json::Value::Object out;
  out.emplace("code", CatchAllCodec<ServiceErrorCode>::to_value(e.code));
  // The enumerator's number beside its text shows which ServiceErrorCode the reply was mapped to.
  // It follows the enum's values, so renumbering the enum changes this output.
  out.emplace("index", json::Value::u64(static_cast<std::uint64_t>(e.code)));
  // The key is written whether or not a generation was restored; without one it holds a
  // default-constructed Value. An absent generation therefore stays distinct from a generation of
  // 0.
  out.emplace("current_generation", e.current_generation ? json::Value::u64(*e.current_generation) : json::Value());
  return json::write_pretty(json::Value(std::move(out)));
}

// A stored copy of a job result, read from its text as the journal reads it.
WireOutput stored_result(json::TextReader& r) {
  DownloadedResult out;
  // Fills `out` in place and returns the error at once if the text doesn't fit, so a half-read
  // record isn't printed. Text left over after the record is not checked here: wire_read calls
  // reader.end() afterwards and drops the written string if that fails.
  KAVRIN_TRY(json::read_text(r, out));
  return json::to_pretty(out);
}

// Each registrar copies its WireType into the shared registry while static objects are
// constructed, before main looks up a command. The last two braces are the single-record and the
// list readers. An empty list pair makes wire_read refuse --list, and wire_value_reader leaves the
// text reader null, so --text is refused too.
const WireTypeRegistrar kQuote{{"Quote", "the reply of POST /v1/quote", wire_value_reader<&Quote::from_value>(), {}}};
const WireTypeRegistrar kAccount{
    {"Account", "the reply of GET /v1/account", wire_value_reader<&Account::from_value>(), {}}};
// The single-record pair is empty, so wire_read falls back to the list readers and the type reads
// the same with or without --list.
const WireTypeRegistrar kPackBalance{
    {"PackBalance", "a list of credit packs (an account's packs)", {}, wire_value_reader<&PackBalance::from_value>()}};
const WireTypeRegistrar kEquipmentEnvelope{{"EquipmentEnvelope", "the reply of GET /v1/equipment/current",
                                            wire_value_reader<&EquipmentEnvelope::from_value>(), {}}};
const WireTypeRegistrar kReservedRun{
    {"ReservedRun", "the reply of POST /v1/runs", wire_value_reader<&ReservedRun::from_value>(), {}}};
const WireTypeRegistrar kReservedAnalysis{{"ReservedAnalysis", "a list of the analyses of a reservation",
                                           {}, wire_value_reader<&ReservedAnalysis::from_value>()}};
const WireTypeRegistrar kRunDetails{
    {"RunDetails", "the reply of GET /v1/runs/{run_id}", wire_value_reader<&RunDetails::from_value>(), {}}};
const WireTypeRegistrar kRunAnalysis{
    {"RunAnalysis", "a list of the analyses of a run", {}, wire_value_reader<&RunAnalysis::from_value>()}};
const WireTypeRegistrar kRunSlot{
    {"RunSlot", "a list of the pass slots of an analysis", {}, wire_value_reader<&RunSlot::from_value>()}};
const WireTypeRegistrar kLeaseUpdated{{"LeaseUpdated", "the reply of POST /v1/runs/{run_id}/renew",
                                       wire_value_reader<&LeaseUpdated::from_value>(), {}}};
const WireTypeRegistrar kClosedRun{
    {"ClosedRun", "the reply of POST /v1/runs/{run_id}/close", wire_value_reader<&ClosedRun::from_value>(), {}}};
// The null second pointer is the missing text reader; wire_read tests it before reading any input
// and refuses --text.
const WireTypeRegistrar kResumedRun{
    {"ResumedRun", "the reply of POST /v1/runs/{run_id}/resume", {&resumed_run, nullptr}, {}}};
const WireTypeRegistrar kAcceptedJob{{"AcceptedJob", "the reply of a pass or recover submission",
                                      wire_value_reader<&AcceptedJob::from_value>(), {}}};
const WireTypeRegistrar kJobStatus{
    {"JobStatus", "the reply of GET /v1/jobs/{job_id}", wire_value_reader<&JobStatus::from_value>(), {}}};
const WireTypeRegistrar kJobFailure{{"JobFailure", "the failure of a job (null: none)", {&job_failure, nullptr}, {}}};
// The pair is spelled out because stored_result is already a finished reader, while wire_readers
// expects a Deserialize function to wrap. The flag thus picks between two different paths: the
// reply tree by default, the stored copy's text with --text.
const WireTypeRegistrar kDownloadedResult{
    {"DownloadedResult", "the reply of GET /v1/jobs/{job_id}/result (or, with --text, its stored copy)",
     {&wire_from_value<&DownloadedResult::from_value>, &stored_result}, {}}};
const WireTypeRegistrar kSlot{{"Slot", "the pass slot of a job",
                               wire_readers<&Slot::from_value, &Slot::deserialize>(), {}}};
const WireTypeRegistrar kTreatmentReply{{"TreatmentReply", "the treatment checks of an auxiliary pass's result",
                                         wire_value_reader<&TreatmentReply::from_value>(), {}}};
const WireTypeRegistrar kFinalizeEnvelope{{"FinalizeEnvelope", "the reply of POST /v1/analysis/finalize",
                                           wire_value_reader<&FinalizeEnvelope::from_value>(), {}}};
const WireTypeRegistrar kServiceError{
    {"ServiceError", "the error of a failure reply: its code (catch-all: unrecognized) and restored generation",
     {&service_error, nullptr}, {}}};

// --- wire body ----------------------------------------------------------------

// Field files are small: a pass body holds one admission's evidence.
constexpr std::uint64_t kMaxFieldsFileBytes = 16ull * 1024 * 1024;

// The fields of a recovery: its new operation key and the saved pass body it
// repeats, whose text is taken as it stands in the file.
struct RecoverFields {
  std::string operation_key;
  // Kept as raw text because Envelope::recover takes the saved body as a string. Reading it into a
  // typed PassBody and writing it again could change its bytes.
  RawJson pass_body;

  static constexpr std::string_view kJsonName = "RecoverFields";
  static constexpr bool kJsonDenyUnknown = true;
  static constexpr auto json_fields() {
    // The explicit RawJsonCodec applies to pass_body alone; operation_key uses the default codec
    // for its type.
    return std::tuple{json::field("operation_key", &RecoverFields::operation_key),
                      json::field<RawJsonCodec>("pass_body", &RecoverFields::pass_body)};
  }
};

// Reads the fields into the request's own type and lets that type write the body, so the output
// comes from its serializer and not from the input text. A name that matches none of the tests
// ends in the Slot branch, so the caller must have checked `type` first.
Read<std::string> body_of(std::string_view type, const std::string& fields) {
  if (type == "PassBody") {
    PassBody body = KAVRIN_TRY(PassBody::deserialize(fields));
    return body.serialize();
  }
  if (type == "Envelope") {
    RecoverFields f = KAVRIN_TRY(json::from_text<RecoverFields>(fields));
    // A second point of refusal: the fields may read well and recover may still reject them. Both
    // errors leave through the same Read, so the caller prints them alike.
    Envelope body = KAVRIN_TRY(Envelope::recover(f.pass_body.text, f.operation_key));
    return body.serialize();
  }
  if (type == "FinalizeRequest") {
    FinalizeRequest body = KAVRIN_TRY(FinalizeRequest::deserialize(fields));
    return body.serialize();
  }
  // Reached for Slot without a test of its own. A new request type needs its branch above this
  // line, or its file would be read as a Slot.
  Slot slot = KAVRIN_TRY(json::from_text<Slot>(fields));
  // Slot writes into a Writer given to it instead of returning a string, so the finished text has
  // to be taken out of the writer.
  json::Writer w;
  slot.serialize(w);
  return w.take();
}

int wire_body(Args args) {
  std::vector<std::string> pos = positional(args);
  if (pos.size() != 2) return fail("usage: kavrin-dev wire body <RequestType> <fields.json>");
  const std::string& type = pos[0];
  // Checked before the file is opened, so a mistyped type is reported even when the path is wrong
  // too. This list guards the fallthrough in body_of and has to stay in step with its branches,
  // the message below and the help text.
  if (type != "PassBody" && type != "Envelope" && type != "FinalizeRequest" && type != "Slot") {
    return fail("unknown request type " + type + " (known: PassBody, Envelope, FinalizeRequest, Slot)");
  }
  // Refuses a file above 16 * 1024 * 1024 = 16777216 bytes, and follows a symbolic link given as
  // the path.
  auto fields = platform::read_plain_file(pos[1], kMaxFieldsFileBytes, platform::FollowLinks::Yes);
  if (!fields.ok()) return fail(file_error(pos[1], fields.error()));
  auto body = body_of(type, *fields);
  if (!body.ok()) return fail(pos[1] + ": " + body.error().to_string());
  // The newline belongs to the terminal output and not to the body. Anyone who compares lengths or
  // digests with a sent request must drop that last byte.
  std::cout << *body << '\n';
  return 0;
}

const Registrar kWireBody{{"wire body", "<RequestType> <fields.json>",
                           "print the exact body of a request (PassBody, Envelope, FinalizeRequest or Slot) from a "
                           "JSON file of its fields: a pass body's fields are the body itself, its evidence copied "
                           "as written; a recovery's are {\"operation_key\", \"pass_body\"}",
                           &wire_body}};

}  // namespace
}  // namespace kavrin::dev
