// mockgen [--check] [path]
//
// Sets the "source" of every fixed mock example in the asset file (default:
// the source tree's assets/mock/fixed_mock_examples.json) to the digest that
// our record builder and admission digest make now for the mock admission of
// that name, leaving every other byte of the file as it is. With --check
// nothing is written: every source must already be current.
#include <cstdio>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "analysis/mock_fixture_sources.h"
#include "platform/durable_file.h"
#include "platform/plain_file.h"

namespace {

int fail(std::string_view message) {
  fmt::print(stderr, "mockgen: {}\n", message);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool check = false;
  std::string path = KAVRIN_MOCK_ASSET;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--check") {
      check = true;
    } else if (arg.starts_with("--")) {
      return fail(fmt::format("unknown option {}; usage: mockgen [--check] [path]", arg));
    } else {
      path = std::string(arg);
    }
  }
  auto current = kavrin::platform::read_plain_file(path, 64u << 20, kavrin::platform::FollowLinks::Yes);
  if (!current.ok()) return fail(fmt::format("{}: {}", path, current.error().to_string()));
  auto text = kavrin::analysis::restamp_fixture_sources(*current);
  if (!text.ok()) return fail(fmt::format("{}: {}", path, text.error()));
  if (check) {
    if (*current != *text) return fail(fmt::format("{}: the fixture sources are stale; run mockgen", path));
    fmt::print("{}: up to date ({} bytes)\n", path, text->size());
    return 0;
  }
  auto written = kavrin::platform::write_file_durably(path, *text);
  if (!written.ok()) return fail(fmt::format("{}: {}", path, written.error().to_string()));
  fmt::print("{}: {} bytes\n", path, text->size());
  return 0;
}
