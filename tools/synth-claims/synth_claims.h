// A synthetic hospital claim export for tests and benchmarks: all sixteen
// tables with realistic columns, field widths and Thai text, deterministic
// from a seed. Diagnosis and procedure codes come from a fixed built-in list
// of plausible ICD-10 and ICD-9-CM codes, not from the grouper pack.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "ingest/table_file.h"
#include "platform/result.h"

namespace kavrin::synth {

struct SynthOptions {
  std::uint64_t admissions = 100;
  std::uint64_t seed = 1;
};

// Kind ("IPD", ...) to table; every table's `bytes` and `cells` are 0 (they
// describe files that were read, not built tables).
std::map<std::string, ingest::TableFile> generate_claim_tables(const SynthOptions& options);

// Writes every table as <KIND>.<format> ("dbf" or "txt") into `folder`
// (created when missing). Result: nothing, or an English message.
Result<void, std::string> write_claim_export(const std::filesystem::path& folder,
                                             const std::string& format,
                                             const std::map<std::string, ingest::TableFile>& tables);

}  // namespace kavrin::synth
