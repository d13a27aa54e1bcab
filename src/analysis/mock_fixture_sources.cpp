#include "analysis/mock_fixture_sources.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "analysis/mock_cases.h"
#include "evidence/admission_digest.h"
#include "grouper/grouper_pack.h"
#include "ingest/file_set.h"
#include "ingest/record_builder.h"
#include "ingest/table_reader.h"
#include "protocol/fixed_mock_examples.h"

namespace kavrin::analysis {

namespace {

// Where one fixture's source value lies in the text, and what replaces it.
struct SourceEdit {
  std::size_t at = 0;
  std::size_t length = 0;
  std::string digest;
};

// The position of the value of the one `"source": "<value>"` member that
// holds `value`; none when it occurs twice or not at all.
std::optional<std::size_t> unique_source_value(std::string_view text, const std::string& value) {
  const std::string member = fmt::format("\"source\": \"{}\"", value);
  const std::size_t first = text.find(member);
  if (first == std::string_view::npos || text.find(member, first + 1) != std::string_view::npos) return std::nullopt;
  return first + member.size() - value.size() - 1;
}

}  // namespace

std::vector<records::Record> mock_case_records() {
  ingest::FileSet set;
  set.read_options.threads = 1;
  for (const auto& [kind, text] : mock_case_tables()) {
    set.insert_table(kind, kind + ".TXT", ingest::parse_text_table(text, set.limits, set.read_options));
  }
  return ingest::build_records(set, grouper::CodeTable{}).records;
}

Result<std::string, std::string> restamp_fixture_sources(std::string_view text) {
  auto examples = protocol::read_fixed_mock_examples(text);
  if (!examples.ok()) return Err{std::move(examples).error()};
  std::map<std::string, records::Record> admissions;
  for (records::Record& record : mock_case_records()) admissions.emplace(record.an, std::move(record));

  std::vector<SourceEdit> edits;
  for (const auto& [name, example] : *examples) {
    auto admission = admissions.find(name);
    if (admission == admissions.end()) return Err{fmt::format("{}: no mock admission has this AN", name)};
    auto digest = evidence::admission_digest(admission->second);
    if (!digest.ok()) return Err{fmt::format("{}: the admission digest cannot be made", name)};
    auto at = unique_source_value(text, example.source);
    if (!at) return Err{fmt::format("{}: its source is not one \"source\" member of the text", name)};
    edits.push_back({*at, example.source.size(), std::move(digest).value()});
    admissions.erase(admission);
  }
  if (!admissions.empty()) return Err{fmt::format("{}: no fixture answers this admission", admissions.begin()->first)};

  // Every position was found in the original text, so one digest written
  // in can never be mistaken for another fixture's old source.
  std::sort(edits.begin(), edits.end(), [](const SourceEdit& a, const SourceEdit& b) { return a.at < b.at; });
  std::string out;
  out.reserve(text.size());
  std::size_t done = 0;
  for (const SourceEdit& e : edits) {
    out.append(text.substr(done, e.at - done));
    out.append(e.digest);
    done = e.at + e.length;
  }
  out.append(text.substr(done));
  return out;
}

}  // namespace kavrin::analysis
