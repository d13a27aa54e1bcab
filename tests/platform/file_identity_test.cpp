// A file's identity tells whether the file at a name is still the one that
// was read: it holds while nothing changes and breaks on a replacing rename
// and on bytes rewritten in place at the same size.
#include "platform/file_identity.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "platform/temp_env.h"
#include "platform/unique_fd.h"

namespace kavrin::platform {
namespace {

using testenv::TempUserEnv;
using testenv::write_file;

// Takes the identity of a file the test expects to exist. A failure is recorded with EXPECT, as
// ASSERT cannot be used in a function that returns a value; the empty identity returned then lets
// the test run on.
FileIdentity identity_of(const std::filesystem::path& p) {
  auto id = FileIdentity::of_path(p, FollowLinks::No);
  EXPECT_TRUE(id) << (id ? "" : id.error().to_string());
  return id ? *id : FileIdentity{};
}

TEST(FileIdentity, HoldsWhileTheFileIsUnchangedAndFromItsDescriptor) {
  TempUserEnv env;
  const auto p = env.root() / "run.meta";
  write_file(p, "0123456789");
  const FileIdentity first = identity_of(p);
  EXPECT_EQ(first.size, 10);
  EXPECT_NE(first.ino, 0u);
  EXPECT_EQ(identity_of(p), first);

  UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  // A reader can thus compare the file it has open with whatever is at the name now.
  auto from_fd = FileIdentity::of_fd(fd.get());
  ASSERT_TRUE(from_fd);
  EXPECT_EQ(*from_fd, first);

  // A link followed names the file it leads to.
  const auto link = env.root() / "link";
  ASSERT_EQ(::symlink(p.c_str(), link.c_str()), 0);
  // Followed, the link gives the identity of its target; not followed, it would be refused, as the
  // last test shows.
  auto followed = FileIdentity::of_path(link, FollowLinks::Yes);
  ASSERT_TRUE(followed);
  EXPECT_EQ(*followed, first);
}

TEST(FileIdentity, ReplacementByRenameIsAnotherFile) {
  TempUserEnv env;
  const auto p = env.root() / "run.meta";
  const auto temp = env.root() / "run.meta.tmp";
  write_file(p, "same bytes");
  const FileIdentity before = identity_of(p);
  // The second file is made while the first still exists, so their inode numbers must differ. Had
  // the first been deleted beforehand, its number could have been used again.
  write_file(temp, "same bytes");
  ASSERT_EQ(::rename(temp.c_str(), p.c_str()), 0);
  const FileIdentity after = identity_of(p);
  EXPECT_EQ(after.size, before.size);
  EXPECT_NE(after.ino, before.ino);
  EXPECT_NE(after, before);
}

TEST(FileIdentity, SameInodeRewriteAtTheSameSizeIsAChange) {
  TempUserEnv env;
  const auto p = env.root() / "run.meta";
  write_file(p, "0123456789");
  const FileIdentity before = identity_of(p);

  UniqueFd fd(::open(p.c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  // Overwrites the last of ten bytes, giving "012345678X": same inode, same size. The file was
  // opened without O_TRUNC, so the rest stays.
  ASSERT_EQ(::pwrite(fd.get(), "X", 1, 9), 1);
  // The modification time set explicitly (nanoseconds included), as two
  // writes within one clock tick may carry the same time.
  const std::int64_t later = before.mtime_ns + 1'234'567'891;
  // Splits the time into seconds and nanoseconds: 10,900,000,000 before gives 12,134,567,891
  // later, that is 12 s and 134,567,891 ns. UTIME_OMIT leaves the access time alone.
  const timespec times[2] = {{0, UTIME_OMIT}, {later / 1'000'000'000, later % 1'000'000'000}};
  ASSERT_EQ(::futimens(fd.get(), times), 0);
  fd.reset();

  const FileIdentity after = identity_of(p);
  EXPECT_EQ(after.dev, before.dev);
  EXPECT_EQ(after.ino, before.ino);
  EXPECT_EQ(after.size, before.size);
  EXPECT_EQ(after.mtime_ns, later);
  // The change time cannot be set by a program; the system sets it to the current time. It may
  // equal the earlier one when both fall in one clock tick, hence not strictly greater.
  EXPECT_GE(after.ctime_ns, before.ctime_ns);
  // The modification time was moved ahead by hand and may be later than the change time, so the
  // newest is whichever of the two is greater.
  EXPECT_EQ(after.newest_time_ns(), std::max(later, after.ctime_ns));
  EXPECT_NE(after, before);
}

TEST(FileIdentity, MissingFileIsTheStatError) {
  TempUserEnv env;
  const auto missing = env.root() / "nothing";
  const auto dangling = env.root() / "dangling";
  ASSERT_EQ(::symlink(missing.c_str(), dangling.c_str()), 0);
  // The dangling link is tried only when followed: not followed, the link itself exists and would
  // be refused as not a plain file, instead of missing.
  for (const auto& [path, follow] : std::vector<std::pair<std::filesystem::path, FollowLinks>>{
           {missing, FollowLinks::No}, {missing, FollowLinks::Yes}, {dangling, FollowLinks::Yes}}) {
    SCOPED_TRACE(path.filename().string());
    auto id = FileIdentity::of_path(path, follow);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error(), FsError::system(FsOp::Stat, ENOENT));
  }
}

TEST(FileIdentity, AnythingButARegularFileIsRefused) {
  TempUserEnv env;
  const auto file = env.root() / "file";
  write_file(file, "x");
  const auto link = env.root() / "link";
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
  const auto folder = env.root() / "folder";
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  const auto fifo = env.root() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The link leads to a regular file and is still refused, as it is not followed. The fifo has no
  // writer, so a check that opened it for reading in the ordinary way would hang here.
  for (const auto& path : {link, folder, fifo}) {
    SCOPED_TRACE(path.filename().string());
    auto id = FileIdentity::of_path(path, FollowLinks::No);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error(), FsError::not_plain_file(FsOp::Stat));
  }

  // Opening a folder for reading succeeds, so the refusal has to come from of_fd itself.
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(dir.valid());
  auto id = FileIdentity::of_fd(dir.get());
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error(), FsError::not_plain_file(FsOp::Stat));
}

}  // namespace
}  // namespace kavrin::platform
