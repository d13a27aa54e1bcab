// kavrin-dev ingest / demo: claim files, folders or archives to admission
// records, with the built-in grouper pack's procedure codes.
#include <fmt/format.h>

#include <iostream>

#include "command.h"
#include "grouper/group.h"
#include "grouper/grouper_pack.h"
#include "ingest/dataset_summary.h"
#include "ingest/file_set.h"
#include "ingest/record_builder.h"
#include "ingest/zip_import.h"
#include "json/codec.h"
#include "json/writer.h"

namespace kavrin::dev {
namespace {

// The claim set of the named paths, or the message that says why it cannot
// be audited. Tables that failed but are not required are warned about on
// standard error; the set is still read.
Result<ingest::FileSet, std::string> read_set(const std::vector<std::string>& paths) {
  // read_claim_set takes paths, while the command line gives strings, so the whole list is
  // converted first.
  const std::vector<std::filesystem::path> named(paths.begin(), paths.end());
  auto set = ingest::read_claim_set(named);
  // Only a failure of the set as a whole ends here as an error; failures of single tables stay
  // inside the set and are reported by the loop below.
  if (!set) return Err{set.error().to_string()};
  for (const auto& [kind, message] : set->errors()) std::cerr << "warning: " << kind << ": " << message << '\n';
  // Moves the set out of the result instead of copying its tables.
  return std::move(set).value();
}

// Writes one object into a document that the caller has already begun, so the caller must have
// written the key for it. Each field is written even when it has no value: absent dates and ages
// become null, so a reader finds the same keys for every data set.
void write_summary(json::Writer& w, const ingest::DatasetSummary& s) {
  auto opt_text = [&](const std::optional<std::string>& v) { v ? w.string(*v) : w.null(); };
  w.begin_object();
  w.key("patients"); w.u64(s.patients);
  w.key("admissions"); w.u64(s.admissions);
  w.key("duplicate_rows"); w.u64(s.duplicate_rows);
  w.key("without_patient_row"); w.u64(s.without_patient_row);
  w.key("male"); w.u64(s.male);
  w.key("female"); w.u64(s.female);
  w.key("sex_unspecified"); w.u64(s.sex_unspecified);
  w.key("first_admission"); opt_text(s.first_admission);
  w.key("last_discharge"); opt_text(s.last_discharge);
  // Tested for presence, not for zero: a minimum age of 0 is written as 0, and null means that
  // there is no age.
  w.key("min_age"); s.min_age ? w.i64(*s.min_age) : w.null();
  w.key("max_age"); s.max_age ? w.i64(*s.max_age) : w.null();
  w.key("mean_age"); s.mean_age ? w.f64(*s.mean_age) : w.null();
  w.key("stay_days_total"); w.i64(s.stay_days_total);
  w.key("longest_stay"); w.i64(s.longest_stay);
  w.key("leave_days_total"); w.i64(s.leave_days_total);
  w.key("diagnosis_rows"); w.u64(s.diagnosis_rows);
  w.key("procedure_rows"); w.u64(s.procedure_rows);
  w.key("drug_rows"); w.u64(s.drug_rows);
  w.key("charge_rows"); w.u64(s.charge_rows);
  w.key("charge_total"); w.f64(s.charge_total);
  w.key("payer_counts");
  w.begin_array();
  // Each payer is a two-element array of name and count, which keeps the order of payer_counts in
  // the output.
  for (const auto& [payer, count] : s.payer_counts) {
    w.begin_array();
    w.string(payer);
    w.u64(count);
    w.end_array();
  }
  w.end_array();
  w.end_object();
}

int ingest_paths(Args args) {
  auto paths = positional(args);
  if (paths.empty()) return fail("usage: ingest <paths...> [--pretty]");
  auto read = read_set(paths);
  if (!read) return fail(read.error());
  const ingest::FileSet& set = *read;
  // The pack is needed although nothing is grouped here: build_records takes the code table
  // collected from it. Without a pack the command therefore fails.
  auto tables = grouper::load_grouper_pack();
  if (!tables) return fail(tables.error().message);
  const grouper::CodeTable codes = grouper::collect_pack_codes(*tables);
  const ingest::RecordSet rs = ingest::build_records(set, codes);

  // Every exit with an error lies above this point, and the text is printed in one go at the end,
  // so standard output gets either the whole document or nothing.
  json::Writer w(has_flag(args, "--pretty"));
  w.begin_object();
  w.key("errors");
  w.begin_array();
  // The messages that read_set has already sent to standard error are repeated here, so the JSON
  // can be used without that stream.
  for (const auto& [kind, message] : set.errors()) {
    w.begin_array();
    w.string(kind);
    w.string(message);
    w.end_array();
  }
  w.end_array();
  w.key("missing_required");
  w.begin_array();
  for (const auto& kind : set.missing_required()) w.string(kind);
  w.end_array();
  w.key("records");
  w.begin_array();
  for (const auto& r : rs.records) json::write(w, r);
  w.end_array();
  w.key("duplicate_ans");
  w.begin_array();
  for (const auto& an : rs.duplicate_ans) w.string(an);
  w.end_array();
  w.key("unrecognized_procedures");
  // Keyed by AN, with the list of codes that were not recognised for that admission.
  w.begin_object();
  for (const auto& [an, list] : rs.unrecognized_procedures) {
    w.key(an);
    w.begin_array();
    for (const auto& code : list) w.string(code);
    w.end_array();
  }
  w.end_object();
  w.key("skipped");
  w.begin_object();
  // Also keyed by AN, with the reason why the admission was left out of records.
  for (const auto& [an, reason] : rs.skipped) {
    w.key(an);
    w.string(reason);
  }
  w.end_object();
  w.key("summary");
  // Computed from the file set by a separate call that takes no code table, not derived from rs
  // above. A change to build_records alone need not show up in these figures.
  write_summary(w, ingest::build_records_for_drop(set));
  w.end_object();
  std::cout << w.text() << '\n';
  return 0;
}

// One line per admission (AN, DRG, RW, AdjRW from the built-in pack), then
// a one-line summary.
int demo(Args args) {
  auto paths = positional(args);
  if (paths.empty()) return fail("usage: demo <paths...>");
  auto read = read_set(paths);
  if (!read) return fail(read.error());
  const ingest::FileSet& set = *read;
  auto tables = grouper::load_grouper_pack();
  if (!tables) return fail(tables.error().message);
  const grouper::CodeTable codes = grouper::collect_pack_codes(*tables);
  const ingest::RecordSet rs = ingest::build_records(set, codes);
  // Printed on standard output ahead of the column names, so with demo tables the header is not
  // the first line.
  if (grouper::built_from_demo_tables(*tables)) std::cout << grouper::kDemoTablesNotice << '\n';
  std::cout << "AN\tDRG\tRW\tAdjRW\n";
  std::size_t valid = 0;
  double total_adjrw = 0;
  for (const auto& r : rs.records) {
    // A record that cannot be grouped gets a row with its error in place of the values, and the
    // loop goes on. It adds nothing to the valid count or the total.
    auto outcome = grouper::group_record(*tables, r);
    if (!outcome) {
      std::cout << fmt::format("{}\terror: {}\n", r.an, outcome.error());
      continue;
    }
    // Only the count depends on valid: an outcome that is not valid still gets a row, and its
    // adjrw still goes into the total.
    if (outcome->valid) ++valid;
    total_adjrw += outcome->adjrw;
    std::cout << fmt::format("{}\t{}\t{:.4f}\t{:.4f}\n", r.an, outcome->drg, outcome->rw, outcome->adjrw);
  }
  // The figures for duplicates, unrecognised procedures and left-out admissions are sizes of
  // collections. unrecognized_procedures holds one entry per admission, so an AN with three
  // unknown codes adds 1, not 3.
  std::cout << fmt::format(
      "{} admissions grouped ({} valid), total AdjRW {:.4f}; {} duplicate AN rows, {} with unrecognised "
      "procedures, {} left out\n",
      rs.records.size(), valid, total_adjrw, rs.duplicate_ans.size(), rs.unrecognized_procedures.size(),
      rs.skipped.size());
  // The notice is optional; when the function returns none for this number, no line is printed.
  if (auto notice = ingest::skipped_records_notice(rs.skipped.size())) std::cout << *notice << '\n';
  return 0;
}

const Registrar kIngest{{"ingest", "<paths...> [--pretty]",
                         "read claim files, folders or ZIP archives, build the admission records and print them "
                         "with duplicates, unrecognised procedures, left-out admissions and the drop summary (JSON)",
                         &ingest_paths}};
const Registrar kDemo{{"demo", "<paths...>",
                       "build and group the admission records of a claim export with the built-in pack: "
                       "AN, DRG, RW and AdjRW per admission, then a summary line", &demo}};

}  // namespace
}  // namespace kavrin::dev
