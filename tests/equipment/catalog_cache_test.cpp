/*
 * Exercises the on-disk catalogue cache in a fresh temporary folder per test: how a version
 * becomes a path, how files are loaded, looked up across two folder layouts, and stored. SetUp
 * seals the small bundle into a pin; tests then either place bytes by hand or store the pin, and
 * read it back through the load and find functions. The distinct outcomes matter throughout,
 * because a missing file, a damaged one and an unreadable one must not be confused. The later
 * tests make single file operations fail and race threads and forked processes over the same file.
 */
#include "equipment/catalog_cache.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "equipment/catalog_fixture.h"
#include "equipment/catalog_seal.h"
#include "platform/faulty_file_system.h"
#include "platform/sha256.h"

namespace kavrin::equipment {
namespace {

namespace fs = std::filesystem;

// SetUp creates root_ but not base_, so every test starts without a cache folder and storing has
// to create it.
class CatalogCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so this has to be a writable array and not
    // a pointer to a literal.
    char tmpl[] = "/tmp/kavrin-equipment-cache-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    base_ = root_ / "equipment-catalog";
    pin_ = *seal_catalog(testing::small_bundle(), CatalogOrigin::proxy_current);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Replaces whatever the file held. The temporary stream closes at the end of its statement, so
  // the bytes can be read by the time this returns.
  static void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  std::string pin_text(const CatalogPin& pin) const {
    std::string out;
    pin.serialize(out);
    return out;
  }
  fs::path current_path() const { return *catalog_file_path(base_, pin_.version); }
  // Lists every entry, so a leftover temporary file would show up too. The iterator throws when v2
  // does not exist, and its order is unspecified, so comparisons hold only for folders of at most
  // one entry.
  std::vector<std::string> v2_names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(base_ / "v2")) names.push_back(e.path().filename());
    return names;
  }

  fs::path root_, base_;
  CatalogPin pin_;
};

// The file name is the SHA-256 of the version, yet versions shaped like path parts are still
// refused and give no path.
TEST_F(CatalogCacheTest, FilePathIsTheHashOfTheVersion) {
  auto p = catalog_file_path(base_, "embedded-uc2569-cgd2567");
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(*p, base_ / "v2" / (platform::sha256_hex("embedded-uc2569-cgd2567") + ".json"));
  EXPECT_EQ(catalog_file_path(base_, "..").error(), CacheOutcome::Unusable);
  EXPECT_EQ(catalog_file_path(base_, "a/b").error(), CacheOutcome::Unusable);
}

TEST_F(CatalogCacheTest, DefaultFolderIsPerUserNeverTemporary) {
  const char* saved = std::getenv("LOCALAPPDATA");
  // Copied because a later setenv may invalidate the pointer that getenv returned.
  std::string saved_value = saved ? saved : "";
  ::setenv("LOCALAPPDATA", root_.c_str(), 1);
  // EXPECT lets the test go on after a mismatch, so the variable is still put back below.
  EXPECT_EQ(default_catalog_cache_dir(), root_ / "Kavrin" / "equipment-catalog");
  if (saved) ::setenv("LOCALAPPDATA", saved_value.c_str(), 1); else ::unsetenv("LOCALAPPDATA");
}

TEST_F(CatalogCacheTest, LoadRefusesDamagedFiles) {
  fs::path p = current_path();
  EXPECT_EQ(load_cached_catalog(p).error(), CacheOutcome::Absent);
  std::string good = pin_text(pin_);
  write(p, good);
  ASSERT_TRUE(load_cached_catalog(p).ok());
  EXPECT_EQ(*load_cached_catalog(p), pin_);

  std::string edited = good;
  // The searched text is 14 characters long. The result is still well-formed JSON, but the digest
  // in the file was computed over the price 4500.0.
  edited.replace(edited.find("\"price\":4500.0"), 14, "\"price\":4501.0");
  std::string repeated = good;
  // Position 1 is just after the opening brace, so the key origin now appears twice.
  repeated.insert(1, "\"origin\":\"embedded\",");
  // The last three cases are text after the document, a missing closing brace, and an object
  // without any of the required keys.
  for (const std::string& bad : {edited, repeated, good + " x", good.substr(0, good.size() - 1),
                                 std::string("{}")}) {
    write(p, bad);
    EXPECT_EQ(load_cached_catalog(p).error(), CacheOutcome::Unusable) << bad.substr(0, 40);
  }
  fs::remove(p);
  // A folder in the file's place exists but cannot be read as a file, which is neither Absent nor
  // Unusable.
  fs::create_directory(p);
  EXPECT_EQ(load_cached_catalog(p).error(), CacheOutcome::ReadFailed);
}

TEST_F(CatalogCacheTest, SizeCapIsInclusive) {
  fs::path p = current_path();
  std::string text = pin_text(pin_);
  // Pads the file to exactly the cap, so the single space added below is what tips it over. The
  // unsigned subtraction needs the pin text to be no longer than the cap.
  text.append(kMaxCachedCatalogBytes - text.size(), ' ');  // trailing white space is allowed
  write(p, text);
  EXPECT_TRUE(load_cached_catalog(p).ok());
  write(p, text + " ");
  EXPECT_EQ(load_cached_catalog(p).error(), CacheOutcome::Unusable);
}

TEST_F(CatalogCacheTest, FindUsesTheOlderLayoutOnlyWhenTheCurrentFileIsAbsent) {
  EXPECT_EQ(find_cached_catalog(base_, pin_.version).error(), CacheOutcome::Absent);
  // The same empty cache is Absent for the plain lookup but NotCached when a digest is asked for.
  EXPECT_EQ(find_cached_catalog_with_digest(base_, pin_.version, pin_.digest).error(), CacheOutcome::NotCached);
  fs::create_directories(base_);
  EXPECT_EQ(find_cached_catalog(base_, pin_.version).error(), CacheOutcome::Absent);

  // The older layout keeps the file directly under base_, named by the plain version:
  // test-v1.json.
  write(base_ / (pin_.version + ".json"), pin_text(pin_));
  EXPECT_EQ(*find_cached_catalog(base_, pin_.version), pin_);
  EXPECT_EQ(*find_cached_catalog_with_digest(base_, pin_.version, pin_.digest), pin_);
  // The version is there but its digest differs, which counts as Unusable and not as NotCached.
  EXPECT_EQ(find_cached_catalog_with_digest(base_, pin_.version, std::string(64, '0')).error(),
            CacheOutcome::Unusable);

  // A file of the older layout whose pin names another version.
  CatalogBundle other = testing::small_bundle();
  other.version = "other-v2";
  // The pin is valid in itself; only the version inside it, other-v2, disagrees with the file
  // name.
  write(base_ / "mislabelled.json", pin_text(*seal_catalog(other, CatalogOrigin::proxy_current)));
  EXPECT_EQ(find_cached_catalog(base_, "mislabelled").error(), CacheOutcome::Unusable);

  // The current layout wins; a damaged current file is not passed over.
  write(current_path(), "{");
  // The good file of the older layout written above is still in place, so falling back to it would
  // have succeeded here.
  EXPECT_EQ(find_cached_catalog(base_, pin_.version).error(), CacheOutcome::Unusable);
  EXPECT_EQ(find_cached_catalog(base_, "../x").error(), CacheOutcome::Unusable);
}

TEST_F(CatalogCacheTest, StoreWritesOnceAndNeverReplaces) {
  auto first = store_cached_catalog(base_, pin_);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, CacheWrite::Written);
  EXPECT_EQ(fs::status(base_ / "v2").permissions() & fs::perms::all, fs::perms::owner_all);
  // Exactly the final name is present, so no temporary file stayed behind.
  EXPECT_EQ(v2_names(), std::vector<std::string>{current_path().filename()});
  EXPECT_EQ(*find_cached_catalog_with_digest(base_, pin_.version, pin_.digest), pin_);

  // Storing an equal pin again is a success with its own value, not an error.
  EXPECT_EQ(*store_cached_catalog(base_, pin_), CacheWrite::AlreadyCached);
  // Another catalogue under the same version is refused and the file kept.
  CatalogBundle changed = testing::small_bundle();
  // The version stays test-v1 while the price goes from 1000.0 to 1111.0, so the sealed digest
  // differs from the cached one.
  changed.lists[0].rows[0].price = 1111.0;
  auto conflict = store_cached_catalog(base_, *seal_catalog(changed, CatalogOrigin::proxy_current));
  ASSERT_FALSE(conflict.ok());
  EXPECT_EQ(conflict.error().kind, CacheWriteError::Kind::Conflict);
  EXPECT_EQ(*load_cached_catalog(current_path()), pin_);

  CatalogPin bad = pin_;
  // The version is already cached, yet the answer is InvalidPin and not Conflict: a pin whose
  // digest does not match its own bundle is refused as such first.
  bad.digest = std::string(64, '0');
  auto refused = store_cached_catalog(base_, bad);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, CacheWriteError::Kind::InvalidPin);
  EXPECT_EQ(refused.error().catalog, CatalogError::digest_mismatch());
}

TEST_F(CatalogCacheTest, FailedWritesLeaveNothingBehind) {
  using Op = platform::FaultyFileSystem::Op;
  for (Op op : {Op::Write, Op::Fsync, Op::Rename}) {
    platform::FaultyFileSystem faulty;
    // Each round has a new file system whose first call of this one operation fails with EIO.
    faulty.fail_at(op, 1, EIO);
    auto r = store_cached_catalog(base_, pin_, faulty);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, CacheWriteError::Kind::Io);
    EXPECT_TRUE(v2_names().empty());
  }
  // Written, not AlreadyCached, shows that none of the failed attempts left a file that counts as
  // cached.
  EXPECT_EQ(*store_cached_catalog(base_, pin_), CacheWrite::Written);
}

TEST_F(CatalogCacheTest, ConcurrentWritersLeaveOneValidFile) {
  // Threads of one process.
  std::vector<std::thread> threads;
  // Each thread writes only its own element, so no lock is needed; -1 marks a failed store.
  std::vector<int> outcome(8, -1);
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value, because the loop changes i while earlier threads may still
    // be running.
    threads.emplace_back([&, i] {
      auto r = store_cached_catalog(base_, pin_);
      outcome[i] = r.ok() ? static_cast<int>(*r) : -1;
    });
  }
  for (auto& t : threads) t.join();
  // One thread writes the file; the other seven must also succeed, but without reporting Written.
  EXPECT_EQ(std::count(outcome.begin(), outcome.end(), static_cast<int>(CacheWrite::Written)), 1);
  EXPECT_EQ(std::count(outcome.begin(), outcome.end(), -1), 0);
  EXPECT_EQ(v2_names().size(), 1u);
}

TEST_F(CatalogCacheTest, TwoProcessesWritingAtOnceLeaveOneValidFile) {
  for (int round = 0; round < 5; ++round) {
    fs::remove_all(base_);
    // The pipe is a starting gate: read blocks while any write end is open, so both children wait
    // until the parent closes its copy.
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    pid_t children[2];
    for (pid_t& child : children) {
      child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::close(gate[1]);
        char c;
        (void)!::read(gate[0], &c, 1);  // both start when the gate closes
        // The child leaves through _exit, so it never reaches TearDown, which would delete the
        // folder the other process is using. Code 9 reports a failed store.
        auto r = store_cached_catalog(base_, pin_);
        ::_exit(r.ok() ? static_cast<int>(*r) : 9);
      }
    }
    ::close(gate[0]);
    ::close(gate[1]);
    int codes[2];
    for (int i = 0; i < 2; ++i) {
      int status = 0;
      ASSERT_EQ(::waitpid(children[i], &status, 0), children[i]);
      // A child ended by a signal has no exit code to compare, so it fails here.
      ASSERT_TRUE(WIFEXITED(status));
      codes[i] = WEXITSTATUS(status);
    }
    // Either child may win, so the sum is compared and not each code on its own.
    EXPECT_EQ(codes[0] + codes[1], static_cast<int>(CacheWrite::Written) + static_cast<int>(CacheWrite::AlreadyCached))
        << codes[0] << " " << codes[1];
    EXPECT_EQ(v2_names(), std::vector<std::string>{current_path().filename()});
    EXPECT_EQ(*load_cached_catalog(current_path()), pin_);
  }
}

}  // namespace
}  // namespace kavrin::equipment
