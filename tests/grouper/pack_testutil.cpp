/*
 * Builds packs in memory for the tests and gives access to the real tables. Column helpers make
 * tables, pack_of writes the sections into one stream, and seal turns that stream into a pack, so
 * a test can enter at whichever level it needs to distort.
 */
#include "grouper/pack_testutil.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "grouper/grouper_pack.h"
#include "records/claim_codes.h"

namespace kavrin::grouper::testing {

Bytes seal(const Bytes& section_stream) {
  PackNonce nonce{};
  // The nonce bytes run 1, 8, 15 and so on, the same in every run.
  for (std::size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return seal_pack(section_stream, nonce);
}

Bytes pack_of(const std::vector<std::pair<std::string, PackSection>>& sections) {
  SectionStreamWriter w;
  // Repeated names are passed on as they are; the test that a later section wins relies on it.
  for (const auto& [name, section] : sections) w.add(name, section);
  return seal(w.finish());
}

PackColumn text_column(std::string name, std::vector<std::string> cells) {
  return PackColumn{std::move(name), std::move(cells)};
}
PackColumn int_column(std::string name, std::vector<std::int64_t> cells) {
  return PackColumn{std::move(name), TableArray<std::int64_t>(cells.begin(), cells.end())};
}
PackColumn real_column(std::string name, std::vector<double> cells) {
  return PackColumn{std::move(name), TableArray<double>(cells.begin(), cells.end())};
}

PackTable text_table(const std::vector<std::string>& names,
                     const std::vector<std::vector<std::string>>& rows) {
  PackTable t;
  t.rows = static_cast<std::uint32_t>(rows.size());
  for (std::size_t c = 0; c < names.size(); ++c) {
    std::vector<std::string> cells;
    // Turns rows into columns. Cells beyond the last name are dropped, and without rows the
    // columns still exist but are empty.
    for (const auto& r : rows) cells.push_back(r[c]);
    t.columns.push_back(text_column(names[c], std::move(cells)));
  }
  return t;
}

PackBytes pool_bytes(std::initializer_list<std::string_view> entries) {
  PackBytes out;
  bool first = true;
  for (auto e : entries) {
    // The NUL goes between entries, never after the last, so {"B", "C"} gives three bytes.
    if (!first) out.push_back(0);
    first = false;
    out.insert(out.end(), e.begin(), e.end());
  }
  return out;
}

const GrouperTables* real_tables() {
  // Runs on the first call only, and a failed load is remembered as null too. The static keeps
  // ownership.
  static const std::unique_ptr<GrouperTables> tables = []() -> std::unique_ptr<GrouperTables> {
    if (std::string(KAVRIN_DRG_TABLES).empty()) return nullptr;
    auto r = load_grouper_pack_from(nullptr);
    EXPECT_TRUE(r.ok()) << r.error().message;
    if (!r.ok()) return nullptr;
    return std::make_unique<GrouperTables>(std::move(*r));
  }();
  return tables.get();
}

std::string date_after_admission(std::int64_t days) {
  // Adding to a day number carries over month ends: 31 gives 20260801.
  records::CalendarDate d = records::civil_from_days(records::days_from_civil({2026, 7, 1}) + days);
  return fmt::format("{:04}{:02}{:02}", d.year, d.month, d.day);
}

}  // namespace kavrin::grouper::testing
