#include "storage/journal_file.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>

#include "json/codec.h"
#include "platform/data_protection.h"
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

Result<void, JournalError> check_journal_format(std::uint32_t format) {
  if (format < kMinJournalFormat || format > kJournalFormat) return err(JournalError::UnsupportedVersion);
  return {};
}

bool opens_object(std::string_view json) {
  json::TextReader peek(json);
  return peek.parse_whitespace() == '{';
}

Result<std::uint32_t, JournalError> journal_format_of(std::string_view json) {
  if (!opens_object(json)) return err(JournalError::Damaged);
  auto record = json::from_text<FormatOnly>(json);
  if (!record) return err(JournalError::Damaged);
  KAVRIN_TRY(check_journal_format(record->format));
  return record->format;
}

namespace {

// A whole record file's bytes -> its plain JSON, opened where it was read:
// no second buffer of the record's size.
Result<std::string, JournalError> open_record_bytes(std::string bytes) {
  if (bytes.size() > kMaxJournalFileSize) return err(JournalError::Damaged);
  if (bytes.size() < kJournalHeaderSize || std::string_view(bytes).substr(0, 4) != kJournalMagic ||
      static_cast<unsigned char>(bytes[4]) != kJournalFileVersion)
    return err(JournalError::Damaged);
  // The blob is at most the file's 16 MiB less the header, within the
  // protection cap, and its plain text is shorter still.
  if (!platform::unprotect_in_place_for_user(bytes, kJournalHeaderSize)) return err(JournalError::Damaged);
  return bytes;
}

}  // namespace

Result<JournalText, JournalError> decode_journal_file(std::string_view file_bytes) {
  if (file_bytes.size() > kMaxJournalFileSize) return err(JournalError::Damaged);
  JournalText text;
  text.json = KAVRIN_TRY(open_record_bytes(std::string(file_bytes)));
  text.format = KAVRIN_TRY(journal_format_of(text.json));
  return text;
}

Result<std::string, JournalError> read_journal_plain(const std::filesystem::path& path) {
  // The size checked is that of the file opened, and the read itself is
  // bounded as well.
  auto bytes = platform::read_plain_file(path, kMaxJournalFileSize, platform::FollowLinks::Yes);
  if (!bytes) {
    const platform::FsError& e = bytes.error();
    if (e.kind == platform::FsError::Kind::TooLarge) return err(JournalError::Damaged);
    if (e.kind == platform::FsError::Kind::System && e.op == platform::FsOp::Open && e.code == ENOENT)
      return err(JournalError::NotFound);
    return err(JournalError::SaveFailed);
  }
  return open_record_bytes(std::move(bytes).value());
}

Result<JournalText, JournalError> read_journal_file(const std::filesystem::path& path) {
  JournalText text;
  text.json = KAVRIN_TRY(read_journal_plain(path));
  text.format = KAVRIN_TRY(journal_format_of(text.json));
  return text;
}

}  // namespace kavrin::storage
