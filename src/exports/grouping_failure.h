// Why an admission has no valid baseline grouping, as the reports say it:
// the cause column of the workbook's grouping-failure sheet and the
// warning of the patient card (the Review screen's card and the PDF).
#pragma once

#include <optional>
#include <string>

#include "records/analysis_result.h"
#include "records/record.h"

namespace kavrin::exports {

// The date the admission's grouping needs that could not be used, when
// there is one, first that applies: the admission date (DATEADM) missing,
// unreadable (30 February) or in a Buddhist-era year, the same of the
// discharge date (DATEDSC), or no age (the PAT DOB missing, unreadable or
// in another era than DATEADM). None when they are all usable.
std::optional<std::string> date_failure_cause(const records::Record& record);

// The cause of an admission without a valid baseline grouping, first that
// applies: the grouper's error, no diagnosis, no principal diagnosis, the
// date_failure_cause, else no baseline DRG.
std::string grouping_failure_cause(const records::AnalysisResult& result);

}  // namespace kavrin::exports
