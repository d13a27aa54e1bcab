// The fixed orders in which saved output is derived from lists held in
// memory. Every ordering is a stable sort: elements whose keys are all equal
// keep their earlier order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace kavrin::sessions {

// (table name, source path): by the names' bytes, then by path order
// (component by component, each name in byte order). The data-set key is
// folded in this order, so it never depends on the order of a map.
using SourceFile = std::pair<std::string, std::filesystem::path>;
void sort_source_files(std::vector<SourceFile>& files);

// (last-modification time in nanoseconds since 1970, path): oldest first,
// equal times by path order. The saved sessions are trimmed in this order.
using SessionFileAge = std::pair<std::int64_t, std::filesystem::path>;
void sort_session_files_by_age(std::vector<SessionFileAge>& files);

}  // namespace kavrin::sessions
