// The file writer with the zlib calls given, so tests can make compression
// fail at any stream.
#pragma once

#include <string>

#include "exports/internal/zlib_calls.h"
#include "exports/report_document.h"
#include "platform/result.h"

namespace kavrin::exports::internal {

Result<std::string, std::string> pdf_file_bytes_with(const ZlibCalls& zlib, ReportDocument&& document);

}  // namespace kavrin::exports::internal
