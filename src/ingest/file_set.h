// The claim tables of one hospital export, gathered from dropped or named
// paths (table files and folders), each recognised by its file name and read
// under the set's IngestLimits.
//
// Thread-safety: a set is built by one thread; once built it is not changed
// and may be read by any number of threads without a lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ingest/claim_fields.h"
#include "ingest/ingest_limits.h"
#include "ingest/table_checks.h"
#include "ingest/table_file.h"
#include "ingest/table_reader.h"
#include "platform/result.h"

namespace kavrin::ingest {

// A read table, or the message that says why it could not be read.
using TableLoad = Result<TableFile, std::string>;

// One reason why a claim set cannot be audited.
struct ClaimSetProblem {
  // The table kind ("IPD"), or "" for the set as a whole.
  std::string kind;
  std::string reason;
  friend bool operator==(const ClaimSetProblem&, const ClaimSetProblem&) = default;
};

// Why a claim set cannot be audited: every reason at once, never none.
struct ClaimSetError {
  std::vector<ClaimSetProblem> problems;
  // "the claim set cannot be read:", then one line per problem: two
  // spaces, the kind and ": " when there is one, the reason.
  std::string to_string() const;
};

// Reason given for a required table that no file supplied.
inline constexpr std::string_view kMsgTableMissing = "no file of this table was found";

// The set's error for a named path that exists but is neither a folder nor
// a regular file ("{}": the path as shown).
inline constexpr std::string_view kMsgNotClaimPath = "{} ไม่ใช่โฟลเดอร์ ไฟล์ .ZIP หรือแฟ้มข้อมูลส่งเบิก";

// True when `path` exists but, links followed, is neither a folder nor a
// regular file: a FIFO, a device or a socket, which no claim set is read
// from (and whose reading could wait forever). False for a path that does
// not exist or cannot be examined.
bool is_special_file(const std::filesystem::path& path);

class FileSet {
 public:
  FileSet() = default;
  explicit FileSet(const IngestLimits& limits) : limits(limits) {}

  // The set's own error; a later one replaces an earlier one.
  std::optional<std::string> error;
  // Kind to the path of the file that supplied it.
  std::map<std::string, std::filesystem::path> sources;
  // Kind to its table or load error. Holds exactly the kinds of `sources`.
  std::map<std::string, TableLoad> tables;
  IngestLimits limits;
  // How each table is parsed. `threads` (0: one per processor the process
  // may run on) is
  // what a folder's read uses in all: its tables and their parts share
  // that many threads.
  ReadOptions read_options{.threads = 0};
  // Per kind, what the coder is told about the table that supplied it: how
  // it was read, the cells it holds that could not be read (table_notes),
  // and which other file of the kind the set left for it. Only tables read
  // by the set itself (add_path, add_table_file) have notes; insert_table
  // drops those of a kind it replaces.
  std::map<std::string, std::vector<SetNote>> notes;
  // The Thai form of a table's load error or of the set's error where that
  // is said in English, keyed by the English text.
  std::map<std::string, std::string> thai_texts;
  // Per kind, what note_unjoined_rows found of its rows that join no
  // admission.
  std::map<std::string, SetNote> join_notes;

  // Adds one dropped or named path: a folder is walked, a ".zip" file (any
  // letter case) is imported into the unzip cache and its folder walked (an
  // import failure becomes `error`), anything else is offered as a table
  // file. `budget` counts the folder entries that may
  // still be listed; the caller starts it at `limits.max_entries` and shares
  // it across all calls that build one set.
  //
  // A path that does not exist or cannot be examined, and a folder given
  // here that cannot be listed, set `error` to "อ่าน <path> ไม่ได้:
  // <reason>": a wrong path never reads as an empty claim. A FIFO, device
  // or socket sets it to kMsgNotClaimPath and is never opened. The archive's
  // cache folder is read under the cache lock, so no other import can
  // rebuild it meanwhile, and only the archive's own entries are read there.
  //
  // Two files of one kind that the set reads (in one folder or in several,
  // by one call or by several) are two exports, or parts of one: unless
  // they hold the same table (a copy of its bytes, or the same rows by
  // same_table_content), the set's error says "<kind> is in both <a> and
  // <b>: give one export at a time", or "<kind> is in all of <a>, <b> and
  // <c>: ..." (paths relative to the given folder, in the order the
  // replacement rule would keep them; of several such kinds the one first
  // in REQUIRED_TABLES, then in TABLE_KINDS; during a walk every file of
  // the kind at that level) and nothing further is read. Of files that
  // hold the same table should_replace decides, and the kind's notes say
  // which file was read and which left.
  //
  // Each table read is checked before it is inserted: a text table in
  // UTF-16 or UTF-32 or mixing UTF-8 and TIS-620, a table that names a
  // column twice, lacks a column it is joined or read by, or repeats its
  // header row (see table_checks.h) is stored as that error, said in
  // English, its Thai form in `thai_texts` (as is that of a dBase table cut
  // short).
  void add_path(const std::filesystem::path& path, std::uint64_t& budget);

  // Lists one folder under the budget, adds its files in byte order of their
  // paths and returns its subfolders in that order.
  std::vector<std::filesystem::path> walk_folder(const std::filesystem::path& folder,
                                                 std::uint64_t& budget);

  // Recognises, reads, checks (as add_path does) and inserts one file, or
  // sets the set's error when it is a second export of its kind (see
  // add_path); unrecognised names are ignored.
  void add_table_file(const std::filesystem::path& path);

  // True when a file at `path` may take the place of the kind's entry: a
  // .txt always wins over a .dbf; otherwise the later file wins.
  bool should_replace(std::string_view kind, const std::filesystem::path& path) const;

  // Applies the set totals to `loaded` and stores it under `kind`, unless
  // should_replace refuses.
  void insert_table(const std::string& kind, const std::filesystem::path& path, TableLoad loaded);

  // (kind, message) for every failed table in TABLE_KINDS order, then
  // ("ชุดไฟล์", error) when the set has its own error.
  std::vector<std::pair<std::string, std::string>> errors() const;
  // errors() with each message in Thai where `thai_texts` has its Thai form.
  std::vector<std::pair<std::string, std::string>> thai_errors() const;
  // Every note of `notes`, each kind's followed by its `join_notes`, the
  // kinds in TABLE_KINDS order.
  std::vector<SetNote> all_notes() const;

  // Counts, once per table, the rows that join no admission of IPD, into
  // `join_notes` (replacing what was there): rows of IDX, IOP, DRU, CHA,
  // ADP, LVD and INS whose trimmed AN is not empty and is no IPD row's
  // ("IDX: 7 row(s) name an AN that IPD does not have; left out"), an INS
  // row found by an admitted patient's HN excepted; and, when an admission's
  // HN has no PAT row, the PAT rows whose HN is no admitted patient's nor an
  // out-patient's of OPD ("PAT: 2 row(s) name an HN that IPD does not have;
  // left out"; PAT may list more patients than the export's stays, which
  // loses nothing). Tables that failed are passed over; in a set with an
  // error of its own, or without a read IPD holding an admission, nothing
  // is said. Call it once the set is complete:
  // its notes depend on every table.
  void note_unjoined_rows();

  // The required kinds, in REQUIRED_TABLES order, that have no source.
  std::vector<std::string> missing_required() const;

  // True when the set has sources, no required kind is missing and there
  // is no error.
  bool is_ready() const;

  // Nothing when every required table was read without error and the set
  // has no error of its own; otherwise every missing or unreadable required
  // table (REQUIRED_TABLES order, with kMsgTableMissing or its load error),
  // then the set's error. With an error of the set, missing tables are not
  // listed: they follow from it. An empty set fails too, so a caller can always
  // tell a failed or empty read from a claim without findings. A failed
  // table that is not required does not count here; errors() lists it.
  Result<void, ClaimSetError> check_complete() const;

  // The table's rows as maps from trimmed, upper-cased column name (with the
  // aliases DROP->DROPID, OREFERTYPE->OREFTYPE, DRUGPRIC->DRUGPRICE) to the
  // cell as stored; empty for an absent or failed table.
  std::vector<TableRow> table_rows(std::string_view kind) const;

  // True when the table was read and every group has an alternative equal to
  // one of its trimmed column names, ignoring ASCII case (no aliases).
  bool has_columns(std::string_view kind,
                   const std::vector<std::vector<std::string>>& groups) const;

 private:
  // A table as read and checked: the load (a failed check is its error),
  // the Thai of a failed check, and the table's notes.
  struct CheckedLoad {
    TableLoad load = Err{std::string()};
    std::optional<std::string> thai_error;
    std::vector<SetNote> notes;
  };
  // Reads the table at `path` and checks it as a table of `kind`. Only
  // reads the set's limits: may run on any thread.
  CheckedLoad read_checked(std::string_view kind, const std::filesystem::path& path, std::uint64_t budget,
                           const ReadOptions& options) const;
  // insert_table, then the notes of what was stored (and of the file left).
  void insert_checked(const std::string& kind, const std::filesystem::path& path, CheckedLoad checked);
  // Whether the file at `path`, read as `load`, holds the table the kind
  // already has (true when it has none): a copy of the present source's
  // bytes, or, both read, the same rows (same_table_content).
  bool same_export(const std::string& kind, const std::filesystem::path& path, const TableLoad& load) const;
  // The files of `kind` the set has read itself, the present source first
  // when another call inserted it.
  std::vector<std::filesystem::path> files_of(const std::string& kind) const;
  // Sets the set's error (and its Thai) for two exports of `kind` in `files`
  // (in the order read).
  void set_conflict_error(const std::string& kind, std::vector<std::filesystem::path> files);
  // The table of `kind` when it was read without error.
  const TableFile* read_table(std::string_view kind) const;
  // Lists one folder under the budget (as walk_folder does), in byte order.
  std::vector<std::filesystem::path> list_folder(const std::filesystem::path& folder, std::uint64_t& budget);
  // Two exports met during a walk: the kind and its files, in the order read.
  struct WalkConflict {
    std::string kind;
    std::vector<std::filesystem::path> files;
  };
  // A path as the set's texts show it: relative to the folder being walked
  // when it lies under it, else in full.
  std::string shown_path(const std::filesystem::path& path) const;

  // The folder given to add_path whose walk is under way, and the two
  // exports met in it.
  std::optional<std::filesystem::path> walk_root_;
  std::optional<WalkConflict> walk_conflict_;
  // Per kind, every file of it this set has read itself, in the order read.
  std::map<std::string, std::vector<std::filesystem::path>> read_files_;
  // While an archive's cache folder is walked: the archive's own files and
  // the folders that lead to them. Anything else found there was put there
  // by someone else and is not read.
  std::optional<std::set<std::filesystem::path>> archive_paths_;

  // The byte cap for reading a table of `kind` now: the smaller of the file
  // limit and the room the other kinds' tables leave in the set.
  std::uint64_t budget_for(std::string_view kind) const;
  // Sum of TableFile::bytes (or cells) over the tables of kinds other than
  // `kind`; failed tables count 0. Saturating.
  std::uint64_t other_bytes(std::string_view kind) const;
  std::uint64_t other_cells(std::string_view kind) const;
  void walk(const std::filesystem::path& folder, std::uint64_t& budget);
};

// Builds a set from paths named on a command line (or by a batch run):
// more paths than `limits.max_entries`, a path that is not a folder, not a
// ".zip" and not named like a claim table ("not a claim table: <path>"), or
// any failure of check_complete fails the read. Paths are added in order,
// with one walk budget, up to the first that leaves the set with an error.
Result<FileSet, ClaimSetError> read_claim_set(std::span<const std::filesystem::path> paths,
                                              const IngestLimits& limits = {});

}  // namespace kavrin::ingest
