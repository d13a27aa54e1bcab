// Helpers that craft grouper packs for tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "grouper/grouper_tables.h"
#include "grouper/pack_section.h"
#include "grouper/pack_writer.h"

namespace kavrin::grouper::testing {

using Bytes = std::vector<std::uint8_t>;

// A pack around a raw section stream (compressed and enciphered with the
// program's key and a fixed nonce).
Bytes seal(const Bytes& section_stream);

// A pack holding `sections` (written in the order given).
Bytes pack_of(const std::vector<std::pair<std::string, PackSection>>& sections);

// A text column / integer column / real column.
PackColumn text_column(std::string name, std::vector<std::string> cells);
PackColumn int_column(std::string name, std::vector<std::int64_t> cells);
PackColumn real_column(std::string name, std::vector<double> cells);

// A table of text columns: `names` and rows of cells (each row as wide as
// `names`).
PackTable text_table(const std::vector<std::string>& names,
                     const std::vector<std::vector<std::string>>& rows);

// Pool bytes: entries joined by NUL.
PackBytes pool_bytes(std::initializer_list<std::string_view> entries);

// The tables of the built-in pack, loaded once for the whole test program;
// null when the build was not given the Thai DRG 6.3 tables (the real-table
// tests then skip).
const GrouperTables* real_tables();

// A fixture (over `Base`, a gtest fixture) whose tests skip when the real
// tables were not given.
template <class Base>
class NeedsRealTables : public Base {
 protected:
  void SetUp() override {
    if (!real_tables()) GTEST_SKIP() << "KAVRIN_DRG_TABLES not given";
  }
};

// The date `days` after 2026-07-01 (the admission date of the worked
// real-table cases), as YYYYMMDD.
std::string date_after_admission(std::int64_t days);

}  // namespace kavrin::grouper::testing
