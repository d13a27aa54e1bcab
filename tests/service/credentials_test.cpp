// The service credentials: the endpoint and token rules, the environment
// pair against the file, and the protected file as written and as read.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/faulty_file_system.h"
#include "platform/temp_env.h"
#include "service/credentials.h"
#include "service/credentials_format.h"
#include "storage/dpapi_transform.h"
#include "storage/identifier.h"
#include "storage/journal_file.h"
#include "service_testutil.h"

namespace kavrin::service {
namespace {

using namespace testing;
using E = CredentialsError;

// Swaps a single character and keeps the length, so a refusal is due to that character. `index`
// must be below the token's 83 characters.
std::string token_with(std::size_t index, char c) {
  std::string t = valid_token();
  t[index] = c;
  return t;
}

// The expected outcome is either `error` or `normalised`; a case that sets an error leaves the
// other at its default.
struct ValidationCase {
  std::string name;
  std::string endpoint;
  std::string token;
  std::optional<E> error;        // none: valid
  std::string normalised = "";   // when valid
};

std::vector<ValidationCase> validation_cases() {
  const std::string tok = valid_token();
  // The layout that the cases rely on is a 4-character prefix, 26 characters at indexes 4 to 29, a
  // dot at 30 and 52 characters from 31 to 82. Index tail + 26 = 57 is therefore the 27th tail
  // character, the start of the tail's second group of 26.
  const std::size_t tail = 31;  // index of the first tail character
  return {
      {"HttpsWithoutPath", "https://svc.example", tok, std::nullopt, "https://svc.example/"},
      {"HttpsWithSlash", "https://svc.example/", tok, std::nullopt, "https://svc.example/"},
      {"SchemeAndHostLowerCased", "HTTPS://SVC.Example/", tok, std::nullopt, "https://svc.example/"},
      {"DefaultPortDropped", "https://svc.example:443", tok, std::nullopt, "https://svc.example/"},
      {"OtherPortKept", "https://svc.example:8443/", tok, std::nullopt, "https://svc.example:8443/"},
      {"HttpLoopbackShortIpv4", "http://127.1/", tok, std::nullopt, "http://127.0.0.1/"},
      {"HttpLoopbackHexIpv4", "http://0x7f.0.0.1:9/", tok, std::nullopt, "http://127.0.0.1:9/"},
      {"HttpLoopbackIpv6", "http://[::1]:8080/", tok, std::nullopt, "http://[::1]:8080/"},
      {"HttpLoopbackIpv6Long", "http://[0:0:0:0:0:0:0:1]/", tok, std::nullopt, "http://[::1]/"},
      {"HttpLocalhostAnyCase", "http://LocalHost:1234/", tok, std::nullopt, "http://localhost:1234/"},
      {"HttpLoopbackAnyAddress", "http://127.5.6.7/", tok, std::nullopt, "http://127.5.6.7/"},
      {"HttpDefaultPortDropped", "http://127.0.0.1:80/", tok, std::nullopt, "http://127.0.0.1/"},
      {"DotSegmentsResolveToRoot", "https://svc.example/a/..", tok, std::nullopt, "https://svc.example/"},
      {"HttpToPrivateAddress", "http://10.0.0.1/", tok, E::InvalidEndpoint},
      {"HttpToOtherHost", "http://svc.example/", tok, E::InvalidEndpoint},
      {"HttpToMappedLoopback", "http://[::ffff:127.0.0.1]/", tok, E::InvalidEndpoint},
      {"FtpScheme", "ftp://svc.example/", tok, E::InvalidEndpoint},
      {"EmptyQuery", "https://svc.example/?", tok, E::InvalidEndpoint},
      {"EmptyFragment", "https://svc.example/#", tok, E::InvalidEndpoint},
      {"OtherPath", "https://svc.example/api/", tok, E::InvalidEndpoint},
      {"UserName", "https://user@svc.example/", tok, E::InvalidEndpoint},
      {"Password", "https://:pw@svc.example/", tok, E::InvalidEndpoint},
      {"Relative", "/v1/", tok, E::InvalidEndpoint},
      {"Empty", "", tok, E::InvalidEndpoint},
      {"NoHost", "https:///", tok, E::InvalidEndpoint},
      {"BadPort", "https://svc.example:99999/", tok, E::InvalidEndpoint},
      {"BadIpv4", "https://256.0.0.1/", tok, E::InvalidEndpoint},
      {"NonAsciiHost", "https://บริการ.example/", tok, E::InvalidEndpoint},
      {"PercentEncodedNonAsciiHost", "https://%E0%B8%9A.example/", tok, E::InvalidEndpoint},
      {"TooLong", "https://" + std::string(2041, 'a') + "/", tok, E::InvalidEndpoint},
      {"BadEndpointHidesBadToken", "http://10.0.0.1/", "x", E::InvalidEndpoint},
      {"TailDigit8At27", "https://svc.example/", token_with(tail + 26, '8'), E::InvalidToken},
      {"TailDigit9At27", "https://svc.example/", token_with(tail + 26, '9'), E::InvalidToken},
      {"TailFirstDigit8", "https://svc.example/", token_with(tail, '8'), E::InvalidToken},
      {"HeadFirstDigit8", "https://svc.example/", token_with(4, '8'), E::InvalidToken},
      {"UpperCase", "https://svc.example/", token_with(10, 'A'), E::InvalidToken},
      {"ExcludedLetter", "https://svc.example/", token_with(10, 'i'), E::InvalidToken},
      {"NoDot", "https://svc.example/", token_with(30, '0'), E::InvalidToken},
      {"Tail51", "https://svc.example/", tok.substr(0, tok.size() - 1), E::InvalidToken},
      {"Tail53", "https://svc.example/", tok + "0", E::InvalidToken},
      {"OtherPrefix", "https://svc.example/", "tak_" + tok.substr(4), E::InvalidToken},
      {"EmptyToken", "https://svc.example/", "", E::InvalidToken},
  };
}

class Validation : public ::testing::TestWithParam<ValidationCase> {};

// The endpoint is judged first, so a case with two faults expects InvalidEndpoint. A valid token
// must come back unchanged, whereas the endpoint is compared in its normalised form.
TEST_P(Validation, EndpointThenToken) {
  const ValidationCase& c = GetParam();
  auto r = validate_service_credentials(c.endpoint, c.token);
  if (c.error) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), *c.error) << credentials_error_name(r.error());
  } else {
    ASSERT_TRUE(r.ok()) << credentials_error_name(r.error());
    EXPECT_EQ(r->endpoint.text(), c.normalised);
    EXPECT_EQ(r->token, c.token);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Validation, ::testing::ValuesIn(validation_cases()),
                         [](const auto& info) { return info.param.name; });

// 4 for the prefix, 26 for the head, 1 for the dot and 52 for the tail make 83. The indexes in the
// cases above depend on this.
TEST(Credentials, ValidTokenIs83Characters) {
  EXPECT_EQ(valid_token().size(), 83u);
  EXPECT_TRUE(validate_service_credentials("https://svc.example", valid_token()).ok());
}

// The last check requires the built-in address to be written in normalised form already, since
// validation has to return the same text.
TEST(Credentials, BuiltInEndpointIsAValidHttpsEndpoint) {
  auto r = validate_service_credentials(default_service_url(), valid_token());
  ASSERT_TRUE(r.ok()) << default_service_url();
  EXPECT_EQ(r->endpoint.scheme, "https");
  EXPECT_EQ(r->endpoint.text(), default_service_url());
}

TEST(Credentials, TextsOfTheSixKinds) {
  EXPECT_EQ(credentials_error_text(E::InvalidToken), "รูปแบบโทเคนไม่ถูกต้อง");
  // size() counts UTF-8 bytes, and a Thai character takes three, so these numbers are larger than
  // the count of visible characters. Any edit that alters the length has to update them.
  EXPECT_EQ(credentials_error_text(E::LocalStoreUnavailable).size(), 114u);
  EXPECT_EQ(credentials_error_text(E::Unreadable).size(), 178u);
  // The advice names the computer's user account, nothing else changed.
  EXPECT_EQ(credentials_error_advice(E::LocalStoreUnavailable),
            "ตรวจสอบสิทธิ์เขียนไฟล์ของบัญชีผู้ใช้ของคอมพิวเตอร์นี้ แล้วลองใหม่");
  // Goes through all six kinds so that none is left without a text. The advice must fit other
  // systems too, hence no mention of Windows.
  for (E e : {E::NotSaved, E::PartialEnvironment, E::InvalidEndpoint, E::InvalidToken, E::Unreadable,
              E::LocalStoreUnavailable}) {
    EXPECT_FALSE(credentials_error_text(e).empty());
    EXPECT_EQ(credentials_error_advice(e).find("Windows"), std::string_view::npos);
  }
}

// A private per-user folder, no service variables, and helpers to write
// the credentials file by hand.
class CredentialsFile : public ::testing::Test {
 protected:
  // Variables inherited from the developer's shell would take precedence over the file, and every
  // test of the file would then read the wrong source.
  CredentialsFile() {
    env_.env().set("KAVRIN_SERVICE_URL", std::nullopt);
    env_.env().set("KAVRIN_SERVICE_TOKEN", std::nullopt);
  }
  std::filesystem::path path() const { return env_.data_dir() / std::string(kCredentialsFileName); }
  // Creates the folder first, because a test may write the file by hand without a store having
  // made the folder.
  void write_raw(const std::string& bytes) {
    std::filesystem::create_directories(env_.data_dir());
    testenv::write_file(path(), bytes);
  }
  // The file as the writer lays it out, around any plaintext.
  void write_plaintext(std::string_view plaintext) {
    // Uses the same protection step that loading has to undo, so a test can put any text inside a
    // file that is otherwise well formed. What is then refused is the text and not the wrapping.
    auto blob = storage::dpapi_transform(plaintext, storage::ProtectDirection::Protect, 1 << 24);
    ASSERT_TRUE(blob.ok());
    // The zero byte is added as a char; a string literal "\0" would append nothing, because it
    // ends at its first zero.
    write_raw(std::string(kCredentialsTag) + '\0' + *blob);
  }
  Result<ServiceCredentials, E> load() { return load_service_credentials(); }

  testenv::TempUserEnv env_;
};

TEST_F(CredentialsFile, StoredFileLoadsBackPrivateAndWithoutTheToken) {
  // Upper-case letters and the default port are used on purpose: what is loaded back must have the
  // normalised spelling.
  ServiceCredentials c = credentials("HTTPS://Svc.Example:443");
  ASSERT_TRUE(store_service_credentials(c).ok());
  auto back = load();
  ASSERT_TRUE(back.ok()) << credentials_error_name(back.error());
  EXPECT_EQ(back->endpoint.text(), "https://svc.example/");
  EXPECT_EQ(back->token, valid_token());

  std::string bytes = testenv::read_file(path());
  // Fixes the start of the file as the tag followed by one zero byte, which makes the header one
  // byte longer than the tag.
  EXPECT_EQ(bytes.substr(0, kCredentialsHeaderBytes), std::string(kCredentialsTag) + '\0');
  // Neither the token nor the host may appear as plain text in the stored bytes.
  EXPECT_EQ(bytes.find(valid_token()), std::string::npos);
  EXPECT_EQ(bytes.find("svc.example"), std::string::npos);
  // Owner-only access is required of both the file and its folder: 0600 lets the owner read and
  // write, and 0700 adds the search permission a folder needs.
  EXPECT_EQ(testenv::mode_of(path()), 0600u);
  EXPECT_EQ(testenv::mode_of(env_.data_dir()), 0700u);
  // The exact set of names also shows that the temporary file used while storing is gone.
  EXPECT_EQ(testenv::list_names(env_.data_dir()), (std::set<std::string>{std::string(kCredentialsFileName)}));
}

// Two shapes are accepted: an object with exactly the two members in either order, or an array
// holding endpoint and then token. Extra, repeated, missing or mistyped members are refused, as is
// text after the value.
TEST_F(CredentialsFile, FileContentsThatAreRefusedOrAccepted) {
  const std::string ep = "https://svc.example/";
  const std::string tok = valid_token();
  struct Case {
    std::string name;
    std::string plaintext;
    bool valid;
  } cases[] = {
      {"object", R"({"endpoint":")" + ep + R"(","token":")" + tok + R"("})", true},
      {"reversed order", R"({"token":")" + tok + R"(","endpoint":")" + ep + R"("})", true},
      {"white space around", " \t\r\n{\"endpoint\":\"" + ep + "\",\"token\":\"" + tok + "\"}\n ", true},
      {"array of two", R"([")" + ep + R"(",")" + tok + R"("])", true},
      {"extra member", R"({"endpoint":")" + ep + R"(","token":")" + tok + R"(","x":1})", false},
      {"endpoint twice", R"({"endpoint":")" + ep + R"(","endpoint":")" + ep + R"(","token":")" + tok + R"("})",
       false},
      {"numeric token", R"({"endpoint":")" + ep + R"(","token":5})", false},
      {"missing token", R"({"endpoint":")" + ep + R"("})", false},
      {"array of three", R"([")" + ep + R"(",")" + tok + R"(","x"])", false},
      {"trailing text", R"({"endpoint":")" + ep + R"(","token":")" + tok + R"("}x)", false},
      {"invalid endpoint", R"({"endpoint":"http://10.0.0.1/","token":")" + tok + R"("})", false},
      {"invalid token", R"({"endpoint":")" + ep + R"(","token":"tok_x"})", false},
  };
  for (const Case& c : cases) {
    write_plaintext(c.plaintext);
    auto r = load();
    if (c.valid) {
      EXPECT_TRUE(r.ok()) << c.name;
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      // A bad endpoint or token inside the file is reported as Unreadable too. InvalidEndpoint and
      // InvalidToken are what the environment pair gives for the same faults.
      EXPECT_EQ(r.error(), E::Unreadable) << c.name;
    }
  }
}

// Each variant breaks one thing in a file that would load otherwise: the tag, the zero byte, the
// protected part or the length.
TEST_F(CredentialsFile, DamagedFilesAreUnreadable) {
  ASSERT_TRUE(store_service_credentials(credentials()).ok());
  const std::string good = testenv::read_file(path());
  std::string no_zero = good;
  // The index equal to the tag's length is the zero byte, so the tag itself stays correct here.
  no_zero[kCredentialsTag.size()] = '1';
  std::string bad_tag = good;
  bad_tag[0] = 'X';
  std::string flipped = good;
  // Turns over one bit of the last byte. Header and length remain right, so only the check made
  // while undoing the protection can notice it.
  flipped.back() = static_cast<char>(flipped.back() ^ 1);
  // The first two entries stop after the tag and after the header, so they cover a file with no
  // zero byte and one with nothing to unprotect. The last is 65,536 + 1 bytes without a valid
  // header.
  for (const std::string& bytes :
       {std::string(kCredentialsTag), std::string(kCredentialsTag) + '\0', no_zero, bad_tag, flipped,
        good.substr(0, good.size() - 1), std::string(65'537, 'x')}) {
    write_raw(bytes);
    auto r = load();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), E::Unreadable) << bytes.size();
  }
  // 65,537 bytes with a correct header: refused before anything else.
  std::string oversized = good + std::string(65'537 - good.size(), 'x');
  write_raw(oversized);
  EXPECT_EQ(load().error(), E::Unreadable);
}

TEST_F(CredentialsFile, LinksAndFoldersAreUnreadableAndAbsenceIsNotSaved) {
  // Must come before the first store: a missing file is the normal state before credentials are
  // saved and has its own error, unlike a file that is damaged.
  EXPECT_EQ(load().error(), E::NotSaved);
  ASSERT_TRUE(store_service_credentials(credentials()).ok());
  std::filesystem::path real = env_.root() / "elsewhere.bin";
  std::filesystem::rename(path(), real);
  // The link leads to a file that is complete and valid, so the refusal is due to the link alone.
  std::filesystem::create_symlink(real, path());
  EXPECT_EQ(load().error(), E::Unreadable);
  std::filesystem::remove(path());
  // The link has to be removed first, since a folder cannot be created under a name that is taken.
  std::filesystem::create_directory(path());
  EXPECT_EQ(load().error(), E::Unreadable);
}

TEST_F(CredentialsFile, EnvironmentMatrix) {
  // The file holds a host that appears in no environment case, so the endpoint that is loaded
  // tells which source was used.
  ASSERT_TRUE(store_service_credentials(credentials("https://from.file/")).ok());
  const std::string tok = valid_token();
  // std::nullopt means the variable is unset, and that differs from an empty value. An empty url
  // on its own counts as half a pair and gives PartialEnvironment; with a token beside it the pair
  // is complete and the empty url is judged as InvalidEndpoint.
  struct Case {
    std::string name;
    std::optional<std::string> url;
    std::optional<std::string> token;
    std::optional<E> error;
    std::string endpoint = "";
  } cases[] = {
      {"neither: the file", std::nullopt, std::nullopt, std::nullopt, "https://from.file/"},
      {"url only", "https://env.example/", std::nullopt, E::PartialEnvironment},
      {"token only", std::nullopt, tok, E::PartialEnvironment},
      {"empty url only", "", std::nullopt, E::PartialEnvironment},
      {"both", "https://env.example", tok, std::nullopt, "https://env.example/"},
      {"both, loopback http", "http://127.0.0.1:8080/", tok, std::nullopt, "http://127.0.0.1:8080/"},
      {"both, empty url", "", tok, E::InvalidEndpoint},
      {"both, empty token", "https://env.example/", "", E::InvalidToken},
      {"both, bad url and token", "ftp://env.example/", "x", E::InvalidEndpoint},
      {"both, url not UTF-8", "https://env.example/\xff", tok, E::InvalidEndpoint},
      {"both, token not UTF-8", "https://env.example/", "\xfe", E::InvalidToken},
  };
  for (const Case& c : cases) {
    // Both variables are set or cleared on every pass, so nothing carries over from the case
    // before.
    env_.env().set("KAVRIN_SERVICE_URL", c.url);
    env_.env().set("KAVRIN_SERVICE_TOKEN", c.token);
    auto r = load();
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error(), *c.error) << c.name;
    } else {
      ASSERT_TRUE(r.ok()) << c.name << ": " << credentials_error_name(r.error());
      EXPECT_EQ(r->endpoint.text(), c.endpoint) << c.name;
    }
  }
}

// The file is not a valid one and would give Unreadable if it were consulted, so success shows
// that a complete pair is enough by itself.
TEST_F(CredentialsFile, EnvironmentNeverOpensTheFile) {
  write_raw("garbage");
  env_.env().set("KAVRIN_SERVICE_URL", "https://env.example/");
  env_.env().set("KAVRIN_SERVICE_TOKEN", valid_token());
  EXPECT_TRUE(load().ok());
}

// A complete environment pair does not help here: loading still needs a per-user folder and
// reports its absence first.
TEST_F(CredentialsFile, NoPerUserFolderIsLocalStoreUnavailableEvenWithBothVariables) {
  env_.env().set("KAVRIN_SERVICE_URL", "https://env.example/");
  env_.env().set("KAVRIN_SERVICE_TOKEN", valid_token());
  env_.env().set("LOCALAPPDATA", std::nullopt);
  env_.env().set("XDG_DATA_HOME", std::nullopt);
  // With the other two variables cleared, HOME is the remaining source for the folder. It is set
  // to a relative path, which is not accepted as a base.
  env_.env().set("HOME", "relative/home");
  EXPECT_EQ(load().error(), E::LocalStoreUnavailable);
  EXPECT_EQ(store_service_credentials(credentials()).error(), E::LocalStoreUnavailable);
}

// The temporary name's identifier is forced to one whose file already
// exists: the store fails and neither file changes.
TEST_F(CredentialsFile, ExistingTemporaryNameLeavesTheOldFileUntouched) {
  ASSERT_TRUE(store_service_credentials(credentials("https://old.example/")).ok());
  const std::string old_bytes = testenv::read_file(path());
  // Replaces the random source, so the identifier in the temporary name is known beforehand and
  // the clash can be arranged.
  storage::RandomFill zeros = [](std::span<std::byte> out) -> Result<void, platform::FsError> {
    std::fill(out.begin(), out.end(), std::byte{0});
    return {};
  };
  // The same 16 zero bytes that the fill function delivers; they encode to 26 characters of '0',
  // which gives the name checked below.
  std::array<std::uint8_t, 16> zero_bytes{};
  std::filesystem::path temp =
      storage::journal_temp_path(path(), "idk_" + storage::encode_id_body(zero_bytes));
  EXPECT_EQ(temp.filename().string(), "service-credentials.idk_" + std::string(26, '0') + ".tmp");
  // Occupies the temporary name before the store gets to it.
  testenv::write_file(temp, "someone else's");

  auto r = store_service_credentials(credentials("https://new.example/"), platform::real_file_system(), zeros);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), E::LocalStoreUnavailable);
  EXPECT_EQ(testenv::read_file(path()), old_bytes);
  // The foreign file must be neither overwritten nor deleted while cleaning up, since the failed
  // store did not create it.
  EXPECT_EQ(testenv::read_file(temp), "someone else's");
  EXPECT_EQ(load()->endpoint.text(), "https://old.example/");
}

// Storing goes through a temporary file that is written, synced and then renamed over the old one,
// so a failure at any of these steps must leave the old credentials in place.
TEST_F(CredentialsFile, FailedWriteOrRenameLeavesOnlyTheOldFile) {
  ASSERT_TRUE(store_service_credentials(credentials("https://old.example/")).ok());
  const std::string old_bytes = testenv::read_file(path());
  for (auto op : {platform::FaultyFileSystem::Op::Write, platform::FaultyFileSystem::Op::Fsync,
                  platform::FaultyFileSystem::Op::Rename}) {
    // A new instance for each operation, so that the count of calls starts again and the first
    // write, sync or rename is the one that fails.
    platform::FaultyFileSystem fs;
    fs.fail_at(op, 1);
    EXPECT_EQ(store_service_credentials(credentials("https://new.example/"), fs).error(), E::LocalStoreUnavailable);
    EXPECT_EQ(testenv::read_file(path()), old_bytes);
    // Only the credentials file may remain: after a failure the store has to remove the temporary
    // file it made itself.
    EXPECT_EQ(testenv::list_names(env_.data_dir()), (std::set<std::string>{std::string(kCredentialsFileName)}));
  }
}

}  // namespace
}  // namespace kavrin::service
