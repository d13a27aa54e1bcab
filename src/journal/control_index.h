// Acknowledgements of the run controls and the control index.
//
// After the reply to a renew, resume or close has been checked, "<key>.ack"
// marks it answered; a close without one is sent again after a restart. The
// control index ("control-index") caches, per saved request file, the fact
// that it is no resume or close, keyed by the file's size and times, so that
// a run with many passes is not unprotected request by request at every
// start. The index is only a cache: rebuilt when missing, unreadable,
// foreign or stale, and a failure to write it changes nothing else.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "journal/value_forms.h"
#include "json/codec.h"
#include "platform/file_system.h"
#include "platform/result.h"
#include "storage/journal_error.h"

namespace kavrin::journal {

using storage::JournalError;

inline constexpr std::string_view kControlIndexName = "control-index";
inline constexpr std::uint32_t kControlIndexVersion = 1;
inline constexpr std::string_view kControlIndexAppVersion = "1.0.7";
inline constexpr std::size_t kMaxControlIndexEntries = 100'000;

struct ControlAcknowledgement {
  std::uint32_t format = 4;
  std::string operation_key;

  static constexpr bool kJsonDenyUnknown = true;
  static constexpr std::string_view kJsonName = "ControlAcknowledgement";
  static constexpr auto json_fields() {
    return std::tuple{json::field("format", &ControlAcknowledgement::format),
                      json::field("operation_key", &ControlAcknowledgement::operation_key)};
  }
};

// The size and times of a saved request file when it was last read.
struct RequestSignature {
  std::uint64_t size = 0;
  TimePair modified{};
  std::optional<TimePair> created;  // none when the file has no creation time from 1970 on

  friend bool operator==(const RequestSignature&, const RequestSignature&) = default;

  static constexpr bool kJsonDenyUnknown = true;
  static constexpr std::string_view kJsonName = "RequestSignature";
  static constexpr auto json_fields() {
    return std::tuple{json::field("size", &RequestSignature::size),
                      json::field("modified", &RequestSignature::modified),
                      json::field("created", &RequestSignature::created)};
  }
};

struct ControlIndexFile {
  std::uint32_t format = 4;
  std::string creation_key;
  std::uint32_t version = kControlIndexVersion;
  std::string app_version{kControlIndexAppVersion};
  std::map<std::string, RequestSignature> non_controls;  // operation key -> signature

  friend bool operator==(const ControlIndexFile&, const ControlIndexFile&) = default;

  static constexpr bool kJsonDenyUnknown = true;
  static constexpr std::string_view kJsonName = "ControlIndexFile";
  static constexpr auto json_fields() {
    using json::field;
    return std::tuple{field("format", &ControlIndexFile::format),
                      field("creation_key", &ControlIndexFile::creation_key),
                      field("version", &ControlIndexFile::version),
                      field("app_version", &ControlIndexFile::app_version),
                      field("non_controls", &ControlIndexFile::non_controls)};
  }
};

// The file "<key>.ack" of the run folder.
std::filesystem::path ack_path(const std::filesystem::path& run_folder, std::string_view key);

// The signature of a file now; none when its metadata cannot be read or its
// last-write time lies before 1970.
std::optional<RequestSignature> file_signature(const std::filesystem::path& file);

// Marks a renew, resume or close answered. No saved request: NotFound; a
// reservation, pass or recovery: Invalid. An existing acknowledgement is
// replaced. Takes the lock.
Result<void, JournalError> write_ack(const std::filesystem::path& run_folder, std::string_view key,
                                     platform::FileSystem& fs = platform::real_file_system());

// True when "<key>.ack" acknowledges the key, false when it is missing. A
// bad key Invalid; an acknowledgement of another key Damaged. Takes no lock.
Result<bool, JournalError> read_ack(const std::filesystem::path& run_folder, std::string_view key);

// Brings the control index up to date and returns, ascending, the keys of
// the run's resume and close requests and of every saved request that could
// not be read. Fails only when the metadata cannot be read, the folder
// cannot be listed or the lock cannot be taken; the index write's failure
// is ignored. Takes the lock briefly, several times.
Result<std::vector<std::string>, JournalError> update_control_index(
    const std::filesystem::path& run_folder, platform::FileSystem& fs = platform::real_file_system());

}  // namespace kavrin::journal

// Each record's codec is compiled once, in journal/json_codecs.cpp, not in
// every source that reads or writes the record.
extern template struct kavrin::json::Codec<kavrin::journal::ControlAcknowledgement>;
extern template struct kavrin::json::Codec<kavrin::journal::RequestSignature>;
extern template struct kavrin::json::Codec<kavrin::journal::ControlIndexFile>;
