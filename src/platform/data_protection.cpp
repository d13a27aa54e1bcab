#include "platform/data_protection.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/durable_file.h"
#include "platform/file_identity.h"
#include "platform/plain_file.h"
#include "platform/random.h"
#include "platform/sha256.h"
#include "platform/user_dirs.h"

namespace kavrin::platform {

namespace {

constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kChunk = 1u << 30;  // EVP lengths are int

struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

// `st` receives what fstat said of the file the key was read from.
Result<ProtectionKey, ProtectionError> read_key(const std::filesystem::path& path, struct stat& st) {
  auto fd = open_plain_file(path, FollowLinks::No, &st);
  if (!fd) return err(ProtectionError::KeyUnavailable);
  if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0 ||
      st.st_size != static_cast<off_t>(ProtectionKey{}.size()))
    return err(ProtectionError::KeyUnavailable);
  auto bytes = read_capped(fd->get(), ProtectionKey{}.size());
  if (!bytes || bytes->size() != ProtectionKey{}.size()) return err(ProtectionError::KeyUnavailable);
  ProtectionKey key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>((*bytes)[i]);
  return key;
}

// Writes a new key under a temporary name and links it into place, so that
// a concurrent loader sees either no key or the whole key; the first of two
// racing creators wins and the other uses its key.
Result<void, ProtectionError> create_key(const std::filesystem::path& path) {
  if (!create_private_dirs(path.parent_path())) return err(ProtectionError::KeyUnavailable);
  std::array<std::byte, 32> fresh;
  if (!random_bytes(fresh)) return err(ProtectionError::KeyUnavailable);
  std::array<std::byte, 8> r;
  if (!random_bytes(r)) return err(ProtectionError::KeyUnavailable);
  std::string temp_name = ".data-protection.key.";
  for (std::byte b : r) temp_name += static_cast<char>('a' + (std::to_integer<int>(b) % 26));
  std::filesystem::path temp = path.parent_path() / temp_name;
  FileSystem& fs = real_file_system();
  auto fd = fs.create_file(temp, CreateMode::Exclusive, 0600);
  if (!fd) return err(ProtectionError::KeyUnavailable);
  std::string_view bytes(reinterpret_cast<const char*>(fresh.data()), fresh.size());
  bool ok = fs.write_all(fd->get(), bytes).ok() && fs.fsync(fd->get()).ok();
  fd->reset();
  int link_errno = 0;
  if (ok && ::link(temp.c_str(), path.c_str()) != 0) link_errno = errno;
  ::unlink(temp.c_str());
  if (!ok || (link_errno != 0 && link_errno != EEXIST)) return err(ProtectionError::KeyUnavailable);
  (void)fs.fsync_dir(path.parent_path());
  return {};
}

}  // namespace

Result<std::filesystem::path, ProtectionError> protection_key_path() {
  auto dir = user_config_dir();
  if (!dir) return err(ProtectionError::KeyUnavailable);
  return *dir / "data-protection.key";
}

namespace {

// The file a key was read from and the attributes it was judged by: a key
// file that is replaced, rewritten, re-owned or given other permissions no
// longer matches and is read (and judged) again.
struct KeyFileState {
  FileIdentity identity;
  mode_t mode = 0;
  uid_t uid = 0;

  static KeyFileState of(const struct stat& st) { return {FileIdentity::of_stat(st), st.st_mode, st.st_uid}; }
  friend bool operator==(const KeyFileState&, const KeyFileState&) = default;
};

// The last key read in this process, so that the many files of one run are
// not each paid for with a read of the key file. The key file is still
// looked at (lstat) on every use; only a file that is the very file read
// last, unchanged, and still owned by this user is taken from here.
// Thread-safe.
class KeyCache {
 public:
  std::optional<ProtectionKey> find(const std::filesystem::path& path, const struct stat& st) noexcept {
    std::lock_guard lock(mu_);
    if (!entry_ || entry_->path.native() != path.native() || entry_->state != KeyFileState::of(st) ||
        st.st_uid != ::geteuid())
      return std::nullopt;
    return entry_->key;
  }
  void keep(const std::filesystem::path& path, const struct stat& st, const ProtectionKey& key) noexcept {
    try {
      std::lock_guard lock(mu_);
      drop_locked();
      entry_.emplace(Entry{path, KeyFileState::of(st), key});
    } catch (...) {
      // Not kept: the next use reads the file again.
    }
  }
  void drop() noexcept {
    std::lock_guard lock(mu_);
    drop_locked();
  }

 private:
  struct Entry {
    std::filesystem::path path;
    KeyFileState state;
    ProtectionKey key;
  };
  void drop_locked() noexcept {
    if (entry_) OPENSSL_cleanse(entry_->key.data(), entry_->key.size());
    entry_.reset();
  }

  std::mutex mu_;
  std::optional<Entry> entry_;
};

KeyCache& key_cache() {
  static KeyCache cache;
  return cache;
}

// The key of this thread's outermost live UserKeyScope, if it holds one.
thread_local const ProtectionKey* scoped_key = nullptr;

}  // namespace

namespace {

constexpr std::string_view kKeyRecordHeader = "kavrin-protection-key 1";
constexpr std::size_t kKeyRecordCap = 4096;

bool is_fingerprint(std::string_view text) {
  return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Records a key just made, when the data folder is there to hold the
// record; without one nothing has been protected yet.
void record_new_key(const ProtectionKey& key) {
  std::optional<KeyRecord> kept = read_key_record();
  if (kept && kept->fingerprint == key_fingerprint(key)) return;
  (void)write_key_record(KeyRecord{key_fingerprint(key), kept ? kept->replaced_at : std::nullopt});
}

enum class MissingKey { Refuse, Create };

// The key file is looked at on every call, but its bytes are read again
// only when it is not the file read last in this process or its metadata
// (inode, owner, mode, size, times) changed since; the process keeps that
// one key in memory and wipes it when it is replaced or the file is
// refused.
Result<ProtectionKey, ProtectionError> load_key(MissingKey missing) {
  if (scoped_key != nullptr) return *scoped_key;
  std::filesystem::path path = KAVRIN_TRY(protection_key_path());
  struct stat st;
  bool created = false;
  if (::lstat(path.c_str(), &st) != 0) {
    const int e = errno;
    key_cache().drop();
    if (e != ENOENT) return err(ProtectionError::KeyUnavailable);
    if (missing == MissingKey::Refuse && read_key_record()) return err(ProtectionError::KeyUnavailable);
    KAVRIN_TRY(create_key(path));
    created = true;
  } else if (auto cached = key_cache().find(path, st)) {
    return *cached;
  }
  auto key = read_key(path, st);
  if (!key) {
    key_cache().drop();
    return key;
  }
  key_cache().keep(path, st, *key);
  if (created) record_new_key(*key);
  return key;
}

}  // namespace

Result<ProtectionKey, ProtectionError> load_user_key() { return load_key(MissingKey::Refuse); }

Result<ProtectionKey, ProtectionError> create_user_key() { return load_key(MissingKey::Create); }

std::string key_fingerprint(const ProtectionKey& key) {
  std::string input = "kavrin protection key fingerprint";
  input.push_back('\0');
  input.append(reinterpret_cast<const char*>(key.data()), key.size());
  std::string digest = sha256_hex(input);
  OPENSSL_cleanse(input.data(), input.size());
  digest.resize(32);
  return digest;
}

std::optional<KeyRecord> read_key_record() {
  const std::optional<std::filesystem::path> root = user_data_dir();
  if (!root) return std::nullopt;
  auto bytes = read_plain_file(*root / kKeyRecordName, kKeyRecordCap, FollowLinks::No);
  if (!bytes) return std::nullopt;
  std::string_view text(*bytes);
  auto next_line = [&text]() -> std::optional<std::string_view> {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    return line;
  };
  if (next_line() != kKeyRecordHeader) return std::nullopt;
  std::optional<std::string_view> line = next_line();
  if (!line || !line->starts_with("fingerprint ") || !is_fingerprint(line->substr(12))) return std::nullopt;
  KeyRecord record{std::string(line->substr(12)), std::nullopt};
  if (!text.empty()) {
    line = next_line();
    if (!line || !line->starts_with("replaced ") || !text.empty()) return std::nullopt;
    std::int64_t seconds = 0;
    const std::string_view digits = line->substr(9);
    if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string_view::npos)
      return std::nullopt;
    for (char c : digits) seconds = seconds * 10 + (c - '0');
    record.replaced_at = seconds;
  }
  return record;
}

bool write_key_record(const KeyRecord& record) {
  const std::optional<std::filesystem::path> root = user_data_dir();
  if (!root || !is_fingerprint(record.fingerprint)) return false;
  struct stat st;
  if (::lstat(root->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  std::string text(kKeyRecordHeader);
  text += "\nfingerprint ";
  text += record.fingerprint;
  text += '\n';
  if (record.replaced_at) {
    text += "replaced ";
    text += std::to_string(*record.replaced_at);
    text += '\n';
  }
  return write_file_durably(*root / kKeyRecordName, text).ok();
}

UserKeyScope::UserKeyScope() {
  if (scoped_key != nullptr) return;
  auto key = load_user_key();
  if (!key) return;
  key_ = *key;
  OPENSSL_cleanse(key->data(), key->size());
  holds_ = true;
  scoped_key = &key_;
}

UserKeyScope::~UserKeyScope() {
  if (!holds_) return;
  scoped_key = nullptr;
  OPENSSL_cleanse(key_.data(), key_.size());
}

namespace {

// AES-256-GCM over `n` bytes from `src` to `dst` (which may be the same
// place), under the nonce at head + 1, with the version byte head[0]
// authenticated too. `tag` receives the tag when sealing and holds the
// expected one when opening.
bool run_cipher(const ProtectionKey& key, bool seal, const unsigned char* head, const unsigned char* src,
                unsigned char* dst, std::size_t n, unsigned char* tag) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, seal ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), head + 1, seal ? 1 : 0) != 1)
    return false;
  int len = 0;
  if (EVP_CipherUpdate(ctx.get(), nullptr, &len, head, 1) != 1) return false;
  while (n > 0) {
    std::size_t step = n < kChunk ? n : kChunk;
    if (EVP_CipherUpdate(ctx.get(), dst, &len, src, static_cast<int>(step)) != 1) return false;
    dst += len;
    src += step;
    n -= step;
  }
  if (seal) {
    return EVP_CipherFinal_ex(ctx.get(), dst, &len) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) == 1;
  }
  return EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1 &&
         EVP_CipherFinal_ex(ctx.get(), dst, &len) == 1;
}

unsigned char* bytes_of(char* p) { return reinterpret_cast<unsigned char*>(p); }
const unsigned char* bytes_of(const char* p) { return reinterpret_cast<const unsigned char*>(p); }

// A fresh head: the version byte and a random nonce.
bool new_head(unsigned char* head) {
  head[0] = kProtectionBlobVersion;
  return random_bytes(std::span<std::byte>(reinterpret_cast<std::byte*>(head + 1), kNonceSize)).ok();
}

}  // namespace

Result<std::string, ProtectionError> protect_with_key(const ProtectionKey& key,
                                                      std::string_view plain) {
  if (plain.size() > SIZE_MAX - kProtectionOverhead) return err(ProtectionError::ProtectFailed);
  std::string out(kProtectionOverhead + plain.size(), '\0');
  unsigned char* o = bytes_of(out.data());
  if (!new_head(o) || !run_cipher(key, true, o, bytes_of(plain.data()), o + 1 + kNonceSize, plain.size(),
                                  o + out.size() - kTagSize))
    return err(ProtectionError::ProtectFailed);
  return out;
}

Result<std::string, ProtectionError> unprotect_with_key(const ProtectionKey& key,
                                                        std::string_view blob) {
  if (blob.size() < kProtectionOverhead ||
      static_cast<unsigned char>(blob[0]) != kProtectionBlobVersion)
    return err(ProtectionError::UnprotectFailed);
  const unsigned char* b = bytes_of(blob.data());
  unsigned char tag[kTagSize];
  std::copy(b + blob.size() - kTagSize, b + blob.size(), tag);
  std::string out(blob.size() - kProtectionOverhead, '\0');
  if (!run_cipher(key, false, b, b + 1 + kNonceSize, bytes_of(out.data()), out.size(), tag))
    return err(ProtectionError::UnprotectFailed);
  return out;
}

Result<ProtectionFrame, ProtectionError> protect_in_place(const ProtectionKey& key, std::string& text) {
  ProtectionFrame frame;
  unsigned char* head = bytes_of(frame.head.data());
  unsigned char* t = bytes_of(text.data());
  if (!new_head(head) || !run_cipher(key, true, head, t, t, text.size(), bytes_of(frame.tag.data())))
    return err(ProtectionError::ProtectFailed);
  return frame;
}

Result<void, ProtectionError> unprotect_in_place(const ProtectionKey& key, std::string& buffer,
                                                 std::size_t offset) {
  if (offset > buffer.size() || buffer.size() - offset < kProtectionOverhead ||
      static_cast<unsigned char>(buffer[offset]) != kProtectionBlobVersion)
    return err(ProtectionError::UnprotectFailed);
  unsigned char* b = bytes_of(buffer.data()) + offset;
  const std::size_t text_size = buffer.size() - offset - kProtectionOverhead;
  unsigned char head[1 + kNonceSize];
  unsigned char tag[kTagSize];
  std::copy(b, b + sizeof head, head);
  std::copy(b + sizeof head + text_size, b + sizeof head + text_size + kTagSize, tag);
  unsigned char* text = b + sizeof head;
  if (!run_cipher(key, false, head, text, text, text_size, tag)) return err(ProtectionError::UnprotectFailed);
  // Only the plain text stays, at the start of the buffer.
  std::memmove(buffer.data(), text, text_size);
  buffer.resize(text_size);
  return {};
}

Result<std::string, ProtectionError> protect_for_user(std::string_view plain) {
  ProtectionKey key = KAVRIN_TRY(load_user_key());
  return protect_with_key(key, plain);
}

Result<std::string, ProtectionError> unprotect_for_user(std::string_view blob) {
  ProtectionKey key = KAVRIN_TRY(load_user_key());
  return unprotect_with_key(key, blob);
}

Result<ProtectionFrame, ProtectionError> protect_in_place_for_user(std::string& text) {
  ProtectionKey key = KAVRIN_TRY(load_user_key());
  return protect_in_place(key, text);
}

Result<void, ProtectionError> unprotect_in_place_for_user(std::string& buffer, std::size_t offset) {
  ProtectionKey key = KAVRIN_TRY(load_user_key());
  return unprotect_in_place(key, buffer, offset);
}

}  // namespace kavrin::platform
