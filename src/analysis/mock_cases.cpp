/*
 * Builds the synthetic claim tables in memory, writes them to disk as a data set, recognises that
 * set when it is loaded, and compares finished results with the rules they should trigger.
 * mock_case_tables is the common source: its bytes give the hash that names the folder, the files
 * that are written, and the reference for is_mock_case_set. Changing a row or header therefore
 * changes the folder name, and files written earlier are no longer recognised. Writing creates the
 * folder, prunes old siblings, then stores the tables and finally the marker file. Checking works
 * on results alone and reads no files.
 */
#include "analysis/mock_cases.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "evidence/admission_digest.h"
#include "json/writer.h"
#include "platform/durable_file.h"
#include "platform/unique_fd.h"
#include "platform/user_dirs.h"
#include "storage/protected_file.h"

namespace kavrin::analysis {

namespace {

constexpr std::string_view kGatePrefix = "CLAIM-";
constexpr std::string_view kAnPrefix = "MOCK-";
constexpr std::string_view kDropPrefix = "nhso_audit:";

// The table kinds of the set and the header line of those that have
// columns besides AN.
constexpr std::array<std::string_view, 16> kKinds = {"ADP", "AER", "CHA", "CHT", "DRU", "IDX", "INS", "IOP",
                                                     "IPD", "IRF", "LVD", "ODX", "OOP", "OPD", "ORF", "PAT"};

// The column order here must match the cells that mock_case_tables passes to add_row, since
// nothing checks one against the other. A kind without its own line gets the single column AN; PAT
// is the one table keyed by HN instead.
std::string_view header_of(std::string_view kind) {
  if (kind == "ADP") return "AN|TYPE|CODE|QTY|RATE";
  if (kind == "CHA") return "AN|CHRGITEM|AMOUNT";
  if (kind == "DRU") return "AN|DID|DIDNAME|AMOUNT|DIDSTD|DATE_SERV|SIGTEXT";
  if (kind == "IDX") return "AN|DIAG|DXTYPE";
  if (kind == "INS") return "AN|HN|INSCL";
  if (kind == "IOP") return "AN|OPER|DATEIN|TIMEIN|DATEOUT|TIMEOUT";
  if (kind == "IPD") return "AN|HN|DATEADM|DATEDSC|DISCHS|DISCHT";
  if (kind == "LVD") return "AN|QTYDAY";
  if (kind == "PAT") return "HN|SEX|DOB";
  return "AN";
}

// Pads to two digits: 1 gives MOCK-H01 and 21 gives MOCK-H21.
std::string hn_of(std::size_t number) { return fmt::format("MOCK-H{:02}", number); }

// One admission of the set as the table writer lays it out.
struct Admission {
  std::string an;
  // Order matters: the first entry is written with DXTYPE 1, the others with 2.
  std::vector<std::string> diagnoses;
  std::vector<std::string> procedures;
  std::vector<std::string> drugs;
};

// Puts separators between cells only, and an empty cell keeps its place: a, empty, b gives "a||b".
// Nothing is escaped, so a cell must not contain "|" or a line feed.
void add_row(std::string& text, std::initializer_list<std::string_view> cells) {
  bool first = true;
  for (std::string_view cell : cells) {
    if (!first) text += '|';
    first = false;
    text += cell;
  }
  text += '\n';
}

void string_array_member(json::Writer& w, std::string_view key, std::initializer_list<std::string_view> items) {
  w.plain_key(key);
  w.begin_array();
  for (std::string_view item : items) w.string(item);
  w.end_array();
}

// Keeps the fraction of a second, because the folder times it is compared with carry nanoseconds.
double now_unix_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

// Copies the text between hits and puts the new prefix in place of each hit. For "CLAIM-C01" the
// hit is at 0, "MOCK-" is appended, the search resumes at 6, finds nothing and the rest "C01"
// follows. Text without the prefix comes back unchanged.
std::string mock_gate_an(std::string_view gate) {
  std::string out;
  std::size_t at = 0;
  for (;;) {
    std::size_t hit = gate.find(kGatePrefix, at);
    if (hit == std::string_view::npos) break;
    out.append(gate.substr(at, hit - at));
    out.append(kAnPrefix);
    at = hit + kGatePrefix.size();
  }
  out.append(gate.substr(at));
  return out;
}

std::vector<MockSuggestionCase> mock_suggestion_cases() {
  std::vector<MockSuggestionCase> cases;
  for (const MockSuggestionRow& row : MOCK_SUGGESTION_CASES) {
    // Rows are merged by name, so the eight rows give seven cases: the two MOCK-PAIR rows become
    // one case with FUROSEMIDE and METFORMIN. The diagnoses of a repeated row are ignored.
    auto it = std::find_if(cases.begin(), cases.end(), [&](const auto& c) { return c.name == row.name; });
    if (it == cases.end()) {
      MockSuggestionCase c;
      c.name = std::string(row.name);
      for (std::string_view dx : row.diagnoses) c.diagnoses.emplace_back(dx);
      if (!row.drug.empty()) c.drugs.emplace_back(row.drug);
      cases.push_back(std::move(c));
    } else if (!row.drug.empty()) {
      it->drugs.emplace_back(row.drug);
    }
  }
  return cases;
}

// Lays out the gate cases, then the suggestion cases, then the device case, and sorts the tables
// at the end. Kinds that receive no row, such as CHA and LVD, keep just their header line.
std::vector<ingest::TableText> mock_case_tables() {
  std::vector<ingest::TableText> tables;
  tables.reserve(kKinds.size());
  for (std::string_view kind : kKinds) tables.emplace_back(std::string(kind), std::string(header_of(kind)) + "\n");
  // Dereferences the search result without a test, so it may be called only with a kind listed in
  // kKinds.
  auto text = [&](std::string_view kind) -> std::string& {
    return std::find_if(tables.begin(), tables.end(), [&](const auto& t) { return t.first == kind; })->second;
  };

  std::vector<Admission> admissions;
  for (const MockGateCase& g : MOCK_GATE_CASES) {
    Admission a{mock_gate_an(g.gate), {}, {}, {}};
    for (std::string_view dx : g.diagnoses) a.diagnoses.emplace_back(dx);
    for (std::string_view op : g.procedures) a.procedures.emplace_back(op);
    admissions.push_back(std::move(a));
  }
  // The loop runs over a fresh vector that it alone uses, so its strings can be moved out.
  for (MockSuggestionCase& s : mock_suggestion_cases()) {
    admissions.push_back({std::move(s.name), std::move(s.diagnoses), {}, std::move(s.drugs)});
  }

  // These references point into the elements of `tables`. They hold because the vector does not
  // grow after this point and is sorted only once the last row has been added.
  std::string& ipd = text("IPD");
  std::string& pat = text("PAT");
  std::string& ins = text("INS");
  std::string& idx = text("IDX");
  std::string& iop = text("IOP");
  std::string& dru = text("DRU");
  for (std::size_t i = 0; i < admissions.size(); ++i) {
    const Admission& a = admissions[i];
    // Patient numbers follow the position in the list, starting at 1: thirteen gate cases and
    // seven suggestion cases take MOCK-H01 to MOCK-H20.
    const std::string hn = hn_of(i + 1);
    add_row(ipd, {a.an, hn, "20260101", "20260105", "2", "1"});
    add_row(pat, {hn, "1", "19800101"});
    add_row(ins, {a.an, hn, "UCS"});
    for (std::size_t d = 0; d < a.diagnoses.size(); ++d) add_row(idx, {a.an, a.diagnoses[d], d == 0 ? "1" : "2"});
    for (const std::string& op : a.procedures) add_row(iop, {a.an, op, "20260102", "1030", "20260102", "1130"});
    // The two empty cells are DIDSTD and SIGTEXT. MOCK-ADD gives
    // "MOCK-ADD|MOCK-D01|METFORMIN|1||20260102|".
    for (const std::string& drug : a.drugs) add_row(dru, {a.an, "MOCK-D01", drug, "1", "", "20260102", ""});
  }

  // The device case comes after the gate cases, the suggestion cases and
  // one more number: 14 + the suggestion cases.
  const std::string hn = hn_of(14 + mock_suggestion_cases().size());
  // With seven suggestion cases the number is 14 + 7, so this patient is MOCK-H21, right after the
  // last one of the loop. The 14 is the thirteen gate cases plus one written as a literal: it must
  // grow with MOCK_GATE_CASES, or this patient shares a number with the last suggestion case.
  add_row(ipd, {kMockDeviceAn, hn, "20260810", "20260814", "2", "1"});
  add_row(pat, {hn, "2", "19620101"});
  add_row(ins, {kMockDeviceAn, hn, "UCS"});
  add_row(text("ADP"), {kMockDeviceAn, "2", "5403", "1", "4300"});
  add_row(idx, {kMockDeviceAn, kMockDeviceDiagnosis, "1"});

  // Fixes the order that the hash depends on, and must stay after the last use of the references
  // above.
  ingest::sort_table_texts(tables);
  return tables;
}

std::uint64_t mock_case_tables_hash(const std::vector<ingest::TableText>& tables) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  auto feed = [&](std::string_view bytes) {
    for (char c : bytes) {
      // The cast keeps a byte above 127 from being sign-extended into the upper bits of the hash.
      // The multiplication wraps modulo 2^64, as the algorithm expects.
      h ^= static_cast<unsigned char>(c);
      h *= 0x100000001b3ull;
    }
  };
  for (const auto& [kind, text] : tables) {
    feed(kind);
    feed(text);
  }
  return h;
}

// Builds the tables anew on each call. The zero padding keeps the name at 16 digits even when the
// hash has leading zeros.
std::string mock_gate_folder_name() { return fmt::format("{:016x}", mock_case_tables_hash(mock_case_tables())); }

std::string mock_gates_json() {
  json::Writer w(true);
  w.begin_object();
  w.plain_key("case_count");
  // 13 gate cases, 7 merged suggestion cases and the device case: 21.
  w.u64(MOCK_GATE_CASES.size() + mock_suggestion_cases().size() + 1);
  w.plain_key("expected_gates");
  w.begin_array();
  for (const MockGateCase& g : MOCK_GATE_CASES) w.string(g.gate);
  w.end_array();
  // A literal list, not derived from the suggestion rows, so a change to those rows has to be
  // carried over here by hand.
  string_array_member(w, "expected_suggestion_kinds",
                      {"add_sdx", "refine_pdx", "refine_sdx", "change_pdx", "add_sdx", "change_pdx", "add_sdx",
                       "add_sdx", "remove_sdx"});
  w.plain_key("synthetic");
  w.boolean(true);
  w.end_object();
  return w.take();
}

// Works in two phases: it first collects the names, then examines and removes them, so the listing
// is finished before any entry disappears. A folder has to pass every test to be removed;
// whichever fails, the loop goes on to the next entry.
void prune_mock_gate_folders(const std::filesystem::path& root, std::string_view keep, double now_seconds,
                             unsigned owner) {
  // O_NOFOLLOW makes a root that is itself a link fail to open, and then nothing is pruned.
  platform::UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.valid()) return;
  // closedir closes the descriptor that its listing owns. The duplicate goes to the listing, so
  // `dir` stays open for the fstatat and openat calls below.
  platform::UniqueFd listing_fd(::dup(dir.get()));
  if (!listing_fd.valid()) return;
  DIR* listing = ::fdopendir(listing_fd.get());
  if (listing == nullptr) return;
  (void)listing_fd.release();  // the listing owns it now
  std::vector<std::string> names;
  while (dirent* e = ::readdir(listing)) {
    std::string_view name = e->d_name;
    if (name == "." || name == ".." || name == keep) continue;
    names.emplace_back(name);
  }
  ::closedir(listing);

  const std::string marker(kMockGatesFileName);
  for (const std::string& name : names) {
    struct stat st {};
    // The information comes from the entry itself, not from a link's target, so a link to a folder
    // fails the directory test below.
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode) || st.st_uid != owner) continue;
    // Opening it again without following links also covers an entry that was replaced by a link
    // after the check above.
    platform::UniqueFd entry(
        ::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!entry.valid()) continue;
    struct stat marker_st {};
    // The marker identifies a folder as a gate set; a folder without a regular file of that name
    // is left alone.
    if (::fstatat(entry.get(), marker.c_str(), &marker_st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(marker_st.st_mode)) continue;
    const double modified = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
    // The age must exceed the limit: exactly 86400 seconds stays and 86400.5 goes. A modification
    // time in the future gives a negative age, which stays as well.
    if (!(now_seconds - modified > static_cast<double>(kMockGateFolderMaxAgeSeconds))) continue;
    // remove_all removes links as links: nothing outside the folder is touched.
    std::error_code ec;
    // The overload with an error code does not throw on a file system error, so one stubborn
    // folder does not stop the rest.
    std::filesystem::remove_all(root / name, ec);
  }
}

// The tables are built once and serve both for the name and for the files, so the two cannot
// disagree. The first failing step ends the call with its path in the error text.
Result<std::filesystem::path, std::string> write_mock_gate_set_in(const std::filesystem::path& root) {
  const std::vector<ingest::TableText> tables = mock_case_tables();
  const std::string name = fmt::format("{:016x}", mock_case_tables_hash(tables));
  const std::filesystem::path folder = root / name;
  if (auto made = platform::create_private_dirs(folder); !made.ok()) {
    return Err{fmt::format("{}: {}", folder.string(), made.error().to_string())};
  }
  // Runs after the folders are made, so the root exists, and passes the set's own name as `keep`:
  // a rewritten set survives however old its folder is.
  prune_mock_gate_folders(root, name, now_unix_seconds(), ::geteuid());
  for (const auto& [kind, text] : tables) {
    const std::filesystem::path file = folder / (kind + ".TXT");
    if (auto written = platform::write_file_durably(file, text); !written.ok()) {
      return Err{fmt::format("{}: {}", file.string(), written.error().to_string())};
    }
  }
  // Written last, so a new folder whose tables were cut short has no marker, and pruning leaves
  // such a folder in place.
  const std::filesystem::path gates = folder / std::string(kMockGatesFileName);
  if (auto written = platform::write_file_durably(gates, mock_gates_json()); !written.ok()) {
    return Err{fmt::format("{}: {}", gates.string(), written.error().to_string())};
  }
  return folder;
}

Result<std::filesystem::path, std::string> write_mock_gate_set() {
  std::optional<std::filesystem::path> base = platform::user_data_dir();
  if (!base) return Err{std::string(platform::kMsgNoUserDataDir)};
  return write_mock_gate_set_in(*base / std::string(kMockGateRootName));
}

// Collects, for each gate, the rule names seen on its admission and looks the gate up among them.
// An admission without a result counts as not detected rather than as an error.
std::vector<GateOutcome> check_mock_gates(const std::vector<records::AnalysisResult>& results) {
  std::vector<GateOutcome> outcomes;
  outcomes.reserve(MOCK_GATE_CASES.size());
  for (const MockGateCase& g : MOCK_GATE_CASES) {
    GateOutcome outcome{std::string(g.gate), false};
    const std::string an = mock_gate_an(g.gate);
    auto it = std::find_if(results.begin(), results.end(), [&](const auto& r) { return r.record.an == an; });
    if (it != results.end()) {
      // The transparent comparator lets the gate, a string_view, be looked up without building a
      // string.
      std::set<std::string, std::less<>> observed;
      for (const auto& finding : it->original_findings) observed.insert(finding.rule);
      // Only the key matters, the count is not looked at: "nhso_audit:CLAIM-C01" adds "CLAIM-C01"
      // to the observed rules.
      for (const auto& [key, count] : it->dropped) {
        if (key.size() >= kDropPrefix.size() && key.starts_with(kDropPrefix)) {
          observed.insert(key.substr(kDropPrefix.size()));
        }
      }
      outcome.detected = observed.contains(g.gate);
    }
    outcomes.push_back(std::move(outcome));
  }
  return outcomes;
}

// With twelve of thirteen gates detected, the last line reads "mock gate coverage: 12/13".
std::vector<std::string> mock_gate_report(const std::vector<GateOutcome>& outcomes) {
  std::vector<std::string> lines;
  std::size_t detected = 0;
  for (const GateOutcome& o : outcomes) {
    lines.push_back(fmt::format("mock gate {}: {}", o.gate, o.detected ? "detected" : "NOT DETECTED"));
    detected += o.detected ? 1 : 0;
  }
  lines.push_back(fmt::format("mock gate coverage: {}/{}", detected, outcomes.size()));
  return lines;
}

bool is_mock_case_set(const ingest::FileSet& set) {
  const std::vector<ingest::TableText> tables = mock_case_tables();
  // Equal sizes here, together with finding every expected kind in the loop, leave no room for an
  // additional kind.
  if (set.tables.size() != tables.size() || set.sources.size() != tables.size()) return false;
  for (const auto& [kind, text] : tables) {
    auto source = set.sources.find(kind);
    if (source == set.sources.end() || !set.tables.contains(kind)) return false;
    // Compares the bytes of the source files, not the parsed tables, so a difference that parsing
    // would hide still counts. The first mismatch ends the check.
    auto content = storage::read_protected_file(source->second, kMockTableReadLimit);
    if (!content.ok() || content->bytes != text) return false;
  }
  return true;
}

// Looks the example up by AN and then proves by digest that the admission is unchanged. The
// returned pointer leads into the shared example map, so the caller must not free it.
Result<const protocol::Example*, std::string> mock_fixture_for(const records::Record& record) {
  auto examples = protocol::FIXED_MOCK_EXAMPLES.get();
  if (!examples.ok()) return Err{std::move(examples).error()};
  auto it = (*examples)->find(record.an);
  if (it == (*examples)->end()) return Err{std::string(kMsgUnknownMockFixture)};
  auto digest = evidence::admission_digest(record);
  // A digest that cannot be computed is reported with the same message as one that differs.
  if (!digest.ok() || *digest != it->second.source) return Err{std::string(kMsgMockFixtureSourceChanged)};
  return &it->second;
}

}  // namespace kavrin::analysis
