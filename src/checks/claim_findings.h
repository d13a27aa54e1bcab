// The rows of the audit screen: encounter findings with their fixes, device
// findings, the analysis's report findings and pre-authorised drugs, in their
// fixed order. A pure function of the data set and the results; the window
// clears its notice, removes the repair ticks (repair_ticks) and shows the
// rows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "checks/approved_pairs.h"
#include "checks/encounters.h"
#include "checks/pa_drugs.h"
#include "equipment/catalog_bundle.h"
#include "equipment/equipment_findings_text.h"
#include "ingest/file_set.h"
#include "records/analysis_result.h"

namespace kavrin::checks {

struct ClaimFinding {
  // Position of the case in the result list; absent only for an encounter
  // finding whose AN matches no case.
  std::optional<std::uint64_t> case_index;
  std::string an;
  std::string title;
  std::string detail;
  std::vector<equipment::FindingPart> lines;  // equipment rows only
  std::optional<std::string> scheme;
  std::optional<std::string> reference;  // PA drug rows only
  std::optional<std::string> fix_key;    // fixable encounter rows only

  friend bool operator==(const ClaimFinding&, const ClaimFinding&) = default;
};

// The audit notice shown while a saved result's catalogue cannot be used.
inline constexpr std::string_view kSavedCatalogNotice =
    "เปิดดูผลที่บันทึกไว้ได้ แต่บัญชีอุปกรณ์ที่ใช้ตรวจครั้งนั้นไม่ตรงกับข้อมูลที่บันทึกไว้ จึงยังส่งออกไม่ได้ "
    "กรุณาใช้โปรแกรมรุ่นที่รองรับหรือเปิดจากเครื่องที่บันทึกงานนี้";

// Turns a model-written text into the reader's text (the evidence library's
// to_reader_text; passed in because that library comes later in the build).
using ReaderText = std::function<std::string(std::string_view)>;

struct AuditInputs {
  std::span<const records::AnalysisResult> results;
  // The loaded claim tables, or null when none are loaded.
  const ingest::FileSet* files = nullptr;
  // Table name to file path, taken when the results were produced or opened.
  std::map<std::string, std::filesystem::path> snapshot;
  // The catalogue in use; null or `saved_catalog_unusable` means no device rows.
  const equipment::CatalogPin* pin = nullptr;
  bool saved_catalog_unusable = false;
  std::span<const CatalogDrug> pa_list;
  ReaderText reader_text;
};

struct AuditRows {
  std::vector<ClaimFinding> rows;
  std::optional<std::string> notice;
};

// Encounter rows (fixable first), device rows, report rows, then PA drug rows.
AuditRows claim_verification_findings(const AuditInputs& inputs);

// The encounter findings of the rows: the part that reads the claim tables.
// None without tables, and none when the results were made from other
// files than the loaded ones. Reads only `inputs.files`, `snapshot` and
// whether there are results, so it may run on another thread while the
// results change.
std::vector<EncounterFinding> audit_encounters(const AuditInputs& inputs);

// claim_verification_findings a slice of admissions at a time, so that a
// window keeps drawing while a large set is checked: the encounter
// findings come in made (audit_encounters), the admissions' rows are added
// by step, and take gives the rows in the same order.
// Requires: what `inputs` points to stays alive and unchanged while the
// builder is used.
class ClaimFindingsBuilder {
 public:
  ClaimFindingsBuilder(AuditInputs inputs, std::vector<EncounterFinding> encounters);
  // Adds the rows of up to `admissions` more admissions (at least one);
  // true once every admission is done.
  bool step(std::uint64_t admissions);
  bool done() const { return next_ == inputs_.results.size(); }
  std::uint64_t admissions_done() const { return next_; }
  // Requires: done().
  AuditRows take();

 private:
  AuditInputs inputs_;
  std::vector<EncounterFinding> encounters_;
  PaDrugMatcher matcher_;
  // The first admission of each AN, for the encounter rows.
  std::map<std::string_view, std::uint64_t> first_of_an_;
  std::uint64_t next_ = 0;
  std::vector<ClaimFinding> device_rows_;
  std::vector<ClaimFinding> report_rows_;
  std::vector<ClaimFinding> pa_rows_;
  bool devices_ = false;
};

// The ticks whose proposal is a repair of the claimed coding, in tick order:
// the window unticks them on entering the audit.
std::vector<ApprovedPair> repair_ticks(std::span<const records::AnalysisResult> results, const PairSet& ticks);

// The PA drug row of one line of case `case_index`.
ClaimFinding pa_drug_row(std::uint64_t case_index, const records::AnalysisResult& result, const PaDrugLine& line);

}  // namespace kavrin::checks
