// kavrin-dev service pass-request / decode-result / fetch-result: the review
// passes of a stored run from the shell. `pass-request` only journals;
// `fetch-result` downloads a job's result at most once.
#include <fmt/format.h>

#include <charconv>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "command.h"
#include "evidence/version_tuples.h"
#include "journal/run_folders.h"
#include "journal/saved_operations.h"
#include "json/codec.h"
#include "json/parse.h"
#include "platform/plain_file.h"
#include "platform/sha256.h"
#include "protocol/downloaded_result.h"
#include "protocol/request_bodies.h"
#include "protocol/stage2_result.h"
#include "service/job_result.h"
#include "service/pass_request.h"
#include "service/result_decoding.h"
#include "service/user_message.h"
#include "storage/journal_dir.h"

namespace kavrin::dev {
namespace {

using service::ServiceError;

// Returns fail's exit status so that a command can print and leave in one statement. run_folder
// ignores that status, because its caller learns of the failure from the empty optional.
int service_failure(const ServiceError& e) { return fail(service::service_error_line(e)); }

// The run folder of a stored run; prints why not and gives none.
std::optional<std::filesystem::path> run_folder(const std::string& creation_key) {
  auto dir = storage::request_journals_dir();
  if (!dir) {
    service_failure(ServiceError::from_journal(dir.error()));
    return std::nullopt;
  }
  auto run = journal::open_run(*dir, creation_key);
  if (!run) {
    service_failure(ServiceError::from_journal(run.error()));
    return std::nullopt;
  }
  // Only the folder is kept from the opened run. Opening it first means that a key which names no
  // readable run stops here, before a command works on the folder.
  return run->folder;
}

// Reads a file named on the command line under the size cap for downloaded results, which
// therefore also bounds the payload file of pass-request. A failure is already printed when this
// gives none.
std::optional<std::string> read_input(const std::string& path) {
  auto text = platform::read_plain_file(path, protocol::kMaxDownloadedResultBytes, platform::FollowLinks::Yes);
  if (!text.ok()) {
    fail(file_error(path, text.error()));
    return std::nullopt;
  }
  return std::move(text).value();
}

// The position in the name table is cast to the kind, so the table has to keep the order of the
// enumerators. The match is exact, including case.
std::optional<protocol::SlotKind> slot_kind_of(std::string_view text) {
  for (std::size_t i = 0; i < protocol::kSlotKindNames.size(); ++i)
    if (protocol::kSlotKindNames[i] == text) return static_cast<protocol::SlotKind>(i);
  return std::nullopt;
}

// Checks the slot, the payload file and the stored run in that order before prepare_pass_request,
// so a bad argument journals nothing. No client is made on this path.
int pass_request(Args args) {
  auto pos = positional(args);
  if (pos.size() != 5) {
    return fail("usage: service pass-request <creation key> <analysis id> <slot kind> <index> <payload.json>");
  }
  auto kind = slot_kind_of(pos[2]);
  if (!kind) return fail("slot kind must be base, correction or auxiliary");
  std::uint32_t index = 0;
  // Both tests are needed. "4294967296" fails by ec because it does not fit 32 bits, "-1" fails by
  // ec because the type is unsigned, and "3x" parses as 3 but fails because end stops before the
  // x.
  if (auto [end, ec] = std::from_chars(pos[3].data(), pos[3].data() + pos[3].size(), index);
      ec != std::errc{} || end != pos[3].data() + pos[3].size()) {
    return fail("slot index must be an unsigned 32-bit number");
  }
  auto text = read_input(pos[4]);
  if (!text) return 1;
  auto payload = json::from_text<protocol::PassPayload>(*text);
  if (!payload) return fail(pos[4] + ": " + payload.error().to_string());
  auto folder = run_folder(pos[0]);
  if (!folder) return 1;
  auto saved = service::prepare_pass_request(*folder, pos[1], index, *kind, *payload);
  if (!saved) return service_failure(saved.error());
  // The slot and generation fields are optional in a saved operation; a missing one prints as "-"
  // or 0. The body is shown only as its size and hash.
  std::cout << "operation_key: " << saved->operation_key << '\n'
            << "path: " << saved->path << '\n'
            << "slot: " << saved->slot_kind.value_or("-") << ' ' << saved->slot_index.value_or(0) << '\n'
            << "recovery_generation: " << saved->recovery_generation.value_or(0) << '\n'
            << fmt::format("body: {} bytes, sha256 {}\n", saved->body.size(), platform::sha256_hex(saved->body));
  return 0;
}

// Works without a connection: the result comes from a file and is judged against the operation
// saved in the run folder.
int decode_result(Args args) {
  auto pos = positional(args);
  if (pos.size() != 3) return fail("usage: service decode-result <creation key> <operation key> <result.json>");
  auto folder = run_folder(pos[0]);
  if (!folder) return 1;
  auto op = journal::read_saved_operation(*folder, pos[1]);
  if (!op) return service_failure(ServiceError::from_journal(op.error()));
  auto text = read_input(pos[2]);
  if (!text) return 1;
  // Two separate checks with their own messages: the text must be strict JSON, then the tree must
  // have the shape of a downloaded result.
  auto tree = json::parse_json_strict(*text);
  if (!tree) return fail(pos[2] + ": " + tree.error().to_string());
  auto result = protocol::DownloadedResult::from_value(*tree);
  if (!result) return fail(pos[2] + ": " + result.error().to_string());
  // Only the verdict is used. The decoded payload is dropped, and the output below is made from
  // the result's own content.
  if (auto decoded = service::decode_result_payload(*op, *result); !decoded) {
    return fail("refused: " + service::describe_service_error(decoded.error()));
  }
  // Accepted: the answer reads in the form its versions call for.
  if (evidence::is_supported(result->versions)) {
    std::cout << json::to_pretty(*protocol::Stage2Result::from_value(result->content)) << '\n';
  } else {
    // Content of versions that are not supported is printed as the JSON tree it arrived in,
    // without being read into a typed form.
    std::cout << json::to_pretty(result->content) << '\n';
  }
  return 0;
}

int fetch_result(Args args) {
  auto pos = positional(args);
  if (pos.size() != 2) return fail("usage: service fetch-result <creation key> <operation key>");
  auto folder = run_folder(pos[0]);
  if (!folder) return 1;
  // Read before the fetch, because the fetch stores what it downloads; afterwards a result that
  // was already there could not be told from a new one. It also refuses an unknown operation key
  // before connecting.
  auto before = journal::read_saved_operation(*folder, pos[1]);
  if (!before) return service_failure(ServiceError::from_journal(before.error()));
  const bool stored = before->result.has_value();
  // The client is made even when the result is already stored, since fetch_job_result takes one in
  // both cases.
  auto client = service::connect_service();
  if (!client) return fail(client.error().title + " " + client.error().advice);
  auto result = service::fetch_job_result(*client, *folder, pos[1]);
  if (!result) return service_failure(result.error());
  // The origin follows from the state before the fetch: a result present then is reported as
  // "journal", otherwise as "service".
  std::cout << "from: " << (stored ? "journal" : "service") << '\n' << json::to_pretty(*result) << '\n';
  return 0;
}

const Registrar kPassRequest{{"service pass-request",
                              "<creation key> <analysis id> <slot kind> <index> <payload.json>",
                              "journal a pass request of a stored run and print it; sends nothing", &pass_request}};
const Registrar kDecodeResult{{"service decode-result", "<creation key> <operation key> <result.json>",
                               "check a downloaded job result against its saved operation; print the answer",
                               &decode_result}};
const Registrar kFetchResult{{"service fetch-result", "<creation key> <operation key>",
                              "fetch a job's result once (stored in the journal); say where it came from",
                              &fetch_result}};

}  // namespace
}  // namespace kavrin::dev
