// Why an admission has no valid baseline grouping, as the reports say it:
// the cause column of the workbook's grouping-failure sheet, the warning of
// the patient card (the Review screen's card) and the DRG block of the
// PDF's case page.
#pragma once

#include <optional>
#include <string>

#include "records/analysis_result.h"
#include "records/record.h"

namespace kavrin::exports {

// Why an admission cannot be grouped when a date it holds is the reason,
// the first that applies: its admission date (DATEADM), then its discharge
// date (DATEDSC), in a Buddhist-era year, unreadable (30 February) or
// before 1900; else, when its age is unknown and it has an admission date,
// its PAT DOB missing, unreadable or not fitting DATEADM. None otherwise.
std::optional<std::string> date_failure_cause(const records::Record& record);

// The cause of an admission without a valid baseline grouping, first that
// applies: the failure of the grouper itself (grouper_failed), no
// diagnosis, no principal diagnosis, the date_failure_cause, the reason the
// grouper gave (grouper_error: its error number and text, or a date after
// the day of the run), else no baseline DRG (a result saved without one).
std::string grouping_failure_cause(const records::AnalysisResult& result);

}  // namespace kavrin::exports
