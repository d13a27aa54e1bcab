// Why an admission has no valid baseline grouping, as the reports say it:
// the cause column of the workbook's grouping-failure sheet and the
// warning of the patient card (the Review screen's card and the PDF).
#pragma once

#include <optional>
#include <string>

#include "records/analysis_result.h"
#include "records/record.h"

namespace kavrin::exports {

// Why an admission has no age, the one value its grouping needs that its
// dates give, when a date it holds is the reason: its admission date
// (DATEADM) in a Buddhist-era year or unreadable (30 February), else its
// PAT DOB missing, unreadable or not fitting DATEADM. None when the age is
// known or the admission has no DATEADM at all.
std::optional<std::string> date_failure_cause(const records::Record& record);

// The cause of an admission without a valid baseline grouping, first that
// applies: the grouper's error, no diagnosis, no principal diagnosis, the
// date_failure_cause, else no baseline DRG.
std::string grouping_failure_cause(const records::AnalysisResult& result);

}  // namespace kavrin::exports
