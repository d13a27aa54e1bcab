#include "storage/journal_file.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>

#include "json/codec.h"
#include "platform/durable_file.h"
#include "platform/plain_file.h"
#include "storage/dpapi_transform.h"
#include "storage/identifier.h"
#include "storage/journal_file_format.h"
#include "storage/staged_journal_file.h"

namespace kavrin::storage {

std::filesystem::path journal_temp_path(const std::filesystem::path& target, std::string_view id) {
  std::string name = target.filename().string();
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) {
    name += '.';
  } else {
    name.resize(dot + 1);
  }
  name += id;
  name += ".tmp";
  return target.parent_path() / name;
}

Result<void, JournalError> write_journal_file(const std::filesystem::path& target,
                                              std::string_view json, platform::FileSystem& fs) {
  platform::StagedFile staged = KAVRIN_TRY(stage_journal_file(target, json, fs));
  return commit_journal_file(staged);
}

namespace {

// The pre-check's view of a record: its "format" alone. Every other member
// is skipped whatever its value (a record's maps may name a key twice, and
// only its own typed reader decides about that); "format" itself must
// stand once.
struct FormatOnly {
  std::uint32_t format = 0;
  static constexpr std::string_view kJsonName = "Format";
  static constexpr auto json_fields() { return std::tuple{json::field("format", &FormatOnly::format)}; }
};

}  // namespace

Result<std::uint32_t, JournalError> journal_format_of(std::string_view json) {
  json::TextReader peek(json);
  if (peek.parse_whitespace() != '{') return err(JournalError::Damaged);
  auto record = json::from_text<FormatOnly>(json);
  if (!record) return err(JournalError::Damaged);
  const std::uint32_t f = record->format;
  if (f < kMinJournalFormat || f > kJournalFormat) return err(JournalError::UnsupportedVersion);
  return f;
}

Result<JournalText, JournalError> decode_journal_file(std::string_view file_bytes) {
  if (file_bytes.size() > kMaxJournalFileSize) return err(JournalError::Damaged);
  if (file_bytes.size() < kJournalHeaderSize || file_bytes.substr(0, 4) != kJournalMagic ||
      static_cast<unsigned char>(file_bytes[4]) != kJournalFileVersion)
    return err(JournalError::Damaged);
  auto plain = dpapi_transform(file_bytes.substr(kJournalHeaderSize), ProtectDirection::Unprotect,
                               kJournalProtectionCap);
  if (!plain) return err(JournalError::Damaged);
  JournalText text;
  text.format = KAVRIN_TRY(journal_format_of(*plain));
  text.json = std::move(plain).value();
  return text;
}

Result<JournalText, JournalError> read_journal_file(const std::filesystem::path& path) {
  // Open first and examine the open file: the size checked is the size of
  // the file that is then read, and the read itself is bounded as well.
  auto fd = platform::open_plain_file(path, platform::FollowLinks::Yes);
  if (!fd) {
    const platform::FsError& e = fd.error();
    if (e.kind == platform::FsError::Kind::System && e.code == ENOENT) return err(JournalError::NotFound);
    return err(JournalError::SaveFailed);
  }
  auto bytes = platform::read_capped(fd->get(), kMaxJournalFileSize);
  if (!bytes) {
    if (bytes.error().kind == platform::FsError::Kind::TooLarge) return err(JournalError::Damaged);
    return err(JournalError::SaveFailed);
  }
  fd->reset();
  return decode_journal_file(*bytes);
}

}  // namespace kavrin::storage
