// mockgen [--check] [path]
//
// Makes the fixed mock examples from the mock claim set, our record builder
// and our admission digest, and writes them to the asset file (default: the
// source tree's assets/mock/fixed_mock_examples.json). With --check nothing
// is written: the file must already hold exactly the text made now.
#include <cstdio>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "analysis/mock_fixture_text.h"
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
  auto text = kavrin::analysis::make_fixed_mock_examples_text();
  if (!text.ok()) return fail(text.error());
  if (check) {
    auto current = kavrin::platform::read_plain_file(path, 64u << 20, kavrin::platform::FollowLinks::Yes);
    if (!current.ok()) return fail(fmt::format("{}: {}", path, current.error().to_string()));
    if (*current != *text) {
      return fail(fmt::format("{} differs from the examples made now ({} bytes, made {}); run mockgen", path,
                              current->size(), text->size()));
    }
    fmt::print("{}: up to date ({} bytes)\n", path, text->size());
    return 0;
  }
  auto written = kavrin::platform::write_file_durably(path, *text);
  if (!written.ok()) return fail(fmt::format("{}: {}", path, written.error().to_string()));
  fmt::print("{}: {} bytes\n", path, text->size());
  return 0;
}
