// The row references of one admission: those committed earlier for it (a
// rebuild reuses them, so it reproduces the committed bytes and digest) and
// those of the latest build. One table belongs to one admission and one
// caller; it is not thread-safe. It can be moved but not copied: a copy
// would hand out the same new references as the original.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>

#include "evidence/build_error.h"
#include "evidence/evidence_row.h"
#include "platform/result.h"
#include "storage/identifier.h"

namespace kavrin::evidence {

class RowRefTable {
 public:
  // An empty table; new references come from the kernel's random source.
  RowRefTable();
  // An empty table drawing new references from `fill` (tests inject a
  // deterministic or failing source).
  explicit RowRefTable(storage::RandomFill fill);
  ~RowRefTable();
  RowRefTable(RowRefTable&&) noexcept;
  RowRefTable& operator=(RowRefTable&&) noexcept;

  // A table seeded with committed references (row reference -> row), for
  // instance the `rows` of a stored binding. OutOfContract when a reference
  // is not a row reference or two references name the same row. An empty
  // map gives an empty table.
  static Result<RowRefTable, EvidenceBuildError> from_committed(const std::map<std::string, EvidenceRow>& committed,
                                                                storage::RandomFill fill = {});

  // The reference of `row`: the committed one when there is one, else a new
  // "row_" identifier not yet used by this table (at most 16 draws).
  // OutOfContract when none could be made. A build asks for each row once.
  Result<std::string, EvidenceBuildError> assign(EvidenceRow row);
  Result<std::string, EvidenceBuildError> assign(EvidenceRowPool pool, std::uint32_t index) {
    return assign(EvidenceRow{pool, index});
  }

  // The references of the latest build, by pool then index.
  const std::map<EvidenceRow, std::string>& rows() const { return assigned_; }

  // Starts a build: forgets the latest build's rows. Committed references,
  // and every reference made so far, stay taken.
  void clear_assigned() { assigned_.clear(); }

 private:
  struct RandomPool;

  storage::RandomFill fill_;
  // Kernel random bytes drawn a block at a time, one system call for many
  // references; owned, never shared, so no two tables hand out the same bytes.
  std::unique_ptr<RandomPool> pool_;
  std::unordered_set<std::string> used_refs_;
  std::map<EvidenceRow, std::string> committed_;
  std::map<EvidenceRow, std::string> assigned_;
};

}  // namespace kavrin::evidence
