#include "ingest/file_set.h"

#include <algorithm>
#include <limits>
#include <system_error>
#include <unordered_set>

#include <fmt/format.h>

#include "ingest/internal/checked_sum.h"
#include "ingest/internal/parallel.h"
#include "ingest/internal/table_source.h"
#include "ingest/internal/work_share.h"
#include "ingest/table_kinds.h"
#include "ingest/table_reader.h"
#include "ingest/unicode_text.h"
#include "ingest/zip_import.h"
#include "platform/utf8.h"

namespace kavrin::ingest {
namespace {

constexpr int kMaxWalkLevels = 4;

// The kinds in the order they matter to a claim: the required ones first,
// IPD leading.
std::size_t kind_rank(std::string_view kind) {
  for (std::size_t i = 0; i < REQUIRED_TABLES.size(); ++i)
    if (REQUIRED_TABLES[i] == kind) return i;
  for (std::size_t i = 0; i < TABLE_KINDS.size(); ++i)
    if (TABLE_KINDS[i] == kind) return REQUIRED_TABLES.size() + i;
  return REQUIRED_TABLES.size() + TABLE_KINDS.size();
}

using internal::add_saturating;

bool is_folder(const std::filesystem::path& path) {
  std::error_code ec;
  // Follows links: a link to a folder is a folder.
  return std::filesystem::is_directory(path, ec);
}

std::string cannot_read(const std::filesystem::path& path, const std::error_code& ec) {
  return fmt::format("อ่าน {} ไม่ได้: {}", platform::display_path(path), ec.message());
}

}  // namespace

std::string ClaimSetError::to_string() const {
  std::string out = "the claim set cannot be read:";
  for (const ClaimSetProblem& p : problems) {
    out += "\n  ";
    if (!p.kind.empty()) out += p.kind + ": ";
    out += p.reason;
  }
  return out;
}

std::uint64_t FileSet::other_bytes(std::string_view kind) const {
  std::uint64_t sum = 0;
  for (const auto& [k, load] : tables)
    if (k != kind && load.ok()) sum = add_saturating(sum, load->bytes);
  return sum;
}

std::uint64_t FileSet::other_cells(std::string_view kind) const {
  std::uint64_t sum = 0;
  for (const auto& [k, load] : tables)
    if (k != kind && load.ok()) sum = add_saturating(sum, load->cells);
  return sum;
}

bool is_special_file(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) return false;
  return !std::filesystem::is_directory(status) && !std::filesystem::is_regular_file(status);
}

void FileSet::add_path(const std::filesystem::path& path, std::uint64_t& budget) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) {
    error = cannot_read(path, ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory));
    return;
  }
  if (!std::filesystem::is_directory(status) && !std::filesystem::is_regular_file(status)) {
    error = fmt::format(fmt::runtime(kMsgNotClaimPath), platform::display_path(path));
    return;
  }
  if (std::filesystem::is_directory(status)) {
    // Deeper folders that cannot be listed are passed over, but the folder
    // the caller named must be readable.
    std::filesystem::directory_iterator probe(path, ec);
    if (ec) {
      error = cannot_read(path, ec);
      return;
    }
    walk_root_ = path;
    walk(path, budget);
    walk_root_.reset();
    internal::release_kept_window_buffers();
    return;
  }
  // A ZIP archive is unpacked into (or found in) the unzip cache and its
  // folder walked like a dropped folder, under the same budget and under
  // the cache lock.
  if (has_extension(path, "zip")) {
    ZipImportOptions options;
    options.max_entries = budget;
    options.hold_lock = true;
    auto imported = import_zip(path, limits.max_file_bytes, limits.max_set_bytes, options);
    if (!imported) {
      error = std::move(imported).error();
      return;
    }
    std::set<std::filesystem::path> own;
    for (const std::filesystem::path& file : imported->files)
      for (std::filesystem::path at = file; at != imported->folder && at.has_relative_path(); at = at.parent_path())
        if (!own.insert(at).second) break;
    archive_paths_ = std::move(own);
    add_path(imported->folder, budget);
    archive_paths_.reset();
    return;
  }
  add_table_file(path);
  internal::release_kept_window_buffers();
}

void FileSet::walk(const std::filesystem::path& folder, std::uint64_t& budget) {
  std::vector<std::filesystem::path> level{folder};
  for (int depth = 1; depth <= kMaxWalkLevels && !level.empty(); ++depth) {
    const std::size_t kinds_before = sources.size();
    std::vector<std::filesystem::path> next;
    for (std::size_t i = 0; i < level.size(); ++i) {
      if (budget == 0) {
        error = std::string(kMsgTooManyEntries);
        return;
      }
      auto subfolders = walk_folder(level[i], budget);
      // Two exports: the other folders of the level are only listed, for
      // the files of the kind that the set's error names.
      if (walk_conflict_) {
        for (std::size_t rest = i + 1; rest < level.size() && budget > 0; ++rest)
          for (const std::filesystem::path& file : list_folder(level[rest], budget))
            if (!is_folder(file) && recognize_table_kind(file) == walk_conflict_->kind)
              walk_conflict_->files.push_back(file);
        set_conflict_error(walk_conflict_->kind, walk_conflict_->files);
        walk_conflict_.reset();
        return;
      }
      // An error of the set (the budget spent): nothing further is read.
      if (error) return;
      next.insert(next.end(), subfolders.begin(), subfolders.end());
    }
    // Tables are taken from the shallowest level that yields a new kind.
    if (sources.size() > kinds_before) return;
    level = std::move(next);
  }
}

std::vector<std::filesystem::path> FileSet::list_folder(const std::filesystem::path& folder, std::uint64_t& budget) {
  std::vector<std::filesystem::path> entries;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return {};
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    // In an archive's cache folder, only what the archive unpacked there.
    if (archive_paths_ && !archive_paths_->contains(it->path())) continue;
    if (budget == 0) {
      error = std::string(kMsgTooManyEntries);
      break;
    }
    --budget;
    entries.push_back(it->path());
  }
  // An entry that cannot be read ends the listing here (already counted).
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.compare(b) < 0; });
  return entries;
}

std::vector<std::filesystem::path> FileSet::walk_folder(const std::filesystem::path& folder,
                                                        std::uint64_t& budget) {
  const std::vector<std::filesystem::path> entries = list_folder(folder, budget);
  std::vector<std::filesystem::path> subfolders;
  struct Table {
    std::filesystem::path path;
    std::string kind;
    std::uint64_t budget;
    std::optional<CheckedLoad> load;
    std::uint64_t size = 0;
  };
  std::vector<Table> found;
  for (const auto& entry : entries) {
    if (is_folder(entry)) {
      subfolders.push_back(entry);
    } else if (auto kind = recognize_table_kind(entry)) {
      std::error_code ec;
      const std::uint64_t size = std::filesystem::file_size(entry, ec);
      const std::uint64_t budget = budget_for(*kind);
      found.push_back({entry, *std::move(kind), budget, std::nullopt, ec ? 0 : size});
    }
  }
  // The folder's tables are read at once, each against the room the set has
  // before any of them, largest first so that the longest read starts
  // first. They then join the set in path order, as if read one after the
  // other: a table whose own room would have been different and that did
  // not read cleanly is read again with that room, which gives exactly the
  // one-at-a-time result (a table that did read cleanly meets the same set
  // totals when it is inserted). A read that threw is read again here, where
  // the caller sees what it throws.
  std::vector<std::size_t> order(found.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return found[a].size > found[b].size; });
  // One share of threads for the tables and their parts, never more
  // threads than the read may use.
  const unsigned threads = internal::thread_count(read_options.threads);
  internal::WorkShare::run_tasks(order.size(), threads, [&](std::size_t i, internal::WorkShare& share) {
    Table& t = found[order[i]];
    ReadOptions options = read_options;
    options.share = &share;
    try {
      t.load = read_checked(t.kind, t.path, t.budget, options);
    } catch (...) {
      t.load.reset();
    }
  });
  // Two exports: the set's error names the kind that matters most (IPD
  // before the other required tables) and every file of it, and nothing
  // past the first conflict joins the set.
  for (Table& t : found) {
    if (walk_conflict_) {
      if (t.kind == walk_conflict_->kind) {
        walk_conflict_->files.push_back(t.path);
      } else if (kind_rank(t.kind) < kind_rank(walk_conflict_->kind) && t.load && !same_export(t.kind, t.path, t.load->load)) {
        walk_conflict_ = WalkConflict{t.kind, files_of(t.kind)};
        walk_conflict_->files.push_back(t.path);
      }
      continue;
    }
    const std::uint64_t budget = budget_for(t.kind);
    if (!t.load || (budget != t.budget && !t.load->load.ok()))
      t.load = read_checked(t.kind, t.path, budget, read_options);
    if (!same_export(t.kind, t.path, t.load->load)) {
      walk_conflict_ = WalkConflict{t.kind, files_of(t.kind)};
      walk_conflict_->files.push_back(t.path);
      continue;
    }
    read_files_[t.kind].push_back(t.path);
    insert_checked(t.kind, t.path, *std::move(t.load));
  }
  if (walk_conflict_) return {};
  return subfolders;
}

void FileSet::set_conflict_error(const std::string& kind, std::vector<std::filesystem::path> files) {
  // The files in the order the replacement rule would keep them: text
  // before dBase, a later file before an earlier one.
  std::vector<std::string> shown;
  std::reverse(files.begin(), files.end());
  std::stable_partition(files.begin(), files.end(), [](const auto& f) { return has_extension(f, "txt"); });
  for (const std::filesystem::path& f : files)
    if (std::string name = shown_path(f); std::find(shown.begin(), shown.end(), name) == shown.end())
      shown.push_back(std::move(name));
  std::string listed = shown.front(), thai_listed = shown.front();
  for (std::size_t i = 1; i < shown.size(); ++i) {
    const bool last = i + 1 == shown.size();
    listed += (last ? " and " : ", ") + shown[i];
    thai_listed += (last ? " และ " : ", ") + shown[i];
  }
  error = fmt::format("{} is in {}{}: give one export at a time", kind, shown.size() == 2 ? "both " : "all of ", listed);
  thai_texts.insert_or_assign(*error, fmt::format("{} มีอยู่ทั้งใน {} กรุณาเลือกข้อมูลส่งออกทีละชุด", kind, thai_listed));
}

std::uint64_t FileSet::budget_for(std::string_view kind) const {
  std::uint64_t used = other_bytes(kind);
  std::uint64_t room = used > limits.max_set_bytes ? 0 : limits.max_set_bytes - used;
  return std::min(limits.max_file_bytes, room);
}

void FileSet::add_table_file(const std::filesystem::path& path) {
  std::optional<std::string> kind = recognize_table_kind(path);
  if (!kind) return;
  CheckedLoad checked = read_checked(*kind, path, budget_for(*kind), read_options);
  if (!same_export(*kind, path, checked.load)) {
    std::vector<std::filesystem::path> files = files_of(*kind);
    files.push_back(path);
    set_conflict_error(*kind, std::move(files));
    return;
  }
  read_files_[*kind].push_back(path);
  insert_checked(*kind, path, std::move(checked));
}

std::vector<std::filesystem::path> FileSet::files_of(const std::string& kind) const {
  std::vector<std::filesystem::path> files;
  if (const auto read = read_files_.find(kind); read != read_files_.end()) files = read->second;
  if (const auto source = sources.find(kind);
      source != sources.end() && std::find(files.begin(), files.end(), source->second) == files.end())
    files.insert(files.begin(), source->second);
  return files;
}

bool FileSet::same_export(const std::string& kind, const std::filesystem::path& path, const TableLoad& load) const {
  const auto source = sources.find(kind);
  if (source == sources.end() || source->second == path) return true;
  // A table that failed for the set's room alone is read again for its
  // rows; one that cannot be read at all is the same only as a copy of its
  // bytes.
  std::optional<TableLoad> again[2];
  auto rows_of = [&](const std::filesystem::path& file, const TableLoad& read, int slot) -> const TableLoad& {
    if (read.ok() || read.error() != kMsgSetTooLarge) return read;
    return again[slot].emplace(read_table_file(file, limits, limits.max_file_bytes, read_options));
  };
  const TableLoad& present = rows_of(source->second, tables.at(kind), 0);
  const TableLoad& other = rows_of(path, load, 1);
  if (present.ok() && other.ok()) return same_table_content(*present, *other);
  auto a = read_table_bytes(source->second, limits.max_file_bytes);
  auto b = read_table_bytes(path, limits.max_file_bytes);
  return a && b && *a == *b;
}

FileSet::CheckedLoad FileSet::read_checked(std::string_view kind, const std::filesystem::path& path,
                                           std::uint64_t budget, const ReadOptions& options) const {
  CheckedLoad out;
  out.load = read_table_file(path, limits, budget, options);
  const bool dbf = has_extension(path, "dbf");
  std::optional<TableFault> fault;
  if (!out.load.ok()) {
    // Rare: the file is read again, for the Thai of a dBase table cut short
    // and for the encoding of a text table that could not be read (one in
    // UTF-16 or UTF-32 may well break a limit first).
    if (auto bytes = read_table_bytes(path, limits.max_file_bytes)) {
      fault = dbf ? dbf_shortfall(platform::display_path(path), *bytes, bytes->size()) : text_encoding_fault(kind, *bytes);
      if (dbf && fault && fault->english != out.load.error()) fault.reset();
    }
    if (fault) {
      out.load = Err{std::move(fault->english)};
      out.thai_error = std::move(fault->thai);
    }
    return out;
  }
  const TableFile& table = *out.load;
  // Rare too: a table read in the code page, or whose header holds NUL
  // bytes, is looked at again for text in another encoding.
  if (!dbf && may_be_misencoded(table))
    if (auto bytes = read_table_bytes(path, limits.max_file_bytes)) fault = text_encoding_fault(kind, *bytes);
  if (!fault) fault = duplicate_column(table);
  if (!fault) fault = missing_columns(kind, table);
  if (!fault && !dbf) {
    if (const std::optional<std::size_t> row = repeated_header_row(table, options)) {
      // Rare: the file is read again to name the line as an editor shows it.
      std::optional<std::uint64_t> line;
      if (auto bytes = read_table_bytes(path, limits.max_file_bytes)) line = line_of_row(*bytes, *row);
      fault = repeated_header_fault(line.value_or(*row + 2));
    }
  }
  if (fault) {
    out.load = Err{std::move(fault->english)};
    out.thai_error = std::move(fault->thai);
    return out;
  }
  out.notes = table_notes(kind, table, options);
  return out;
}

void FileSet::insert_checked(const std::string& kind, const std::filesystem::path& path, CheckedLoad checked) {
  const auto before = sources.find(kind);
  const std::optional<std::filesystem::path> previous =
      before != sources.end() ? std::optional<std::filesystem::path>(before->second) : std::nullopt;
  const bool replaces = should_replace(kind, path);
  if (checked.thai_error && !checked.load.ok()) thai_texts.insert_or_assign(checked.load.error(), *checked.thai_error);
  insert_table(kind, path, std::move(checked.load));
  if (replaces && tables.at(kind).ok()) notes[kind] = std::move(checked.notes);
  if (previous && *previous != path) {
    const std::string read = shown_path(replaces ? path : *previous);
    const std::string left = shown_path(replaces ? *previous : path);
    notes[kind].push_back({kind, fmt::format("{}: read {} and left {}", kind, read, left),
                           fmt::format("{}: ใช้ {} ไม่ใช้ {}", kind, read, left)});
  }
}

std::string FileSet::shown_path(const std::filesystem::path& path) const {
  if (walk_root_) {
    const std::filesystem::path relative = path.lexically_relative(*walk_root_);
    if (!relative.empty() && *relative.begin() != "..") return platform::display_path(relative);
  }
  return platform::display_path(path);
}

bool FileSet::should_replace(std::string_view kind, const std::filesystem::path& path) const {
  auto it = sources.find(std::string(kind));
  if (it == sources.end()) return true;
  if (has_extension(path, "txt")) return true;
  if (has_extension(it->second, "txt")) return false;
  return true;
}

void FileSet::insert_table(const std::string& kind, const std::filesystem::path& path,
                           TableLoad loaded) {
  if (!should_replace(kind, path)) return;
  if (loaded.ok()) {
    bool over = add_saturating(other_bytes(kind), loaded->bytes) > limits.max_set_bytes ||
                add_saturating(other_cells(kind), loaded->cells) > limits.max_set_cells;
    if (over) loaded = Err{std::string(kMsgSetTooLarge)};
    // Here, on the thread that builds the set, once the reads are done:
    // giving memory back while other threads of a read run costs each of
    // them a flush of its address translations.
    if (loaded.ok()) loaded->rows.give_back_slack();
  }
  sources.insert_or_assign(kind, path);
  tables.insert_or_assign(kind, std::move(loaded));
  notes.erase(kind);
}

std::vector<std::pair<std::string, std::string>> FileSet::errors() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (std::string_view kind : TABLE_KINDS) {
    auto it = tables.find(std::string(kind));
    if (it != tables.end() && !it->second.ok()) out.emplace_back(kind, it->second.error());
  }
  if (error) out.emplace_back(kSetErrorLabel, *error);
  return out;
}

std::vector<std::pair<std::string, std::string>> FileSet::thai_errors() const {
  std::vector<std::pair<std::string, std::string>> out = errors();
  for (auto& [kind, message] : out)
    if (const auto it = thai_texts.find(message); it != thai_texts.end()) message = it->second;
  return out;
}

std::vector<SetNote> FileSet::all_notes() const {
  std::vector<SetNote> out;
  for (std::string_view kind : TABLE_KINDS) {
    if (const auto it = notes.find(std::string(kind)); it != notes.end())
      out.insert(out.end(), it->second.begin(), it->second.end());
    if (const auto it = join_notes.find(std::string(kind)); it != join_notes.end()) out.push_back(it->second);
  }
  return out;
}

const TableFile* FileSet::read_table(std::string_view kind) const {
  const auto it = tables.find(std::string(kind));
  return it != tables.end() && it->second.ok() ? &*it->second : nullptr;
}

void FileSet::note_unjoined_rows() {
  join_notes.clear();
  // A set refused for an error of its own (two exports, an archive that
  // could not be opened) holds only part of its tables: its rows would be
  // counted against the wrong admissions, and its error alone is said.
  if (error) return;
  const TableFile* ipd = read_table("IPD");
  if (ipd == nullptr) return;
  // The trimmed cells of one column of a table, as the record builder
  // reads them ("" for a column the table lacks or a short row).
  struct Column {
    const TableFile& table;
    std::optional<std::size_t> index;
    Column(const TableFile& t, std::string_view key) : table(t) {
      for (std::size_t c = 0; c < t.columns.size(); ++c)
        if (column_key(t.columns[c]) == key) index = c;
    }
    std::string_view operator[](std::size_t r) const {
      return index && *index < table.rows.cell_count(r) ? trim_white_space(table.rows.cell(r, *index))
                                                        : std::string_view();
    }
  };
  using Keys = std::unordered_set<std::string_view>;
  Keys ans, hns;
  const Column ipd_an(*ipd, "AN"), ipd_hn(*ipd, "HN");
  for (std::size_t r = 0; r < ipd->rows.size(); ++r) {
    if (ipd_an[r].empty()) continue;
    ans.insert(ipd_an[r]);
    hns.insert(ipd_hn[r]);
  }
  // A set without admissions is refused as such; every row would be said.
  if (ans.empty()) return;
  auto say = [&](const std::string& kind, std::uint64_t count, std::string_view key) {
    if (count == 0) return;
    join_notes.insert_or_assign(
        kind, SetNote{kind, fmt::format("{}: {} row(s) name an {} that IPD does not have; left out", kind, count, key),
                      fmt::format("{}: {} แถวระบุ {} ที่ไม่มีใน IPD จึงไม่ได้นำมาใช้", kind, count, key)});
  };
  for (const std::string_view kind : {"IDX", "IOP", "DRU", "CHA", "ADP", "LVD", "INS"}) {
    const TableFile* table = read_table(kind);
    if (table == nullptr) continue;
    const Column an(*table, "AN"), hn(*table, "HN");
    std::uint64_t count = 0;
    for (std::size_t r = 0; r < table->rows.size(); ++r) {
      // An INS row is found by the patient's HN too.
      const bool by_hn = kind == "INS" && !hn[r].empty() && hns.contains(hn[r]);
      count += !an[r].empty() && !ans.contains(an[r]) && !by_hn;
    }
    say(std::string(kind), count, "AN");
  }
  // PAT is a register of patients, which may hold more of them than the
  // admissions (and out-patient visits) of the export: its other rows lose
  // nothing, unless an admission misses its patient's row, which one of
  // them may then be meant to be (its HN mistyped on either side).
  const TableFile* pat = read_table("PAT");
  if (pat == nullptr) return;
  const Column pat_hn(*pat, "HN");
  Keys patients, out_patients;
  for (std::size_t r = 0; r < pat->rows.size(); ++r) patients.insert(pat_hn[r]);
  if (std::all_of(hns.begin(), hns.end(), [&](std::string_view hn) { return patients.contains(hn); })) return;
  if (const TableFile* opd = read_table("OPD")) {
    const Column opd_hn(*opd, "HN");
    for (std::size_t r = 0; r < opd->rows.size(); ++r) out_patients.insert(opd_hn[r]);
  }
  std::uint64_t count = 0;
  for (std::size_t r = 0; r < pat->rows.size(); ++r)
    count += !pat_hn[r].empty() && !hns.contains(pat_hn[r]) && !out_patients.contains(pat_hn[r]);
  say("PAT", count, "HN");
}

std::vector<std::string> FileSet::missing_required() const {
  std::vector<std::string> out;
  for (std::string_view kind : REQUIRED_TABLES)
    if (!sources.contains(std::string(kind))) out.emplace_back(kind);
  return out;
}

bool FileSet::is_ready() const {
  return !sources.empty() && missing_required().empty() && errors().empty();
}

Result<void, ClaimSetError> FileSet::check_complete() const {
  ClaimSetError out;
  for (std::string_view kind : REQUIRED_TABLES) {
    auto it = tables.find(std::string(kind));
    // After an error of the set (a path or an archive that could not be
    // read, the walk cut short) the missing tables are its consequence.
    if (it == tables.end() && !error)
      out.problems.push_back({std::string(kind), std::string(kMsgTableMissing)});
    else if (it == tables.end())
      continue;
    else if (!it->second.ok())
      out.problems.push_back({std::string(kind), it->second.error()});
  }
  if (error) out.problems.push_back({"", *error});
  if (!out.problems.empty()) return Err{std::move(out)};
  return {};
}

Result<FileSet, ClaimSetError> read_claim_set(std::span<const std::filesystem::path> paths,
                                              const IngestLimits& limits) {
  if (paths.size() > limits.max_entries)
    return Err{ClaimSetError{{{"", std::string(kMsgTooManyEntries)}}}};
  // A file named like nothing the set reads would be skipped without a
  // trace; named on purpose, it is a mistake worth saying.
  ClaimSetError unrecognised;
  for (const auto& path : paths) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec) || has_extension(path, "zip")) continue;
    if (!ec && !recognize_table_kind(path))
      unrecognised.problems.push_back({"", "not a claim table: " + platform::display_path(path)});
  }
  if (!unrecognised.problems.empty()) return Err{std::move(unrecognised)};

  FileSet set(limits);
  std::uint64_t budget = limits.max_entries;
  for (const auto& path : paths) {
    set.add_path(path, budget);
    if (set.error) break;
  }
  KAVRIN_TRY(set.check_complete());
  return set;
}

std::vector<TableRow> FileSet::table_rows(std::string_view kind) const {
  auto it = tables.find(std::string(kind));
  if (it == tables.end() || !it->second.ok()) return {};
  const TableFile& table = *it->second;
  std::vector<std::string> keys;
  keys.reserve(table.columns.size());
  for (const auto& name : table.columns) {
    std::string key = upper_case_full(trim_white_space(name));
    if (key == "DROP") key = "DROPID";
    else if (key == "OREFERTYPE") key = "OREFTYPE";
    else if (key == "DRUGPRIC") key = "DRUGPRICE";
    keys.push_back(std::move(key));
  }
  std::vector<TableRow> rows;
  rows.reserve(table.rows.size());
  for (TableRowView cells : table.rows) {
    TableRow row;
    row.reserve(keys.size());
    for (std::size_t c = 0; c < keys.size(); ++c) row.insert_or_assign(keys[c], std::string(cells.get(c)));
    rows.push_back(std::move(row));
  }
  return rows;
}

bool FileSet::has_columns(std::string_view kind,
                          const std::vector<std::vector<std::string>>& groups) const {
  auto it = tables.find(std::string(kind));
  if (it == tables.end() || !it->second.ok() || it->second->columns.empty()) return false;
  const auto& columns = it->second->columns;
  for (const auto& group : groups) {
    bool met = false;
    for (const auto& alt : group)
      for (const auto& col : columns)
        if (ascii_iequals(trim_white_space(col), alt)) met = true;
    if (!met) return false;
  }
  return true;
}

}  // namespace kavrin::ingest
