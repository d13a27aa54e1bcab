// kavrin-dev group-csv: groups every admission of a CSV file and times the
// grouping loop; kavrin-dev group-sample writes such a file of generated,
// realistic admissions that all group to a DRG.
//
// The CSV has the header an,pdx,sdx,procs,age,age_days,adm_w,sex,los,admit,
// discharge,disch_type. Secondary diagnoses and procedures are separated by
// ";", sex is 1 (male) or 2 (female), dates are YYYYMMDD, an empty cell is a
// field without a value. Cells hold no commas and no quotes.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "../../tests/grouper/random_admissions.h"
#include "command.h"
#include "grouper/group.h"
#include "grouper/grouper_pack.h"
#include "ingest/claim_fields.h"
#include "platform/plain_file.h"
#include "records/record.h"

namespace {

using namespace kavrin::grouper;
using kavrin::records::Record;

// group_csv compares the first line with this text exactly, and group_sample writes it, so both
// commands agree on the format. parse_line addresses cells by position: a change of order or
// number of columns must also be made there, in kColumns and in the format call of group_sample.
constexpr std::string_view kHeader =
    "an,pdx,sdx,procs,age,age_days,adm_w,sex,los,admit,discharge,disch_type";
constexpr std::size_t kColumns = 12;
// 2^30 = 1,073,741,824 bytes (1 GiB), the limit handed to read_plain_file.
constexpr std::uint64_t kMaxFileBytes = std::uint64_t{1} << 30;

// Empty parts are kept, so n separators give n + 1 parts: "a,,b" gives "a", "" and "b", and an
// empty text gives one empty part. The parts are views into s, whose characters must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  while (true) {
    std::size_t at = s.find(sep);
    // With no separator left, at is npos and substr takes the whole rest, so the last part needs
    // no special case.
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

// An empty cell succeeds and leaves out untouched, so a caller that needs a value must also test
// out. Otherwise the whole cell has to be one number that fits T: "12" is read, while "12x", " 12"
// and "+12" are refused.
template <class T>
bool read_number(std::string_view cell, std::optional<T>& out) {
  if (cell.empty()) return true;
  T value{};
  auto [end, ec] = std::from_chars(cell.data(), cell.data() + cell.size(), value);
  // from_chars stops quietly at the first character it cannot use, so the end pointer is compared
  // too: for "12x" it reports no error but ends before the "x".
  if (ec != std::errc() || end != cell.data() + cell.size()) return false;
  out = value;
  return true;
}

std::optional<std::string> text_or_none(std::string_view cell) {
  if (cell.empty()) return std::nullopt;
  return std::string(cell);
}

// One data line into a record; the error names the bad cell.
kavrin::Result<Record, std::string> parse_line(std::string_view line) {
  std::vector<std::string_view> c = split(line, ',');
  // Checked before anything else, since the code below indexes c[0] to c[11] without further
  // tests.
  if (c.size() != kColumns) return kavrin::err(fmt::format("{} cells, expected {}", c.size(), kColumns));
  Record r;
  r.an = std::string(c[0]);
  if (!c[1].empty()) r.diagnoses.push_back({std::string(c[1]), kavrin::records::kPrincipalDiagnosis, std::nullopt});
  // split returns one empty part for an empty cell, so without this test an admission without
  // secondary diagnoses would get one with an empty code. The procedures below need the same test.
  if (!c[2].empty()) {
    for (std::string_view code : split(c[2], ';'))
      r.diagnoses.push_back({std::string(code), kavrin::records::kAddedSecondaryDiagnosis, std::nullopt});
  }
  if (!c[3].empty()) {
    for (std::string_view code : split(c[3], ';')) r.procedures.push_back({std::string(code), std::nullopt});
  }
  if (!read_number(c[4], r.age)) return kavrin::err(std::string("bad age"));
  if (!read_number(c[5], r.age_days)) return kavrin::err(std::string("bad age_days"));
  if (!read_number(c[6], r.adm_w)) return kavrin::err(std::string("bad adm_w"));
  if (!c[7].empty()) {
    // Empty and unrecognised cells are kept apart: an empty one leaves the sex unset, and one that
    // normalize_sex cannot map fails the line.
    r.sex = kavrin::ingest::normalize_sex(c[7]);
    if (!r.sex) return kavrin::err(std::string("bad sex"));
  }
  // Unlike age or adm_w, los is stored as a plain number in the record. It is read through an
  // optional so that an empty cell becomes 0 and a malformed one is still an error.
  std::optional<std::int32_t> los;
  if (!read_number(c[8], los)) return kavrin::err(std::string("bad los"));
  r.los = los.value_or(0);
  r.admit = text_or_none(c[9]);
  r.discharge = text_or_none(c[10]);
  r.disch_type = text_or_none(c[11]);
  return r;
}

int group_csv(kavrin::dev::Args args) {
  auto files = kavrin::dev::positional(args);
  if (files.size() != 1) return kavrin::dev::fail("usage: group-csv <file>");
  auto content = kavrin::platform::read_plain_file(files[0], kMaxFileBytes,
                                                   kavrin::platform::FollowLinks::Yes);
  if (!content) return kavrin::dev::fail(files[0] + ": " + content.error().to_string());
  // A view into content, as are the lines and cells cut from it. parse_line copies what it keeps
  // into strings, so the records do not depend on this buffer.
  std::string_view text(*content);
  std::vector<Record> records;
  std::size_t line_number = 0;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline takes all the remaining text, which ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Accepts files with CRLF line ends; otherwise the carriage return would break the header
    // comparison and stick to the last cell, disch_type.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Blank lines are counted before they are skipped, so the number in an error message is the
    // line's place in the file.
    if (++line_number == 1) {
      if (line != kHeader) return kavrin::dev::fail(fmt::format("the header must be {}", kHeader));
      continue;
    }
    if (line.empty()) continue;
    auto record = parse_line(line);
    if (!record) return kavrin::dev::fail(fmt::format("line {}: {}", line_number, record.error()));
    records.push_back(std::move(*record));
  }

  // Loaded after the whole file has been parsed and before the clock starts, so neither parsing
  // nor loading is part of the measured time.
  auto tables = load_grouper_pack();
  if (!tables) return kavrin::dev::fail(tables.error().message);
  // Only what is printed is kept: one outcome is refilled by every
  // grouping, its names, warnings and errors overwritten in place.
  struct Printed {
    std::string drg;
    double rw = 0, adjrw = 0;
    bool valid = false;
  };
  std::vector<Printed> outcomes;
  // Keeps regrowth of the vector out of the timed loop.
  outcomes.reserve(records.size());
  const auto start = std::chrono::steady_clock::now();
  GroupOutcome outcome;
  for (const Record& r : records) {
    group_record(*tables, r, outcome);
    outcomes.push_back(Printed{outcome.drg, outcome.rw, outcome.adjrw, outcome.valid});
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;

  std::string out = "an,drg,rw,adjrw,valid\n";
  for (std::size_t i = 0; i < records.size(); ++i) {
    // outcomes has one entry per record in the same order, so a single index joins the two.
    const Printed& o = outcomes[i];
    fmt::format_to(std::back_inserter(out), "{},{},{:.4f},{:.4f},{}\n", records[i].an, o.drg, o.rw,
                   o.adjrw, o.valid ? 1 : 0);
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  // Goes to standard error so that standard output holds nothing but the CSV.
  fmt::print(stderr, "grouped {} admissions in {:.3f} s\n", records.size(), took.count());
  return 0;
}

std::string joined(const std::vector<std::string_view>& codes) {
  return fmt::format("{}", fmt::join(codes, ";"));
}

int group_sample(kavrin::dev::Args args) {
  auto words = kavrin::dev::positional(args);
  // The size test comes first, which makes words[0] and words[1] valid to read. The separate test
  // of count is needed because read_number accepts an empty word without setting a value.
  std::optional<std::uint64_t> count, seed;
  if (words.empty() || words.size() > 2 || !read_number(words[0], count) || !count ||
      (words.size() == 2 && !read_number(words[1], seed))) {
    return kavrin::dev::fail("usage: group-sample <count> [seed]");
  }
  auto tables = load_grouper_pack();
  if (!tables) return kavrin::dev::fail(tables.error().message);
  // Without a seed argument the generator gets the fixed seed 1, not a random one.
  testing::ValidAdmissions gen(*tables, seed.value_or(1));
  std::string out = std::string(kHeader) + "\n";
  for (std::uint64_t i = 0; i < *count; ++i) {
    Record r = gen.next();
    std::vector<std::string_view> sdx, procs;
    // Starts at 1 because diagnoses[0] is written to the pdx column. The views point into r, which
    // lives until the end of this iteration.
    for (std::size_t d = 1; d < r.diagnoses.size(); ++d) sdx.push_back(r.diagnoses[d].code);
    for (const auto& p : r.procedures) procs.push_back(p.code);
    // A missing value becomes an empty cell, which read_number in turn reads as no value.
    auto opt = [](const auto& v) { return v ? fmt::format("{}", *v) : std::string(); };
    // Relies on the generator to fill sex, admit, discharge and disch_type and to give at least
    // one diagnosis: these are read without a test. The arguments must follow the order of
    // kHeader.
    fmt::format_to(std::back_inserter(out), "{},{},{},{},{},{},{},{},{},{},{},{}\n", r.an,
                   r.diagnoses[0].code, joined(sdx), joined(procs), opt(r.age), opt(r.age_days),
                   opt(r.adm_w), *r.sex == "M" ? "1" : "2", r.los, *r.admit, *r.discharge,
                   *r.disch_type);
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

kavrin::dev::Registrar kGroupCsv{{"group-csv", "<file>",
                           "group every admission of a CSV (an,pdx,sdx,procs,age,age_days,adm_w,sex,"
                           "los,admit,discharge,disch_type); prints an,drg,rw,adjrw,valid and the "
                           "grouping time on standard error",
                           &group_csv}};
kavrin::dev::Registrar kGroupSample{{"group-sample", "<count> [seed]",
                           "a group-csv file of generated, realistic admissions that all group to "
                           "a DRG",
                           &group_sample}};

}  // namespace
