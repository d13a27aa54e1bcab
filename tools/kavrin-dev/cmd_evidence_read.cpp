// kavrin-dev evidence-read: reads evidence JSON from standard input strictly
// (as stored and echoed evidence is read) and prints its canonical bytes, or
// the error. With --text it reads as the finalize step does, so the reader's
// own message and position are shown.
#include <fmt/format.h>

#include <string>

#include "command.h"
#include "evidence/evidence.h"

namespace kavrin::dev {
namespace {

int evidence_read_cmd(Args args) {
  const std::string input = read_stdin();
  Result<evidence::Evidence, std::string> read = [&]() -> Result<evidence::Evidence, std::string> {
    if (has_flag(args, "--text")) {
      auto e = evidence::Evidence::deserialize(input);
      if (!e.ok()) return Err{e.error().to_string()};
      return std::move(e).value();
    }
    auto e = evidence::Evidence::from_canonical_bytes(input);
    if (!e.ok()) return Err{e.error().diagnostic()};
    return std::move(e).value();
  }();
  if (!read.ok()) return fail(read.error());
  auto bytes = read->canonical_bytes();
  if (!bytes.ok()) return fail(bytes.error().diagnostic());
  fmt::print("{}\n", *bytes);
  return 0;
}

const Registrar kEvidenceRead{{"evidence-read", "[--text] < evidence.json",
                               "read evidence strictly from standard input and print its canonical bytes",
                               &evidence_read_cmd}};

}  // namespace
}  // namespace kavrin::dev
