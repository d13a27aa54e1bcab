/*
 * Exercises update_json_file_locked, which hands the stored text of a keyed file to a callback
 * under a lock and saves what comes back. The callback may return new text, an empty optional to
 * leave the file alone, or an error that reaches the caller. Most tests pass append_line as the
 * callback, so the lines in the file show which updates took effect. Bad keys, oversize text, a
 * leftover temporary, a failed rename and competing threads are each tried.
 */
#include "storage/locked_json_file.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/faulty_file_system.h"
#include "platform/temp_env.h"

namespace kavrin::storage {
namespace {

using testenv::list_names;
using testenv::read_file;
using testenv::TempUserEnv;
using testenv::write_file;

// An update that appends one line, or nothing when it is there already.
JsonFileUpdate append_line(std::string line) {
  // The line is captured by value, since the returned function outlives this call's parameter.
  return [line](const std::optional<std::string>& stored)
             -> Result<std::optional<std::string>, AuditHistoryError> {
    std::string text = stored.value_or("");
    // The line break is part of the search, so "1-2" is not taken as present because "1-23" is
    // stored.
    if (text.find(line + "\n") != std::string::npos) return std::optional<std::string>();
    return std::optional<std::string>(text + line + "\n");
  };
}

TEST(LockedJsonFile, CreatesThenAppendsAndSkipsRepeats) {
  TempUserEnv env;
  auto folder = env.data_dir() / "audit-history";
  ASSERT_TRUE(update_json_file_locked(folder, "ds-1", 1 << 20, append_line("a")));
  ASSERT_TRUE(update_json_file_locked(folder, "ds-1", 1 << 20, append_line("b")));
  ASSERT_TRUE(update_json_file_locked(folder, "ds-1", 1 << 20, append_line("a")));
  EXPECT_EQ(read_file(folder / "ds-1.json"), "a\nb\n");
  // The data file and its lock remain; the temporary used for saving is gone.
  EXPECT_EQ(list_names(folder), (std::set<std::string>{"ds-1.json", "ds-1.lock"}));
  EXPECT_EQ(testenv::mode_of(folder), 0700u);
  EXPECT_EQ(testenv::mode_of(folder / "ds-1.json"), 0600u);
}

TEST(LockedJsonFile, BadKeysAreDamagedBeforeAnythingIsTouched) {
  TempUserEnv env;
  auto folder = env.data_dir() / "audit-history";
  // A dot, a space, 65 characters and no characters at all. 64 characters pass below, so the
  // length limit is exact.
  for (const std::string& key : {std::string("a.b"), std::string("a b"), std::string(65, 'k'), std::string()}) {
    auto r = update_json_file_locked(folder, key, 100, append_line("x"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), AuditHistoryError::Damaged);
  }
  // Keys are checked before the folder is made, so the refused calls leave no trace on disk.
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_TRUE(update_json_file_locked(folder, std::string(64, 'k'), 100, append_line("x")));
}

TEST(LockedJsonFile, UpdateRefusalAndOversizeLeaveFileUnchanged) {
  TempUserEnv env;
  auto folder = env.data_dir() / "h";
  ASSERT_TRUE(update_json_file_locked(folder, "k", 100, append_line("a")));
  auto refuse = [](const std::optional<std::string>&) -> Result<std::optional<std::string>, AuditHistoryError> {
    return err(AuditHistoryError::Damaged);
  };
  EXPECT_EQ(update_json_file_locked(folder, "k", 100, refuse).error(), AuditHistoryError::Damaged);
  // The stored "a\n" is 2 bytes and the update would make it 4, both over a limit of 1.
  EXPECT_EQ(update_json_file_locked(folder, "k", 1, append_line("b")).error(), AuditHistoryError::Damaged);
  EXPECT_EQ(read_file(folder / "k.json"), "a\n");
}

TEST(LockedJsonFile, LeftoverTemporaryIsReusedAndFailuresKeepTheFile) {
  TempUserEnv env;
  auto folder = env.data_dir() / "h";
  ASSERT_TRUE(update_json_file_locked(folder, "k", 100, append_line("a")));
  write_file(folder / "k.json.tmp", "leftover from a crash");
  ASSERT_TRUE(update_json_file_locked(folder, "k", 100, append_line("b")));
  EXPECT_EQ(read_file(folder / "k.json"), "a\nb\n");
  EXPECT_FALSE(std::filesystem::exists(folder / "k.json.tmp"));
  platform::FaultyFileSystem fs;
  // Fails the first rename, the step that puts the finished temporary in the target's place.
  fs.fail_at(platform::FaultyFileSystem::Op::Rename, 1);
  EXPECT_EQ(update_json_file_locked(folder, "k", 100, append_line("c"), fs).error(),
            AuditHistoryError::SaveFailed);
  EXPECT_EQ(read_file(folder / "k.json"), "a\nb\n");
}

TEST(LockedJsonFile, ConcurrentUpdatersLoseNothing) {
  TempUserEnv env;
  auto folder = env.data_dir() / "h";
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(update_json_file_locked(folder, "k", 1 << 20,
                                            append_line(std::to_string(t) + "-" + std::to_string(i))));
      }
    });
  }
  for (auto& th : threads) th.join();
  std::string text = read_file(folder / "k.json");
  // Eight threads with five different lines each give 40. An update that read the file before
  // another's save and wrote after it would drop a line and lower the count.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 40);
}

TEST(AuditHistoryErrorKinds, Texts) {
  EXPECT_EQ(audit_history_error_text(AuditHistoryError::StoreUnavailable),
            "เปิดที่เก็บประวัติการตรวจสอบในเครื่องไม่ได้");
  EXPECT_EQ(audit_history_error_text(AuditHistoryError::SaveFailed), "บันทึกประวัติการตรวจสอบในเครื่องไม่ได้");
  EXPECT_EQ(audit_history_error_text(AuditHistoryError::Damaged), "ประวัติการตรวจสอบในเครื่องเสียหาย");
}

}  // namespace
}  // namespace kavrin::storage
