/*
 * Checks that a request's key, body size, path and analysis fit its kind, and reads the recovery
 * generation out of a body. The path is checked in layers: length and bytes first, then, by kind,
 * one exact shape. Nothing here touches a file or takes a lock, so the functions may be called
 * with or without the journal lock held.
 */
#include "journal/saved_request.h"

#include <limits>

#include "json/parse.h"
#include "storage/identifier.h"

namespace kavrin::journal {

namespace {

bool path_byte_ok(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '/' || c == '_';
}

std::string analysis_path(std::string_view analysis_id, std::string_view action) {
  std::string p = "/v1/analyses/";
  p += analysis_id;
  p += '/';
  p += action;
  return p;
}

// "/v1/runs/<run_>/<word>", split at every "/" into exactly five parts.
bool is_run_control_path(std::string_view path, std::string_view word) {
  // Cutting at every slash keeps empty parts, so the count is exact: "/v1/runs/X/close" gives "",
  // "v1", "runs", X and "close", while a trailing slash adds a sixth, empty part and is refused.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = path.find('/', start);
    parts.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts.size() == 5 && parts[0].empty() && parts[1] == "v1" && parts[2] == "runs" &&
         storage::is_valid_id(parts[3], "run_") && parts[4] == word;
}

}  // namespace

Result<void, JournalError> validate_saved_request(const SavedRequest& r) {
  const auto invalid = err(JournalError::Invalid);
  if (!storage::is_valid_id(r.operation_key, "idk_")) return invalid;
  const std::size_t max_body = max_request_body(r.kind);
  if (r.body.empty() || r.body.size() > max_body) return invalid;
  const std::string_view path = r.path;
  if (path.size() < 4 || path.size() > 256 || !path.starts_with("/v1/") ||
      path.find("//") != std::string_view::npos)
    return invalid;
  // The allowed bytes leave out ".", "%" and "?", so a saved path can hold no dot segment, escape
  // or query.
  for (char c : path) {
    if (!path_byte_ok(c)) return invalid;
  }
  if (r.analysis_id) {
    if (!storage::is_valid_id(*r.analysis_id, "anl_")) return invalid;
    if (path != analysis_path(*r.analysis_id, "passes") && path != analysis_path(*r.analysis_id, "recover"))
      return invalid;
  }
  switch (r.kind) {
    case OperationKind::Reservation:
      if (path != "/v1/runs" || r.analysis_id) return invalid;
      break;
    case OperationKind::Pass:
      if (!r.analysis_id || path != analysis_path(*r.analysis_id, "passes")) return invalid;
      break;
    case OperationKind::Recovery:
      if (!r.analysis_id || path != analysis_path(*r.analysis_id, "recover")) return invalid;
      break;
    case OperationKind::Renew:
    case OperationKind::Resume:
    case OperationKind::Close:
      // The kind's name is itself the last path segment, so changing what operation_kind_name
      // returns changes which saved paths pass.
      if (r.analysis_id || !is_run_control_path(path, operation_kind_name(r.kind))) return invalid;
      break;
  }
  return {};
}

Result<std::optional<std::uint32_t>, JournalError> recovery_generation_of(std::string_view body) {
  auto doc = json::parse_json_strict(body);
  if (!doc) return err(JournalError::Damaged);
  // Zero-initialised, then set: GCC 12 takes an empty optional returned
  // through the result's variant for uninitialised.
  std::optional<std::uint32_t> generation(std::in_place, 0u);
  // A missing member is no error, but a present null is, since it is not a number. The range is
  // checked before the cast: 4294967295 is kept, while 4294967296 is refused instead of wrapping
  // to 0.
  const json::Value* g = doc->find("recovery_generation");
  if (g == nullptr) {
    generation.reset();
  } else if (!g->is_number() || !g->as_number().is_u64() ||
             g->as_number().u64() > std::numeric_limits<std::uint32_t>::max()) {
    return err(JournalError::RecoveryMismatch);
  } else {
    *generation = static_cast<std::uint32_t>(g->as_number().u64());
  }
  return generation;
}

bool same_request_target(const SavedRequest& a, const SavedRequest& b) {
  return a.analysis_id == b.analysis_id && a.slot_kind == b.slot_kind && a.slot_index == b.slot_index &&
         a.versions == b.versions;
}

}  // namespace kavrin::journal
