#include "ingest/zip_import.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <map>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "ingest/ingest_limits.h"
#include "ingest/internal/checked_sum.h"
#include "ingest/internal/zip_reader.h"
#include "ingest/table_reader.h"
#include "ingest/unicode_text.h"
#include "ingest/zip_meta.h"
#include "platform/cp874.h"
#include "platform/plain_file.h"
#include "platform/sha256.h"
#include "platform/user_dirs.h"
#include "platform/utf8.h"
#include "storage/protected_file.h"
#include "storage/protected_file_format.h"
#include "storage/protected_sweep.h"

namespace kavrin::ingest {
namespace {

constexpr std::size_t kHashChunk = 65'536;
using internal::add_saturating;
using internal::fail;
using internal::kU64Max;

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool is_reserved_device_name(std::string_view part) {
  std::string_view base = part.substr(0, part.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  std::string upper;
  for (char c : base) upper.push_back(ascii_upper(c));
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  if (upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
      upper[3] >= '1' && upper[3] <= '9')
    return true;
  return false;
}

bool is_valid_windows_name(std::string_view part) {
  for (char c : part) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return false;
    if (std::string_view("<>:\"|?*").find(c) != std::string_view::npos) return false;
  }
  return !is_reserved_device_name(part);
}

// Removes a folder and everything in it, never following a symbolic link (a
// link is removed as a link). Errors are the caller's to judge.
void remove_tree(const std::filesystem::path& path, std::error_code& ec) {
  ec.clear();
  std::filesystem::remove_all(path, ec);
}

// Disarmed on success; otherwise removes the half-built archive folder on
// every return path, ignoring errors.
class CleanupGuard {
 public:
  explicit CleanupGuard(std::filesystem::path folder) : folder_(std::move(folder)) {}
  ~CleanupGuard() {
    if (done_) return;
    std::error_code ec;
    remove_tree(folder_, ec);
  }
  CleanupGuard(const CleanupGuard&) = delete;
  CleanupGuard& operator=(const CleanupGuard&) = delete;
  void disarm() { done_ = true; }

 private:
  std::filesystem::path folder_;
  bool done_ = false;
};

// SHA-256 of the whole file from offset 0, 64 KiB at a time. Positioned
// reads: the descriptor's offset is shared with the archive view.
Result<std::string, std::string> hash_archive(int fd) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return fail(kMsgZipUnreadable);
  std::string buffer(kHashChunk, '\0');
  off_t offset = 0;
  for (;;) {
    ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(kMsgZipUnreadable);
    }
    if (n == 0) break;
    offset += n;
    if (EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n)) != 1)
      return fail(kMsgZipUnreadable);
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &len) != 1) return fail(kMsgZipUnreadable);
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// What identifies one state of the archive's content: a write in place
// changes the size, the modification time or (which no caller can set) the
// change time.
struct ArchiveStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  timespec ctime{};

  friend bool operator==(const ArchiveStamp& a, const ArchiveStamp& b) {
    return a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.mtime.tv_sec == b.mtime.tv_sec &&
           a.mtime.tv_nsec == b.mtime.tv_nsec && a.ctime.tv_sec == b.ctime.tv_sec &&
           a.ctime.tv_nsec == b.ctime.tv_nsec;
  }
};

std::optional<ArchiveStamp> stamp_of(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return ArchiveStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

std::string join_parts(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out.push_back('/');
    out += parts[i];
  }
  return out;
}

std::filesystem::path join_path(const std::filesystem::path& base,
                                const std::vector<std::string>& parts) {
  std::filesystem::path out = base;
  for (const auto& p : parts) out /= p;
  return out;
}

bool is_hex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

std::optional<std::uint64_t> parse_size_field(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

bool lower_equals(std::string_view a, std::string_view b) { return ascii_iequals(a, b); }

struct Extracted {
  std::uint64_t size = 0;
  std::string sha256;
};

}  // namespace

std::optional<std::filesystem::path> unzip_cache_root() {
  auto base = platform::user_data_dir();
  if (!base) return std::nullopt;
  return *base / "unzipped";
}

std::optional<std::vector<std::string>> safe_entry_name(std::string_view raw) {
  if (raw.empty() || raw.find('\0') != std::string_view::npos) return std::nullopt;
  // One rule for the whole name: UTF-8 as it is, anything else code page
  // 874. The separators and every other ASCII byte mean the same in both.
  const std::string decoded = platform::is_valid_utf8(raw) ? std::string(raw) : platform::decode_cp874(raw);
  const std::string_view stored = decoded;
  if (stored.front() == '/' || stored.front() == '\\') return std::nullopt;  // root or share
  if (stored.size() >= 2 && stored[1] == ':') return std::nullopt;           // drive prefix
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= stored.size()) {
    std::size_t sep = stored.find_first_of("/\\", start);
    std::string_view part = stored.substr(start, sep == std::string_view::npos ? sep : sep - start);
    if (part.empty() || part == ".") {
      // nothing
    } else if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else {
      if (!is_valid_windows_name(part)) return std::nullopt;
      parts.emplace_back(part);
    }
    if (sep == std::string_view::npos) break;
    start = sep + 1;
  }
  if (parts.empty()) return std::nullopt;
  return parts;
}

bool is_reserved_cache_name(std::string_view name) {
  std::string_view trimmed = name;
  while (!trimmed.empty() && (trimmed.back() == '.' || trimmed.back() == ' ')) trimmed.remove_suffix(1);
  // The cache's own names: an entry spelt like one would be taken for it
  // (a ".complete" entry for the manifest of a folder that is not whole).
  if (ascii_iequals(trimmed, storage::kClinicalLockName) || ascii_iequals(trimmed, kUnzipManifestName))
    return true;
  const std::string_view temp = storage::kClinicalTempSuffix;
  if (trimmed.size() >= temp.size() && ascii_iequals(trimmed.substr(trimmed.size() - temp.size()), temp))
    return true;
  return name.find_first_of("?*:\"<>\\|") != std::string_view::npos;
}

bool path_has_bad_component(const std::filesystem::path& path) {
  for (const auto& component : path) {
    std::string text = component.string();
    if (text == "/") text = "\\";
    if (is_reserved_cache_name(text)) return true;
  }
  return false;
}

std::optional<std::string> skipped_records_notice(std::uint64_t count) {
  if (count == 0) return std::nullopt;
  return fmt::format("{} {} ราย", "รายการที่ข้อมูลเกินกำหนดและไม่ได้นำเข้า", count);
}

bool check_unzip_manifest(const std::filesystem::path& folder, std::uint64_t max_file,
                          std::uint64_t max_set) {
  return unzip_manifest_files(folder, max_file, max_set).has_value();
}

std::optional<std::vector<std::filesystem::path>> unzip_manifest_files(const std::filesystem::path& folder,
                                                                       std::uint64_t max_file, std::uint64_t max_set) {
  auto manifest = storage::read_protected_file(folder / kUnzipManifestName, kUnzipManifestLimit);
  if (!manifest) return std::nullopt;
  std::string_view text = manifest->bytes;
  if (!is_valid_utf8(text) || text.size() < kUnzipManifestHeader.size() + 1 ||
      !text.starts_with(kUnzipManifestHeader) || text[kUnzipManifestHeader.size()] != '\n')
    return std::nullopt;
  text.remove_prefix(kUnzipManifestHeader.size() + 1);

  std::vector<std::filesystem::path> files;
  std::uint64_t lines = 0;
  std::uint64_t total = 0;
  std::set<std::vector<std::string>> seen;
  while (!text.empty()) {
    std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
    if (!line.empty() && line.back() == '\r' && lf != std::string_view::npos) line.remove_suffix(1);

    std::size_t t1 = line.find('\t');
    if (t1 == std::string_view::npos) return std::nullopt;
    std::size_t t2 = line.find('\t', t1 + 1);
    if (t2 == std::string_view::npos || line.find('\t', t2 + 1) != std::string_view::npos) return std::nullopt;
    std::string_view digest = line.substr(0, t1);
    std::string_view size_text = line.substr(t1 + 1, t2 - t1 - 1);
    std::string_view rel = line.substr(t2 + 1);

    auto size = parse_size_field(size_text);
    if (!size) return std::nullopt;
    if (++lines > kMaxZipEntries) return std::nullopt;
    total = add_saturating(total, *size);
    if (*size > max_file || total > max_set) return std::nullopt;
    if (!is_hex64(digest)) return std::nullopt;

    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
      std::size_t slash = rel.find('/', start);
      std::string_view part = rel.substr(start, slash == std::string_view::npos ? slash : slash - start);
      if (part.empty() || part == "." || part == ".." || is_reserved_cache_name(part)) return std::nullopt;
      parts.emplace_back(part);
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
    if (!seen.insert(parts).second) return std::nullopt;
    std::filesystem::path file = join_path(folder, parts);

    struct stat st;
    if (::lstat(file.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) return std::nullopt;
    auto content = storage::read_protected_file(file, max_file);
    if (!content || content->bytes.size() != *size) return std::nullopt;
    if (!lower_equals(platform::sha256_hex(content->bytes), digest)) return std::nullopt;
    files.push_back(std::move(file));
  }
  return files;
}

Result<ZipImport, std::string> import_zip(const std::filesystem::path& archive, std::uint64_t max_file,
                                          std::uint64_t max_set, const ZipImportOptions& options) {
  auto root = unzip_cache_root();
  if (!root) return fail(kMsgZipUnreadable);
  return import_zip_into(*root, archive, max_file, max_set, options);
}

Result<ZipImport, std::string> import_zip_into(const std::filesystem::path& cache_root,
                                               const std::filesystem::path& archive,
                                               std::uint64_t max_file, std::uint64_t max_set,
                                               const ZipImportOptions& options) {
  platform::FileSystem& fs = options.fs != nullptr ? *options.fs : platform::real_file_system();
  // 1-2. Open without following a link; the metadata is that of the open file.
  struct stat st;
  auto opened = platform::open_plain_file(archive, platform::FollowLinks::No, &st);
  if (!opened) {
    if (opened.error().kind == platform::FsError::Kind::NotPlainFile) return Err{not_regular_file_message(archive)};
    return fail(kMsgZipUnreadable);
  }
  platform::UniqueFd fd = std::move(opened).value();
  const std::uint64_t size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  if (size > max_set) return fail(kMsgFileTooLarge);
  // 3-4.
  if (size < 22) return fail(kMsgZipUnreadable);
  ZipPrecheck pre = KAVRIN_TRY(check_zip_archive(fd.get(), size, max_file, max_set));
  // Every entry becomes a file or folder that the set's walk will list:
  // more than the walk may still take is refused now, not after thousands
  // of files were written under the cache lock.
  if (pre.entries > options.max_entries) return fail(kMsgTooManyEntries);
  // 5. The stamp before the digest: if it still holds after unpacking, the
  // unpacked bytes are the hashed bytes.
  const std::optional<ArchiveStamp> stamp = stamp_of(fd.get());
  if (!stamp) return fail(kMsgZipUnreadable);
  std::string digest = KAVRIN_TRY(hash_archive(fd.get()));
  if (options.after_hash) options.after_hash();
  // 6. The reader owns the descriptor from here on and lives to the end, so
  // the raw number stays valid for the final check.
  const int archive_fd = fd.get();
  auto reader_opened = internal::ZipReader::open(open_zip_view(std::move(fd), pre.view_end));
  if (!reader_opened) return fail(kMsgZipUnreadable);
  internal::ZipReader reader = std::move(reader_opened).value();
  if (reader.entry_count() > kMaxZipEntries) return fail(kMsgTooManyEntries);
  if (reader.entry_count() != pre.entries) return fail(kMsgZipStructure);

  // 7-8. The cache root's lock, held to the end (and beyond, for a caller
  // that reads the folder). A cache root that is a link, or another user's,
  // is not written through.
  if (auto bad = storage::check_own_folder(cache_root)) return Err{storage::local_file_problem_thai(*bad)};
  const std::filesystem::path folder = cache_root / (std::string(kUnzipFolderPrefix) + digest);
  auto lock = storage::lock_protected_dir(folder);
  if (!lock) return fail(kMsgZipUnreadable);
  auto done = [&](bool reused, std::vector<std::filesystem::path> files) {
    ZipImport out{folder, reused, std::move(files), {}};
    if (options.hold_lock) out.lock = std::move(lock).value();
    return out;
  };

  // 9.
  if (auto files = unzip_manifest_files(folder, max_file, max_set)) return done(true, std::move(*files));

  // 10. Whatever stands at the folder's name (a stale folder, a link) goes.
  std::error_code ec;
  auto existing = std::filesystem::symlink_status(folder, ec);
  if (!ec && existing.type() != std::filesystem::file_type::not_found) {
    remove_tree(folder, ec);
    if (ec) return fail(kMsgZipUnreadable);
  } else if (ec && ec != std::errc::no_such_file_or_directory) {
    return fail(kMsgZipUnreadable);
  }
  if (::mkdir(folder.c_str(), 0700) != 0) return fail(kMsgZipUnreadable);
  CleanupGuard guard(folder);

  // 11.
  std::map<std::vector<std::string>, Extracted> extracted;
  std::uint64_t written = 0;
  for (std::uint64_t i = 0; i < pre.entries; ++i) {
    const CentralEntry& entry = pre.central[static_cast<std::size_t>(i)];
    // The reader's name must be the stored one: libzip hands names out as C
    // strings, so a name with a NUL byte would otherwise be cut short.
    auto name = reader.raw_name(i);
    if (!name || *name != entry.name) return fail(kMsgZipUnreadable);
    auto parts = safe_entry_name(entry.name);
    if (!parts || entry.is_symlink) return fail(kMsgZipUnreadable);
    const std::filesystem::path relative = join_path({}, *parts);
    if (path_has_bad_component(relative)) return fail(kMsgZipUnreadable);
    const std::filesystem::path target = folder / relative;

    if (entry.name.back() == '/' || entry.name.back() == '\\') {
      (void)platform::create_private_dirs(target);
      continue;
    }
    (void)platform::create_private_dirs(target.parent_path());

    auto declared = reader.declared_size(i);
    if (!declared) return fail(kMsgZipUnreadable);
    const std::uint64_t room = written > max_set ? 0 : max_set - written;
    if (*declared > max_file || *declared > room) return fail(kMsgFileTooLarge);
    // Two entries naming one file (perhaps spelt "a/b" and "a\b", or two
    // code page 874 names that decode alike) leave it unclear which content
    // is meant: refused, not resolved by order.
    if (extracted.contains(*parts)) return fail(kMsgZipUnreadable);
    std::string data = KAVRIN_TRY(reader.read_exact(i, *declared));
    if (!storage::write_protected_file_locked(target, data, max_file, fs)) return fail(kMsgZipUnreadable);
    extracted.emplace(*parts, Extracted{*declared, platform::sha256_hex(data)});
    written += *declared;
  }

  // The archive must be the one that was hashed: a write in place between
  // hashing and now would leave another archive's content under this
  // archive's name, reused for good.
  const std::optional<ArchiveStamp> after = stamp_of(archive_fd);
  if (!after || !(*after == *stamp)) return fail(kMsgZipUnreadable);
  if (KAVRIN_TRY(hash_archive(archive_fd)) != digest) return fail(kMsgZipUnreadable);

  // 12-13.
  std::string manifest = std::string(kUnzipManifestHeader) + "\n";
  for (const auto& [parts, info] : extracted)
    manifest += fmt::format("{}\t{}\t{}\n", info.sha256, info.size, join_parts(parts));
  if (!storage::write_protected_file_locked(folder / kUnzipManifestName, manifest, kUnzipManifestLimit, fs))
    return fail(kMsgZipUnreadable);
  // 14.
  guard.disarm();
  std::vector<std::filesystem::path> files;
  files.reserve(extracted.size());
  for (const auto& [parts, info] : extracted) files.push_back(join_path(folder, parts));
  return done(false, std::move(files));
}

}  // namespace kavrin::ingest
