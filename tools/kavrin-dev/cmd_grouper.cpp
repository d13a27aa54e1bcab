// kavrin-dev commands of the grouper library.
#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "command.h"
#include "grouper/grouper_pack.h"
#include "grouper/build_tables.h"
#include "grouper/pack_format.h"
#include "grouper/pack_loader.h"
#include "grouper/pack_section.h"

namespace {

using namespace kavrin::grouper;

// Each get_if tests one alternative of the section variant, and whatever is left is taken as a
// PackTable. std::get throws std::bad_variant_access on a mismatch, so a new kind of section needs
// its own branch above that line. The tabs inside the text split kind and size into columns of the
// pack-info listing.
std::string describe(const PackSection& section) {
  if (const auto* b = std::get_if<PackBytes>(&section)) return fmt::format("bytes\t{} bytes", b->size());
  if (const auto* v = std::get_if<TableArray<std::uint64_t>>(&section)) {
    return fmt::format("u64\t{} values", v->size());
  }
  if (const auto* v = std::get_if<TableArray<std::uint32_t>>(&section)) {
    return fmt::format("u32\t{} values", v->size());
  }
  const auto& t = std::get<PackTable>(section);
  std::vector<std::string> columns;
  for (const auto& c : t.columns) {
    // Indexed by the position of the alternative held in the column's data variant, so the names
    // must keep the order of those alternatives, and a new one needs a name here.
    static constexpr const char* kTypes[] = {"text", "i64", "f64"};
    columns.push_back(fmt::format("{}:{}", c.name, kTypes[c.data.index()]));
  }
  return fmt::format("table\t{} rows\t{}", t.rows, fmt::join(columns, ","));
}

int pack_info(kavrin::dev::Args args) {
  auto files = kavrin::dev::positional(args);
  // Owns the content of a named file. pack is only a view, so bytes must live as long as pack is
  // read.
  std::vector<std::uint8_t> bytes;
  std::span<const std::uint8_t> pack = builtin_pack();
  if (!files.empty()) {
    auto read = read_pack_file(files[0], PackLimits{}.max_file_bytes);
    if (!read) return kavrin::dev::fail(read.error().message);
    bytes = std::move(*read);
    pack = bytes;
  }
  auto sections = read_pack_sections(pack);
  if (!sections) return kavrin::dev::fail(sections.error().message);
  std::vector<std::string> names;
  for (const auto& [name, section] : *sections) names.push_back(name);
  // Sorting gives the listing a fixed order, whatever order the section map yields.
  std::sort(names.begin(), names.end());
  std::span<const std::uint8_t> label = get_bytes(*sections, kPackTablesSection);
  fmt::print("{} bytes, {} sections\n", pack.size(), names.size());
  fmt::print("built from: {}\n", label.empty() ? std::string("(the pack does not say)")
                                                : std::string(label.begin(), label.end()));
  for (const auto& name : names) fmt::print("{}\t{}\n", name, describe(sections->at(name)));
  // The tables are built only to learn whether they can be: the result is not printed. This comes
  // last because it moves the sections away, which the label and the listing above still read. A
  // pack whose sections are readable but do not build is thus listed first and then reported as a
  // failure.
  auto tables = build_tables(std::move(*sections));
  if (!tables) return kavrin::dev::fail(tables.error().message);
  return 0;
}

int code_table(kavrin::dev::Args) {
  auto tables = load_grouper_pack();
  if (!tables) return kavrin::dev::fail(tables.error().message);
  CodeTable codes = collect_pack_codes(*tables);
  fmt::print("icd10_cc\t{}\nicd10_desc\t{}\nproc_desc\t{}\ndc_levels\t{}\n", codes.icd10_cc.size(),
             codes.icd10_desc.size(), codes.proc_desc.size(), codes.dc_levels.size());
  return 0;
}

kavrin::dev::Registrar r1{{"pack-info", "[file]",
                           "the tables a grouper pack was built from and its sections (name, kind, size); "
                           "the built-in pack by default",
                           &pack_info}};
kavrin::dev::Registrar r2{{"code-table", "",
                           "counts of the code maps of the grouper pack (KAVRIN_PACK or built-in)",
                           &code_table}};

}  // namespace
