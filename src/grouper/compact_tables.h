// The compact form of the largest code-keyed tables: string pools, keyed
// tables of sorted 64-bit composite keys with 32-bit values, and the
// complication matrix; plus the five lookups the grouping steps call on them.
//
// All lookups are read-only and safe to call from any number of threads on
// the same tables. Every miss is 0, none or no; no lookup reports an error.
// Inputs are taken as given: no trimming or case folding happens here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "grouper/text_map.h"

namespace kavrin::grouper {

struct GrouperTables;

// Texts stored once and known elsewhere by their number (0-based, pack
// order). When a text occurs more than once, the index gives its last number.
struct StringPool {
  std::vector<std::string> entries;
  TextMap<std::uint32_t> index;

  // The number of entries: the radix of this pool in composite keys.
  std::uint64_t count() const { return entries.size(); }
  std::optional<std::uint64_t> find(std::string_view text) const;
};

// Where each run of ascending keys that share their high bits starts, so
// that a lookup bisects one run (a few keys on one or two cache lines)
// instead of the whole array: bisecting hundreds of thousands of keys waits
// out a trip to memory at each of its last dozen steps, one after another.
//
// A directory answers only for the very array it was built from (same
// storage, same length); for any other array, or when never built, find()
// bisects the whole array. Either way the answer is bisect()'s.
class KeyDirectory {
 public:
  // Requires: `keys` ascending, and left unchanged while the directory is
  // used with it.
  void build(std::span<const std::uint64_t> keys);
  // As bisect(keys, key).
  std::optional<std::size_t> find(std::span<const std::uint64_t> keys, std::uint64_t key) const;
  bool built_for(std::span<const std::uint64_t> keys) const {
    return !starts_.empty() && keys.data() == data_ && keys.size() == size_;
  }

 private:
  // starts_[b]: the first position whose key >> shift_ is b or more; one
  // more entry than there are runs.
  std::vector<std::uint32_t> starts_;
  unsigned shift_ = 0;
  const std::uint64_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// Ascending composite keys with a parallel list of values (read as signed).
// After build_tables, vals.size() >= keys.size() and keys are ascending.
struct CompactKeyedTable {
  TableArray<std::uint64_t> keys;
  TableArray<std::int32_t> vals;
  // Built by build_tables over `keys`.
  KeyDirectory directory{};

  // Position of `key` (the last one when repeated); none when absent.
  std::optional<std::size_t> find(std::uint64_t key) const;
};

// A cell of the complication matrix: positions [start, end) of dcl_ids.
struct DclRange {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};

// A DC text and the level digit (0 to 9) that goes with it.
struct DcEntry {
  std::string dc;
  std::int64_t digit = 0;

  friend bool operator==(const DcEntry&, const DcEntry&) = default;
};

// Bisection: the last position whose key is not greater than `key`, when
// the key there equals `key`.
std::optional<std::size_t> bisect(std::span<const std::uint64_t> keys, std::uint64_t key);
std::optional<std::size_t> bisect(std::span<const std::int32_t> keys, std::int32_t key);

// The complication weight of `code` within `dc` (dcl_f1); 0 when absent.
std::int64_t dcl_weight(const GrouperTables& t, std::string_view dc, std::string_view code);

// The credit of `code` in the complication matrix cell (dc, dclmain); 0 when
// the cell, the code or its position in the cell is absent.
std::int64_t dcl_cell_credit(const GrouperTables& t, std::string_view dc,
                             std::string_view dclmain, std::string_view code);

// The surgical DC of (mdc, pdc, procedure); `female` consults dc_surg_f.
std::optional<DcEntry> dc_surg_entry(const GrouperTables& t, std::string_view mdc,
                                     std::string_view pdc, std::string_view procedure,
                                     bool female);

// The key of (mdc, pdc, procedure) in dc_surg and dc_surg_f; none when the
// pools lack a part (neither table then has an entry). A caller that asks
// both tables makes the key once.
std::optional<std::uint64_t> dc_surg_key(const GrouperTables& t, std::string_view mdc,
                                         std::string_view pdc, std::string_view procedure);
// The entry of `key` in dc_surg, or in dc_surg_f when `female`.
std::optional<DcEntry> dc_surg_entry_at(const GrouperTables& t, std::uint64_t key, bool female);

// The age-split DC of (code, age in days, sex); none for an age below 0 or
// not below age_radix.
std::optional<DcEntry> dc_age_entry(const GrouperTables& t, std::string_view code,
                                    std::int64_t age, std::string_view sex);

// True when the ordered pair (first, second) is listed in excl_keys. The
// pair is ordered: ask twice for both orders.
bool is_excluded_pair(const GrouperTables& t, std::string_view first, std::string_view second);

}  // namespace kavrin::grouper
