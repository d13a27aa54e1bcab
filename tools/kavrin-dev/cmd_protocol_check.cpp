// kavrin-dev wire check <finalize-request.json> <finalize-reply.json>: the
// two checks of the finalize exchange, as the finalize step makes them. The
// request is checked before anything else; the reply (the whole reply with
// its `content`, or the content alone) is then read from its strict parse and
// verified against the request's version block, candidate count and the
// digest of its evidence's canonical bytes.
#include <iostream>
#include <string>

#include "command.h"
#include "evidence/evidence.h"
#include "json/parse.h"
#include "platform/plain_file.h"
#include "platform/sha256.h"
#include "protocol/finalize_request.h"
#include "protocol/finalize_result.h"
#include "protocol/reply_checks.h"

namespace kavrin::dev {
namespace {

using namespace kavrin::protocol;

// Finalize bodies hold one admission's evidence (at most 240 KiB) and at
// most 512 candidates; replies are smaller still.
constexpr std::uint64_t kMaxExchangeFileBytes = 16ull * 1024 * 1024;

Result<std::string, std::string> read_file(const std::string& path) {
  auto bytes = platform::read_plain_file(path, kMaxExchangeFileBytes, platform::FollowLinks::Yes);
  if (!bytes.ok()) return Err{file_error(path, bytes.error())};
  return std::move(bytes).value();
}

// The finalize reply carries the result as its `content`; the content alone
// is accepted too (a result never has a `content` member of its own).
Result<FinalizeResult, std::string> read_reply(const std::string& text) {
  auto tree = json::parse_json_strict(text);
  if (!tree.ok()) return Err{tree.error().to_string()};
  const json::Value* content = tree->is_object() ? tree->find("content") : nullptr;
  auto result = FinalizeResult::from_value(content ? *content : *tree);
  if (!result.ok()) return Err{result.error().to_string()};
  return std::move(result).value();
}

int wire_check(Args args) {
  std::vector<std::string> pos = positional(args);
  if (pos.size() != 2) return fail("usage: kavrin-dev wire check <finalize-request.json> <finalize-reply.json>");
  auto request_text = read_file(pos[0]);
  if (!request_text.ok()) return fail(request_text.error());
  auto request = FinalizeRequest::deserialize(*request_text);
  if (!request.ok()) return fail(pos[0] + ": " + request.error().to_string());

  if (auto checked = check_finalize_request(*request); !checked.ok()) {
    const evidence::EvidenceError& e = checked.error();
    std::cout << (e.kind == evidence::EvidenceError::Kind::Invalid ? std::string(e.text) : e.diagnostic()) << '\n';
    return 1;
  }
  auto canonical = request->evidence.canonical_bytes();
  if (!canonical.ok()) return fail(pos[0] + ": evidence: " + canonical.error().diagnostic());

  auto reply_text = read_file(pos[1]);
  if (!reply_text.ok()) return fail(reply_text.error());
  auto reply = read_reply(*reply_text);
  if (!reply.ok()) return fail(pos[1] + ": " + reply.error());

  bool ok = reply->verify(platform::sha256_hex(*canonical), request->versions, request->candidates.size());
  std::cout << (ok ? "ok" : "refused") << '\n';
  return ok ? 0 : 1;
}

const Registrar kWireCheck{{"wire check", "<finalize-request.json> <finalize-reply.json>",
                            "check a finalize request against the stage-2 contract, then its reply against it; "
                            "prints ok, the request's refusal sentence or refused (exit 1 unless ok)",
                            &wire_check}};

}  // namespace
}  // namespace kavrin::dev
