/*
 * Reads the dBase and CSV tables of a DRG folder, checks them against each other and returns them
 * as named sections. Composite text keys become single 64-bit numbers: each part is replaced by
 * its position in a sorted pool of distinct texts, and the pool sizes serve as radices. A pool
 * therefore has to be complete before a key is made from it, which sets the order of work: source
 * tables, code and DC pools, rule tables, surgical and age keys, then the sections. The level
 * digits collected from c63drg are shared by the later checks, and the age points read among the
 * rule tables fix the radix of the age keys. A failed check throws before the first section is
 * written.
 */
#include "tables.h"

#include <fmt/format.h>
#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <unordered_map>

#include "csv.h"
#include "dbase.h"

namespace kavrin::packgen {
namespace {

namespace fs = std::filesystem;
using grouper::PackColumn;
using grouper::PackColumnType;
using grouper::PackTable;

// Being noreturn, it lets callers go on as if the condition held: Pool::at dereferences its
// iterator right after calling this for a missing text.
template <class... A>
[[noreturn]] void fail(fmt::format_string<A...> format, A&&... args) {
  throw PackgenError(fmt::format(format, std::forward<A>(args)...));
}

// Checks the needed fields at load time, so later code can use field_index without testing for -1,
// as the exclusion pairs do with CC10 and NOTFOR10.
DbfTable load_dbf(const fs::path& path, std::initializer_list<const char*> required) {
  DbfTable t;
  std::string error;
  if (!read_dbf(path.string(), t, error)) throw PackgenError(error);
  for (const char* name : required) {
    if (t.field_index(name) < 0) fail("{}: no field {}", path.string(), name);
  }
  return t;
}

// `allow_bom` is true only for the ICD-10 description list; the other CSV files are read with it
// off.
CsvTable load_csv(const fs::path& path, bool allow_bom) {
  CsvTable t;
  std::string error;
  if (!read_csv(path.string(), allow_bom, t, error)) throw PackgenError(error);
  return t;
}

// An empty text is not digits, which is how parse_int refuses a lone "-".
bool is_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// An integer written as [-]digits; `blank_is_zero` for dBase numeric fields.
std::int64_t parse_int(std::string_view s, bool blank_is_zero, const std::string& where) {
  if (s.empty() && blank_is_zero) return 0;
  std::string_view digits = (!s.empty() && s[0] == '-') ? s.substr(1) : s;
  // At most 18 digits, leading zeros included: the largest value, 999999999999999999, stays below
  // the int64 limit, so the loop cannot overflow.
  if (!is_digits(digits) || digits.size() > 18) fail("{}: not an integer: \"{}\"", where, s);
  std::int64_t v = 0;
  for (char c : digits) v = v * 10 + (c - '0');
  // `s` is not empty here, since an empty one has either returned 0 or failed the digit test.
  return s[0] == '-' ? -v : v;
}

// Reads a decimal number with a point whatever the process locale is; strtod would follow that
// locale and might expect a comma. The locale object is made once and kept for later calls.
double parse_real(std::string_view s, bool blank_is_zero, const std::string& where) {
  if (s.empty() && blank_is_zero) return 0.0;
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  std::string text(s);
  char* end = nullptr;
  double v = strtod_l(text.c_str(), &end, c_locale);
  // strtod also takes leading spaces, "inf", "nan" and hexadecimal, so the character set is
  // limited first. The end pointer then catches what passes that filter but is no number as a
  // whole, such as "1.5-", where reading stops after "1.5".
  bool plain = !text.empty() &&
               text.find_first_not_of("0123456789.-+eE") == std::string::npos;
  if (!plain || end != text.c_str() + text.size()) fail("{}: not a number: \"{}\"", where, s);
  return v;
}

// dBase fields to pack columns: C text; L 1 for T/Y (any case) else 0; N or F
// without decimals integers (blank 0); with decimals reals (blank 0).
PackTable dbf_to_table(const DbfTable& t, const std::set<std::string>& skip,
                       const std::string& where) {
  PackTable out;
  out.rows = static_cast<std::uint32_t>(t.records.size());
  for (std::size_t f = 0; f < t.fields.size(); ++f) {
    const DbfField& field = t.fields[f];
    // Skipped before any parsing, so a malformed number in a skipped field cannot fail the
    // conversion.
    if (skip.count(field.name)) continue;
    PackColumn column;
    column.name = field.name;
    std::string at = where + "." + field.name;
    if (field.type == 'L') {
      grouper::TableArray<std::int64_t> v;
      for (const auto& r : t.records) {
        // A blank logical cell becomes 0, the same as F or N; the pack does not tell unknown from
        // false.
        char c = r[f].empty() ? ' ' : r[f][0];
        v.push_back((c == 'T' || c == 't' || c == 'Y' || c == 'y') ? 1 : 0);
      }
      column.data = std::move(v);
    } else if ((field.type == 'N' || field.type == 'F') && field.decimals == 0) {
      // The declared decimals choose the column type, not the cells: with decimals 0 the cell "12"
      // is stored as the integer 12, with decimals 2 it becomes the real 12.0.
      grouper::TableArray<std::int64_t> v;
      for (const auto& r : t.records) v.push_back(parse_int(r[f], true, at));
      column.data = std::move(v);
    } else if (field.type == 'N' || field.type == 'F') {
      grouper::TableArray<double> v;
      for (const auto& r : t.records) v.push_back(parse_real(r[f], true, at));
      column.data = std::move(v);
    } else {
      // Other field types, dates among them, keep their cell text unchanged.
      std::vector<std::string> v;
      for (const auto& r : t.records) v.push_back(r[f]);
      column.data = std::move(v);
    }
    out.columns.push_back(std::move(column));
  }
  return out;
}

// One expected CSV column. Its place in the list matters as much as its name, because cells are
// read by position.
struct ColSpec {
  const char* name;
  PackColumnType type;
  bool is_dc;  // must name a DC of c63drg
};

// A missing file is an error when `required` is set, otherwise the table is left out of the
// stream.
struct TableSpec {
  const char* name;
  bool required;
  std::vector<ColSpec> columns;
};

constexpr auto T = PackColumnType::kText;
constexpr auto I = PackColumnType::kI64;
constexpr auto F = PackColumnType::kF64;

// The order of this list is the order in which the rule tables are read and later added to the
// stream. The checks of pcl_band and dc_medical in build_section_stream address cells by column
// number, so a column moved here has to be moved there too.
const std::vector<TableSpec>& derived_specs() {
  static const std::vector<TableSpec> specs = {
      {"age_points", true, {{"age", I, false}}},
      {"pcl_band", true, {{"dc", T, true}, {"pcl", I, false}, {"digit", I, false}}},
      {"rep", true,
       {{"mdc", T, false}, {"pdc", T, false}, {"dc", T, true}, {"code", T, false},
        {"dc_f", T, true}}},
      {"dc_medical", true, {{"pdx", T, false}, {"dc", T, true}, {"drg", T, false}}},
      {"crosswalk_dc", true,
       {{"pdx", T, false}, {"sdx", T, false}, {"dc", T, true}, {"pcl", I, false}}},
      {"mst_proc", true, {{"proc", T, false}, {"dc", T, true}}},
      {"mst_proc_f", false, {{"proc", T, false}, {"dc", T, true}}},
      {"main_mdc_dc", true, {{"proc", T, false}, {"dc", T, true}}},
      {"omdc_dc", true, {{"proc", T, false}, {"mdc", T, false}, {"dc", T, true}}},
      {"dc_offset", false, {{"dc", T, true}, {"o", I, false}}},
      {"pccl_cut", false,
       {{"dc", T, true}, {"dp", I, false}, {"thresh", F, false}, {"pcl", I, false}}},
  };
  return specs;
}

// The whole header must match in names, case, order and count; an extra column is refused too.
// Callers rely on this when they read cells as r[0], r[1] and so on.
void expect_header(const CsvTable& t, const std::vector<std::string>& names,
                   const std::string& where) {
  if (t.header != names) {
    fail("{}: header is \"{}\", expected \"{}\"", where, fmt::join(t.header, ","),
         fmt::join(names, ","));
  }
}

// A sorted list of distinct texts and the number of each.
struct Pool {
  // In ascending byte order, taken over from the std::set.
  std::vector<std::string> entries;
  // Maps a text to its position in `entries`. Both are filled in the constructor and must not
  // change afterwards, since keys already made hold these positions.
  std::unordered_map<std::string, std::uint64_t> index;

  explicit Pool(const std::set<std::string>& texts) : entries(texts.begin(), texts.end()) {
    for (std::size_t i = 0; i < entries.size(); ++i) index.emplace(entries[i], i);
  }
  // Doubles as the radix for this pool's part of a key: each number returned by `at` is below it.
  std::uint64_t count() const { return entries.size(); }
  // Throws for an unknown text, so a call also works as a membership check. `where` only goes into
  // the message.
  std::uint64_t at(const std::string& text, const std::string& where) const {
    auto it = index.find(text);
    if (it == index.end()) fail("{}: \"{}\" is not in the pool", where, text);
    return it->second;
  }
  bool has(const std::string& text) const { return index.count(text) > 0; }
  // Entries joined by NUL, without a trailing NUL.
  std::vector<std::uint8_t> bytes() const {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      // The separator goes before each entry except the first: "A", "B" gives 41 00 42. A text's
      // number is thus its place among the separated pieces.
      if (i) out.push_back(0);
      out.insert(out.end(), entries[i].begin(), entries[i].end());
    }
    return out;
  }
};

// Pairs of composite key and value, added in any order. Call `finish` before `keys` and `vals`, so
// that the arrays come out sorted and without repeats.
struct Keyed {
  std::vector<std::pair<std::uint64_t, std::uint32_t>> rows;

  // Sorts by key and refuses a repeated key.
  void finish(const std::string& where) {
    std::sort(rows.begin(), rows.end());
    // After sorting, equal keys are neighbours, so one pass over adjacent rows finds them. A
    // repeat is refused even when both rows carry the same value.
    for (std::size_t i = 1; i < rows.size(); ++i) {
      if (rows[i].first == rows[i - 1].first) fail("{}: repeated key {}", where, rows[i].first);
    }
  }
  // `keys` and `vals` walk the same rows, so entry i of one belongs to entry i of the other.
  std::vector<std::uint64_t> keys() const {
    std::vector<std::uint64_t> out;
    for (const auto& r : rows) out.push_back(r.first);
    return out;
  }
  std::vector<std::uint32_t> vals() const {
    std::vector<std::uint32_t> out;
    for (const auto& r : rows) out.push_back(r.second);
    return out;
  }
};

// The column must hold text: std::get throws std::bad_variant_access for a number column.
std::vector<std::string> texts_of(const PackTable& t, const char* name) {
  for (const auto& c : t.columns) {
    if (c.name == name) return std::get<grouper::TextCells>(c.data).to_vector();
  }
  throw PackgenError(std::string("no column ") + name);
}

// The ICD-10 description list: c63i10vx.dbf when present, else the first
// source/icd-10-*.csv (code, description); none when neither exists.
std::optional<PackTable> read_descriptions(const fs::path& source) {
  if (fs::exists(source / "c63i10vx.dbf")) {
    DbfTable t = load_dbf(source / "c63i10vx.dbf", {"CODE", "DESC"});
    // dbf_to_table takes fields to leave out, not fields to keep, so the whole table is converted
    // and the two wanted columns are moved out.
    PackTable all = dbf_to_table(t, {}, "c63i10vx");
    PackTable out;
    out.rows = all.rows;
    for (auto& c : all.columns) {
      if (c.name == "CODE" || c.name == "DESC") out.columns.push_back(std::move(c));
    }
    return out;
  }
  std::vector<fs::path> lists;
  for (const auto& e : fs::directory_iterator(source)) {
    std::string name = e.path().filename().string();
    if (name.rfind("icd-10-", 0) == 0 && e.path().extension() == ".csv") lists.push_back(e.path());
  }
  if (lists.empty()) return std::nullopt;
  // A directory is listed in no particular order; sorting makes the choice repeatable. Of
  // icd-10-a.csv and icd-10-b.csv the first is read and the second ignored.
  std::sort(lists.begin(), lists.end());
  CsvTable csv = load_csv(lists[0], true);
  // Only the number of columns is checked, because the first two are taken by position whatever
  // their names are.
  if (csv.header.size() < 2) fail("{}: expected a code and a description column", lists[0].string());
  std::vector<std::string> codes, descs;
  for (auto& r : csv.rows) {
    codes.push_back(std::move(r[0]));
    descs.push_back(std::move(r[1]));
  }
  PackTable out;
  // These codes are not looked up in pool:code, so the list may describe codes that c63i10 does
  // not have.
  out.rows = static_cast<std::uint32_t>(codes.size());
  out.columns.push_back(PackColumn{"CODE", std::move(codes)});
  out.columns.push_back(PackColumn{"DESC", std::move(descs)});
  return out;
}

}  // namespace

std::vector<std::uint8_t> build_section_stream(const std::string& folder_text, std::string_view tables_label) {
  const fs::path folder(folder_text);
  const fs::path source = folder / "source", derived = folder / "derived";

  // Source tables.
  DbfTable i10 = load_dbf(source / "c63i10.dbf", {"CODE", "MDC", "MAINCC", "DCLMAIN"});
  DbfTable proc = load_dbf(source / "c63proc.dbf", {"CODE", "DESC", "MOSHIERAR"});
  DbfTable drg = load_dbf(source / "c63drg.dbf", {"DRG", "DC"});
  DbfTable ccex = load_dbf(source / "c63ccex.dbf", {"CC10", "NOTFOR10"});

  // The named fields are dropped from the packed table, though the DbfTable still holds them.
  PackTable i10_table = dbf_to_table(i10, {"CCROW", "AGEDUSE"}, "c63i10");
  PackTable proc_table =
      dbf_to_table(proc, {"PCPART", "EXTLEV", "EXTTYPE", "JSSITE", "MAYUN"}, "c63proc");
  PackTable drg_table = dbf_to_table(drg, {}, "c63drg");

  // pool:code: every c63i10 code, in byte order.
  std::set<std::string> code_set;
  // A code on several rows counts once in the pool, while the packed table keeps all its rows.
  for (const auto& code : texts_of(i10_table, "CODE")) {
    if (code.empty()) fail("c63i10: a row without a code");
    code_set.insert(code);
  }
  const Pool pool_code(code_set);

  // pool:dc and the level digits of each DC.
  std::map<std::string, std::set<std::int64_t>> levels;
  {
    const auto& drgs = texts_of(drg_table, "DRG");
    const auto& dcs = texts_of(drg_table, "DC");
    for (std::size_t r = 0; r < drgs.size(); ++r) {
      const std::string& d = drgs[r];
      // The length is tested first so that d[4] exists. With DC "0101", DRG "01014" passes and
      // adds level 4 to that DC. The comparison also demands a DC of exactly four characters.
      if (d.size() != 5 || d[4] < '0' || d[4] > '9' || d.compare(0, 4, dcs[r]) != 0) {
        fail("c63drg row {}: DRG \"{}\" is not its DC \"{}\" and a level digit", r + 1, d, dcs[r]);
      }
      levels[dcs[r]].insert(d[4] - '0');
    }
  }
  std::set<std::string> dc_set;
  // pool_dc holds exactly the keys of `levels`, so a DC that passes check_dc is found in both.
  for (const auto& [dc, l] : levels) dc_set.insert(dc);
  const Pool pool_dc(dc_set);
  auto check_dc = [&](const std::string& dc, const std::string& where) {
    if (!levels.count(dc)) fail("{}: \"{}\" is not a DC of c63drg", where, dc);
  };
  // Requires a DC that check_dc has accepted. Its digit set is ordered and has at least one
  // member, so begin() is the lowest level.
  auto lowest = [&](const std::string& dc) { return *levels.at(dc).begin(); };

  // Exclusion pairs.
  std::vector<std::uint64_t> excl;
  {
    int a = ccex.field_index("CC10"), b = ccex.field_index("NOTFOR10");
    for (const auto& r : ccex.records) {
      // Two code numbers in one key, i * n + j for n codes. With n = 3 the pair (2, 1) gives 7,
      // and 7 / 3 = 2, 7 % 3 = 1 give it back.
      excl.push_back(pool_code.at(r[a], "c63ccex.CC10") * pool_code.count() +
                     pool_code.at(r[b], "c63ccex.NOTFOR10"));
    }
    // std::unique drops only neighbouring repeats, so the sort has to come first. Repeats are
    // harmless here, unlike in Keyed, because a pair has no value that could conflict.
    std::sort(excl.begin(), excl.end());
    excl.erase(std::unique(excl.begin(), excl.end()), excl.end());
  }

  // Dagger-asterisk swaps, renamed to the pack's column names.
  PackTable a1;
  {
    CsvTable csv = load_csv(source / "dagger-asterisk.csv", false);
    if (csv.header.size() < 2 || csv.header[0] != "Dagger" || csv.header[1] != "Asterisk") {
      fail("dagger-asterisk.csv: the first columns must be Dagger, Asterisk");
    }
    std::vector<std::string> daggers, asterisks;
    for (auto& r : csv.rows) {
      // Called for the throw alone: both codes must exist in c63i10. It has to come before the
      // moves below, which empty the cells.
      pool_code.at(r[0], "dagger-asterisk.csv Dagger");
      pool_code.at(r[1], "dagger-asterisk.csv Asterisk");
      daggers.push_back(std::move(r[0]));
      asterisks.push_back(std::move(r[1]));
    }
    a1.rows = static_cast<std::uint32_t>(daggers.size());
    a1.columns.push_back(PackColumn{"dagger", std::move(daggers)});
    a1.columns.push_back(PackColumn{"asterisk", std::move(asterisks)});
  }

  std::optional<PackTable> descriptions = read_descriptions(source);

  // Derived rule tables.
  std::vector<std::pair<std::string, PackTable>> rule_tables;
  std::vector<std::int64_t> age_points;
  for (const TableSpec& spec : derived_specs()) {
    fs::path path = derived / (std::string(spec.name) + ".csv");
    // Optional tables that are absent are skipped without a message.
    if (!fs::exists(path)) {
      if (spec.required) fail("{}: missing", path.string());
      continue;
    }
    CsvTable csv = load_csv(path, false);
    std::vector<std::string> names;
    for (const auto& c : spec.columns) names.push_back(c.name);
    expect_header(csv, names, path.filename().string());
    PackTable table;
    table.rows = static_cast<std::uint32_t>(csv.rows.size());
    for (std::size_t k = 0; k < spec.columns.size(); ++k) {
      const ColSpec& c = spec.columns[k];
      std::string where = fmt::format("{}.{}", spec.name, c.name);
      PackColumn column{c.name, {}};
      if (c.type == T) {
        std::vector<std::string> v;
        for (const auto& r : csv.rows) {
          if (c.is_dc) check_dc(r[k], where);
          v.push_back(r[k]);
        }
        column.data = std::move(v);
      } else if (c.type == I) {
        grouper::TableArray<std::int64_t> v;
        // Blank cells are refused in CSV files, where dBase tables read them as 0.
        for (const auto& r : csv.rows) v.push_back(parse_int(r[k], false, where));
        column.data = std::move(v);
      } else {
        grouper::TableArray<double> v;
        for (const auto& r : csv.rows) v.push_back(parse_real(r[k], false, where));
        column.data = std::move(v);
      }
      table.columns.push_back(std::move(column));
    }
    std::string name = spec.name;
    if (name == "age_points") {
      // The variant holds integers because derived_specs declares the single column `age` as I.
      // The copy outlives `table`, which is moved away below.
      const auto& ages = std::get<grouper::TableArray<std::int64_t>>(table.columns[0].data);
      age_points.assign(ages.begin(), ages.end());
    } else if (name == "pcl_band") {
      for (const auto& r : csv.rows) {
        // levels.at cannot miss: the dc column is marked is_dc, so the column loop above has
        // already checked each cell.
        if (!levels.at(r[0]).count(parse_int(r[2], false, name))) {
          fail("pcl_band: digit {} is not a level of DC {}", r[2], r[0]);
        }
      }
    } else if (name == "dc_medical") {
      for (const auto& r : csv.rows) {
        // Compared as text: DC "0101" with levels 0 and 4 must have drg "01010".
        if (r[2] != fmt::format("{}{}", r[1], lowest(r[1]))) {
          fail("dc_medical: drg {} is not DC {} with its lowest level", r[2], r[1]);
        }
      }
    }
    rule_tables.emplace_back(name, std::move(table));
  }

  // Surgical DCs: pools of their key parts, then the keyed sections.
  CsvTable surg = load_csv(derived / "dc_surg.csv", false);
  CsvTable surg_f = load_csv(derived / "dc_surg_f.csv", false);
  const std::vector<std::string> surg_header = {"mdc", "pdc", "proc", "dc", "digit"};
  expect_header(surg, surg_header, "dc_surg.csv");
  expect_header(surg_f, surg_header, "dc_surg_f.csv");
  std::set<std::string> mdcs, pdcs, procs;
  // Both files feed the same pools, so their keys share radices and numbers, and one triple has
  // the same key in either file.
  for (const CsvTable* t : {&surg, &surg_f}) {
    for (const auto& r : t->rows) {
      mdcs.insert(r[0]);
      pdcs.insert(r[1]);
      procs.insert(r[2]);
    }
  }
  const Pool pool_mdc(mdcs), pool_pdc(pdcs), pool_proc(procs);
  if ((!surg.rows.empty() || !surg_f.rows.empty()) && !pool_pdc.has("")) {
    fail("pool:pdc must hold the empty text (the newborn class rows of dc_surg)");
  }
  // DC value: dc number * 10 + its lowest level digit.
  auto dc_value = [&](const std::string& dc, const std::string& digit, const std::string& where) {
    check_dc(dc, where);
    std::int64_t d = parse_int(digit, false, where);
    if (d != lowest(dc)) fail("{}: digit {} is not the lowest level of DC {}", where, digit, dc);
    return static_cast<std::uint32_t>(pool_dc.at(dc, where) * 10 + static_cast<std::uint64_t>(d));
  };
  // Mixed-radix key with mdc as the highest part, then pdc, then proc. With 5 pdcs and 100 procs,
  // the numbers (2, 1, 4) give (2 * 5 + 1) * 100 + 4 = 1104. Sorting the keys therefore sorts by
  // mdc, pdc and proc.
  auto surg_keys = [&](const CsvTable& t, const std::string& where) {
    Keyed k;
    for (const auto& r : t.rows) {
      std::uint64_t key =
          (pool_mdc.at(r[0], where) * pool_pdc.count() + pool_pdc.at(r[1], where)) *
              pool_proc.count() +
          pool_proc.at(r[2], where);
      k.rows.emplace_back(key, dc_value(r[3], r[4], where));
    }
    k.finish(where);
    return k;
  };
  Keyed dc_surg = surg_keys(surg, "dc_surg.csv");
  Keyed dc_surg_f = surg_keys(surg_f, "dc_surg_f.csv");

  // Age splits.
  const Pool pool_sex(std::set<std::string>{"F", "M"});
  // One more than the largest age point: points 1, 15 and 60 give 61, leaving room for ages 0 to
  // 60. Without any points it is 0, and then each row of dc_age is refused.
  std::uint64_t age_radix =
      age_points.empty() ? 0
                         : static_cast<std::uint64_t>(
                               *std::max_element(age_points.begin(), age_points.end()) + 1);
  Keyed dc_age;
  {
    CsvTable csv = load_csv(derived / "dc_age.csv", false);
    expect_header(csv, {"code", "age", "sex", "dc", "digit"}, "dc_age.csv");
    for (const auto& r : csv.rows) {
      std::int64_t age = parse_int(r[1], false, "dc_age.age");
      // An age at or above the radix would run into the next code: with radix 61, code 3 at age 61
      // gives 3 * 61 + 61 = 244, the same as code 4 at age 0.
      if (age < 0 || static_cast<std::uint64_t>(age) >= age_radix) {
        fail("dc_age: age {} is not below the age radix {}", age, age_radix);
      }
      // Code number, age, sex, from high to low. F is 0 and M is 1, so with radix 61 code 3, age
      // 15, M gives (3 * 61 + 15) * 2 + 1 = 397. Any other sex text fails in the pool.
      std::uint64_t key =
          (pool_code.at(r[0], "dc_age.code") * age_radix + static_cast<std::uint64_t>(age)) *
              pool_sex.count() +
          pool_sex.at(r[2], "dc_age.sex");
      dc_age.rows.emplace_back(key, dc_value(r[3], r[4], "dc_age.csv"));
    }
    dc_age.finish("dc_age.csv");
  }

  // Appendix F1, when present.
  std::optional<Keyed> dcl_f1;
  if (fs::exists(folder / "f1" / "dcl.csv")) {
    CsvTable csv = load_csv(folder / "f1" / "dcl.csv", false);
    expect_header(csv, {"dc", "code", "dcl"}, "f1/dcl.csv");
    Keyed k;
    for (const auto& r : csv.rows) {
      std::int64_t dcl = parse_int(r[2], false, "f1/dcl.csv dcl");
      if (dcl < 0 || dcl > 0x7FFFFFFF) fail("f1/dcl.csv: dcl {} out of range", dcl);
      check_dc(r[0], "f1/dcl.csv dc");
      std::uint64_t key =
          pool_dc.at(r[0], "f1/dcl.csv dc") * pool_code.count() + pool_code.at(r[1], "f1/dcl.csv code");
      // Level 0 is not stored, though its row is still checked in full. A key absent from the
      // section therefore covers both a listed 0 and an unlisted pair.
      if (dcl > 0) k.rows.emplace_back(key, static_cast<std::uint32_t>(dcl));
    }
    k.finish("f1/dcl.csv");
    dcl_f1 = std::move(k);
  }

  // Composite keys must fit in 64 bits.
  auto fits = [](std::uint64_t a, std::uint64_t b) { return a == 0 || b <= UINT64_MAX / a; };
  // The 2 is the size of pool_sex.
  if (!fits(pool_code.count(), pool_code.count()) || !fits(pool_code.count(), age_radix * 2) ||
      !fits(pool_mdc.count() * pool_pdc.count(), pool_proc.count())) {
    fail("the pools are too large for 64-bit composite keys");
  }

  // The sections, in a fixed order.
  grouper::SectionStreamWriter w;
  w.add_bytes("pool:code", pool_code.bytes());
  w.add_bytes("pool:dc", pool_dc.bytes());
  w.add_bytes("pool:mdc", pool_mdc.bytes());
  w.add_bytes("pool:pdc", pool_pdc.bytes());
  w.add_bytes("pool:proc", pool_proc.bytes());
  w.add_bytes("pool:sex", pool_sex.bytes());
  // The other radices follow from the entry counts of the pools. The age radix has no pool, so it
  // is stored by itself.
  std::vector<std::uint64_t> meta = {age_radix};
  w.add_u64("meta", meta);
  // No file means no sections, whereas a file without positive levels still gives two empty ones.
  if (dcl_f1) {
    w.add_u64("dcl_f1.keys", dcl_f1->keys());
    w.add_u32("dcl_f1.vals", dcl_f1->vals());
  }
  w.add_u64("dc_age.keys", dc_age.keys());
  w.add_u32("dc_age.vals", dc_age.vals());
  w.add_u64("dc_surg.keys", dc_surg.keys());
  w.add_u32("dc_surg.vals", dc_surg.vals());
  w.add_u64("dc_surg_f.keys", dc_surg_f.keys());
  w.add_u32("dc_surg_f.vals", dc_surg_f.vals());
  w.add_u64("excl.keys", excl);
  w.add_table("c63drg", drg_table);
  w.add_table("c63i10", i10_table);
  w.add_table("c63proc", proc_table);
  if (descriptions) w.add_table("c63i10vx", *descriptions);
  w.add_table("a1_swap", a1);
  // Each table becomes a section under its own file name without ".csv".
  for (const auto& [name, table] : rule_tables) w.add_table(name, table);
  if (!tables_label.empty())
    w.add_bytes(grouper::kPackTablesSection,
                {reinterpret_cast<const std::uint8_t*>(tables_label.data()), tables_label.size()});
  return w.finish();
}

}  // namespace kavrin::packgen
