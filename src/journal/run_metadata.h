// The metadata of a run folder ("run.meta"): the run's identity, what the
// service settled for it, its admission sources and its recovery generation.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "equipment/catalog_bundle.h"
#include "json/codec.h"
#include "platform/file_system.h"
#include "platform/result.h"
#include "records/versions.h"
#include "storage/journal_error.h"

namespace kavrin::journal {

using storage::JournalError;

inline constexpr std::string_view kRunMetaName = "run.meta";

// How a run folder came to be: made on this machine with a saved
// reservation, or made from the service's details of an existing run.
enum class RunOrigin : std::uint8_t { Reservation = 0, Discovered = 1 };

inline constexpr std::array<std::string_view, 2> kRunOriginNames = {"reservation", "discovered"};
inline std::span<const std::string_view> json_variant_names(RunOrigin) { return kRunOriginNames; }

// The client reference under which one admission is sent, and the digest of
// the admission data it stands for.
struct SourceBinding {
  std::string client_ref;     // ref_
  std::string source_sha256;  // 64 hexadecimal digits

  friend bool operator==(const SourceBinding&, const SourceBinding&) = default;

  static constexpr bool kJsonDenyUnknown = true;
  static constexpr std::string_view kJsonName = "SourceBinding";
  static constexpr auto json_fields() {
    return std::tuple{json::field("client_ref", &SourceBinding::client_ref),
                      json::field("source_sha256", &SourceBinding::source_sha256)};
  }
};

// Ordered maps: each key once, in ascending byte order; reading a key twice
// keeps the later value (unlike a record member given twice, which fails).
using StringMap = std::map<std::string, std::string>;
using SourceMap = std::map<std::string, SourceBinding>;  // AN -> binding

struct RunMetadata {
  std::uint32_t format = 4;
  RunOrigin origin = RunOrigin::Reservation;  // absent reads as reservation
  std::string creation_key;
  std::int64_t created_at = 0;  // Unix seconds
  std::optional<std::int64_t> absolute_until;
  std::optional<std::string> run_id;
  StringMap analysis_ids;  // client reference -> anl_
  std::optional<records::Versions> versions;
  SourceMap sources;
  std::optional<equipment::EquipmentRef> equipment;  // left out when absent
  bool equipment_required = false;
  std::optional<std::uint32_t> recovery_generation;
  std::optional<std::string> restart_parent;  // left out when absent

  friend bool operator==(const RunMetadata&, const RunMetadata&) = default;

  static constexpr bool kJsonDenyUnknown = true;
  static constexpr std::string_view kJsonName = "RunMetadata";
  static constexpr auto json_fields() {
    using json::field;
    return std::tuple{field("format", &RunMetadata::format),
                      field("origin", &RunMetadata::origin, json::kDefault),
                      field("creation_key", &RunMetadata::creation_key),
                      field("created_at", &RunMetadata::created_at),
                      field("absolute_until", &RunMetadata::absolute_until),
                      field("run_id", &RunMetadata::run_id),
                      field("analysis_ids", &RunMetadata::analysis_ids),
                      field("versions", &RunMetadata::versions),
                      field("sources", &RunMetadata::sources, json::kDefault),
                      field("equipment", &RunMetadata::equipment, json::kSkipIfNone),
                      field("equipment_required", &RunMetadata::equipment_required, json::kDefault),
                      field("recovery_generation", &RunMetadata::recovery_generation),
                      field("restart_parent", &RunMetadata::restart_parent, json::kSkipIfNone)};
  }
};

// The typed reading of run.meta's text (formats 1 to 4).
Result<RunMetadata, json::Error> parse_run_metadata(std::string_view text);

// Reads run.meta of a run folder, from the file every time; a record of
// another format than 4 is Damaged. Takes no lock: the file is only ever
// replaced whole.
Result<RunMetadata, JournalError> read_run_metadata(const std::filesystem::path& run_folder);

// run.meta's record with the lookups that the checks of each request of a
// run make of it, so that a request costs a binary search, not a walk over
// every admission of the run: which client references its sources bind,
// and under which client reference it holds an analysis identifier. Not
// copyable or movable: the lookups point into the record.
class IndexedRunMetadata {
 public:
  explicit IndexedRunMetadata(RunMetadata meta);
  IndexedRunMetadata(const IndexedRunMetadata&) = delete;
  IndexedRunMetadata& operator=(const IndexedRunMetadata&) = delete;

  const RunMetadata& meta() const { return meta_; }
  // Some source binding names `client_ref`.
  bool binds(std::string_view client_ref) const;
  // The client reference under which the run holds `analysis_id`: the
  // first in client-reference order; none when it holds none.
  std::optional<std::string_view> client_ref_of(std::string_view analysis_id) const;

 private:
  RunMetadata meta_;
  std::vector<std::string_view> bound_refs_;  // the sources' client references, ascending
  // (analysis identifier, its first client reference), by identifier.
  std::vector<std::pair<std::string_view, std::string_view>> analysis_refs_;
};

// read_run_metadata without the copy, indexed: the record is read, checked
// and indexed once, and shared while run.meta stays the same file
// (journal/record_cache.h); a change of the file (by any process) is read
// and checked again by the next call. At 10,000 admissions run.meta is
// about 2 MB (some 6 MB once parsed), and every request of a run consults
// it. Memory: one record per run folder in use, at most 64 kept.
Result<std::shared_ptr<const IndexedRunMetadata>, JournalError> load_indexed_run_metadata(
    const std::filesystem::path& run_folder);

// load_indexed_run_metadata's record alone.
Result<std::shared_ptr<const RunMetadata>, JournalError> load_run_metadata(const std::filesystem::path& run_folder);

// Writes run.meta of a run folder (the caller holds the folder's lock).
Result<void, JournalError> write_run_metadata(const std::filesystem::path& run_folder, const RunMetadata& meta,
                                              platform::FileSystem& fs = platform::real_file_system());

}  // namespace kavrin::journal

// Each record's codec is compiled once, in journal/json_codecs.cpp, not in
// every source that reads or writes the record.
extern template struct kavrin::json::Codec<kavrin::journal::SourceBinding>;
extern template struct kavrin::json::Codec<kavrin::journal::RunMetadata>;
