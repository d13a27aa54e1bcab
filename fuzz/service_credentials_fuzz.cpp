// fuzz-libraries: service
// The credentials file reader over arbitrary bytes: as a whole file (the
// header check and unprotecting), and as the plaintext of a blob protected
// here, which must read exactly as the stored-pair reader reads it. What
// reads must be valid credentials that the writer's form reads back alike.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "service/credentials.h"
#include "service/credentials_format.h"
#include "storage/dpapi_transform.h"

namespace {

// The data-protection key of a private folder of this run, never the
// user's own; the per-user data folder is private too, since a key made
// there is recorded in it.
void use_private_key_folder() {
  static const bool done = [] {
    std::string templ = (std::filesystem::temp_directory_path() / "kavrin-fuzz-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) std::abort();
    ::setenv("XDG_CONFIG_HOME", templ.c_str(), 1);
    ::setenv("LOCALAPPDATA", templ.c_str(), 1);
    return true;
  }();
  (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kavrin;
  using namespace kavrin::service;
  use_private_key_folder();
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  auto whole = decode_credentials_file(bytes);
  if (whole.ok() && whole->endpoint.text().empty()) std::abort();

  auto direct = read_stored_credentials(bytes);
  auto blob = storage::dpapi_transform(bytes, storage::ProtectDirection::Protect, kCredentialsProtectCap);
  if (!blob) std::abort();
  std::string file = std::string(kCredentialsTag) + '\0' + *blob;
  if (file.size() <= kMaxCredentialsFileBytes) {
    auto framed = decode_credentials_file(file);
    if (framed.ok() != direct.ok()) std::abort();
    if (framed.ok() && (framed->token != direct->token || !(framed->endpoint == direct->endpoint))) std::abort();
  }
  if (direct.ok()) {
    if (direct->token.size() != 83) std::abort();
    auto again = validate_service_credentials(direct->endpoint.text(), direct->token);
    if (!again.ok() || !(again->endpoint == direct->endpoint)) std::abort();
  } else if (direct.error() != CredentialsError::Unreadable) {
    std::abort();
  }
  return 0;
}
