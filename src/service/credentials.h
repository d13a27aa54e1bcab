// The two settings by which a hospital reaches the analysis service: the
// endpoint URL and the bearer token. They come from the environment pair
// KAVRIN_SERVICE_URL / KAVRIN_SERVICE_TOKEN, which overrides everything, or
// from the protected per-user file "service-credentials.bin". Both texts are
// validated before any request is made; the token is never logged, shown or
// stored in the clear.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "platform/result.h"
#include "service/endpoint_url.h"
#include "storage/identifier.h"

namespace kavrin::service {

// The validated pair; owned by value and moved into the client.
struct ServiceCredentials {
  EndpointUrl endpoint;
  std::string token;
};

// The values are fixed: messages are chosen by them.
enum class CredentialsError : std::uint8_t {
  NotSaved = 0,               // no variable set and no file
  PartialEnvironment = 1,     // exactly one of the two variables set
  InvalidEndpoint = 2,        // not UTF-8, or breaks the endpoint rule
  InvalidToken = 3,           // not UTF-8, or breaks the token rule
  Unreadable = 4,             // the file exists but does not give valid settings
  LocalStoreUnavailable = 5,  // no per-user folder, or the file could not be written
};

inline constexpr std::string_view kServiceUrlVariable = "KAVRIN_SERVICE_URL";
inline constexpr std::string_view kServiceTokenVariable = "KAVRIN_SERVICE_TOKEN";
inline constexpr std::size_t kMaxEndpointBytes = 2048;

// The endpoint rule (https to any host, http only to a loopback host; no
// user name, password, query or fragment; path exactly "/") and then the
// token rule ("tok_" identifier, ".", two identifier bodies: 83 bytes). The
// endpoint is checked first, the token only when the endpoint passed.
Result<ServiceCredentials, CredentialsError> validate_service_credentials(std::string_view endpoint,
                                                                          std::string_view token);

// "service-credentials.bin" in the parent of the request-journals folder.
std::filesystem::path service_credentials_path(const std::filesystem::path& request_journals_dir);

// The per-user folder must be known first (else LocalStoreUnavailable, even
// with both variables set); then the environment pair decides, then the
// file. Writes nothing.
Result<ServiceCredentials, CredentialsError> load_service_credentials();

// Writes the file durably (a new temporary file beside it, replaced over
// the old one); any failure is LocalStoreUnavailable and leaves the old file
// and no temporary file behind. `fill` feeds the temporary name's
// identifier (empty: the kernel's random source).
Result<void, CredentialsError> store_service_credentials(
    const ServiceCredentials& credentials, platform::FileSystem& fs = platform::real_file_system(),
    const storage::RandomFill& fill = {});

// The steps of a load after the file is read: the header, the unprotecting
// of the blob and the stored pair; any failure is Unreadable.
Result<ServiceCredentials, CredentialsError> decode_credentials_file(std::string_view file_bytes);
// The stored pair from the blob's plaintext, then validated; any failure is
// Unreadable.
Result<ServiceCredentials, CredentialsError> read_stored_credentials(std::string_view plaintext);

// The kind's Thai title, shown alone by the sign-in form and the headless
// run; and its Thai advice line.
std::string_view credentials_error_text(CredentialsError e);
std::string_view credentials_error_advice(CredentialsError e);
// "InvalidToken": for logs and the developer tool.
std::string_view credentials_error_name(CredentialsError e);

// The built-in endpoint of the sign-in form (a build setting).
std::string_view default_service_url();

}  // namespace kavrin::service
