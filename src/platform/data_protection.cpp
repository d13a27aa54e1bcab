#include "platform/data_protection.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>

#include "platform/durable_file.h"
#include "platform/plain_file.h"
#include "platform/random.h"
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

Result<ProtectionKey, ProtectionError> read_key(const std::filesystem::path& path) {
  struct stat st;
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

Result<ProtectionKey, ProtectionError> load_user_key() {
  std::filesystem::path path = KAVRIN_TRY(protection_key_path());
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return err(ProtectionError::KeyUnavailable);
    KAVRIN_TRY(create_key(path));
  }
  return read_key(path);
}

Result<std::string, ProtectionError> protect_with_key(const ProtectionKey& key,
                                                      std::string_view plain) {
  if (plain.size() > SIZE_MAX - kProtectionOverhead) return err(ProtectionError::ProtectFailed);
  std::string out(kProtectionOverhead + plain.size(), '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  o[0] = kProtectionBlobVersion;
  std::span<std::byte> nonce(reinterpret_cast<std::byte*>(o + 1), kNonceSize);
  if (!random_bytes(nonce)) return err(ProtectionError::ProtectFailed);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), o + 1) != 1)
    return err(ProtectionError::ProtectFailed);
  // The version byte is authenticated too.
  int len = 0;
  if (EVP_EncryptUpdate(ctx.get(), nullptr, &len, o, 1) != 1) return err(ProtectionError::ProtectFailed);
  unsigned char* dst = o + 1 + kNonceSize;
  const auto* src = reinterpret_cast<const unsigned char*>(plain.data());
  std::size_t left = plain.size();
  while (left > 0) {
    std::size_t n = left < kChunk ? left : kChunk;
    if (EVP_EncryptUpdate(ctx.get(), dst, &len, src, static_cast<int>(n)) != 1)
      return err(ProtectionError::ProtectFailed);
    dst += len;
    src += n;
    left -= n;
  }
  if (EVP_EncryptFinal_ex(ctx.get(), dst, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize,
                          o + out.size() - kTagSize) != 1)
    return err(ProtectionError::ProtectFailed);
  return out;
}

Result<std::string, ProtectionError> unprotect_with_key(const ProtectionKey& key,
                                                        std::string_view blob) {
  if (blob.size() < kProtectionOverhead ||
      static_cast<unsigned char>(blob[0]) != kProtectionBlobVersion)
    return err(ProtectionError::UnprotectFailed);
  const auto* b = reinterpret_cast<const unsigned char*>(blob.data());
  std::size_t text_size = blob.size() - kProtectionOverhead;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), b + 1) != 1)
    return err(ProtectionError::UnprotectFailed);
  int len = 0;
  if (EVP_DecryptUpdate(ctx.get(), nullptr, &len, b, 1) != 1) return err(ProtectionError::UnprotectFailed);
  std::string out(text_size, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  const unsigned char* src = b + 1 + kNonceSize;
  std::size_t left = text_size;
  while (left > 0) {
    std::size_t n = left < kChunk ? left : kChunk;
    if (EVP_DecryptUpdate(ctx.get(), dst, &len, src, static_cast<int>(n)) != 1)
      return err(ProtectionError::UnprotectFailed);
    dst += len;
    src += n;
    left -= n;
  }
  unsigned char tag[kTagSize];
  std::copy(b + blob.size() - kTagSize, b + blob.size(), tag);
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), dst, &len) != 1)
    return err(ProtectionError::UnprotectFailed);
  return out;
}

Result<std::string, ProtectionError> protect_for_user(std::string_view plain) {
  ProtectionKey key = KAVRIN_TRY(load_user_key());
  return protect_with_key(key, plain);
}

Result<std::string, ProtectionError> unprotect_for_user(std::string_view blob) {
  ProtectionKey key = KAVRIN_TRY(load_user_key());
  return unprotect_with_key(key, blob);
}

}  // namespace kavrin::platform
