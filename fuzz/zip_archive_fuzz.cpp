// fuzz-libraries: ingest
// The ZIP pre-check and the bounded reader over arbitrary bytes: an archive
// the pre-check accepts is opened through the view and every entry is
// inflated, at most its declared size plus one byte. Small limits keep each
// run quick; the checks are the same code.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "ingest/internal/zip_reader.h"
#include "ingest/zip_import.h"
#include "ingest/zip_meta.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::uint64_t kFile = 1 << 20, kSet = 4 << 20;
  if (size < 22) return 0;
  int raw = ::memfd_create("zip", MFD_CLOEXEC);
  if (raw < 0) return 0;
  kavrin::platform::UniqueFd fd(raw);
  if (::write(fd.get(), data, size) != static_cast<ssize_t>(size)) return 0;
  auto pre = kavrin::ingest::check_zip_archive(fd.get(), size, kFile, kSet);
  if (!pre) return 0;
  if (pre->view_end > size || pre->entries != pre->central.size()) __builtin_trap();
  for (const auto& entry : pre->central) (void)kavrin::ingest::safe_entry_name(entry.name);
  auto reader = kavrin::ingest::internal::ZipReader::open(
      kavrin::ingest::open_zip_view(std::move(fd), pre->view_end));
  if (!reader) return 0;
  for (std::uint64_t i = 0; i < reader->entry_count() && i < pre->entries; ++i) {
    auto declared = reader->declared_size(i);
    if (!declared || *declared > kFile) continue;
    auto bytes = reader->read_exact(i, *declared);
    if (bytes && bytes->size() != *declared) __builtin_trap();
  }
  return 0;
}
