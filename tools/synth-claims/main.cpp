// synth-claims: writes a synthetic claim export (all sixteen tables).
// Usage: synth-claims --admissions N --format dbf|txt --out DIR [--seed S] [--lean]
//                     [--encoding utf-8|tis-620]
// --lean: the columns the program reads and fewer rows per admission, so
// that 100,000 admissions fit the default ingest limits.
// --encoding: the text tables' encoding (default utf-8); tis-620 writes them
// in the Thai code page, as most hospital systems do. dBase files are always
// in the code page.
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "synth_claims.h"

namespace {

int usage() {
  std::fputs(
      "usage: synth-claims --admissions N --format dbf|txt --out DIR [--seed S] [--lean] [--encoding utf-8|tis-620]\n",
      stderr);
  return 2;
}

bool parse_u64(std::string_view s, std::uint64_t& out) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

int main(int argc, char** argv) {
  kavrin::synth::SynthOptions options;
  std::string format = "dbf", out, encoding(kavrin::synth::kEncodingUtf8);
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--lean") {
      options.lean = true;
      continue;
    }
    if (i + 1 >= argc) return usage();
    std::string_view value = argv[++i];
    if (arg == "--admissions") {
      if (!parse_u64(value, options.admissions)) return usage();
    } else if (arg == "--seed") {
      if (!parse_u64(value, options.seed)) return usage();
    } else if (arg == "--format") {
      format = value;
    } else if (arg == "--out") {
      out = value;
    } else if (arg == "--encoding") {
      if (value != kavrin::synth::kEncodingUtf8 && value != kavrin::synth::kEncodingTis620) return usage();
      encoding = value;
    } else {
      return usage();
    }
  }
  if (out.empty()) return usage();
  auto written =
      kavrin::synth::write_claim_export(out, format, kavrin::synth::generate_claim_tables(options), encoding);
  if (!written) {
    std::fprintf(stderr, "error: %s\n", written.error().c_str());
    return 1;
  }
  return 0;
}
