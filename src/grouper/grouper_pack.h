// The grouper's start-up: load_grouper_pack (the pack named by KAVRIN_PACK,
// else the built-in one) and collect_pack_codes (the CodeTable derived from
// the loaded tables).
//
// Calling order: load_grouper_pack once; on success collect_pack_codes once.
// Both results are immutable afterwards and may be shared by any number of
// threads (for example through std::shared_ptr<const ...>).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "grouper/grouper_tables.h"
#include "grouper/pack_error.h"
#include "grouper/pack_loader.h"
#include "grouper/text_map.h"
#include "platform/result.h"

namespace kavrin::grouper {

// Four code maps derived from GrouperTables, owning copies of their texts.
struct CodeTable {
  TextMap<bool> icd10_cc;                  // code -> its CC value is not 0
  TextMap<std::string> icd10_desc;         // code -> description, trimmed
  TextMap<std::string> proc_desc;          // procedure -> description, trimmed
  TextMap<std::vector<std::uint32_t>> dc_levels;  // DC -> level digits, ascending
};

// The pack built into the program.
std::span<const std::uint8_t> builtin_pack();

// Loads the grouper tables. When the environment variable KAVRIN_PACK is set
// (even to the empty text) the file it names is read whole and loaded:
//   - unreadable: the operating system's error text (without the path);
//   - refused: "{path} is not a usable pack: {reason}".
// Otherwise the built-in pack is loaded; refused: "embedded pack unusable:
// {reason}". A failing file never falls back to the built-in pack.
Result<GrouperTables, PackError> load_grouper_pack(const PackLimits& limits = {});

// The same rules with the variable's value given: `pack_path` null means
// "not set".
Result<GrouperTables, PackError> load_grouper_pack_from(const char* pack_path,
                                                        const PackLimits& limits = {});

// Reads a whole pack file, refusing one larger than `max_bytes` and anything
// that is not a regular file. Errors are the system's texts (strerror).
Result<std::vector<std::uint8_t>, PackError> read_pack_file(const std::string& path,
                                                            std::uint64_t max_bytes);

// Derives the CodeTable. Cannot fail.
CodeTable collect_pack_codes(const GrouperTables& tables);

// Said once, before anything else, by every command that shows a DRG, RW or
// AdjRW from a pack made from the synthetic demo tables.
inline constexpr std::string_view kDemoTablesNotice =
    "demo grouper tables: these are not real Thai DRG results";

// True when the pack says it was made from the synthetic demo tables.
bool built_from_demo_tables(const GrouperTables& tables);

}  // namespace kavrin::grouper
