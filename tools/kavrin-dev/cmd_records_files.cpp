// Shared readers of the files that subcommands take (results_file.h).
#include <fmt/format.h>

#include "command.h"
#include "json/codec.h"
#include "platform/plain_file.h"
#include "results_file.h"

namespace kavrin::dev {
namespace {

// Largest result file read (a saved session's results are far smaller).
constexpr std::uint64_t kMaxResultBytes = 64ull * 1024 * 1024;

}  // namespace

Result<std::vector<records::AnalysisResult>, std::string> read_results_file(const std::string& path) {
  auto bytes = platform::read_plain_file(path, kMaxResultBytes, platform::FollowLinks::Yes);
  if (!bytes.ok()) return Err{file_error(path, bytes.error())};
  std::string_view text = *bytes;
  std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && text[first] == '[') {
    auto list = records::read_analysis_results(text);
    if (!list.ok()) return Err{list.error().to_string()};
    return std::move(list).value();
  }
  auto one = json::from_text<records::AnalysisResult>(text);
  if (!one.ok()) return Err{one.error().to_string()};
  std::vector<records::AnalysisResult> out;
  out.push_back(std::move(one).value());
  return out;
}

}  // namespace kavrin::dev
