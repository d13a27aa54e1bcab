/*
 * Turns a pack, either the bytes linked into the program or a file, into GrouperTables, and
 * derives a CodeTable from loaded tables. load_grouper_pack takes the path from the KAVRIN_PACK
 * environment variable, and load_grouper_pack_from picks the source; both sources pass through
 * load_pack under the same limits. A named file that cannot be read or loaded is an error: the
 * built-in pack is not tried in its place.
 */
#include "grouper/grouper_pack.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "grouper/internal/text.h"
#include "grouper/pack_format.h"

extern const unsigned char* const kavrin_builtin_pack;
extern const std::size_t kavrin_builtin_pack_size;

namespace kavrin::grouper {
namespace {

PackError system_error(int code) { return PackError{std::strerror(code)}; }

}  // namespace

std::span<const std::uint8_t> builtin_pack() {
  return {kavrin_builtin_pack, kavrin_builtin_pack_size};
}

Result<std::vector<std::uint8_t>, PackError> read_pack_file(const std::string& path,
                                                            std::uint64_t max_bytes) {
  // O_NONBLOCK: a FIFO named as the pack must not hang the open.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return err(system_error(errno));
  // Closes the descriptor on every return below, so it is declared only once the open has
  // succeeded.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) return err(system_error(errno));
  if (S_ISDIR(st.st_mode)) return err(system_error(EISDIR));
  if (!S_ISREG(st.st_mode)) return err(PackError{"not a regular file"});
  // Checked before the buffer is allocated, so max_bytes also bounds the memory taken here; a file
  // of exactly max_bytes passes.
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return err(system_error(EFBIG));
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  // A read may return fewer bytes than asked, so each pass continues at `done`. Bytes appended
  // after the fstat are not read.
  while (done < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(system_error(errno));
    }
    if (n == 0) break;  // the file shrank while we read it
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

Result<GrouperTables, PackError> load_grouper_pack_from(const char* pack_path,
                                                        const PackLimits& limits) {
  // Only a null path selects the built-in pack. A variable set to the empty text still counts as a
  // path, and opening it fails.
  if (!pack_path) {
    auto tables = load_pack(builtin_pack(), limits);
    if (!tables) return err(PackError{"embedded pack unusable: " + tables.error().message});
    return tables;
  }
  std::string path(pack_path);
  // The file is released when this scope ends, right after loading.
  auto bytes = KAVRIN_TRY(read_pack_file(path, limits.max_file_bytes));
  auto tables = load_pack(bytes, limits);
  if (!tables) {
    return err(PackError{internal::utf8_lossy(path) + " is not a usable pack: " +
                         tables.error().message});
  }
  return tables;
}

Result<GrouperTables, PackError> load_grouper_pack(const PackLimits& limits) {
  return load_grouper_pack_from(std::getenv("KAVRIN_PACK"), limits);
}

bool built_from_demo_tables(const GrouperTables& tables) { return tables.tables_label == kDemoTablesLabel; }

CodeTable collect_pack_codes(const GrouperTables& t) {
  CodeTable codes;
  codes.icd10_cc.reserve(t.icd10_rows.size());
  // Any nonzero cc becomes true: 0 gives false, 1 and 3 both give true.
  for (const auto& [code, row] : t.icd10_rows) codes.icd10_cc.insert_or_assign(code, row.cc != 0);
  codes.icd10_desc.reserve(t.icd10_descriptions.size());
  for (const auto [code, desc] : t.icd10_descriptions) {
    // The trimmed text is copied into a string of its own, so it does not depend on the storage of
    // `t`.
    codes.icd10_desc.insert_or_assign(code, std::string(internal::trim_white_space(desc)));
  }
  codes.proc_desc.reserve(t.proc_rows.size());
  for (const auto& [code, row] : t.proc_rows) {
    codes.proc_desc.insert_or_assign(code, std::string(internal::trim_white_space(row.desc)));
  }
  for (const auto& [dc, levels] : t.dc_levels) {
    std::vector<std::uint32_t> digits;
    digits.reserve(levels.size());
    for (std::int64_t level : levels) digits.push_back(static_cast<std::uint32_t>(level));
    codes.dc_levels.insert_or_assign(dc, std::move(digits));
  }
  return codes;
}

}  // namespace kavrin::grouper
