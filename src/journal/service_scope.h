// The service scope of a run ("service-scope"): the service origin, the
// hospital account and the billing mode under which it is charged. Written
// by the first binding, then fixed for good.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "json/codec.h"
#include "platform/file_system.h"
#include "platform/result.h"
#include "storage/journal_error.h"

namespace kavrin::journal {

using storage::JournalError;

inline constexpr std::string_view kServiceScopeName = "service-scope";

struct ServiceScope {
  std::string origin;
  std::string hospital_id;   // hos_
  std::string billing_mode;  // "billable" or "measurement"

  friend bool operator==(const ServiceScope&, const ServiceScope&) = default;

  static constexpr bool kJsonDenyUnknown = true;
  static constexpr std::string_view kJsonName = "ServiceScope";
  static constexpr auto json_fields() {
    return std::tuple{json::field("origin", &ServiceScope::origin),
                      json::field("hospital_id", &ServiceScope::hospital_id),
                      json::field("billing_mode", &ServiceScope::billing_mode)};
  }
};

struct ScopeFile {
  std::uint32_t format = 4;  // 3 or 4 read
  ServiceScope scope;

  static constexpr bool kJsonDenyUnknown = true;
  static constexpr std::string_view kJsonName = "ScopeFile";
  static constexpr auto json_fields() {
    return std::tuple{json::field("format", &ScopeFile::format), json::field("scope", &ScopeFile::scope)};
  }
};

Result<void, JournalError> write_scope_file(const std::filesystem::path& path, const ScopeFile& file,
                                            platform::FileSystem& fs = platform::real_file_system());

// The stored scope as read, unchecked; none when the file is missing.
// Takes no lock.
Result<std::optional<ServiceScope>, JournalError> read_service_scope(const std::filesystem::path& run_folder);

// Binds the run to `scope`: a hospital_id that is no hos_ identifier or a
// billing mode other than the two texts is Invalid, before the lock; a scope
// differing from the stored one is Mismatch; the same scope again writes
// nothing. Takes the lock.
Result<void, JournalError> bind_service_scope(const std::filesystem::path& run_folder, const ServiceScope& scope,
                                              platform::FileSystem& fs = platform::real_file_system());

}  // namespace kavrin::journal

// Each record's codec is compiled once, in journal/json_codecs.cpp, not in
// every source that reads or writes the record.
extern template struct kavrin::json::Codec<kavrin::journal::ServiceScope>;
extern template struct kavrin::json::Codec<kavrin::journal::ScopeFile>;
