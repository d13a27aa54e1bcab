/*
 * Gives rows stable references: a committed row gets its old one back, another row draws a fresh
 * identifier through `fill_` until one is unused. `used_refs_` joins the two paths, because seeded
 * and drawn references both go into it and no draw can repeat either.
 */
#include "evidence/row_ref_table.h"

#include <array>
#include <cstring>

#include "evidence/evidence.h"
#include "platform/random.h"

namespace kavrin::evidence {
namespace {

constexpr int kMaxDraws = 16;

}  // namespace

struct RowRefTable::RandomPool {
  // Bytes for 32 references; used bytes are never served again.
  std::array<std::byte, 512> bytes{};
  // Starts at the end, so the first request finds nothing left and draws a block.
  std::size_t used = bytes.size();

  Result<void, platform::FsError> fill(std::span<std::byte> out) {
    if (out.size() > bytes.size()) return platform::random_bytes(out);
    // A remainder too short for the request is dropped: with 500 bytes used, asking for 16 draws a
    // new block.
    if (bytes.size() - used < out.size()) {
      KAVRIN_TRY(platform::random_bytes(bytes));
      used = 0;
    }
    std::memcpy(out.data(), bytes.data() + used, out.size());
    used += out.size();
    return {};
  }
};

RowRefTable::RowRefTable() : pool_(std::make_unique<RandomPool>()) {
  // The lambda holds the pool's heap address, not `this`, so it stays valid when the table is
  // moved.
  fill_ = [pool = pool_.get()](std::span<std::byte> out) { return pool->fill(out); };
}

RowRefTable::RowRefTable(storage::RandomFill fill) : fill_(std::move(fill)) {}

RowRefTable::~RowRefTable() = default;
RowRefTable::RowRefTable(RowRefTable&&) noexcept = default;
RowRefTable& RowRefTable::operator=(RowRefTable&&) noexcept = default;

Result<RowRefTable, EvidenceBuildError> RowRefTable::from_committed(
    const std::map<std::string, EvidenceRow>& committed, storage::RandomFill fill) {
  RowRefTable table = fill ? RowRefTable(std::move(fill)) : RowRefTable();
  for (const auto& [row_ref, row] : committed) {
    if (!is_row_ref(row_ref)) return Err{EvidenceBuildError::out_of_contract()};
    // The map is inverted here, so a row named twice fails to insert.
    if (!table.committed_.emplace(row, row_ref).second) return Err{EvidenceBuildError::out_of_contract()};
    table.used_refs_.insert(row_ref);
  }
  return table;
}

Result<std::string, EvidenceBuildError> RowRefTable::assign(EvidenceRow row) {
  if (auto it = committed_.find(row); it != committed_.end()) {
    assigned_.insert_or_assign(row, it->second);
    return it->second;
  }
  for (int draw = 0; draw < kMaxDraws; ++draw) {
    auto id = storage::new_id("row_", fill_);
    if (!id.ok()) return Err{EvidenceBuildError::out_of_contract()};
    // The insert both tests and reserves the reference; only a collision leads to another draw, a
    // failed source returns at once.
    if (used_refs_.insert(*id).second) {
      assigned_.insert_or_assign(row, *id);
      return std::move(id).value();
    }
  }
  return Err{EvidenceBuildError::out_of_contract()};
}

}  // namespace kavrin::evidence
