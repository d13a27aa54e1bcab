/*
 * Formats the sections of the change list as plain text and keeps the growing list on disk. The
 * section functions only return strings; `AppliedChangesFile::append` joins them in call order and
 * rewrites the file each time. Each later section brings its own leading line feeds, so the
 * proposals text has to come first and the spacing depends on how the text before it ended.
 */
#include "exports/applied_changes.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "exports/internal/private_file.h"
#include "exports/proposal_labels.h"
#include "platform/utf8.h"

namespace kavrin::exports {
namespace {

constexpr std::string_view kListHeading = "# บันทึกการแก้ไข (applied changes)";
constexpr std::string_view kMockBanner = "# ผลจากโหมดทดสอบ (mock) ข้อเสนอไม่ได้มาจาก AI จริง";
constexpr std::string_view kRemovedHeading = "# แถวที่ถูกตัดออกจากเวชระเบียน (removed rows)";
constexpr std::string_view kStayFixHeading = "# แก้ไขช่วงเวลารับบริการ C151/C179 (stay timing fixes)";
constexpr std::string_view kAuditHeading = "# เวอร์ชันที่ใช้ในการวิเคราะห์ (audit)";
// Begins with a space because it is put straight after the preceding field, and adds nothing when
// the change was applied.
constexpr std::string_view kNotWritten = " [ไม่ได้เขียนลงแฟ้ม]";
constexpr std::string_view kVersionLabel = "เวอร์ชันวิเคราะห์:";
constexpr std::string_view kRulesLabel = "กฎที่ใช้:";
constexpr std::string_view kNoRecord = "ไม่มีการบันทึกเวอร์ชัน";
constexpr std::string_view kEvidenceSeparator = " · ";

std::string versions_text(const std::optional<records::Versions>& v) {
  if (!v) return std::string(kNoRecord);
  return fmt::format("api={} schema={} config={} rule={} safeguard={} policy={}", v->api, v->schema, v->config,
                     v->rule, v->safeguard, v->policy);
}

std::string rules_text(const std::vector<records::RuleExecuted>& rules) {
  if (rules.empty()) return std::string(kNoRecord);
  std::string out;
  for (const records::RuleExecuted& r : rules) {
    if (!out.empty()) out += ", ";
    out += fmt::format("{}={}", r.step, r.rule);
  }
  return out;
}

// The view borrows from the suggestion, which must outlive it. A missing code stays distinct from
// an empty one.
std::optional<std::string_view> current_of(const records::Suggestion& s) {
  if (!s.current_code) return std::nullopt;
  return std::string_view(*s.current_code);
}

}  // namespace

std::string applied_change_evidence(const records::Suggestion& suggestion) {
  if (!suggestion.evidence.empty()) return suggestion.evidence;
  // With no references either, the result is empty and the proposal's line ends after its dash.
  return fmt::format("{}", fmt::join(suggestion.evidence_refs, kEvidenceSeparator));
}

std::string applied_changes_text(std::span<const ProposalEntry> proposals, std::span<const RemovedRow> removed,
                                 bool mock) {
  // The empty second entry becomes the blank line under the heading once the lines are joined.
  std::vector<std::string> lines{std::string(kListHeading), ""};
  if (mock) {
    lines.emplace_back(kMockBanner);
    lines.emplace_back();
  }
  for (const ProposalEntry& p : proposals) {
    const records::Suggestion& s = *p.suggestion;
    // The sign is printed for gains too: 0.5 reads +0.5000. `p.applied` must already be settled by
    // the IDX rewrite, or the line would be marked as not written.
    lines.push_back(fmt::format("AN {}: [{}] {} (delta AdjRW {:+.4f}){} - {}", s.record_an, p.label,
                                change_text(p.label, current_of(s), s.proposed_code), s.delta_adjrw,
                                p.applied ? std::string_view() : kNotWritten, applied_change_evidence(s)));
  }
  if (!removed.empty()) {
    lines.emplace_back();
    lines.emplace_back(kRemovedHeading);
    for (const RemovedRow& r : removed) lines.push_back(fmt::format("AN {}: [removed] {} - {}", r.an, r.code, r.note));
  }
  // Feeds go between lines only, so a last proposal line ends without one. With no proposals,
  // banner or removed rows, the entries are the heading and an empty string, giving the heading
  // plus one feed; the audit heading then follows a blank line.
  return fmt::format("{}", fmt::join(lines, "\n"));
}

std::string stay_fix_section(std::span<const checks::StayFixOutcome> outcomes) {
  // The heading is written even for an empty list, so a caller with no fixes has to skip the call.
  std::string out = fmt::format("\n\n{}", kStayFixHeading);
  for (const checks::StayFixOutcome& o : outcomes) {
    out += fmt::format("\nAN {}: {} - {}", o.finding.an, o.finding.fix, checks::encounter_rule_text(o.finding.kind));
    if (!o.applied) out += kNotWritten;
  }
  return out;
}

std::string audit_section(std::span<const records::AnalysisResult> results) {
  // One line feed: the heading follows the previous pass's last line
  // directly (after an empty line only when that pass ended with one).
  std::string out = fmt::format("\n{}", kAuditHeading);
  for (const records::AnalysisResult& r : results)
    out += fmt::format("\nAN {}: {} {} ; {} {}", r.record.an, kVersionLabel, versions_text(r.analysis_versions),
                       kRulesLabel, rules_text(r.rules_executed));
  return out;
}

Result<void, ExportError> AppliedChangesFile::append(std::string_view text) {
  // Added before the write, so after a failure the text is still held and a later append writes it
  // too.
  text_ += text;
  auto written = internal::write_private_file(*fs_, path_, text_);
  if (!written)
    return Err{ExportError::with_context(fmt::format("writing {}", platform::display_path(path_)), written.error())};
  return {};
}

}  // namespace kavrin::exports
