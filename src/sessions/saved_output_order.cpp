#include "sessions/saved_output_order.h"

#include <algorithm>

namespace kavrin::sessions {

namespace {

// std::filesystem::path::compare goes component by component and compares
// each name as a character string, which for char is unsigned byte order.
bool path_less(const std::filesystem::path& a, const std::filesystem::path& b) { return a.compare(b) < 0; }

}  // namespace

void sort_source_files(std::vector<SourceFile>& files) {
  std::stable_sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) {
    if (int c = a.first.compare(b.first); c != 0) return c < 0;
    return path_less(a.second, b.second);
  });
}

void sort_session_files_by_age(std::vector<SessionFileAge>& files) {
  std::stable_sort(files.begin(), files.end(), [](const SessionFileAge& a, const SessionFileAge& b) {
    if (a.first != b.first) return a.first < b.first;
    return path_less(a.second, b.second);
  });
}

}  // namespace kavrin::sessions
