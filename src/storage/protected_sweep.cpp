#include "storage/protected_sweep.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/plain_file.h"
#include "platform/user_dirs.h"
#include "platform/utf8.h"
#include "storage/identifier.h"
#include "storage/protected_file.h"
#include "storage/protected_file_format.h"

namespace kavrin::storage {

namespace {

using Kind = LocalFileProblem::Kind;

struct WorkItem {
  std::filesystem::path folder;
  std::uint64_t limit;
  bool descend;
};

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

LocalFileProblem problem(Kind kind, const std::filesystem::path& path) { return {kind, path, 0, 0, 0, false}; }
LocalFileProblem system_problem(const std::filesystem::path& path, int code) {
  return {Kind::Unprotectable, path, code, 0, 0, false};
}

// The lock file is recognised whatever its letter case and with trailing
// dots and spaces, as the folder may have been copied from a system that
// ignores both.
bool is_lock_file_name(std::string name) {
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  if (name.size() != kClinicalLockName.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kClinicalLockName[i]) return false;
  }
  return true;
}

// ".idk_<identifier>.clinical.tmp": the temporary file of a protected write.
bool is_clinical_temp_name(std::string_view name) {
  if (!name.starts_with('.') || !name.ends_with(kClinicalTempSuffix)) return false;
  name.remove_prefix(1);
  name.remove_suffix(kClinicalTempSuffix.size());
  return is_valid_id(name, "idk_");
}

// Makes an entry of this user's that others may reach (any group or other
// bit) 0700 (folders) or 0600 (files). A failure (a read-only file system)
// leaves it as it is.
bool tighten(const std::filesystem::path& path, const struct stat& st) {
  if (st.st_uid != ::geteuid() || (st.st_mode & 077) == 0) return false;
  const mode_t wanted = S_ISDIR(st.st_mode) ? 0700 : 0600;
  return ::fchmodat(AT_FDCWD, path.c_str(), wanted, AT_SYMLINK_NOFOLLOW) == 0;
}

// Lists the names of `folder` (an open listing), counting each against the
// budget. False when the budget ran out or the listing failed (`error`).
bool list_names(DIR* dir, std::size_t& budget, std::vector<std::string>& names, int& error) {
  for (;;) {
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      error = errno;
      return error == 0;
    }
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (budget == 0) return false;
    --budget;
    names.push_back(std::move(name));
  }
}

// Removes a dead writer's temporary file under the folder's lock: every
// protected write holds that lock from the creation of its temporary file
// to its rename, so a temporary file seen under the lock is no live one's.
// A lock that cannot be taken (a read-only folder) leaves it.
bool remove_temporary(const std::filesystem::path& file) {
  auto lock = lock_protected_dir(file);
  if (!lock) return false;
  struct stat st;
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::unlink(file.c_str()) == 0;
}

// Protects one untagged file. Its head is read first without the lock: a
// tagged file needs nothing, and a folder that cannot be locked (read-only)
// is no failure while its files are protected already. `rewritten` tells
// whether the file was rewritten.
std::optional<LocalFileProblem> protect_one(const std::filesystem::path& file, std::uint64_t limit,
                                            const struct stat& st, bool& rewritten) {
  rewritten = false;
  {
    auto fd = platform::open_plain_file(file, platform::FollowLinks::No);
    // A file that another writer replaced or removed since the listing (a
    // temporary file that was renamed) has nothing left to protect.
    if (!fd && fd.error() == platform::FsError::system(platform::FsOp::Open, ENOENT)) return std::nullopt;
    if (!fd && fd.error().kind == platform::FsError::Kind::NotPlainFile) return problem(Kind::NotRegular, file);
    if (!fd) return system_problem(file, fd.error().code);
    auto head = platform::read_prefix(fd->get(), kProtectedTag.size());
    if (!head) return system_problem(file, head.error().code);
    if (*head == kProtectedTag) return std::nullopt;
  }
  if (static_cast<std::uint64_t>(st.st_size) > limit) {
    LocalFileProblem p = problem(Kind::TooLarge, file);
    p.limit = limit;
    return p;
  }
  auto lock = lock_protected_dir(file);
  if (!lock) return system_problem(file, lock.error().kind == ProtectedFileError::Kind::Io ? lock.error().code : 0);
  auto content = read_protected_file(file, limit);
  if (!content) {
    const ProtectedFileError& e = content.error();
    if (e.kind == ProtectedFileError::Kind::Io && e.code == ENOENT) return std::nullopt;
    if (e.kind == ProtectedFileError::Kind::Io) return system_problem(file, e.code);
    if (e.not_regular_file) return problem(Kind::NotRegular, file);
    LocalFileProblem p = problem(Kind::TooLarge, file);  // it grew past the limit since the listing
    p.limit = limit;
    return p;
  }
  if (content->was_protected) return std::nullopt;  // replaced by a writer since the head was read
  platform::FileTimes times;
  times.last_write = st.st_mtim;
  auto written = write_protected_file(file, content->bytes, limit, times);
  if (!written) {
    const ProtectedFileError& e = written.error();
    return system_problem(file, e.kind == ProtectedFileError::Kind::Io ? e.code : 0);
  }
  rewritten = true;
  return std::nullopt;
}

// Visits the entries below the folders of `work`, depth first, never
// following a link: `visit(folder, entry)` returns whether the entry is a
// folder to go into. Stops quietly once `budget` entries have been seen.
template <typename Visit>
void walk_entries(std::vector<std::filesystem::path> work, std::size_t budget, Visit visit) {
  while (!work.empty()) {
    const std::filesystem::path folder = std::move(work.back());
    work.pop_back();
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) continue;
    while (const dirent* entry = ::readdir(dir.get())) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (budget == 0) return;
      --budget;
      if (visit(folder, *entry)) work.push_back(folder / name);
    }
  }
}

// Tightens the folders under `root` (not the files: a folder of 0700 keeps
// others out of everything in it), at every level, never following a link.
// Stops quietly when the budget runs out.
void tighten_folders(const std::filesystem::path& root, std::size_t budget, SweepReport& report) {
  walk_entries({root}, budget, [&](const std::filesystem::path& folder, const dirent& entry) {
    if (entry.d_type != DT_DIR && entry.d_type != DT_UNKNOWN) return false;
    const std::filesystem::path path = folder / entry.d_name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (tighten(path, st)) ++report.tightened;
    return st.st_uid == ::geteuid();
  });
}

bool is_tagged(const std::filesystem::path& file) {
  auto fd = platform::open_plain_file(file, platform::FollowLinks::No);
  if (!fd) return false;
  auto head = platform::read_prefix(fd->get(), kProtectedTag.size());
  return head && *head == kProtectedTag;
}

}  // namespace

std::optional<LocalFileProblem> check_and_tighten_own_folder(const std::filesystem::path& folder) {
  if (std::optional<LocalFileProblem> bad = check_own_folder(folder)) return bad;
  struct stat st;
  if (::lstat(folder.c_str(), &st) == 0) (void)tighten(folder, st);
  return std::nullopt;
}

std::string local_file_problem_text(const LocalFileProblem& p) {
  const std::string path = platform::display_path(p.path);
  switch (p.kind) {
    case Kind::NoFolder:
      return std::string(platform::kMsgNoUserDataDir);
    case Kind::Link:
      if (p.own_folder) return fmt::format("{} is a symbolic link, not a folder of your own; move it away", path);
      return fmt::format("{} is a symbolic link; move it out of the folder", path);
    case Kind::NotFolder:
      return fmt::format("{} is not a folder; move it away", path);
    case Kind::NotRegular:
      return fmt::format("{} is not a regular file; move it out of the folder", path);
    case Kind::ForeignOwner:
      if (p.own_folder)
        return fmt::format("{} belongs to another user (uid {}); Kavrin uses only folders of your own: move it away",
                           path, p.owner);
      return fmt::format("{} belongs to another user (uid {}); move it out of the folder", path, p.owner);
    case Kind::TooLarge:
      return fmt::format("{} is an older unprotected file larger than {} bytes and cannot be protected; move it out "
                         "of the folder",
                         path, p.limit);
    case Kind::Unprotectable:
      if (p.own_folder) return fmt::format("{} cannot be used: {}; check its permissions", path, std::strerror(p.code));
      if (p.code != 0)
        return fmt::format("{} cannot be protected: {}; check its permissions and the free space", path,
                           std::strerror(p.code));
      return fmt::format("{} cannot be protected; check the protection key and the free space", path);
    case Kind::TooManyEntries:
      return fmt::format("{} holds too many entries to be checked; move older files out of it", path);
  }
  return path;
}

std::string local_file_problem_thai(const LocalFileProblem& p) {
  const std::string path = platform::display_path(p.path);
  switch (p.kind) {
    case Kind::NoFolder:
      return "ไม่พบโฟลเดอร์ข้อมูลของผู้ใช้ กรุณาตั้งค่า LOCALAPPDATA, XDG_DATA_HOME หรือ HOME เป็นพาธเต็ม";
    case Kind::Link:
      if (p.own_folder)
        return fmt::format("{} เป็นลิงก์สัญลักษณ์ ไม่ใช่โฟลเดอร์ของท่านเอง กรุณาย้ายออกแล้วเปิดโปรแกรมใหม่", path);
      return fmt::format("{} เป็นลิงก์สัญลักษณ์ กรุณาย้ายออกจากโฟลเดอร์", path);
    case Kind::NotFolder:
      return fmt::format("{} ไม่ใช่โฟลเดอร์ กรุณาย้ายออกแล้วเปิดโปรแกรมใหม่", path);
    case Kind::NotRegular:
      return fmt::format("{} ไม่ใช่ไฟล์ปกติ กรุณาย้ายออกจากโฟลเดอร์", path);
    case Kind::ForeignOwner:
      if (p.own_folder)
        return fmt::format("{} เป็นของบัญชีผู้ใช้อื่น (uid {}) โปรแกรมใช้เฉพาะโฟลเดอร์ของท่านเอง กรุณาย้ายออก", path,
                           p.owner);
      return fmt::format("{} เป็นของบัญชีผู้ใช้อื่น (uid {}) กรุณาย้ายออกจากโฟลเดอร์", path, p.owner);
    case Kind::TooLarge:
      return fmt::format("{} เป็นไฟล์เดิมที่ไม่ได้ปกป้องและใหญ่เกิน {} ไบต์ จึงปกป้องไม่ได้ กรุณาย้ายออกจากโฟลเดอร์", path,
                         p.limit);
    case Kind::Unprotectable:
      if (p.own_folder) return fmt::format("ใช้ {} ไม่ได้ ({}) กรุณาตรวจสอบสิทธิ์", path, std::strerror(p.code));
      if (p.code != 0)
        return fmt::format("ปกป้อง {} ไม่ได้ ({}) กรุณาตรวจสอบสิทธิ์และพื้นที่จัดเก็บ", path, std::strerror(p.code));
      return fmt::format("ปกป้อง {} ไม่ได้ กรุณาตรวจสอบกุญแจป้องกันข้อมูลและพื้นที่จัดเก็บ", path);
    case Kind::TooManyEntries:
      return fmt::format("{} มีรายการมากเกินกว่าจะตรวจได้ กรุณาย้ายไฟล์เก่าออก", path);
  }
  return path;
}

std::optional<LocalFileProblem> check_own_folder(const std::filesystem::path& folder) {
  struct stat st;
  std::optional<LocalFileProblem> found;
  if (::lstat(folder.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    found = system_problem(folder, errno);
  } else if (S_ISLNK(st.st_mode)) {
    found = problem(Kind::Link, folder);
  } else if (!S_ISDIR(st.st_mode)) {
    found = problem(Kind::NotFolder, folder);
  } else if (st.st_uid != ::geteuid()) {
    found = problem(Kind::ForeignOwner, folder);
    found->owner = st.st_uid;
  } else {
    return std::nullopt;
  }
  found->own_folder = true;
  return found;
}

SweepReport sweep_local_files(std::size_t entry_budget) {
  SweepReport report;
  const std::optional<std::filesystem::path> root = platform::user_data_dir();
  if (!root) {
    report.refused = problem(Kind::NoFolder, {});
    report.refused->own_folder = true;
    return report;
  }
  if (std::optional<LocalFileProblem> bad = check_own_folder(*root)) {
    report.refused = std::move(bad);
    return report;
  }
  struct stat st;
  if (::lstat(root->c_str(), &st) != 0) return report;  // no folder yet: nothing to sweep
  if (tighten(*root, st)) ++report.tightened;

  // Taken from the end: "unzipped" first, its subfolders depth first.
  std::vector<WorkItem> work{{*root / "sessions", kSessionsLimit, false},
                             {*root / "unzipped", kUnzippedLimit, true}};
  std::size_t budget = entry_budget;
  bool protection_failed = false;
  while (!work.empty() && !protection_failed) {
    WorkItem item = std::move(work.back());
    work.pop_back();
    if (std::optional<LocalFileProblem> bad = check_own_folder(item.folder)) {
      report.left.push_back(std::move(*bad));
      continue;
    }
    if (::lstat(item.folder.c_str(), &st) != 0) continue;  // missing
    if (tighten(item.folder, st)) ++report.tightened;
    std::unique_ptr<DIR, DirCloser> dir(::opendir(item.folder.c_str()));
    if (!dir) {
      LocalFileProblem p = system_problem(item.folder, errno);
      p.own_folder = true;
      report.left.push_back(std::move(p));
      continue;
    }
    // Collect the names first: the rewrites below add and remove temporary
    // files in this folder while it is being listed.
    std::vector<std::string> names;
    int error = 0;
    if (!list_names(dir.get(), budget, names, error)) {
      report.left.push_back(error != 0 ? system_problem(item.folder, error) : problem(Kind::TooManyEntries, item.folder));
      if (error == 0) break;  // the budget is the whole sweep's
      continue;
    }
    dir.reset();
    for (const std::string& name : names) {
      const std::filesystem::path path = item.folder / name;
      if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) report.left.push_back(system_problem(path, errno));  // else gone since the listing
        continue;
      }
      if (S_ISLNK(st.st_mode)) {
        report.left.push_back(problem(Kind::Link, path));
        continue;
      }
      if (S_ISDIR(st.st_mode)) {
        if (item.descend) work.push_back({path, item.limit, true});
        continue;
      }
      if (!S_ISREG(st.st_mode)) {
        report.left.push_back(problem(Kind::NotRegular, path));
        continue;
      }
      if (is_lock_file_name(name)) continue;
      if (st.st_uid != ::geteuid()) {
        LocalFileProblem p = problem(Kind::ForeignOwner, path);
        p.owner = st.st_uid;
        report.left.push_back(std::move(p));
        continue;
      }
      if (is_clinical_temp_name(name)) {
        if (remove_temporary(path)) ++report.removed_temporaries;
        continue;
      }
      if (tighten(path, st)) ++report.tightened;
      bool rewritten = false;
      if (std::optional<LocalFileProblem> bad = protect_one(path, item.limit, st, rewritten)) {
        // Without the protection no other file can be protected either.
        protection_failed = bad->kind == Kind::Unprotectable && bad->code == 0;
        report.left.push_back(std::move(*bad));
        if (protection_failed) break;
        continue;
      }
      if (rewritten) ++report.protected_files;
    }
  }
  tighten_folders(*root, entry_budget, report);
  return report;
}

std::size_t count_protected_files(const std::filesystem::path& root, std::size_t entry_budget) {
  std::size_t count = 0;
  walk_entries({root / "sessions", root / "unzipped", root / "request-journals"}, entry_budget,
               [&](const std::filesystem::path& folder, const dirent& entry) {
                 const std::string_view name = entry.d_name;
                 const std::filesystem::path path = folder / name;
                 struct stat st;
                 if (::lstat(path.c_str(), &st) != 0) return false;
                 // The subfolders of "sessions" hold nothing of the program's.
                 if (S_ISDIR(st.st_mode)) return folder != root / "sessions";
                 if (!S_ISREG(st.st_mode) || name.ends_with(".lock") || name.ends_with(".tmp")) return false;
                 // Every file of the journal folders is protected; in the other
                 // two an older plain file may wait for the sweep, which any
                 // key can read.
                 if (folder.native().starts_with((root / "request-journals").native()) || is_tagged(path)) ++count;
                 return false;
               });
  return count;
}

}  // namespace kavrin::storage
