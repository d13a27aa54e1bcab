// Writing approved diagnosis changes into the rows of the claim table IDX
// (one row per diagnosis of an admission: AN, DIAG, DXTYPE among others).
//
// Rows of an admission are those whose AN cell, trimmed, equals the
// proposal's trimmed `record_an`. A row is principal when its DXTYPE cell
// reads as the integer 1 (parse_trimmed_i32), secondary otherwise; rows added
// here get DXTYPE "2". Codes are compared and written only in their
// normalised form (records::normalize_code).
//
// A proposal that cannot be written is "not applied" and leaves the table and
// the note list exactly as they were: every refusal is decided before the
// first change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ingest/table_file.h"
#include "records/suggestion.h"

namespace kavrin::exports {

// Positions of the three columns the rewrite reads, in the header.
struct IdxColumns {
  std::size_t an = 0;
  std::size_t diag = 0;
  std::size_t dxtype = 0;
  friend bool operator==(const IdxColumns&, const IdxColumns&) = default;
};

// The first header cells equal to AN, DIAG and DXTYPE after trimming,
// ignoring ASCII case; none when one is missing.
std::optional<IdxColumns> find_idx_columns(std::span<const std::string> header);

// The trimmed text as a signed 32-bit decimal made only of the digits 0 to 9
// (no sign) that fits; 9 for anything else, the empty text included.
std::int32_t parse_trimmed_i32(std::string_view text);

// One removed row (or group of rows of one code): the normalised code and
// the Thai reason.
struct RemovalNote {
  std::string code;
  std::string reason;
  friend bool operator==(const RemovalNote&, const RemovalNote&) = default;
};

inline constexpr std::string_view kRemovedByApprovalReason =
    "ตัดออกตามการอนุมัติแก้ไขข้อมูลเดิม (กฎระบุว่าเป็นรหัสที่ต้องตัดออก)";
inline constexpr std::string_view kRemovedByRewritePlanReason =
    "ตัดออกตามแผนแก้ไขรหัสจากบริการวิเคราะห์ (รหัสใหม่ทำให้รหัสเดิมซ้ำ)";
// "ซ้ำกับ {code} ที่มีอยู่แล้ว".
std::string duplicate_reason(std::string_view code);

// The IDX table while approved changes are written into it. Rows are held
// as owned cells and indexed by trimmed AN, so that one change touches only
// the rows of its admission, however large the table: removed rows are
// marked (they keep no place), added rows go to the end. Each row keeps its
// origin in the table's source (TableFile::origins), an added one that of
// the row it was made from, so that the table is written back from the
// file's own bytes.
class IdxTable {
 public:
  IdxTable(const ingest::TableFile& table, IdxColumns columns);

  const IdxColumns& columns() const { return columns_; }
  std::size_t header_size() const { return header_.size(); }
  // Rows that are not removed.
  std::size_t live_rows() const { return live_; }

  // The rows of the admission, in table order (positions for cell/set_cell).
  std::span<const std::size_t> rows_of(std::string_view trimmed_an) const;
  // "" beyond the row's end.
  std::string_view cell(std::size_t row, std::size_t column) const;
  // Extends the row with empty cells when shorter, then sets the cell.
  void set_cell(std::size_t row, std::size_t column, std::string_view text);
  bool is_principal(std::size_t row) const;
  // The row's DIAG through normalize_code.
  std::string code(std::size_t row) const;
  // A copy of a row (of any admission), padded with empty cells to the
  // header's width when shorter, appended after the last row and indexed
  // under `trimmed_an`; gives its position.
  std::size_t append_copy(std::size_t row, std::string_view trimmed_an);
  // Appends a row of header width: the first cells of `template_row` (as
  // many as both have), the rest empty; indexed under `trimmed_an`.
  std::size_t append_from_template(std::size_t template_row, std::string_view trimmed_an);
  void remove(std::size_t row);

  // The table as it now stands: the header, the kept rows in order.
  ingest::TableFile to_table() const;

 private:
  std::vector<std::string> header_;
  // Written back as read: a code page table stays in the code page.
  ingest::TextForm form_;
  std::shared_ptr<const ingest::TableBytes> source_;
  IdxColumns columns_;
  std::vector<std::vector<std::string>> rows_;
  std::vector<ingest::RowOrigin> origins_;
  std::vector<bool> removed_;
  std::size_t live_ = 0;
  std::unordered_map<std::string, std::vector<std::size_t>> by_an_;
};

// True when the row belongs to the admission, is principal exactly when
// `principal` is set, and holds `code` (normalised).
bool idx_row_matches(const IdxTable& table, std::size_t row, std::string_view trimmed_an, std::string_view code,
                     bool principal);

// Writes one approved proposal (by its `kind`: add_sdx, refine_sdx,
// refine_pdx, change_pdx, remove_sdx; any other kind is not applied) and
// appends the notes of the rows it removed. Gives whether it was applied.
bool apply_idx_change(IdxTable& table, const records::Suggestion& proposal, std::vector<RemovalNote>& notes);

// The kind reported for a proposal at its turn: "refine_pdx" for a
// "refine_sdx" whose current code is on no secondary row of its admission
// but on a principal one; otherwise its own kind.
std::string effective_kind(const IdxTable& table, const records::Suggestion& proposal);

// Replaces `current` by `proposed` on the admission's principal (or
// secondary) rows, then swaps, keeps the replaced code, applies the rewrite
// plan's removals and removes duplicates as the principal change requires.
// `current` empty: every such row not already holding `proposed` changes.
bool replace_diagnosis_code(IdxTable& table, std::string_view trimmed_an, const records::Suggestion& proposal,
                            std::string_view current, std::string_view proposed, bool principal,
                            std::vector<RemovalNote>& notes);

// The secondary rows of the proposal's rewrite plan (`cloud_rewrite`) removed,
// one note per code that removed something.
void apply_rewrite_removals(IdxTable& table, std::string_view trimmed_an, const records::Suggestion& proposal,
                            std::vector<RemovalNote>& notes);

// Removes every secondary row of the admission whose non-empty code repeats
// a principal code or an earlier kept secondary code, one note per row.
void dedupe_secondary_diagnoses(IdxTable& table, std::string_view trimmed_an, std::vector<RemovalNote>& notes);

// One approved proposal on its way into the IDX table.
struct ProposalEntry {
  std::uint64_t row = 0;
  std::uint64_t suggestion_index = 0;
  const records::Suggestion* suggestion = nullptr;  // borrowed from the results
  // The kind the applied-changes list shows (effective_kind at its turn).
  std::string label;
  bool applied = false;
};

// True when the kind class of entries[a] is lower than that of entries[b]:
// principal changes first, then secondary refinements and removals, then the
// rest. Requires: a and b lie inside the list.
bool rewrite_kind_order(std::span<const ProposalEntry> entries, std::size_t a, std::size_t b);

// One IDX row the export removed, with the proposal's trimmed AN.
struct RemovedRow {
  std::string an;
  std::string code;
  std::string note;
  friend bool operator==(const RemovedRow&, const RemovedRow&) = default;
};

// Applies the entries in application order (stable by rewrite_kind_order),
// setting each one's label and applied flag; gives the removed rows in
// removal order.
std::vector<RemovedRow> apply_proposals(IdxTable& table, std::span<ProposalEntry> entries);

}  // namespace kavrin::exports
