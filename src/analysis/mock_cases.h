// The built-in mock claim set: a small synthetic claim export of 21
// admissions in the sixteen claim tables, made so that each of thirteen
// claim rules (the gates) must fire on one admission, seven admissions get
// one proposal of each kind from their fixed review answers and one carries
// an equipment charge. Mock mode writes it to disk as a data set, recognises
// it again when it is loaded and checks a finished run against the gates.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ingest/file_set.h"
#include "ingest/table_text_order.h"
#include "platform/result.h"
#include "protocol/fixed_mock_examples.h"
#include "records/analysis_result.h"
#include "records/record.h"

namespace kavrin::analysis {

// One admission that a claim rule must flag. Its AN is the gate id with
// "CLAIM-" replaced by "MOCK-". Diagnoses list the principal one first.
struct MockGateCase {
  std::string_view gate;
  std::vector<std::string_view> diagnoses;
  std::vector<std::string_view> procedures;
};

inline const std::array<MockGateCase, 13> MOCK_GATE_CASES = {{
    {"CLAIM-C01", {"T793"}, {}},
    {"CLAIM-C02", {"J189"}, {}},
    {"CLAIM-C03", {"Z503", "Z715"}, {}},
    {"CLAIM-C04", {"I251"}, {"0066"}},
    {"CLAIM-C05", {"I251"}, {"3607"}},
    {"CLAIM-C06", {"M726"}, {}},
    {"CLAIM-S01", {"A499"}, {}},
    {"CLAIM-S02", {"A419"}, {}},
    {"CLAIM-S03", {"N184"}, {}},
    {"CLAIM-S04", {"N185"}, {}},
    {"CLAIM-S05", {"N185"}, {}},
    {"CLAIM-S06", {"K922"}, {}},
    {"CLAIM-E01", {"J189"}, {}},
}};

// One row of the suggestion admissions; a name met again only adds its drug.
struct MockSuggestionRow {
  std::string_view name;
  std::vector<std::string_view> diagnoses;
  std::string_view drug;  // empty: none
};

inline const std::array<MockSuggestionRow, 8> MOCK_SUGGESTION_CASES = {{
    {"MOCK-ADD", {"J189"}, "METFORMIN"},
    {"MOCK-REFINE-PDX", {"I48"}, ""},
    {"MOCK-REFINE-SDX", {"J189", "I48"}, ""},
    {"MOCK-CHANGE-PDX", {"I509", "I10"}, ""},
    {"MOCK-RAISE", {"J189"}, "OMEPRAZOLE"},
    {"MOCK-LOWER", {"J189", "K30"}, ""},
    {"MOCK-PAIR", {"J189"}, "FUROSEMIDE"},
    {"MOCK-PAIR", {"J189"}, "METFORMIN"},
}};

// One suggestion admission: its AN, diagnoses and drug names.
struct MockSuggestionCase {
  std::string name;
  std::vector<std::string> diagnoses;
  std::vector<std::string> drugs;
  friend bool operator==(const MockSuggestionCase&, const MockSuggestionCase&) = default;
};

// The admission that carries an equipment charge: AN, diagnosis, ADP row.
inline constexpr std::string_view kMockDeviceAn = "MOCK-DEVICE";
inline constexpr std::string_view kMockDeviceDiagnosis = "K805";

// The gate folder's root below the per-user folder, and its marker file.
inline constexpr std::string_view kMockGateRootName = "mock-gates";
inline constexpr std::string_view kMockGatesFileName = "MOCK-GATES.json";
// A gate folder older than this is removed by the next write of another set.
inline constexpr std::int64_t kMockGateFolderMaxAgeSeconds = 86'400;

// The AN of a gate case ("CLAIM-C01" gives "MOCK-C01").
std::string mock_gate_an(std::string_view gate);

// The seven suggestion admissions in first-seen order of their names.
std::vector<MockSuggestionCase> mock_suggestion_cases();

// The sixteen table texts of the set, by kind in byte order of the kind
// name. Every line ends with "\n"; all bytes are ASCII. Pure.
std::vector<ingest::TableText> mock_case_tables();

// 64-bit FNV-1a over each kind name followed by its text, in table order;
// the gate folder's name is its 16 lowercase hexadecimal digits.
std::uint64_t mock_case_tables_hash(const std::vector<ingest::TableText>& tables);
std::string mock_gate_folder_name();

// The expected outcome written beside the tables (pretty JSON, no final
// line feed); nothing reads it back.
std::string mock_gates_json();

// Writes the set into "mock-gates/<hash>" under the per-user folder: the
// sixteen "<KIND>.TXT" files and MOCK-GATES.json, each replaced durably, the
// folders made 0700. Old gate folders beside it are pruned first (see
// prune_mock_gate_folders). Returns the set's folder, or the error text of
// the step that failed (files written before it stay).
Result<std::filesystem::path, std::string> write_mock_gate_set();
// The same under a given gate root (tests).
Result<std::filesystem::path, std::string> write_mock_gate_set_in(const std::filesystem::path& root);

// Removes every entry of `root` other than `keep` that lstat shows to be a
// real folder owned by `owner`, holding a regular MOCK-GATES.json, whose own
// modification time lies more than a day before `now_seconds` (Unix time,
// with fraction). Links are never followed, inside a removed folder either.
// Nothing is reported: an entry that cannot be examined or removed stays.
void prune_mock_gate_folders(const std::filesystem::path& root, std::string_view keep, double now_seconds,
                             unsigned owner);

// Whether a gate fired on its admission.
struct GateOutcome {
  std::string gate;
  bool detected = false;
  friend bool operator==(const GateOutcome&, const GateOutcome&) = default;
};

// One outcome per gate, in MOCK_GATE_CASES order. A gate is detected when
// the first result of its AN has an original finding of that rule or a
// dropped key "nhso_audit:<gate>". Never fails.
std::vector<GateOutcome> check_mock_gates(const std::vector<records::AnalysisResult>& results);

// The lines the headless run prints for the outcomes: "mock gate <id>:
// detected|NOT DETECTED" per gate, then "mock gate coverage: <n>/<total>".
std::vector<std::string> mock_gate_report(const std::vector<GateOutcome>& outcomes);

// Largest table file that the set check reads.
inline constexpr std::uint64_t kMockTableReadLimit = 64ull << 20;

// True when the set holds exactly the sixteen mock kinds and every source
// file's content (unprotected when it is a protected copy) equals the
// built-in table text byte for byte. Any read error gives false.
bool is_mock_case_set(const ingest::FileSet& set);

inline constexpr std::string_view kMsgUnknownMockFixture = "unknown mock fixture";
inline constexpr std::string_view kMsgMockFixtureSourceChanged = "mock fixture source changed";

// The fixed example made for this very admission: its AN names a fixture and
// its admission digest equals the fixture's source. The example lives for
// the whole process.
Result<const protocol::Example*, std::string> mock_fixture_for(const records::Record& record);

}  // namespace kavrin::analysis
