// The proof that the claim tables at hand still give exactly the admissions
// that were analysed, before an export rewrites them (or a saved session is
// trusted again).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "grouper/grouper_pack.h"
#include "ingest/file_set.h"
#include "platform/result.h"
#include "records/analysis_result.h"

namespace kavrin::exports {

inline constexpr std::string_view kSourceChangedText =
    "ข้อมูลต้นทางเปลี่ยนหลังวิเคราะห์ กรุณานำเข้าและวิเคราะห์ชุดข้อมูลใหม่";

// Nothing when every table of the set and the set itself loaded; otherwise
// "อ่านข้อมูลส่งออกไม่สำเร็จ: " and the set's errors as "name: message"
// joined with "; ".
Result<void, std::string> check_source_readable(const ingest::FileSet& files);

// Builds the set's records and pairs every analysed result with the record
// of the same AN (byte for byte; the later of two equal ANs), comparing the
// two as JSON values. The comparison ignores treatment checks, claim
// evidence the analysed record did not have, and physicians the analysed
// procedures did not have. The first difference or missing AN gives
// kSourceChangedText. On success: copies of the results, in order, whose
// records are the ones read now, keeping the analysed treatment checks.
// The caller's results are never changed.
Result<std::vector<records::AnalysisResult>, std::string> check_source_unchanged(
    const ingest::FileSet& files, std::span<const records::AnalysisResult> results, const grouper::CodeTable& codes);

}  // namespace kavrin::exports
