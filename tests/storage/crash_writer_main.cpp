// storage_crash_writer <target> <size a> <size b>: rewrites <target> as a
// protected file holding size-a bytes "a" and size-b bytes "b" in turn, for
// ever. After the first write it writes one byte to standard output, so
// that the test kills it only while the loop runs.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "storage/protected_file.h"
#include "storage/protected_file_format.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  std::filesystem::path target = argv[1];
  const std::string a(std::strtoul(argv[2], nullptr, 10), 'a');
  const std::string b(std::strtoul(argv[3], nullptr, 10), 'b');
  for (unsigned long i = 0;; ++i) {
    if (!kavrin::storage::write_protected_file_locked(target, i % 2 ? a : b, kavrin::storage::kSessionsLimit))
      return 3;
    if (i == 0 && ::write(1, "s", 1) != 1) return 4;
  }
}
