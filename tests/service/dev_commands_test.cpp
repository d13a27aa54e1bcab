// kavrin-dev service credentials: what each command prints, and that the
// token appears in none of it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "platform/temp_env.h"
#include "service/credentials_format.h"
#include "service_testutil.h"

#ifdef KAVRIN_HAVE_FAKE_SERVICE
#include "fake_service/fake_service.h"
#endif

#ifdef KAVRIN_DEV

namespace kavrin::service {
namespace {

using namespace testing;

struct Output {
  int code = -1;
  std::string out;  // standard output and standard error together
};

// Runs kavrin-dev with plain arguments (no quoting needed).
Output dev(const std::string& args) {
  Output o;
  std::FILE* p = ::popen((std::string(KAVRIN_DEV) + " " + args + " 2>&1").c_str(), "r");
  if (p == nullptr) return o;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) o.out.append(buf, n);
  int status = ::pclose(p);
  o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return o;
}

TEST(ServiceCommands, CredentialsCommandsNeverPrintTheToken) {
  testenv::TempUserEnv env;
  env.env().set("KAVRIN_SERVICE_URL", std::nullopt);
  env.env().set("KAVRIN_SERVICE_TOKEN", std::nullopt);
  const std::string tok = valid_token();
  std::string bad_tok = tok;
  bad_tok[57] = '9';

  struct Step {
    std::string args;
    int code;
    std::string out;
  } steps[] = {
      {"service credentials show", 1, "error: NotSaved: ไม่พบข้อมูลเข้าสู่ระบบ กรุณาเข้าสู่ระบบใหม่\n"},
      {"service credentials check HTTPS://Svc.Example:443 " + tok, 0, "https://svc.example/\n"},
      {"service credentials check https://svc.example/ " + bad_tok, 1,
       "error: InvalidToken: รูปแบบโทเคนไม่ถูกต้อง\n"},
      {"service credentials save https://svc.example " + tok, 0, "saved https://svc.example/\n"},
      {"service credentials show", 0, "endpoint: https://svc.example/\ntoken: set\n"},
  };
  for (const Step& s : steps) {
    Output o = dev(s.args);
    EXPECT_EQ(o.code, s.code) << s.args;
    EXPECT_EQ(o.out, s.out) << s.args;
    EXPECT_EQ(o.out.find(tok.substr(0, 40)), std::string::npos) << s.args;
    EXPECT_EQ(o.out.find(bad_tok.substr(32)), std::string::npos) << s.args;
  }
  std::string file = testenv::read_file(env.data_dir() / std::string(kCredentialsFileName));
  EXPECT_FALSE(file.empty());
  EXPECT_EQ(file.find(tok), std::string::npos);
}


#ifdef KAVRIN_HAVE_FAKE_SERVICE
TEST(ServiceCommands, AccountIsPrintedAsJsonAndNoOutputHoldsTheToken) {
  fake_service::Options options;
  options.transport = fake_service::Transport::kHttp;
  auto fake = fake_service::FakeService::start(options);
  ASSERT_TRUE(fake.ok());
  testenv::TempUserEnv env;
  const std::string tok = valid_token();
  env.env().set("KAVRIN_SERVICE_URL", (*fake)->base_url());
  env.env().set("KAVRIN_SERVICE_TOKEN", tok);

  Output account = dev("service account");
  EXPECT_EQ(account.code, 0) << account.out;
  EXPECT_NE(account.out.find("\"hospital_id\": \"hos_"), std::string::npos) << account.out;
  EXPECT_NE(account.out.find("\"recovery_generation\": 1"), std::string::npos) << account.out;
  ASSERT_EQ((*fake)->request_log().size(), 1u);
  EXPECT_EQ((*fake)->request_log()[0].path, "/v1/account");

  struct Step {
    std::string args;
    int code;
    std::string out;
  } steps[] = {
      {"service error-text 8 insufficient_credits", 0, "เซิร์ฟเวอร์ปฏิเสธคำขอ (InsufficientCredits)\n"},
      {"service error-text 8 no_such_code", 0, "เซิร์ฟเวอร์ปฏิเสธคำขอ (Unknown)\n"},
      {"service message 8 unauthorized", 0,
       "เซิร์ฟเวอร์ไม่รับโทเคนนี้\nตรวจสอบโทเคน แล้วเข้าสู่ระบบใหม่\n"
       "เซิร์ฟเวอร์ไม่รับโทเคนนี้ ตรวจสอบโทเคน แล้วเข้าสู่ระบบใหม่ (Unauthorized)\n"},
      {"service error-text 10", 1, "error: usage: service error-text <kind 0-9> [code | journal-kind]\n"},
  };
  for (const Step& s : steps) {
    Output o = dev(s.args);
    EXPECT_EQ(o.code, s.code) << s.args;
    EXPECT_EQ(o.out, s.out) << s.args;
  }
  for (const std::string& args : {std::string("service account"), std::string("service scope idk_0123456789abcdefghjkmnpqrs")}) {
    Output o = dev(args);
    EXPECT_EQ(o.out.find(tok.substr(0, 40)), std::string::npos) << args;
    EXPECT_EQ(o.out.find(tok.substr(44)), std::string::npos) << args;
  }
}
#endif

}  // namespace
}  // namespace kavrin::service

#endif  // KAVRIN_DEV
