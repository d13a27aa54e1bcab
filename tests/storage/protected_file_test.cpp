/*
 * Tests how clinical files are sealed on disk and opened again. A sealed file is a 25-byte tag
 * followed by the protected content; a file without that tag is read back as plain bytes with
 * was_protected false. Writes go to a temporary that is renamed over the target, so the tests
 * break single steps, or kill a writer process, and then require complete old or new content. The
 * locked write makes its folder and a .clinical.lock file there, while the other two write calls
 * are tested in a folder made beforehand.
 */
#include "storage/protected_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "platform/data_protection.h"
#include "platform/faulty_file_system.h"
#include "platform/temp_env.h"
#include "storage/identifier.h"
#include "storage/protected_file_format.h"

namespace kavrin::storage {
namespace {

using testenv::list_names;
using testenv::mode_of;
using testenv::read_file;
using testenv::TempUserEnv;
using testenv::write_file;

// Gives each test its own user environment. env_ must stay declared before dir_, because members
// are initialised in that order and dir_ is built from env_.
class ProtectedFileTest : public ::testing::Test {
 protected:
  TempUserEnv env_;
  std::filesystem::path dir_ = env_.data_dir() / "sessions";
};

TEST_F(ProtectedFileTest, WriteCreatesTaggedProtectedFileInPrivateFolders) {
  auto target = dir_ / "session.json";
  const std::string content = R"({"an":"6700123","name":"สมชาย"})";
  ASSERT_TRUE(write_protected_file_locked(target, content, kSessionsLimit));
  std::string raw = read_file(target);
  EXPECT_EQ(raw.substr(0, 25), kProtectedTag);
  // Tag, content and a constant protection overhead make up the whole file, so nothing else may be
  // stored in it.
  EXPECT_EQ(raw.size(), 25 + content.size() + platform::kProtectionOverhead);
  EXPECT_EQ(raw.find("6700123"), std::string::npos);
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(mode_of(dir_), 0700u);
  EXPECT_EQ(mode_of(env_.data_dir()), 0700u);
  EXPECT_EQ(mode_of(dir_ / ".clinical.lock"), 0600u);
  EXPECT_EQ(list_names(dir_), (std::set<std::string>{".clinical.lock", "session.json"}));
  auto back = read_protected_file(target, kSessionsLimit);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->bytes, content);
  EXPECT_TRUE(back->was_protected);
}

TEST_F(ProtectedFileTest, UntaggedFilesReadAsPlainContent) {
  std::filesystem::create_directories(dir_);
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The last two are near misses of the tag: one is 24 bytes, one short of the full 25, and the
  // other is those 24 bytes, a different 25th and four more, 29 in all. Both must come back
  // unchanged, because a file counts as protected only on a full match.
  const Case cases[] = {
      {"empty", ""},
      {"plain json", "{\"a\":1}"},
      {"tag without its zero byte", "Ycrkkg-umsrubrb-ewvvn-l7"},
      {"tag with another last byte", std::string("Ycrkkg-umsrubrb-ewvvn-l7\x01rest", 29)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir_ / "f", c.bytes);
    auto r = read_protected_file(dir_ / "f", 100);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->bytes, c.bytes);
    EXPECT_FALSE(r->was_protected);
  }
}

TEST_F(ProtectedFileTest, LimitsAreCheckedExactly) {
  auto target = dir_ / "f";
  const std::uint64_t limit = 1000;
  ASSERT_TRUE(write_protected_file_locked(target, std::string(limit, 'x'), limit));
  EXPECT_EQ(read_protected_file(target, limit)->bytes.size(), limit);
  auto over = write_protected_file_locked(target, std::string(limit + 1, 'y'), limit);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), ProtectedFileError::refused());
  EXPECT_EQ(over.error().message(), "clinical cache is unreadable or too large");
  // The refused write of 1001 bytes left the earlier 1000 in place.
  EXPECT_EQ(read_protected_file(target, limit)->bytes, std::string(limit, 'x'));
  // Content over a smaller reader limit is refused.
  EXPECT_EQ(read_protected_file(target, limit - 1).error(), ProtectedFileError::refused());
  // An untagged file over L + 65,536 bytes is refused before reading; one
  // within it but over L is refused as content.
  write_file(dir_ / "plain", std::string(limit + kProtectedSlack + 1, 'p'));
  EXPECT_EQ(read_protected_file(dir_ / "plain", limit).error(), ProtectedFileError::refused());
  write_file(dir_ / "plain", std::string(limit + 1, 'p'));
  EXPECT_EQ(read_protected_file(dir_ / "plain", limit).error(), ProtectedFileError::refused());
  // A limit whose slack would overflow.
  EXPECT_EQ(read_protected_file(target, UINT64_MAX - 65'535).error(), ProtectedFileError::refused());
  // Here the limit plus 65,536 is exactly UINT64_MAX and still fits; with the limit one higher, as
  // just before, the sum would wrap to 0.
  EXPECT_TRUE(read_protected_file(target, UINT64_MAX - 65'536));
}

TEST_F(ProtectedFileTest, RefusalsAndPassedOnSystemErrors) {
  auto target = dir_ / "f";
  ASSERT_TRUE(write_protected_file_locked(target, "content", 100));
  // The link points at a file that reads well, so the refusal below is about the link itself.
  std::filesystem::create_symlink(target, dir_ / "link");
  // A link or a folder in a file's place is refused and says what it is.
  EXPECT_EQ(read_protected_file(dir_ / "link", 100).error(), ProtectedFileError::not_a_regular_file());
  std::filesystem::create_directory(dir_ / "sub");
  EXPECT_EQ(read_protected_file(dir_ / "sub", 100).error(), ProtectedFileError::not_a_regular_file());
  EXPECT_EQ(read_protected_file(dir_ / "sub", 100).error().message(), "not a regular file");
  EXPECT_EQ(read_protected_file(dir_ / "sub", 100).error().kind, ProtectedFileError::Kind::InvalidData);
  auto missing = read_protected_file(dir_ / "missing", 100);
  ASSERT_FALSE(missing);
  // A missing file keeps its errno, so callers can tell it from a refused one.
  EXPECT_EQ(missing.error(), ProtectedFileError::io(ENOENT));
  // Another user's tagged file is refused, never returned as plain.
  TempUserEnv other;
  EXPECT_EQ(read_protected_file(target, 100).error(), ProtectedFileError::refused());
  // A path without a folder part cannot be locked.
  EXPECT_EQ(lock_protected_dir("bare").error(), ProtectedFileError::refused());
}

// A folder or FIFO where the file should go is not replaced (a rename
// would silently swap a FIFO for a file) and the error says what stands
// there.
TEST_F(ProtectedFileTest, WritingOverAFolderOrFifoIsRefusedAsNotARegularFile) {
  // The inner folder makes "folder" non-empty, so a removal or replacement would show in the check
  // at the end.
  std::filesystem::create_directories(dir_ / "folder" / "inside");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  for (const char* name : {"folder", "fifo"}) {
    SCOPED_TRACE(name);
    auto r = write_protected_file_locked(dir_ / name, "content", 100);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ProtectedFileError::not_a_regular_file());
    EXPECT_EQ(r.error().message(), "not a regular file");
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "folder" / "inside"));
  EXPECT_TRUE(std::filesystem::is_fifo(dir_ / "fifo"));
}

TEST_F(ProtectedFileTest, KeepsTheGivenWriteTime) {
  std::filesystem::create_directories(dir_);
  auto target = dir_ / "f";
  platform::FileTimes times;
  // The 5 nanoseconds show that the time is not cut to whole seconds.
  times.last_write = timespec{1'600'000'000, 5};
  ASSERT_TRUE(write_protected_file(target, "x", 10, times));
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'600'000'000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 5);
}

TEST_F(ProtectedFileTest, FailureAtEveryStepKeepsOldFileAndNoTemporary) {
  auto target = dir_ / "f";
  using Op = platform::FaultyFileSystem::Op;
  const std::string old_content = "old";
  const std::string new_content = "new content";
  // n says which call of op fails, counted from 1 within one write.
  struct Case {
    Op op;
    int n;
    ProtectedFileError error;
  };
  // The rows follow the order of the steps: tag, blob, sync of the file, rename, sync of the
  // folder. Failures up to the file's sync pass on the system error, while the rename and the
  // folder's sync are reported as refused.
  const Case cases[] = {
      {Op::Write, 1, ProtectedFileError::io(ENOSPC)},  // the tag
      {Op::Write, 2, ProtectedFileError::io(ENOSPC)},  // the blob
      {Op::Fsync, 1, ProtectedFileError::io(ENOSPC)},  // the file
      {Op::Rename, 1, ProtectedFileError::refused()},
      {Op::Fsync, 2, ProtectedFileError::refused()},  // the folder, after the move
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.op) << " " << c.n);
    // Goes through the real file system, to put the old content back after a round that got past
    // the move.
    ASSERT_TRUE(write_protected_file_locked(target, old_content, 100));
    platform::FaultyFileSystem fs;
    fs.fail_at(c.op, c.n, ENOSPC);
    auto r = write_protected_file_locked(target, new_content, 100, fs);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    // When the folder's sync fails the rename has already happened, so the caller gets an error
    // although the new content is in place.
    bool after_move = c.op == Op::Fsync && c.n == 2;
    EXPECT_EQ(read_protected_file(target, 100)->bytes, after_move ? new_content : old_content);
    EXPECT_EQ(list_names(dir_), (std::set<std::string>{".clinical.lock", "f"}));
  }
}

// Sealing a text where it lies writes a file of the same form, which every
// reader opens; over its limit nothing is written; a failure at any step
// keeps the old file and leaves no temporary.
TEST_F(ProtectedFileTest, SealingInPlaceWritesTheSameFormAndFailsLikeTheCopyingForm) {
  std::filesystem::create_directories(dir_);
  auto target = dir_ / "session.json";
  const std::string content = R"({"an":"6700123","name":"สมชาย"})";
  // The call seals the text in its own buffer, so it gets a copy and content stays intact for the
  // comparisons.
  std::string text = content;
  ASSERT_TRUE(write_protected_file_in_place(target, text, kSessionsLimit));
  std::string raw = read_file(target);
  EXPECT_EQ(raw.substr(0, 25), kProtectedTag);
  EXPECT_EQ(raw.size(), 25 + content.size() + platform::kProtectionOverhead);
  EXPECT_EQ(raw.find("6700123"), std::string::npos);
  EXPECT_EQ(mode_of(target), 0600u);
  auto key = platform::load_user_key();
  ASSERT_TRUE(key);
  // Opens the blob directly with the user's key, after skipping the 25 tag bytes, so the format is
  // checked without read_protected_file.
  EXPECT_EQ(*platform::unprotect_with_key(*key, std::string_view(raw).substr(25)), content);
  auto back = read_protected_file(target, kSessionsLimit);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->bytes, content);
  EXPECT_TRUE(back->was_protected);

  std::string over(11, 'y');
  EXPECT_EQ(write_protected_file_in_place(target, over, 10).error(), ProtectedFileError::refused());
  EXPECT_EQ(read_protected_file(target, kSessionsLimit)->bytes, content);

  using Op = platform::FaultyFileSystem::Op;
  struct Case {
    Op op;
    int n;
    ProtectedFileError error;
  };
  // This form splits its output into more writes than the copying one: the sealed text is the
  // third write and the protection's own tag the fourth.
  const Case cases[] = {
      {Op::Write, 1, ProtectedFileError::io(ENOSPC)},  // the tag
      {Op::Write, 3, ProtectedFileError::io(ENOSPC)},  // the sealed text
      {Op::Write, 4, ProtectedFileError::io(ENOSPC)},  // the protection's tag
      {Op::Fsync, 1, ProtectedFileError::io(ENOSPC)},
      {Op::Rename, 1, ProtectedFileError::refused()},
  };
  // No reset is needed between rounds: each of these failures comes before the move is done, so
  // the target keeps its content.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.op) << " " << c.n);
    platform::FaultyFileSystem fs;
    fs.fail_at(c.op, c.n, ENOSPC);
    std::string next = "new content";
    auto r = write_protected_file_in_place(target, next, 100, std::nullopt, fs);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(read_protected_file(target, kSessionsLimit)->bytes, content);
    // No .clinical.lock appears, unlike after write_protected_file_locked: this call makes no lock
    // file.
    EXPECT_EQ(list_names(dir_), (std::set<std::string>{"session.json"}));
  }
}

TEST_F(ProtectedFileTest, ReadingWithRoomGivesTheSameContentAndRefusals) {
  std::filesystem::create_directories(dir_);
  const std::string content(3000, 'k');
  ASSERT_TRUE(write_protected_file_locked(dir_ / "tagged", content, kSessionsLimit));
  write_file(dir_ / "plain", content);
  for (const char* name : {"tagged", "plain"}) {
    SCOPED_TRACE(name);
    auto r = read_protected_file(dir_ / name, kSessionsLimit, 25);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->bytes == content);
    EXPECT_EQ(r->was_protected, std::string_view(name) == "tagged");
    // The third argument asks for spare room in percent: 3000 bytes and 25 percent more need a
    // capacity of 3750.
    EXPECT_GE(r->bytes.capacity(), 3750u);
    EXPECT_EQ(read_protected_file(dir_ / name, 2999, 25).error(), ProtectedFileError::refused());
  }
  std::string raw = read_file(dir_ / "tagged");
  // Flips one bit at offset 100, past the tag, so the file still counts as protected but its
  // content no longer checks out.
  raw[100] ^= 1;
  write_file(dir_ / "tagged", raw);
  EXPECT_EQ(read_protected_file(dir_ / "tagged", kSessionsLimit, 25).error(), ProtectedFileError::refused());
}

// A child process rewrites one protected file in a loop and is killed at random
// moments; every read afterwards gives the complete old or new content, and
// whatever the kill leaves behind is a temporary file that no listing can
// take for the target.
TEST(ProtectedFileCrash, KilledWriterLeavesOldOrNewContent) {
  TempUserEnv env(testenv::fast_temp_base());
  auto dir_ = env.data_dir() / "sessions";
  auto target = dir_ / "session.json";
  // Different letters and lengths let a mixture of the two, or a cut-off one, be told from either.
  const std::string a(16'000, 'a');
  const std::string b(12'000, 'b');
  ASSERT_TRUE(write_protected_file_locked(target, a, kSessionsLimit));
  // Accepts a dot, a valid idk_ identifier and the 13-character suffix. The length test comes
  // first and leaves at least one character for the identifier, so the later substr calls cannot
  // run out of range.
  auto is_temp_name = [](std::string_view name) {
    const std::string_view suffix = ".clinical.tmp";
    return name.size() > suffix.size() + 1 && name[0] == '.' &&
           name.substr(name.size() - suffix.size()) == suffix &&
           is_valid_id(name.substr(1, name.size() - 1 - suffix.size()), "idk_");
  };
  // A fixed seed repeats the same delays on each run; where in a write the kill lands still
  // varies.
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> delay_us(0, 600);
  int interrupted_mid_write = 0;
  for (int round = 0; round < 200; ++round) {
    int started[2];
    // Close-on-exec keeps both pipe ends out of the child, except the copy that adddup2 puts on
    // its standard output.
    ASSERT_EQ(::pipe2(started, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, started[1], 1);
    std::string a_size = std::to_string(a.size());
    std::string b_size = std::to_string(b.size());
    std::string target_text = target.string();
    char* child_argv[] = {const_cast<char*>(KAVRIN_CRASH_WRITER), target_text.data(), a_size.data(),
                          b_size.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, KAVRIN_CRASH_WRITER, &actions, nullptr, child_argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(started[1]);
    // Kill only once the loop runs, at a random moment of a later write.
    char c;
    // The write end is closed on this side, so a child that dies early gives end of file, and read
    // returns 0 instead of waiting for ever.
    ASSERT_EQ(::read(started[0], &c, 1), 1);
    ::close(started[0]);
    ::usleep(static_cast<useconds_t>(delay_us(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    // Reaping the child first makes sure it is no longer writing when the target is read.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer failed with status " << status;

    auto r = read_protected_file(target, kSessionsLimit);
    ASSERT_TRUE(r) << "round " << round;
    ASSERT_TRUE(r->bytes == a || r->bytes == b) << "round " << round;
    for (const std::string& name : list_names(dir_)) {
      if (name == "session.json" || name == ".clinical.lock") continue;
      ASSERT_TRUE(is_temp_name(name)) << name;
      ++interrupted_mid_write;
      // Removed so that the next round counts only what its own kill left.
      std::filesystem::remove(dir_ / name);
    }
  }
  // Recorded and not asserted, because how many kills land inside a write depends on timing.
  RecordProperty("interrupted_mid_write", interrupted_mid_write);
}

}  // namespace
}  // namespace kavrin::storage
