#include "service/user_message.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace kavrin::service {
namespace {

using Kind = ServiceError::Kind;
using protocol::ServiceErrorCode;
using storage::JournalError;

const std::string kNotMatching = "ข้อมูลงานในเครื่องไม่ตรงกับเซิร์ฟเวอร์";
const std::string kNotFoundTitle = "ไม่พบข้อมูลงานเดิมในเครื่อง";

TEST(ServiceErrorLine, ApiUnauthorizedEndsWithTheDisplayName) {
  EXPECT_EQ(service_error_line(ServiceError::api(ServiceErrorCode::unauthorized, 401, 0)),
            "เซิร์ฟเวอร์ไม่รับโทเคนนี้ ตรวจสอบโทเคน แล้วเข้าสู่ระบบใหม่ (Unauthorized)");
  EXPECT_EQ(service_error_line(ServiceError::api(ServiceErrorCode::Unrecognized, 400, 0)),
            kNotMatching + " อย่าลองซ้ำ คัดลอกรหัสงาน แล้วส่งให้ผู้ดูแลระบบ (Unknown)");
  std::string journal = service_error_line(ServiceError::from_journal(JournalError::SaveFailed));
  EXPECT_EQ(journal.find('('), std::string::npos);
  EXPECT_EQ(journal, kNotFoundTitle + " ตรวจสอบสิทธิ์เขียนไฟล์ของผู้ใช้ คอมพิวเตอร์ นี้ แล้วลองใหม่");
}

TEST(ServiceErrorMessage, RowsSharedAsTheTableSays) {
  EXPECT_EQ(service_error_message(Kind::Malformed, 0), service_error_message(Kind::Redirected, 0));
  UserMessage restored_code = service_error_message(ServiceError::api(ServiceErrorCode::service_restored, 409, 0));
  EXPECT_EQ(restored_code.title, kNotMatching);
  EXPECT_NE(restored_code, service_error_message(Kind::ServiceRestored, 0));
  UserMessage not_found = service_error_message(ServiceError::api(ServiceErrorCode::not_found, 404, 0));
  EXPECT_EQ(journal_error_message("x", JournalError::NotFound).advice, not_found.advice);
  EXPECT_EQ(journal_error_message("x", JournalError::Damaged).advice, not_found.advice);
  for (JournalError e : {JournalError::StoreUnavailable, JournalError::SaveFailed,
                         JournalError::ProtectedStoreUnavailable}) {
    UserMessage m = journal_error_message("x", e);
    EXPECT_EQ(m.title, not_found.title);
    EXPECT_NE(m.advice, not_found.advice);
  }
  EXPECT_EQ(journal_error_message("x", JournalError::RecoveryMismatch).title, kNotMatching + "หลังการกู้คืน");
  // Any index past the last code takes the catch-all's row.
  EXPECT_EQ(service_error_message(Kind::Api, 42), service_error_message(Kind::Api, 1000));
  EXPECT_EQ(service_error_message(Kind::Api, 1000).title, kNotMatching);
}

TEST(ServiceErrorMessage, EveryCodeAndJournalKindHasThaiTextWithoutWindows) {
  std::vector<UserMessage> all;
  for (std::uint32_t kind = 0; kind < 8; ++kind) all.push_back(service_error_message(static_cast<Kind>(kind), 0));
  for (std::uint32_t code = 0; code <= 42; ++code) all.push_back(service_error_message(Kind::Api, code));
  for (std::uint32_t j = 0; j < 9; ++j) all.push_back(service_error_message(Kind::Journal, j));
  for (const UserMessage& m : all) {
    EXPECT_FALSE(m.title.empty());
    EXPECT_FALSE(m.advice.empty());
    EXPECT_EQ(m.title.find("Windows"), std::string::npos);
    EXPECT_EQ(m.advice.find("Windows"), std::string::npos);
    EXPECT_FALSE(m.detail.has_value());
  }
}

TEST(ServiceErrorMessage, DetailIsKeptOrAbsent) {
  EXPECT_EQ(scope_mismatch_message("JOB-1").detail, "JOB-1");
  EXPECT_EQ(scope_mismatch_message("").detail, std::optional<std::string>(""));
  EXPECT_EQ(service_error_message_with_detail("d", Kind::Api, 3).detail, "d");
  EXPECT_FALSE(service_error_message(Kind::Unreachable, 0).detail.has_value());
}

TEST(ServiceErrorText, ApiUsesTheDisplayNameAndFormatsLikeTheStream) {
  ServiceError credits = ServiceError::api(ServiceErrorCode::insufficient_credits, 402, 0);
  EXPECT_EQ(service_error_text(credits), "เซิร์ฟเวอร์ปฏิเสธคำขอ (InsufficientCredits)");
  EXPECT_EQ(fmt::format("{}", credits), "เซิร์ฟเวอร์ปฏิเสธคำขอ (InsufficientCredits)");
  EXPECT_EQ(fmt::format("{}", ServiceError::api(ServiceErrorCode::Unrecognized, 400, 0)),
            "เซิร์ฟเวอร์ปฏิเสธคำขอ (Unknown)");
  ServiceError journal = ServiceError::from_journal(JournalError::Mismatch);
  std::ostringstream out;
  out << journal;
  EXPECT_EQ(out.str(), storage::journal_error_text(JournalError::Mismatch));
  EXPECT_EQ(service_error_text(ServiceError::of(Kind::Redirected)),
            "เซิร์ฟเวอร์ส่งคำขอต่อไปที่อื่น ตรวจสอบที่อยู่บริการ");
}

TEST(ServiceErrorText, DisplayNamesCapitaliseEachWord) {
  EXPECT_EQ(service_error_code_display_name(ServiceErrorCode::token_revoked), "TokenRevoked");
  EXPECT_EQ(service_error_code_display_name(ServiceErrorCode::recovery_generation_required),
            "RecoveryGenerationRequired");
  EXPECT_EQ(service_error_code_display_name(ServiceErrorCode::equipment_unavailable), "EquipmentUnavailable");
}

TEST(CredentialsErrorMessage, TitleAndAdviceOfTheKindWithoutDetail) {
  for (std::uint8_t k = 0; k <= 5; ++k) {
    auto kind = static_cast<CredentialsError>(k);
    UserMessage m = credentials_error_message(kind);
    EXPECT_EQ(m.title, credentials_error_text(kind));
    EXPECT_EQ(m.advice, credentials_error_advice(kind));
    EXPECT_FALSE(m.detail.has_value());
  }
}

}  // namespace
}  // namespace kavrin::service
