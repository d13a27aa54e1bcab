// fuzz-libraries: service
// The DownloadedResult readers over arbitrary bytes, as a stored copy and
// as a strictly parsed reply. A result that reads is written as its stored
// copy, which must read back as the same record and the same bytes, and is
// decoded against a saved pass that names its job, analysis, slot and
// versions, so that decoding goes past the identity checks; any refusal
// must be Malformed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/parse.h"
#include "protocol/downloaded_result.h"
#include "protocol/service_enums.h"
#include "service/result_decoding.h"

namespace {

using namespace kavrin;

void exercise(const protocol::DownloadedResult& d) {
  const std::string copy = d.serialize();
  auto back = protocol::DownloadedResult::deserialize(copy);
  if (!back.ok() || !(*back == d) || back->serialize() != copy) std::abort();

  journal::SavedOperation op;
  op.request.operation_key = "idk_" + std::string(26, '0');
  op.request.kind = d.generation == 0 ? journal::OperationKind::Pass : journal::OperationKind::Recovery;
  op.request.body = R"({"payload":{"operation":"proposal","evidence":{}}})";
  op.request.versions = d.versions;
  op.request.analysis_id = d.analysis_id;
  op.request.slot_kind = std::string(protocol::spelling(d.slot.kind));
  op.request.slot_index = d.slot.index;
  op.job_id = d.job_id;
  auto decoded = service::decode_result_payload(op, d);
  if (!decoded.ok() && decoded.error().kind != service::ServiceError::Kind::Malformed) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (size > protocol::kMaxDownloadedResultBytes) return 0;
  if (auto stored = protocol::DownloadedResult::deserialize(text); stored.ok()) exercise(*stored);
  if (auto tree = json::parse_json_strict(text); tree.ok()) {
    if (auto reply = protocol::DownloadedResult::from_value(*tree); reply.ok()) exercise(*reply);
  }
  return 0;
}
