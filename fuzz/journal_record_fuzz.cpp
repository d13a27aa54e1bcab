// fuzz-libraries: storage
// The journal record-file reader on arbitrary bytes. The first input byte
// picks what the rest is:
//   0: a whole record file, read as it is;
//   1: the plain JSON of a record, wrapped as a record file of this user;
//   2: as 1, then the file cut short or one byte changed at positions taken
//      from the input's last bytes.
// The reader must never crash, and its verdicts must agree with the format:
// a record only comes back with a known format and exactly the JSON that
// was put in; a damaged file is never read as a record.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/data_protection.h"
#include "storage/journal_file.h"
#include "storage/journal_file_format.h"

namespace {

// A data-protection key of its own, in a fresh folder, never the user's;
// the per-user data folder is that folder too, since a key made there is
// recorded in it.
void use_private_key_folder() {
  static bool done = false;
  if (done) return;
  done = true;
  std::string templ = (std::filesystem::temp_directory_path() / "kavrin-fuzz-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) std::abort();
  static std::string folder = templ;
  ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
  ::setenv("LOCALAPPDATA", folder.c_str(), 1);
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  });
}

std::string wrap(std::string_view json) {
  auto blob = kavrin::platform::protect_for_user(json);
  if (!blob) std::abort();
  return std::string("KV1J\x01", 5) + *blob;
}

void check_plain(std::string_view json) {
  using kavrin::storage::JournalError;
  auto r = kavrin::storage::decode_journal_file(wrap(json));
  if (r) {
    if (r->json != json) std::abort();
    if (r->format < kavrin::storage::kMinJournalFormat || r->format > kavrin::storage::kJournalFormat)
      std::abort();
  } else if (r.error() != JournalError::Damaged && r.error() != JournalError::UnsupportedVersion) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  use_private_key_folder();
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0: {
      auto r = kavrin::storage::decode_journal_file(rest);
      // Bytes that were not protected with this user's key never read as a record.
      if (r) std::abort();
      break;
    }
    case 1:
      check_plain(rest);
      break;
    case 2: {
      if (rest.size() < 3) return 0;
      std::size_t a = static_cast<unsigned char>(rest[rest.size() - 2]);
      std::size_t b = static_cast<unsigned char>(rest[rest.size() - 1]);
      std::string_view json = rest.substr(0, rest.size() - 2);
      std::string file = wrap(json);
      std::size_t pos = (a << 8 | b) % file.size();
      std::string damaged = b & 1 ? file.substr(0, pos) : file;
      if (!(b & 1)) damaged[pos] = static_cast<char>(damaged[pos] ^ (a | 1));
      auto r = kavrin::storage::decode_journal_file(damaged);
      if (r || r.error() != kavrin::storage::JournalError::Damaged) std::abort();
      break;
    }
  }
  return 0;
}
