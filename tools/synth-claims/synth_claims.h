// A synthetic hospital claim export for tests and benchmarks: all sixteen
// tables with realistic columns, field widths and Thai text, deterministic
// from a seed. Diagnosis and procedure codes come from a fixed built-in list
// of plausible ICD-10 and ICD-9-CM codes, not from the grouper pack.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "ingest/table_file.h"
#include "platform/result.h"

namespace kavrin::synth {

struct SynthOptions {
  std::uint64_t admissions = 100;
  std::uint64_t seed = 1;
  // Every standard column and a rich admission (2 to 8 drug rows, 3 to 8
  // charges, ...): the reader benchmarks, which lift the ingest limits. Lean:
  // the columns this program reads and fewer rows per admission (1 to 5
  // diagnoses, 0 to 2 procedures, 0 to 3 drug rows, 2 to 4 charges, 0 or 1
  // device row), so that an export of 100,000 admissions stays within the
  // default ingest limits (2,000,000 cells and 64 MiB per table, 8,000,000
  // cells in all), which leave about 80 cells per admission.
  bool lean = false;
};

// Kind ("IPD", ...) to table; every table's `bytes` and `cells` are 0 (they
// describe files that were read, not built tables).
std::map<std::string, ingest::TableFile> generate_claim_tables(const SynthOptions& options);

// The character encodings a text export can be written in: "utf-8", or
// "tis-620", the Thai single-byte code page (code page 874) that most
// hospital systems write. dBase files are always in the code page.
inline constexpr std::string_view kEncodingUtf8 = "utf-8";
inline constexpr std::string_view kEncodingTis620 = "tis-620";

// Writes every table as <KIND>.<format> ("dbf" or "txt") into `folder`
// (created when missing), text tables in `encoding`. Result: nothing, or an
// English message.
Result<void, std::string> write_claim_export(const std::filesystem::path& folder,
                                             const std::string& format,
                                             const std::map<std::string, ingest::TableFile>& tables,
                                             std::string_view encoding = kEncodingUtf8);

}  // namespace kavrin::synth
