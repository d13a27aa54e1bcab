/*
 * Validates, loads and stores the endpoint and token used to reach the service. A load takes the
 * environment pair or else the protected file, and both routes end in
 * validate_service_credentials, so a loaded pair has passed the same rules whatever its source.
 * The file route strips a header, unprotects the blob, parses the JSON and validates the pair.
 * Storing runs the reverse path and replaces the file through a temporary one. The header layout
 * and the JSON members must therefore stay the same on both sides.
 */
#include "service/credentials.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "json/parse.h"
#include "json/writer.h"
#include "platform/durable_file.h"
#include "platform/plain_file.h"
#include "platform/user_dirs.h"
#include "platform/utf8.h"
#include "service/credentials_format.h"
#include "storage/dpapi_transform.h"
#include "storage/journal_dir.h"
#include "storage/journal_file.h"

namespace kavrin::service {

namespace {

// Splits at the first dot. With identifier bodies of 26 characters the length is 4 for "tok_", 26,
// 1 for the dot and 2 * 26, which gives 83 bytes.
bool is_valid_token(std::string_view token) {
  std::size_t dot = token.find('.');
  if (dot == std::string_view::npos) return false;
  std::string_view head = token.substr(0, dot);
  std::string_view tail = token.substr(dot + 1);
  if (!storage::is_valid_id(head, "tok_")) return false;
  // Needed before the split below: substr throws when its start lies beyond the end, as it would
  // for a tail shorter than one body.
  if (tail.size() != 2 * storage::kIdBodyLength) return false;
  return storage::is_valid_id(tail.substr(0, storage::kIdBodyLength), "") &&
         storage::is_valid_id(tail.substr(storage::kIdBodyLength), "");
}

// A variable that is set but empty gives an empty view, not nullopt, so it counts as set in
// load_service_credentials. The view points into the process environment and holds only while that
// variable is left unchanged.
std::optional<std::string_view> environment(std::string_view name) {
  // getenv needs a terminated string, which a string_view does not promise, hence the temporary
  // copy.
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  return std::string_view(v);
}

// The stored pair: an object with exactly the members `endpoint` and
// `token`, both strings, or an array of the two strings in that order.
std::optional<std::pair<std::string, std::string>> read_stored(std::string_view plaintext) {
  auto parsed = json::parse_json_strict(plaintext);
  if (!parsed) return std::nullopt;
  const json::Value& v = *parsed;
  if (v.is_array()) {
    const auto& a = v.as_array();
    if (a.size() != 2 || !a[0].is_string() || !a[1].is_string()) return std::nullopt;
    return std::pair{std::string(a[0].as_string()), std::string(a[1].as_string())};
  }
  // Two members in total, with both names found below, leaves no room for an undeclared one.
  if (!v.is_object() || v.as_object().size() != 2) return std::nullopt;
  const json::Value* endpoint = v.find("endpoint");
  const json::Value* token = v.find("token");
  if (!endpoint || !token || !endpoint->is_string() || !token->is_string()) return std::nullopt;
  return std::pair{std::string(endpoint->as_string()), std::string(token->as_string())};
}

Result<ServiceCredentials, CredentialsError> load_from_file(const std::filesystem::path& path) {
  auto bytes = platform::read_plain_file(path, kMaxCredentialsFileBytes, platform::FollowLinks::No);
  if (!bytes) {
    const platform::FsError& e = bytes.error();
    // Only a missing file at open means that nothing was saved. Other failures, such as denied
    // permission or a file over the size limit, become Unreadable.
    if (e.kind == platform::FsError::Kind::System && e.op == platform::FsOp::Open && e.code == ENOENT) {
      return err(CredentialsError::NotSaved);
    }
    return err(CredentialsError::Unreadable);
  }
  return decode_credentials_file(*bytes);
}

}  // namespace

Result<ServiceCredentials, CredentialsError> validate_service_credentials(std::string_view endpoint,
                                                                          std::string_view token) {
  // The length is limited before parsing, so an oversized text never reaches the URL parser.
  if (endpoint.size() > kMaxEndpointBytes) return err(CredentialsError::InvalidEndpoint);
  auto url = parse_endpoint_url(endpoint);
  if (!url) return err(CredentialsError::InvalidEndpoint);
  // Tested on the parsed parts, not on the raw text. Query and fragment are refused for being
  // present, whatever they contain.
  bool allowed = url->scheme == "https" || (url->scheme == "http" && is_loopback_host(url->host));
  if (!allowed || !url->username.empty() || !url->password.empty() || url->path != "/" || url->query ||
      url->fragment) {
    return err(CredentialsError::InvalidEndpoint);
  }
  if (!is_valid_token(token)) return err(CredentialsError::InvalidToken);
  return ServiceCredentials{std::move(*url), std::string(token)};
}

Result<ServiceCredentials, CredentialsError> decode_credentials_file(std::string_view file) {
  // The layout is the tag, one zero byte, then the protected blob, as store_service_credentials
  // writes it. The size tests come first so that the look at the byte after the tag stays inside
  // the file.
  if (file.size() > kMaxCredentialsFileBytes || file.size() < kCredentialsHeaderBytes ||
      file.substr(0, kCredentialsTag.size()) != kCredentialsTag || file[kCredentialsTag.size()] != '\0') {
    return err(CredentialsError::Unreadable);
  }
  auto plaintext = storage::dpapi_transform(file.substr(kCredentialsHeaderBytes),
                                            storage::ProtectDirection::Unprotect, kCredentialsProtectCap);
  if (!plaintext) return err(CredentialsError::Unreadable);
  auto result = read_stored_credentials(*plaintext);
  // The result is already built from strings of its own, copied by read_stored, so overwriting
  // this buffer does not disturb it. The fill runs whether or not the pair was accepted.
  std::fill(plaintext->begin(), plaintext->end(), '\0');
  return result;
}

Result<ServiceCredentials, CredentialsError> read_stored_credentials(std::string_view plaintext) {
  auto stored = read_stored(plaintext);
  if (!stored) return err(CredentialsError::Unreadable);
  // Settings that no longer pass validation ask for a new sign-in, not for
  // a fix of a system variable.
  auto valid = validate_service_credentials(stored->first, stored->second);
  if (!valid) return err(CredentialsError::Unreadable);
  return std::move(valid).value();
}

std::filesystem::path service_credentials_path(const std::filesystem::path& request_journals_dir) {
  // parent_path only drops the last component, so the folder must be passed without a trailing
  // separator; with one, the file would land inside the journals folder.
  return request_journals_dir.parent_path() / kCredentialsFileName;
}

Result<ServiceCredentials, CredentialsError> load_service_credentials() {
  // The per-user folder is required first, so the kind is the same whether
  // or not the environment would decide.
  auto journals = storage::request_journals_dir();
  if (!journals) return err(CredentialsError::LocalStoreUnavailable);
  std::filesystem::path path = service_credentials_path(*journals);
  std::optional<std::string_view> url = environment(kServiceUrlVariable);
  std::optional<std::string_view> token = environment(kServiceTokenVariable);
  // With both variables set the file is not consulted, even when their values turn out to be
  // invalid.
  if (url && token) {
    // Environment values can hold arbitrary bytes, so the encoding is tested before parsing. The
    // URL goes first, matching the order in validate_service_credentials: when both are bad,
    // InvalidEndpoint is reported.
    if (!platform::is_valid_utf8(*url)) return err(CredentialsError::InvalidEndpoint);
    if (!platform::is_valid_utf8(*token)) return err(CredentialsError::InvalidToken);
    return validate_service_credentials(*url, *token);
  }
  // A single variable is not completed from the saved file, which could pair a token with an
  // endpoint it was not issued for.
  if (url || token) return err(CredentialsError::PartialEnvironment);
  return load_from_file(path);
}

Result<void, CredentialsError> store_service_credentials(const ServiceCredentials& credentials,
                                                         platform::FileSystem& fs,
                                                         const storage::RandomFill& fill) {
  auto journals = storage::request_journals_dir();
  if (!journals) return err(CredentialsError::LocalStoreUnavailable);
  std::filesystem::path target = service_credentials_path(*journals);

  std::string plaintext = "{\"endpoint\":";
  // append_escaped writes the surrounding quotes as well as the escapes, which is why the literals
  // around it hold none for the values.
  json::append_escaped(plaintext, credentials.endpoint.text());
  plaintext += ",\"token\":";
  json::append_escaped(plaintext, credentials.token);
  plaintext += '}';
  auto blob = storage::dpapi_transform(plaintext, storage::ProtectDirection::Protect, kCredentialsProtectCap);
  // The plaintext holds the token: it is wiped as soon as it is protected.
  std::fill(plaintext.begin(), plaintext.end(), '\0');
  // Tested only after the wipe, so the plaintext is overwritten when protecting fails too.
  if (!blob) return err(CredentialsError::LocalStoreUnavailable);

  if (!platform::create_private_dirs(target.parent_path())) return err(CredentialsError::LocalStoreUnavailable);
  // The identifier makes the temporary name distinct for each store. Exclusive creation below then
  // refuses a name that already exists, so another writer's temporary file is not overwritten.
  auto id = fill ? storage::new_id("idk_", fill) : storage::new_id("idk_");
  if (!id) return err(CredentialsError::LocalStoreUnavailable);
  platform::DurableWriteOptions options;
  options.temp_path = storage::journal_temp_path(target, *id);
  options.temp_creation = platform::CreateMode::Exclusive;
  std::string header(kCredentialsTag);
  // Appended as a character because the tag is a string_view and brings no terminator along;
  // decode_credentials_file requires this byte.
  header += '\0';
  // The pieces are views of header and blob, so both must stay alive and unchanged until the write
  // returns.
  const std::string_view pieces[] = {header, *blob};
  if (!platform::write_file_durably(fs, target, pieces, options)) {
    return err(CredentialsError::LocalStoreUnavailable);
  }
  return {};
}

// The switch has no default, which lets the compiler warn about an enumerator without a text. The
// final return serves only values outside the enumeration.
std::string_view credentials_error_text(CredentialsError e) {
  switch (e) {
    case CredentialsError::NotSaved:
      return "ไม่พบข้อมูลเข้าสู่ระบบ กรุณาเข้าสู่ระบบใหม่";
    case CredentialsError::PartialEnvironment:
      return "ตัวแปรระบบต้องมีทั้งที่อยู่บริการและโทเคน";
    case CredentialsError::InvalidEndpoint:
      return "ที่อยู่บริการไม่ถูกต้อง";
    case CredentialsError::InvalidToken:
      return "รูปแบบโทเคนไม่ถูกต้อง";
    case CredentialsError::Unreadable:
      return "อ่านข้อมูลเข้าสู่ระบบที่บันทึกไว้ไม่ได้ กรุณาเข้าสู่ระบบใหม่";
    case CredentialsError::LocalStoreUnavailable:
      return "บันทึกข้อมูลเข้าสู่ระบบในเครื่องไม่ได้";
  }
  return "";
}

std::string_view credentials_error_advice(CredentialsError e) {
  switch (e) {
    case CredentialsError::NotSaved:
    case CredentialsError::Unreadable:
      return "เข้าสู่ระบบอีกครั้ง";
    case CredentialsError::PartialEnvironment:
    // Pointing at the variables fits a load: there InvalidEndpoint can come only from the
    // environment, since read_stored_credentials turns a bad saved endpoint into Unreadable.
    case CredentialsError::InvalidEndpoint:
      return "ตรวจสอบตัวแปรระบบทั้งสองค่า หรือลบทั้งสองค่า แล้วเปิดโปรแกรมใหม่";
    case CredentialsError::InvalidToken:
      return "ตรวจสอบโทเคน แล้วเข้าสู่ระบบใหม่";
    case CredentialsError::LocalStoreUnavailable:
      // Names the user account of this computer.
      return "ตรวจสอบสิทธิ์เขียนไฟล์ของบัญชีผู้ใช้ของคอมพิวเตอร์นี้ แล้วลองใหม่";
  }
  return "";
}

std::string_view credentials_error_name(CredentialsError e) {
  switch (e) {
    case CredentialsError::NotSaved: return "NotSaved";
    case CredentialsError::PartialEnvironment: return "PartialEnvironment";
    case CredentialsError::InvalidEndpoint: return "InvalidEndpoint";
    case CredentialsError::InvalidToken: return "InvalidToken";
    case CredentialsError::Unreadable: return "Unreadable";
    case CredentialsError::LocalStoreUnavailable: return "LocalStoreUnavailable";
  }
  return "";
}

// The returned view owns nothing, so the build setting has to be a string literal or other text
// that lasts for the whole program. The value is not validated here.
std::string_view default_service_url() { return KAVRIN_DEFAULT_SERVICE_URL; }

}  // namespace kavrin::service
