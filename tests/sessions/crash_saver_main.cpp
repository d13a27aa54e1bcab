// sessions_crash_saver, a child program of the session crash tests:
//   save <sessions> <audit> <IDX file> <first>: saves the session of the
//     data set {IDX: file} for ever, alternating the two variants of
//     crash_variants.h starting with variant <first>; writes one byte to
//     standard output after the first save, so that it is killed only while
//     the loop runs;
//   archive <audit> <session file> <key hex>: writes one byte to standard
//     output, waits for one byte on standard input, archives the session
//     under the key; exit 0 when that succeeded.
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "crash_variants.h"
#include "sessions/audit_history.h"
#include "sessions/session_store.h"

int main(int argc, char** argv) {
  using namespace kavrin::sessions;
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "save" && argc == 6) {
    const SourceMap sources{{"IDX", argv[4]}};
    const auto variants = crash_test::variants();
    std::ostringstream quiet;
    const unsigned long first = std::strtoul(argv[5], nullptr, 10);
    for (unsigned long i = first;; ++i) {
      const crash_test::Variant& v = variants[i % 2];
      SaveRequest request{sources, {v.results, v.ticks, {}, false, false, v.results.size()}, nullptr};
      if (!write_session(argv[2], argv[3], request, quiet)) return 3;
      if (i == first && ::write(1, "s", 1) != 1) return 4;
    }
  }
  if (mode == "archive" && argc == 5) {
    char c;
    if (::write(1, "r", 1) != 1 || ::read(0, &c, 1) != 1) return 4;
    return archive_saved_session(argv[2], argv[3], std::strtoull(argv[4], nullptr, 16)) ? 0 : 6;
  }
  return 2;
}
