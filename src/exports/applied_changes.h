// applied_changes.txt, the plain-text record of one export: the approved
// proposals written into the IDX table and those that were not, the IDX rows
// removed and why, the stay-timing fixes, and the analysis versions and rules
// of every admission. UTF-8 without a byte-order mark, lines separated by a
// single line feed, no line feed after the last line.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "checks/stay_fixes.h"
#include "exports/export_error.h"
#include "exports/idx_rewrite.h"
#include "platform/file_system.h"
#include "platform/result.h"
#include "records/analysis_result.h"

namespace kavrin::exports {

inline constexpr std::string_view kAppliedChangesFileName = "applied_changes.txt";

// The list's first part: the heading, the mock banner when `mock`, one line
// per proposal in list order and, when rows were removed, their section.
std::string applied_changes_text(std::span<const ProposalEntry> proposals, std::span<const RemovedRow> removed,
                                 bool mock);
// The stay-timing section, to be appended to the text before it (it starts
// with two line feeds).
std::string stay_fix_section(std::span<const checks::StayFixOutcome> outcomes);
// The audit section: a line feed, an empty line, the heading and one line per
// result with its versions and executed rules.
std::string audit_section(std::span<const records::AnalysisResult> results);

// The evidence of a proposal's line: its `evidence` text, or its
// references joined with " · " when that text is empty.
std::string applied_change_evidence(const records::Suggestion& suggestion);

// The list as the export builds it pass by pass. The text is kept here and
// written whole after each pass, so a later pass never depends on reading
// back what an earlier one wrote.
class AppliedChangesFile {
 public:
  // Written through `fs`, which must outlive the list.
  explicit AppliedChangesFile(std::filesystem::path path, platform::FileSystem& fs = platform::real_file_system())
      : path_(std::move(path)), fs_(&fs) {}

  // Appends `text` and writes the whole list (created or truncated, 0600).
  // A failure: "writing <path of the list>" above the system error.
  Result<void, ExportError> append(std::string_view text);
  const std::string& text() const { return text_; }

 private:
  std::filesystem::path path_;
  platform::FileSystem* fs_;
  std::string text_;
};

}  // namespace kavrin::exports
