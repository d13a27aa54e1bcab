/*
 * Applies code proposals to an IDX table in memory and reports the diagnosis rows removed on the
 * way. IdxTable gives every row a lasting position: removal only marks it, additions go to the
 * end, and an index by trimmed admission number lists the live positions until to_table writes
 * them out. apply_proposals takes the entries in order of kind, and apply_idx_change sends each to
 * a removal, an addition or a replacement, so later proposals see the rows as earlier ones left
 * them. Additions and replacements finish with the listed removals and then the removal of
 * duplicates.
 */
#include "exports/idx_rewrite.h"

#include <algorithm>
#include <charconv>
#include <numeric>

#include <fmt/format.h>

#include "checks/apply_suggestion.h"
#include "records/claim_codes.h"
#include "records/unicode_text.h"

namespace kavrin::exports {
namespace {

// Read back by parse_trimmed_i32 as 2, so is_principal is false for an added row and the secondary
// steps see it.
constexpr std::string_view kAddedRowType = "2";

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

std::string trimmed(std::string_view text) { return std::string(records::trim_white_space(text)); }

// Positions copied out first: removing rows changes the admission's list.
std::vector<std::size_t> rows_copy(const IdxTable& table, std::string_view an) {
  const std::span<const std::size_t> rows = table.rows_of(an);
  return {rows.begin(), rows.end()};
}

bool any_row(const IdxTable& table, std::string_view an, std::string_view code, bool principal) {
  for (std::size_t r : table.rows_of(an))
    if (idx_row_matches(table, r, an, code, principal)) return true;
  return false;
}

// Removes every secondary row of the admission holding `code`; gives how many.
std::size_t remove_secondaries_holding(IdxTable& table, std::string_view an, std::string_view code) {
  std::size_t removed = 0;
  for (std::size_t r : rows_copy(table, an)) {
    // A principal row with the same code does not match and stays.
    if (idx_row_matches(table, r, an, code, false)) {
      table.remove(r);
      ++removed;
    }
  }
  return removed;
}

// Adds nothing when the admission has no live row to serve as template, or when any of its rows,
// principal or secondary, already holds the code.
bool add_secondary(IdxTable& table, std::string_view an, const records::Suggestion& proposal,
                   std::string_view proposed, std::vector<RemovalNote>& notes) {
  if (table.live_rows() == 0) return false;
  const std::span<const std::size_t> rows = table.rows_of(an);
  if (rows.empty()) return false;
  for (std::size_t r : rows)
    if (table.code(r) == proposed) return false;
  // Appending grows the index list that `rows` points into, so `rows` must not be used after this
  // call.
  const std::size_t added = table.append_from_template(rows.front(), an);
  const IdxColumns& c = table.columns();
  // The new row still carries the template's code and type. They are overwritten before the
  // duplicates are removed; otherwise it would pass for a second copy of the template.
  table.set_cell(added, c.an, an);
  table.set_cell(added, c.diag, proposed);
  table.set_cell(added, c.dxtype, kAddedRowType);
  apply_rewrite_removals(table, an, proposal, notes);
  dedupe_secondary_diagnoses(table, an, notes);
  return true;
}

}  // namespace

// Names match trimmed and without regard to ASCII case, so " Diag " is found; the first column of
// a name wins. All three columns are required.
std::optional<IdxColumns> find_idx_columns(std::span<const std::string> header) {
  std::optional<std::size_t> an, diag, dxtype;
  for (std::size_t i = 0; i < header.size(); ++i) {
    const std::string_view name = records::trim_white_space(header[i]);
    if (!an && equals_ignoring_ascii_case(name, "AN")) an = i;
    if (!diag && equals_ignoring_ascii_case(name, "DIAG")) diag = i;
    if (!dxtype && equals_ignoring_ascii_case(name, "DXTYPE")) dxtype = i;
  }
  if (!an || !diag || !dxtype) return std::nullopt;
  return IdxColumns{*an, *diag, *dxtype};
}

// Accepts digits only: " 01 " gives 1, while a blank, "-1" or the overflowing "3000000000" gives
// 9. As 9 is not 1, a row with an unreadable type counts as secondary.
std::int32_t parse_trimmed_i32(std::string_view text) {
  constexpr std::int32_t kUnreadable = 9;
  const std::string_view t = records::trim_white_space(text);
  if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return kUnreadable;
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (ec != std::errc() || end != t.data() + t.size()) return kUnreadable;
  return value;
}

std::string duplicate_reason(std::string_view code) { return fmt::format("ซ้ำกับ {} ที่มีอยู่แล้ว", code); }

IdxTable::IdxTable(const ingest::TableFile& table, IdxColumns columns)
    : header_(table.columns), form_(table.form), source_(table.source), columns_(columns) {
  rows_.reserve(table.rows.size());
  for (const ingest::TableRowView row : table.rows) rows_.push_back(row.to_strings());
  origins_ = table.origins;
  // Rows without a recorded origin get a filler, so that rows_, origins_ and removed_ keep one
  // length and share the same index.
  origins_.resize(rows_.size(), ingest::RowOrigin{ingest::RowOrigin::kNone, true});
  removed_.assign(rows_.size(), false);
  live_ = rows_.size();
  for (std::size_t r = 0; r < rows_.size(); ++r) by_an_[trimmed(cell(r, columns_.an))].push_back(r);
}

// Expects a trimmed number and gives live rows only. The span looks into the index itself:
// appending to or removing from this admission invalidates it, so loops that do either walk a
// copy.
std::span<const std::size_t> IdxTable::rows_of(std::string_view trimmed_an) const {
  const auto it = by_an_.find(std::string(trimmed_an));
  if (it == by_an_.end()) return {};
  return it->second;
}

// A row shorter than the header reads as empty cells instead of failing. The view is valid only
// until that cell or row changes.
std::string_view IdxTable::cell(std::size_t row, std::size_t column) const {
  const std::vector<std::string>& cells = rows_[row];
  return column < cells.size() ? std::string_view(cells[column]) : std::string_view();
}

// Widens a short row as far as needed. The index is not updated, so the admission column may only
// be given the number under which the row is already listed.
void IdxTable::set_cell(std::size_t row, std::size_t column, std::string_view text) {
  std::vector<std::string>& cells = rows_[row];
  if (cells.size() <= column) cells.resize(column + 1);
  cells[column] = std::string(text);
}

bool IdxTable::is_principal(std::size_t row) const { return parse_trimmed_i32(cell(row, columns_.dxtype)) == 1; }

std::string IdxTable::code(std::size_t row) const { return records::normalize_code(cell(row, columns_.diag)); }

// Copies every cell, even those beyond the header, and pads a short row. `trimmed_an` must be the
// row's own admission number, since it decides where the copy is listed. The copy keeps the origin
// row of its source.
std::size_t IdxTable::append_copy(std::size_t row, std::string_view trimmed_an) {
  std::vector<std::string> copy = rows_[row];
  if (copy.size() < header_.size()) copy.resize(header_.size());
  rows_.push_back(std::move(copy));
  origins_.push_back({origins_[row].row, true});
  removed_.push_back(false);
  ++live_;
  by_an_[std::string(trimmed_an)].push_back(rows_.size() - 1);
  return rows_.size() - 1;
}

// Unlike append_copy, it fits the cells to the header: with five columns, a template of seven
// cells loses two and one of three gains two empty ones.
std::size_t IdxTable::append_from_template(std::size_t template_row, std::string_view trimmed_an) {
  std::vector<std::string> cells(header_.size());
  const std::vector<std::string>& source = rows_[template_row];
  std::copy_n(source.begin(), std::min(source.size(), cells.size()), cells.begin());
  rows_.push_back(std::move(cells));
  origins_.push_back({origins_[template_row].row, true});
  removed_.push_back(false);
  ++live_;
  by_an_[std::string(trimmed_an)].push_back(rows_.size() - 1);
  return rows_.size() - 1;
}

void IdxTable::remove(std::size_t row) {
  // A second removal must not lower live_ again.
  if (removed_[row]) return;
  removed_[row] = true;
  --live_;
  // The row is looked up by its present admission cell, which must still match the number it was
  // indexed under, or a removed row would stay listed.
  const auto it = by_an_.find(trimmed(cell(row, columns_.an)));
  if (it != by_an_.end()) std::erase(it->second, row);
}

ingest::TableFile IdxTable::to_table() const {
  ingest::TableFile out;
  out.columns = header_;
  out.form = form_;
  out.source = source_;
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    if (removed_[r]) continue;
    out.rows.append_row(std::span<const std::string>(rows_[r]));
    // Origins are written only for a table with a source, one for each row kept, so they stay
    // parallel to the rows.
    if (source_) out.origins.push_back(origins_[r]);
  }
  return out;
}

// `trimmed_an` and `code` must arrive trimmed and normalized, because only the table's side is
// cleaned here.
bool idx_row_matches(const IdxTable& table, std::size_t row, std::string_view trimmed_an, std::string_view code,
                     bool principal) {
  return records::trim_white_space(table.cell(row, table.columns().an)) == trimmed_an &&
         table.is_principal(row) == principal && table.code(row) == code;
}

// Recodes the admission's rows of the chosen type that hold `current`, or all of that type when
// `current` is empty. If no row changes, it returns false before any follow-up step, leaving table
// and notes as they were.
bool replace_diagnosis_code(IdxTable& table, std::string_view trimmed_an, const records::Suggestion& proposal,
                            std::string_view current, std::string_view proposed, bool principal,
                            std::vector<RemovalNote>& notes) {
  const IdxColumns& c = table.columns();
  bool changed = false;
  // Walking the live list directly works here because only code cells are written and no row is
  // added or removed.
  for (std::size_t r : table.rows_of(trimmed_an)) {
    if (table.is_principal(r) != principal) continue;
    const std::string code = table.code(r);
    if (code == proposed || (!current.empty() && code != current)) continue;
    table.set_cell(r, c.diag, proposed);
    changed = true;
  }
  if (!changed) return false;

  if (principal && !current.empty()) {
    // A code of another category takes the place of the promoted secondary
    // code; within one category the secondary is a duplicate, removed below.
    if (checks::code_category(current) != checks::code_category(proposed)) {
      // When principal I10 becomes E119 and a secondary row holds E119, that row becomes I10, so
      // both codes survive. Only the first match is swapped; a further E119 is later removed as a
      // duplicate of the principal.
      for (std::size_t r : table.rows_of(trimmed_an)) {
        if (idx_row_matches(table, r, trimmed_an, proposed, false)) {
          table.set_cell(r, c.diag, current);
          break;
        }
      }
    }
    const bool keep = proposal.cloud_rewrite && proposal.cloud_rewrite->keep_replaced_secondary;
    // The swap above may already have put the old code on a secondary row, and then no row is
    // added. Otherwise a copy of the admission's first row carries it; one exists, since a row was
    // just changed.
    if (keep && !any_row(table, trimmed_an, current, false)) {
      const std::size_t added = table.append_copy(table.rows_of(trimmed_an).front(), trimmed_an);
      table.set_cell(added, c.diag, current);
      table.set_cell(added, c.dxtype, kAddedRowType);
    }
  }
  // The listed removals come first, so a row that is both listed and a duplicate is noted with the
  // rewrite plan's reason.
  apply_rewrite_removals(table, trimmed_an, proposal, notes);
  dedupe_secondary_diagnoses(table, trimmed_an, notes);
  return true;
}

void apply_rewrite_removals(IdxTable& table, std::string_view trimmed_an, const records::Suggestion& proposal,
                            std::vector<RemovalNote>& notes) {
  if (!proposal.cloud_rewrite) return;
  for (const std::string& listed : proposal.cloud_rewrite->remove_secondary_codes) {
    const std::string code = records::normalize_code(listed);
    // An empty code would match every secondary row whose code is blank.
    if (code.empty()) continue;
    // One note for each listed code found, however many rows held it.
    if (remove_secondaries_holding(table, trimmed_an, code) > 0)
      notes.push_back({code, std::string(kRemovedByRewritePlanReason)});
  }
}

void dedupe_secondary_diagnoses(IdxTable& table, std::string_view trimmed_an, std::vector<RemovalNote>& notes) {
  // Principal codes are collected first, so a secondary row loses to the principal even when it
  // stands above it. With principal E119 and secondaries I10, E119, I10, only the first I10 stays
  // and two notes are added. Blank codes never count as duplicates.
  std::vector<std::string> seen;
  for (std::size_t r : table.rows_of(trimmed_an))
    if (table.is_principal(r)) seen.push_back(table.code(r));
  for (std::size_t r : rows_copy(table, trimmed_an)) {
    if (table.is_principal(r)) continue;
    std::string code = table.code(r);
    if (!code.empty() && std::find(seen.begin(), seen.end(), code) != seen.end()) {
      table.remove(r);
      notes.push_back({code, duplicate_reason(code)});
    } else {
      seen.push_back(std::move(code));
    }
  }
}

// Returns true only if the table was changed. Codes and admission number are cleaned here once, as
// the steps below compare them exactly.
bool apply_idx_change(IdxTable& table, const records::Suggestion& proposal, std::vector<RemovalNote>& notes) {
  const std::string an = trimmed(proposal.record_an);
  const std::string current = records::normalize_code(proposal.current_code.value_or(""));
  const std::string proposed = records::normalize_code(proposal.proposed_code);
  const std::string_view kind = proposal.kind;

  // Handled before the test for an empty proposed code, because a removal has no need of one.
  if (kind == records::kRemoveSdx) {
    if (current.empty()) return false;
    if (remove_secondaries_holding(table, an, current) == 0) return false;
    notes.push_back({current, std::string(kRemovedByApprovalReason)});
    return true;
  }
  // Writing an empty code would blank a diagnosis (or add an empty one):
  // such a proposal is never written.
  if (proposed.empty()) return false;
  if (kind == records::kAddSdx) return add_secondary(table, an, proposal, proposed, notes);
  if (kind == records::kRefinePdx || kind == records::kChangePdx)
    return replace_diagnosis_code(table, an, proposal, current, proposed, true, notes);
  if (kind == records::kRefineSdx) {
    if (current.empty()) return false;
    // When no secondary row holds the current code, the principal is tried instead; if that does
    // not hold it either, nothing changes and the result is false.
    const bool principal = !any_row(table, an, current, false);
    return replace_diagnosis_code(table, an, proposal, current, proposed, principal, notes);
  }
  return false;
}

// Names a secondary refinement as a principal one when only a principal row holds the current
// code, the case in which apply_idx_change turns to the principal. If no row holds it, the kind
// stays as given.
std::string effective_kind(const IdxTable& table, const records::Suggestion& proposal) {
  if (proposal.kind == records::kRefineSdx) {
    const std::string an = trimmed(proposal.record_an);
    const std::string current = records::normalize_code(proposal.current_code.value_or(""));
    if (!current.empty() && !any_row(table, an, current, false) && any_row(table, an, current, true))
      return std::string(records::kRefinePdx);
  }
  return proposal.kind;
}

bool rewrite_kind_order(std::span<const ProposalEntry> entries, std::size_t a, std::size_t b) {
  return checks::kind_rank(entries[a].suggestion->kind) < checks::kind_rank(entries[b].suggestion->kind);
}

// Fills `label` and `applied` in each entry and returns the removed rows in the order of
// application. Every entry needs a non-null suggestion. Only indices are sorted, so the caller's
// entries keep their places.
std::vector<RemovedRow> apply_proposals(IdxTable& table, std::span<ProposalEntry> entries) {
  std::vector<std::size_t> order(entries.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Stability keeps proposals of equal rank in the order given, which matters because each one
  // acts on the result of those before it.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return rewrite_kind_order(entries, a, b); });
  std::vector<RemovedRow> removed;
  std::vector<RemovalNote> notes;
  for (std::size_t i : order) {
    ProposalEntry& entry = entries[i];
    // Must precede the change, which may overwrite the very code that the label is derived from.
    entry.label = effective_kind(table, *entry.suggestion);
    // The list is reused, so without this the notes of earlier proposals would be reported again
    // under this admission.
    notes.clear();
    entry.applied = apply_idx_change(table, *entry.suggestion, notes);
    const std::string an = trimmed(entry.suggestion->record_an);
    for (RemovalNote& note : notes) removed.push_back({an, std::move(note.code), std::move(note.reason)});
  }
  return removed;
}

}  // namespace kavrin::exports
