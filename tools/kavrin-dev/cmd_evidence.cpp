// kavrin-dev evidence <record.json>: groups one admission Record (a JSON
// file) with the built-in pack (or the pack named by KAVRIN_PACK), builds its
// evidence with fresh row references and prints the canonical bytes and
// their digest, or the build error's kind (with its sentence for an invalid
// field).
#include <fmt/format.h>

#include <cstdio>

#include <string>

#include "command.h"
#include "evidence/build_evidence.h"
#include "grouper/group.h"
#include "grouper/grouper_pack.h"
#include "json/codec.h"
#include "platform/plain_file.h"
#include "records/record.h"

namespace kavrin::dev {
namespace {

// An admission record of more than this is not plausible.
constexpr std::uint64_t kMaxRecordBytes = 64u << 20;

int evidence_cmd(Args args) {
  auto files = positional(args);
  if (files.size() != 1) return fail("expected one record file");
  auto text = platform::read_plain_file(files[0], kMaxRecordBytes, platform::FollowLinks::Yes);
  if (!text.ok()) return fail(file_error(files[0], text.error()));
  auto record = json::from_text<records::Record>(*text);
  if (!record.ok()) return fail(record.error().to_string());
  auto tables = grouper::load_grouper_pack();
  if (!tables.ok()) return fail(tables.error().message);
  // On standard error, so that standard output stays the bytes and digest.
  if (grouper::built_from_demo_tables(*tables)) fmt::print(stderr, "{}\n", grouper::kDemoTablesNotice);
  const grouper::CodeTable codes = grouper::collect_pack_codes(*tables);
  auto outcome = grouper::group_record(*tables, *record);
  if (!outcome.ok()) return fail(outcome.error());
  evidence::RowRefTable table;
  auto built = evidence::build_case_evidence(*record, *outcome, codes, table);
  if (!built.ok()) return fail(built.error().diagnostic());
  fmt::print("{}\n{}\n", built->canonical_bytes, built->digest);
  return 0;
}

const Registrar kEvidence{{"evidence", "<record.json>",
                           "build the evidence of one admission: canonical bytes and digest, or the build error",
                           &evidence_cmd}};

}  // namespace
}  // namespace kavrin::dev
