#include "app/local_storage.h"

#include <sys/stat.h>

#include <cerrno>
#include <ctime>

#include <fmt/format.h>

#include "platform/data_protection.h"
#include "platform/user_dirs.h"
#include "platform/utf8.h"
#include "storage/protected_sweep.h"

namespace kavrin::app {

namespace {

LocalStorageNote note_of(const storage::LocalFileProblem& problem) {
  return {storage::local_file_problem_text(problem), storage::local_file_problem_thai(problem)};
}

LocalStorageNote key_refused_note(const std::filesystem::path& key) {
  const std::string path = platform::display_path(key);
  return {fmt::format("the protection key {} is refused: it must be a file of 32 bytes of yours that no one else "
                      "can read or write; nothing can be saved protected until then",
                      path),
          fmt::format("ใช้กุญแจป้องกันข้อมูล {} ไม่ได้ ต้องเป็นไฟล์ขนาด 32 ไบต์ของท่านที่ผู้อื่นอ่านหรือเขียนไม่ได้ "
                      "ระหว่างนี้จะบันทึกข้อมูลที่ต้องปกป้องไม่ได้",
                      path)};
}

std::int64_t now_seconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Compares the key with the one the saved files record. The saved files of
// a key that is missing or changed can never be read again: that is said
// once, when it is found, and recorded with its time, so that a reading
// that fails later can tell such a file from a damaged one.
void check_key(const std::filesystem::path& root, LocalStorageCheck& check) {
  auto key_path = platform::protection_key_path();
  if (!key_path) return;  // no key folder: every protected write fails and says so
  struct stat st;
  if (::lstat(key_path->c_str(), &st) != 0) {
    if (errno != ENOENT) {
      check.notes.push_back(key_refused_note(*key_path));
      return;
    }
    // With nothing protected under the old key a new key loses nothing: it
    // is made when first needed (at once when a record of the old key would
    // stop that).
    const std::size_t unreadable = storage::count_protected_files(root);
    if (unreadable == 0 && !platform::read_key_record()) return;
    if (unreadable > 0) check.notes.push_back(key_replaced_note(unreadable));
    auto made = platform::create_user_key();
    if (!made) {
      check.notes.push_back(key_refused_note(*key_path));
      return;
    }
    (void)platform::write_key_record(
        {platform::key_fingerprint(*made), unreadable > 0 ? std::optional<std::int64_t>(now_seconds()) : std::nullopt});
    return;
  }
  auto key = platform::load_user_key();
  if (!key) {
    check.notes.push_back(key_refused_note(*key_path));
    return;
  }
  const std::string fingerprint = platform::key_fingerprint(*key);
  const std::optional<platform::KeyRecord> record = platform::read_key_record();
  if (!record) {
    // Written by a version that kept no record: this key is taken as theirs.
    (void)platform::write_key_record({fingerprint, std::nullopt});
    return;
  }
  if (record->fingerprint == fingerprint) return;
  if (const std::size_t unreadable = storage::count_protected_files(root); unreadable > 0)
    check.notes.push_back(key_replaced_note(unreadable));
  (void)platform::write_key_record({fingerprint, now_seconds()});
}

}  // namespace

LocalStorageNote key_replaced_note(std::size_t unreadable) {
  return {fmt::format("the protection key was replaced; {} saved file(s) written under the old key cannot be read",
                      unreadable),
          fmt::format("กุญแจป้องกันข้อมูลถูกแทนที่แล้ว ไฟล์ที่บันทึกไว้ {} ไฟล์ซึ่งเขียนด้วยกุญแจเดิมจะเปิดอ่านไม่ได้",
                      unreadable)};
}

LocalStorageCheck check_local_storage() {
  LocalStorageCheck check;
  if (std::optional<std::filesystem::path> config = platform::user_config_dir()) {
    if (auto bad = storage::check_and_tighten_own_folder(*config)) {
      check.refusal = note_of(*bad);
      return check;
    }
  }
  const std::optional<std::filesystem::path> root = platform::user_data_dir();
  if (root) {
    if (auto bad = storage::check_own_folder(*root)) {
      check.refusal = note_of(*bad);
      return check;
    }
    // Before the sweep, which protects older plain files with the key.
    check_key(*root, check);
  }
  storage::SweepReport swept = storage::sweep_local_files();
  if (swept.refused) {
    check.refusal = note_of(*swept.refused);
    return check;
  }
  for (const storage::LocalFileProblem& problem : swept.left) check.notes.push_back(note_of(problem));
  return check;
}

}  // namespace kavrin::app
