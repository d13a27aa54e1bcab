// The entries of the per-data-set audit history: one AuditRecord per saved
// analysis session, one AuditEntry per analysis result of that session.
// Records are only ever appended; two records with the same content (every
// field but `recorded_at`) count as one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/codec.h"
#include "records/analysis_result.h"
#include "records/versions.h"

namespace kavrin::records {

inline constexpr std::uint32_t kAuditSchema = 1;

struct AuditEntry {
  json::usize record_index = 0;
  // Read strictly: an unreadable block fails the entry (no marker fallback).
  std::optional<Versions> analysis_versions;
  std::vector<RuleExecuted> rules_executed;

  friend bool operator==(const AuditEntry&, const AuditEntry&) = default;

  static constexpr std::string_view kJsonName = "AuditEntry";
  static constexpr auto json_fields() {
    using json::field;
    return std::tuple{field("record_index", &AuditEntry::record_index),
                      field("analysis_versions", &AuditEntry::analysis_versions),
                      field("rules_executed", &AuditEntry::rules_executed)};
  }
};

struct AuditRecord {
  std::uint32_t schema = 0;
  std::string dataset_key;
  std::string archived_by_app_version;
  std::string analysis_rule_version;
  std::string local_safeguard_version;
  bool mock = false;
  bool partial = false;
  std::optional<std::string> equipment_version;
  std::optional<std::string> equipment_digest;
  std::string recorded_at;
  std::vector<AuditEntry> entries;

  static constexpr std::string_view kJsonName = "AuditRecord";
  static constexpr auto json_fields() {
    using json::field;
    return std::tuple{field("schema", &AuditRecord::schema),
                      field("dataset_key", &AuditRecord::dataset_key),
                      field("archived_by_app_version", &AuditRecord::archived_by_app_version),
                      field("analysis_rule_version", &AuditRecord::analysis_rule_version),
                      field("local_safeguard_version", &AuditRecord::local_safeguard_version),
                      field("mock", &AuditRecord::mock),
                      field("partial", &AuditRecord::partial),
                      field("equipment_version", &AuditRecord::equipment_version),
                      field("equipment_digest", &AuditRecord::equipment_digest),
                      field("recorded_at", &AuditRecord::recorded_at),
                      field("entries", &AuditRecord::entries)};
  }
};

// Same content: every field equal except `recorded_at`, which is not compared.
bool same_content(const AuditRecord& a, const AuditRecord& b);

// True when `records` holds a record with the same content as `candidate`.
bool contains_equal_record(std::span<const AuditRecord> records, const AuditRecord& candidate);

// True when every record has schema 1 and the given data-set key.
bool all_records_have_key(std::span<const AuditRecord> records, std::string_view dataset_key);

}  // namespace kavrin::records

// Each record's codec is compiled once, in records/json_codecs.cpp, not in
// every source that reads or writes the record.
extern template struct kavrin::json::Codec<kavrin::records::AuditEntry>;
extern template struct kavrin::json::Codec<kavrin::records::AuditRecord>;
