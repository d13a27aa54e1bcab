/*
 * Protects text with a key of the user's own and opens it again, in a copying form and one that
 * works in the caller's buffer. Tests that need a key start from a throwaway user environment, let
 * the first use make the key file, and then damage a blob, the key file or the record of the key.
 * A blob that does not open gives UnprotectFailed; a key that is missing or refused gives
 * KeyUnavailable. The forms that take a key explicitly show which key a blob was made with.
 */
#include "platform/data_protection.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/temp_env.h"

namespace kavrin::platform {
namespace {

using testenv::mode_of;
using testenv::TempUserEnv;

TEST(DataProtection, RoundTripAndBlobLayout) {
  TempUserEnv env;
  const std::string plain = "AN 6700123 ผู้ป่วย";
  auto blob = protect_for_user(plain);
  ASSERT_TRUE(blob);
  // The size counts bytes, not characters: in UTF-8 the text is 11 ASCII bytes and 7 Thai code
  // points of 3 bytes each, 32 in all. The blob adds a fixed number of bytes to that, with no
  // padding that depends on the text.
  EXPECT_EQ(blob->size(), plain.size() + kProtectionOverhead);
  EXPECT_EQ(static_cast<unsigned char>((*blob)[0]), 1);
  EXPECT_EQ(blob->find(plain), std::string::npos);
  auto back = unprotect_for_user(*blob);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, plain);
  // A fresh nonce every time.
  EXPECT_NE(*protect_for_user(plain), *blob);
  // Empty text still gives a blob, and it opens to empty text, so an empty result is not a sign of
  // failure.
  auto empty = protect_for_user("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*unprotect_for_user(*empty), "");
}

// The forms that work where the text lies make and open the very blobs of
// the copying forms.
TEST(DataProtection, InPlaceFormsMakeAndOpenTheSameBlobs) {
  TempUserEnv env;
  // Loading makes the key file, so the calls below that find the key themselves use this same key.
  auto key = load_user_key();
  ASSERT_TRUE(key);
  for (const std::string& plain : {std::string(), std::string("AN 6700123 ผู้ป่วย"), std::string(70'000, 'x')}) {
    std::string text = plain;
    auto frame = protect_in_place_for_user(text);
    ASSERT_TRUE(frame);
    EXPECT_EQ(static_cast<unsigned char>(frame->head[0]), 1);
    // The call has replaced the text with its encrypted bytes, the same number of them; head and
    // tag are handed back apart, for the caller to put before and after it.
    const std::string blob = std::string(frame->head.data(), frame->head.size()) + text +
                             std::string(frame->tag.data(), frame->tag.size());
    auto opened = unprotect_with_key(*key, blob);
    ASSERT_TRUE(opened) << plain.size();
    EXPECT_EQ(*opened, plain);

    const std::string copied = *protect_with_key(*key, plain);
    // The offset is where the blob starts in the buffer. Opening drops the bytes before it as well
    // as head and tag: 25 filler bytes and the blob of a 32-byte text shrink to just the 32 bytes.
    for (std::size_t offset : {std::size_t{0}, std::size_t{25}}) {
      std::string buffer = std::string(offset, '#') + copied;
      ASSERT_TRUE(unprotect_in_place_for_user(buffer, offset)) << plain.size() << " at " << offset;
      EXPECT_EQ(buffer, plain);
    }
  }
}

TEST(DataProtection, InPlaceOpeningRefusesDamagedBlobs) {
  TempUserEnv env;
  auto key = load_user_key();
  ASSERT_TRUE(key);
  const std::string blob = "head" + *protect_with_key(*key, "clinical");
  // The first 4 bytes are the caller's "head", outside the blob, so a change there would go
  // unnoticed; the flips start at the blob's first byte.
  for (std::size_t i = 4; i < blob.size(); ++i) {
    // A new copy each round, since opening works in the buffer it is given.
    std::string bad = blob;
    bad[i] = static_cast<char>(bad[i] ^ 0x01);
    auto r = unprotect_in_place(*key, bad, 4);
    ASSERT_FALSE(r) << "byte " << i;
    EXPECT_EQ(r.error(), ProtectionError::UnprotectFailed);
  }
  // Lengths 0 to 3 end before the offset of 4, length 4 leaves an empty blob, and longer ones a
  // truncated blob. All must fail, so the offset has to be checked against the size before one is
  // subtracted from the other.
  for (std::size_t n = 0; n < blob.size(); ++n) {
    std::string cut = blob.substr(0, n);
    EXPECT_FALSE(unprotect_in_place(*key, cut, 4)) << "length " << n;
  }
  std::string whole = blob;
  EXPECT_FALSE(unprotect_in_place(*key, whole, blob.size() + 1));
}

TEST(DataProtection, KeyCreatedOnce0600InPrivateFolder) {
  TempUserEnv env;
  // Nothing has made a key yet; this first use creates both the folder and the key file.
  ASSERT_TRUE(protect_for_user("x"));
  auto key_path = env.root() / "config" / "kavrin" / "data-protection.key";
  EXPECT_EQ(mode_of(key_path), 0600u);
  EXPECT_EQ(mode_of(key_path.parent_path()), 0700u);
  EXPECT_EQ(std::filesystem::file_size(key_path), 32u);
  // The second load must find the key of the first, not make another, or earlier blobs could no
  // longer be opened.
  auto k1 = load_user_key();
  auto k2 = load_user_key();
  ASSERT_TRUE(k1);
  ASSERT_TRUE(k2);
  EXPECT_EQ(*k1, *k2);
}

TEST(DataProtection, EveryFlippedByteOrTruncationFails) {
  TempUserEnv env;
  auto key = load_user_key();
  ASSERT_TRUE(key);
  auto blob = protect_with_key(*key, "clinical");
  ASSERT_TRUE(blob);
  // The flips cover the whole blob, the leading 1 included, and each gives the same error, so a
  // caller cannot tell which part was damaged.
  for (std::size_t i = 0; i < blob->size(); ++i) {
    std::string bad = *blob;
    bad[i] = static_cast<char>(bad[i] ^ 0x01);
    auto r = unprotect_with_key(*key, bad);
    ASSERT_FALSE(r) << "byte " << i;
    EXPECT_EQ(r.error(), ProtectionError::UnprotectFailed);
  }
  for (std::size_t n = 0; n < blob->size(); ++n) {
    EXPECT_FALSE(unprotect_with_key(*key, blob->substr(0, n))) << "length " << n;
  }
}

TEST(DataProtection, AnotherUsersKeyCannotUnprotect) {
  TempUserEnv a;
  auto blob = protect_for_user("secret");
  ASSERT_TRUE(blob);
  {
    // While b lives, its environment stands in for a's, and the key is looked for there. The error
    // is UnprotectFailed, not KeyUnavailable: b has a usable key, only not the one that made the
    // blob.
    TempUserEnv b;
    auto r = unprotect_for_user(*blob);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ProtectionError::UnprotectFailed);
  }
}

TEST(DataProtection, RefusesKeyReadableByOthersOrNotAPlainFile) {
  TempUserEnv env;
  ASSERT_TRUE(load_user_key());
  auto key_path = env.root() / "config" / "kavrin" / "data-protection.key";
  // Each mode gives group or others one right too many: 0640 and 0604 reading, 0620 and 0602
  // writing, 0644 reading to both. The key was loaded before, so a refusal also shows that a key
  // in memory does not spare the file its check.
  for (mode_t mode : {0644, 0640, 0604, 0620, 0602}) {
    ASSERT_EQ(::chmod(key_path.c_str(), mode), 0);
    auto r = protect_for_user("x");
    ASSERT_FALSE(r) << std::oct << mode;
    EXPECT_EQ(r.error(), ProtectionError::KeyUnavailable);
  }
  ASSERT_EQ(::chmod(key_path.c_str(), 0600), 0);
  EXPECT_TRUE(protect_for_user("x"));

  // A symbolic link to a good key is refused too.
  auto moved = env.root() / "elsewhere.key";
  // The moved file keeps its bytes and its 0600 mode, so the link is the only thing left to
  // refuse.
  std::filesystem::rename(key_path, moved);
  std::filesystem::create_symlink(moved, key_path);
  EXPECT_FALSE(load_user_key());
  std::filesystem::remove(key_path);
  // A key of the wrong length.
  testenv::write_file(key_path, "short");
  // With the mode right, the length of 5 bytes instead of 32 is the only fault.
  ASSERT_EQ(::chmod(key_path.c_str(), 0600), 0);
  EXPECT_FALSE(load_user_key());
}

// The key is kept in memory between uses, but a key file that changed is
// read again at its next use: replaced by another file, removed (a new key
// is made), or rewritten where it lies.
TEST(DataProtection, AKeyFileThatChangedIsReadAgain) {
  // As long as a real key, so the changed file is accepted and not refused for its length.
  const std::string other(32, 'k');
  const struct {
    const char* name;
    std::function<void(const std::filesystem::path&)> change;
  } cases[] = {
      {"replaced", [&](const std::filesystem::path& key_path) {
         const auto fresh = key_path.parent_path() / "fresh.key";
         testenv::write_file(fresh, other);
         // The mode is set before the rename, so the key's name never leads to a file that would
         // be refused.
         ASSERT_EQ(::chmod(fresh.c_str(), 0600), 0);
         std::filesystem::rename(fresh, key_path);
       }},
      {"removed", [](const std::filesystem::path& key_path) { std::filesystem::remove(key_path); }},
      {"rewritten", [&](const std::filesystem::path& key_path) {
         // The new bytes are as many as the old, so the size does not give the change away.
         testenv::write_file(key_path, other);
         // A rewrite within one tick of the file clock keeps its times;
         // give it the later time every real rewrite gets.
         const timespec later[2] = {{1'900'000'000, 0}, {1'900'000'000, 0}};
         ASSERT_EQ(::utimensat(AT_FDCWD, key_path.c_str(), later, 0), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempUserEnv env;
    const auto key_path = env.root() / "config" / "kavrin" / "data-protection.key";
    auto first = load_user_key();
    ASSERT_TRUE(first);
    // Puts the first key to use before the change, so that a copy wrongly kept in memory would
    // show below.
    ASSERT_TRUE(protect_for_user("warm"));
    c.change(key_path);
    auto now = load_user_key();
    ASSERT_TRUE(now);
    EXPECT_NE(*now, *first);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(now->data()), now->size()), testenv::read_file(key_path));
    auto blob = protect_for_user("clinical");
    ASSERT_TRUE(blob);
    // The pair of checks proves which key protect_for_user took: the new one opens the blob and
    // the old one does not.
    EXPECT_EQ(*unprotect_with_key(*now, *blob), "clinical");
    EXPECT_FALSE(unprotect_with_key(*first, *blob));
  }
}

// Within a scope the key read when it began is used, whatever happens to
// the key file; after it the file is looked at again. A scope begun while
// the key is refused holds nothing, and uses within it fail as before.
TEST(DataProtection, AKeyScopeUsesOneReadingOfTheKey) {
  TempUserEnv env;
  const auto key_path = env.root() / "config" / "kavrin" / "data-protection.key";
  auto first = load_user_key();
  ASSERT_TRUE(first);
  {
    UserKeyScope scope;
    std::filesystem::remove(key_path);
    auto blob = protect_for_user("clinical");
    ASSERT_TRUE(blob);
    EXPECT_EQ(*unprotect_with_key(*first, *blob), "clinical");
    // Protecting within the scope did not make a new key file either.
    EXPECT_FALSE(std::filesystem::exists(key_path));
  }
  // Made anew without complaint because this test has no data folder, so no record of the first
  // key exists; the next test covers the recorded case.
  auto fresh = load_user_key();
  ASSERT_TRUE(fresh);
  EXPECT_NE(*fresh, *first);

  ASSERT_EQ(::chmod(key_path.c_str(), 0644), 0);
  {
    UserKeyScope scope;
    ASSERT_EQ(::chmod(key_path.c_str(), 0600), 0);
    // The scope began with a refused key and holds none, so each use looks at the file for itself:
    // it works at 0600 and fails again at 0644.
    EXPECT_TRUE(protect_for_user("x"));
    ASSERT_EQ(::chmod(key_path.c_str(), 0644), 0);
    auto refused = protect_for_user("x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), ProtectionError::KeyUnavailable);
  }
}

// Once the data folder records the key its files were protected with, a
// missing key is not made again behind the user's back: only
// create_user_key (the start-up, after saying so) makes a new one.
TEST(DataProtection, AMissingRecordedKeyIsNotMadeAgainSilently) {
  TempUserEnv env;
  const auto key_path = env.root() / "config" / "kavrin" / "data-protection.key";
  // The folder must be there before the first load, as the record of the key is written into it
  // and the folder is not made for that.
  std::filesystem::create_directories(env.root() / "local" / "Kavrin");
  auto first = load_user_key();
  ASSERT_TRUE(first);
  const std::optional<KeyRecord> record = read_key_record();
  ASSERT_TRUE(record);
  EXPECT_EQ(*record, (KeyRecord{key_fingerprint(*first), std::nullopt}));
  EXPECT_EQ(mode_of(env.root() / "local" / "Kavrin" / std::string(kKeyRecordName)), 0600u);

  std::filesystem::remove(key_path);
  auto missing = load_user_key();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ProtectionError::KeyUnavailable);
  EXPECT_FALSE(protect_for_user("x"));
  // Neither failed call left a new key behind.
  EXPECT_FALSE(std::filesystem::exists(key_path));

  auto made = create_user_key();
  ASSERT_TRUE(made);
  EXPECT_NE(*made, *first);
  EXPECT_EQ(read_key_record()->fingerprint, key_fingerprint(*made));
  EXPECT_TRUE(protect_for_user("x"));
}

TEST(DataProtection, KeyRecordReadsBackOnlyWhatWasWritten) {
  TempUserEnv env;
  const auto root = env.root() / "local" / "Kavrin";
  EXPECT_FALSE(write_key_record({std::string(32, 'a'), std::nullopt})) << "no data folder is made for it";
  std::filesystem::create_directories(root);
  for (const KeyRecord& record : {KeyRecord{std::string(32, 'a'), std::nullopt},
                                  KeyRecord{"0123456789abcdef0123456789abcdef", 1'700'000'000}}) {
    ASSERT_TRUE(write_key_record(record));
    EXPECT_EQ(read_key_record(), record);
  }
  EXPECT_FALSE(write_key_record({"short", std::nullopt}));
  // In turn: an empty file, a fingerprint of the wrong length, another number in the first line,
  // and a replacement time that is not a number. Each reads as no record at all, not as a partial
  // one.
  for (const char* text : {"", "kavrin-protection-key 1\nfingerprint short\n",
                           "kavrin-protection-key 2\nfingerprint aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n",
                           "kavrin-protection-key 1\nfingerprint aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\nreplaced x\n"}) {
    testenv::write_file(root / std::string(kKeyRecordName), text);
    EXPECT_FALSE(read_key_record()) << text;
  }
  ProtectionKey a{};
  ProtectionKey b{};
  // The keys differ in their last byte only, so a fingerprint taken from the first bytes alone
  // would fail here.
  b[31] = 1;
  EXPECT_NE(key_fingerprint(a), key_fingerprint(b));
  EXPECT_EQ(key_fingerprint(a).size(), 32u);
}

TEST(DataProtection, NoConfigFolderIsUnavailable) {
  testenv::ScopedEnv env;
  env.set("XDG_CONFIG_HOME", std::nullopt);
  // With XDG_CONFIG_HOME unset, only HOME could name the folder, and a relative HOME is not
  // accepted.
  env.set("HOME", "relative/home");
  auto r = protect_for_user("x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ProtectionError::KeyUnavailable);
}

}  // namespace
}  // namespace kavrin::platform
