// kavrin-dev commands of the grouper's special-case rules.
#include <fmt/format.h>

#include "command.h"
#include "grouper/internal/rule_tables.h"

namespace {

// Prints every built-in rule table: a line "name count", then one entry per
// line, indented by two spaces.
int rule_tables(kavrin::dev::Args args) {
  auto wanted = kavrin::dev::positional(args);
  if (wanted.size() > 1) return kavrin::dev::fail("usage: grouper rule-tables [<table name>]");
  bool found = false;
  for (const auto& table : kavrin::grouper::builtin_rule_tables()) {
    if (!wanted.empty() && table.name != wanted[0]) continue;
    found = true;
    fmt::print("{} {}\n", table.name, table.entries.size());
    for (const auto& e : table.entries) fmt::print("  {}\n", e);
  }
  if (!found) return kavrin::dev::fail("unknown rule table: " + wanted[0]);
  return 0;
}

kavrin::dev::Registrar r{{"grouper rule-tables", "[<table name>]",
                          "print the built-in tables of the special DC rules", &rule_tables}};

}  // namespace
