// Data protection for the current user: AES-256-GCM under a 32-byte key that
// only this user can read, kept outside the data folder.
//
// Blob layout: version byte 1 || 12-byte random nonce || ciphertext ||
// 16-byte tag. Tampering, truncation or another user's key fail to
// unprotect. Thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace kavrin::platform {

inline constexpr std::size_t kProtectionOverhead = 1 + 12 + 16;
inline constexpr unsigned char kProtectionBlobVersion = 1;

enum class ProtectionError : std::uint8_t {
  KeyUnavailable,   // no key folder, or the key cannot be made, or it is refused
  ProtectFailed,    // the cipher or the random source failed
  UnprotectFailed,  // not a blob of this user's key (tampered, truncated, foreign)
};

using ProtectionKey = std::array<unsigned char, 32>;

// The key file: user_config_dir() / "data-protection.key".
Result<std::filesystem::path, ProtectionError> protection_key_path();

// Loads the current user's key, creating it once (random bytes, created
// exclusively 0600 in a 0700 folder). A key file that is not a regular file,
// not owned by this user, readable or writable by group or others, or not
// 32 bytes long is refused (KeyUnavailable).
//
// A missing key is made only while the per-user data folder records no key
// (read_key_record): once files were protected under a recorded key, a new
// key would leave them unreadable for good without a word, so a missing key
// is KeyUnavailable until the start-up has said so and made a new one
// (create_user_key). A key made here is recorded when the data folder
// exists.
Result<ProtectionKey, ProtectionError> load_user_key();

// Makes the key when it is missing, whatever the record says, records it
// (best effort) and loads it. For the start-up, after it has told the user
// that the files of the old key cannot be read.
Result<ProtectionKey, ProtectionError> create_user_key();

// The key's fingerprint: 32 lower-case hexadecimal digits of a SHA-256 over
// a fixed label and the key. The key cannot be recovered from it.
std::string key_fingerprint(const ProtectionKey& key);

// What the per-user data folder records of the key its files are protected
// with: the file kKeyRecordName in user_data_dir(), plain text of this
// program's own ("kavrin-protection-key 1", "fingerprint <hex>" and, after a
// start found the key replaced, "replaced <seconds since the epoch>", one a
// line).
inline constexpr std::string_view kKeyRecordName = "protection-key.id";
struct KeyRecord {
  std::string fingerprint;
  // When a start found the key replaced: files last written before then
  // were written under the old key.
  std::optional<std::int64_t> replaced_at;
  friend bool operator==(const KeyRecord&, const KeyRecord&) = default;
};
// None when there is no record, or it is not one this program wrote.
std::optional<KeyRecord> read_key_record();
// Replaces the record durably (0600). False when it could not be written
// (no data folder, which is not created here, or a read-only one).
bool write_key_record(const KeyRecord& record);

Result<std::string, ProtectionError> protect_with_key(const ProtectionKey& key,
                                                      std::string_view plain);
Result<std::string, ProtectionError> unprotect_with_key(const ProtectionKey& key,
                                                        std::string_view blob);

// The same forms without a second copy of the text, for texts of hundreds of
// megabytes. protect_in_place turns `text` into its ciphertext and gives the
// blob's head (version byte and nonce) and its tag: head, text and tag, one
// after the other, are the blob protect_with_key would have made. On failure
// `text` holds no usable content.
struct ProtectionFrame {
  std::array<char, 1 + 12> head{};
  std::array<char, 16> tag{};
};
Result<ProtectionFrame, ProtectionError> protect_in_place(const ProtectionKey& key, std::string& text);
// Unprotects the blob that starts at `offset` in `buffer` (and runs to its
// end) where it lies, then leaves only the plain text in `buffer`. On failure
// `buffer` holds no usable content.
Result<void, ProtectionError> unprotect_in_place(const ProtectionKey& key, std::string& buffer,
                                                 std::size_t offset);

// For a reading of many protected files at once: while a scope is alive,
// load_user_key on its thread (and so every *_for_user form) gives the key
// read when the outermost scope began, without looking at the key file
// again. A key that could not be read then is not held, and every use fails
// as it would without the scope. The key is wiped when the scope ends.
// Scopes nest; each belongs to the thread that made it.
class UserKeyScope {
 public:
  UserKeyScope();
  ~UserKeyScope();
  UserKeyScope(const UserKeyScope&) = delete;
  UserKeyScope& operator=(const UserKeyScope&) = delete;

 private:
  ProtectionKey key_{};
  bool holds_ = false;
};

// load_user_key + protect_with_key / unprotect_with_key.
Result<std::string, ProtectionError> protect_for_user(std::string_view plain);
Result<std::string, ProtectionError> unprotect_for_user(std::string_view blob);
Result<ProtectionFrame, ProtectionError> protect_in_place_for_user(std::string& text);
Result<void, ProtectionError> unprotect_in_place_for_user(std::string& buffer, std::size_t offset);

}  // namespace kavrin::platform
