// "rule-restart.link": in a run restarted under other versions, the creation
// key of the run that restarts it and those versions.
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
#include "records/versions.h"
#include "storage/journal_error.h"

namespace kavrin::journal {

using storage::JournalError;

inline constexpr std::string_view kRuleRestartLinkName = "rule-restart.link";

struct RuleRestartLink {
  std::uint32_t format = 4;  // read whatever it is; every user requires 4
  records::Versions versions;
  std::string key;  // creation key of the restarting run

  friend bool operator==(const RuleRestartLink&, const RuleRestartLink&) = default;

  static constexpr bool kJsonDenyUnknown = true;
  static constexpr std::string_view kJsonName = "RuleRestartLink";
  static constexpr auto json_fields() {
    return std::tuple{json::field("format", &RuleRestartLink::format),
                      json::field("versions", &RuleRestartLink::versions),
                      json::field("key", &RuleRestartLink::key)};
  }
};

// Reads the file at `path` with no check after the typed reading; a missing
// file NotFound.
Result<RuleRestartLink, JournalError> read_rule_restart_link_file(const std::filesystem::path& path);

Result<void, JournalError> write_rule_restart_link(const std::filesystem::path& path, const RuleRestartLink& link,
                                                   platform::FileSystem& fs = platform::real_file_system());

// The run folder's link under its lock: none when the file cannot be
// looked at; a link of another format than 4 or whose key is no idk_
// identifier Mismatch. Takes the lock.
Result<std::optional<RuleRestartLink>, JournalError> load_rule_restart_link(const std::filesystem::path& run_folder);

}  // namespace kavrin::journal

// Each record's codec is compiled once, in journal/json_codecs.cpp, not in
// every source that reads or writes the record.
extern template struct kavrin::json::Codec<kavrin::journal::RuleRestartLink>;
