/*
 * Holds the Thai texts shown for service, journal and credentials errors to fixed expectations. An
 * error is turned into a message with a title, advice and optional detail, into a single line
 * joining title and advice, or into a shorter text that formatting and streaming also produce. The
 * central test feeds kinds, API codes and journal kinds through the same lookup and compares the
 * results pairwise against a table of rows. The other tests pin exact wording, shared rows and the
 * handling of detail. No service is needed: the functions are called directly.
 */
#include "service/user_message.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace kavrin::service {
namespace {

using Kind = ServiceError::Kind;
using protocol::ServiceErrorCode;
using storage::JournalError;

// Also the beginning of a longer title, the one for a mismatch after a recovery, so a change here
// affects both expectations.
const std::string kNotMatching = "ข้อมูลงานในเครื่องไม่ตรงกับเซิร์ฟเวอร์";
// Two rows carry this title and differ only in their advice, so the title alone does not identify
// a row.
const std::string kNotFoundTitle = "ไม่พบข้อมูลงานเดิมในเครื่อง";

TEST(ServiceErrorLine, ApiUnauthorizedEndsWithTheDisplayName) {
  // The line is the title, the advice and then the code's display name in parentheses, separated
  // by spaces.
  EXPECT_EQ(service_error_line(ServiceError::api(ServiceErrorCode::unauthorized, 401, 0)),
            "เซิร์ฟเวอร์ไม่รับโทเคนนี้ ตรวจสอบโทเคน แล้วเข้าสู่ระบบใหม่ (Unauthorized)");
  // A code that was not recognised still gets a name, "Unknown", and the catch-all's title and
  // advice.
  EXPECT_EQ(service_error_line(ServiceError::api(ServiceErrorCode::Unrecognized, 400, 0)),
            kNotMatching + " อย่าลองซ้ำ คัดลอกรหัสงาน แล้วส่งให้ผู้ดูแลระบบ (Unknown)");
  std::string journal = service_error_line(ServiceError::from_journal(JournalError::SaveFailed));
  // Only API errors have a code to show, so a journal error's line ends with the advice.
  EXPECT_EQ(journal.find('('), std::string::npos);
  EXPECT_EQ(journal, kNotFoundTitle + " ตรวจสอบสิทธิ์เขียนไฟล์ของบัญชีผู้ใช้ของคอมพิวเตอร์นี้ แล้วลองใหม่");
}

TEST(ServiceErrorMessage, RowsSharedAsTheTableSays) {
  // The second argument selects the code or journal kind; it is 0 for kinds that have neither.
  EXPECT_EQ(service_error_message(Kind::Malformed, 0), service_error_message(Kind::Redirected, 0));
  UserMessage restored_code = service_error_message(ServiceError::api(ServiceErrorCode::service_restored, 409, 0));
  EXPECT_EQ(restored_code.title, kNotMatching);
  // The same event has two messages: reported as an API code it falls under the general mismatch,
  // while the client's own kind has a row to itself.
  EXPECT_NE(restored_code, service_error_message(Kind::ServiceRestored, 0));
  UserMessage not_found = service_error_message(ServiceError::api(ServiceErrorCode::not_found, 404, 0));
  // Only the advice is compared, as the two messages are not expected to agree in every field.
  EXPECT_EQ(journal_error_message("x", JournalError::NotFound).advice, not_found.advice);
  EXPECT_EQ(journal_error_message("x", JournalError::Damaged).advice, not_found.advice);
  // These three keep the title of a missing run but need other advice, which makes them a separate
  // row.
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

// Each input of the message table and the row it must give: the titles
// name the rows, and two inputs share a message exactly when they share a
// row.
TEST(ServiceErrorMessage, EveryKindCodeAndJournalKindGivesItsRow) {
  // Rows are numbered from 1, so row n is at index n - 1: "refunded" has row 22 and its title is
  // titles[21]. Inserting a title shifts the numbers in the three tables below.
  const std::vector<std::string> titles = {
      "ไฟล์ไม่ตรงกับงานเดิม",
      "ไม่มีผู้ป่วยที่ส่งวิเคราะห์ได้",
      "งานนี้เป็นของบัญชีหรือเซิร์ฟเวอร์อื่น",
      "เชื่อมต่อเซิร์ฟเวอร์ไม่ได้",
      "เซิร์ฟเวอร์ตอบกลับผิดรูปแบบ",
      "งานที่บันทึกไว้นี้ส่งซ้ำไม่ได้ เพราะสร้างก่อนเซิร์ฟเวอร์รุ่นนี้",
      "เซิร์ฟเวอร์ถูกกู้คืนแล้ว งานที่บันทึกไว้จะไม่ถูกส่งซ้ำ",
      "เซิร์ฟเวอร์ไม่รับโทเคนนี้",
      "โทเคนถูกยกเลิก",
      kNotFoundTitle,
      "เครดิตไม่พอสำหรับข้อมูลชุดนี้",
      "ไม่มีเครดิต",
      "เครดิตหมดอายุ",
      kNotMatching,
      "โปรแกรมรุ่นนี้เปิดงานนี้ไม่ได้",
      "ยังเริ่มงานใหม่ตามกฎปัจจุบันไม่ได้ ไม่มีการหักเครดิตเพิ่ม",
      "งานนี้ถูกพักไว้",
      "งานนี้ปิดแล้วไม่สามารถวิเคราะห์ต่อ",
      "งานนี้หมดอายุแล้วไม่สามารถวิเคราะห์ต่อ",
      "ผลบางส่วนยังไม่พร้อม",
      "งานนี้ลองใหม่ครบจำนวนครั้งแล้ว",
      "งานนี้คืนเครดิตแล้ว หรือกำลังคืน",
      "ส่งคำขอถี่เกินไป",
      "เซิร์ฟเวอร์ยังไม่พร้อม",
      "ยังไม่มีบัญชีอุปกรณ์จากเซิร์ฟเวอร์",
      kNotFoundTitle,
      kNotMatching + "หลังการกู้คืน",
  };
  // Keyed by the code's name, so reordering the codes does not disturb it. A name missing here is
  // expected in row 14, so a new code with a row of its own must be added.
  const std::map<std::string, int> code_rows = {
      {"unauthorized", 8}, {"token_revoked", 9}, {"not_found", 10}, {"insufficient_credits", 11},
      {"no_valid_pack", 12}, {"pack_expired", 13}, {"version_unsupported", 15}, {"version_unavailable", 15},
      {"rule_restart_refused", 16}, {"run_suspended", 17}, {"lease_expired", 17}, {"run_closed", 18},
      {"deadline_exceeded", 19}, {"result_unavailable", 20}, {"result_pending", 20}, {"result_refused", 20},
      {"recovery_not_allowed", 21}, {"budget_exhausted", 21}, {"recovery_budget_exhausted", 21},
      {"attempt_limit", 21}, {"token_limit", 21}, {"cost_limit", 21}, {"refund_pending", 22}, {"refunded", 22},
      {"throttled", 23}, {"internal", 24}, {"upstream_unavailable", 24}, {"equipment_unavailable", 25},
  };  // every other code, and the catch-all, row 14
  // Indexed by the numeric value of the journal kind, as is the next table by that of the kind;
  // reordering either enum means reordering its table.
  const int journal_rows[9] = {10, 10, 15, 26, 26, 26, 14, 14, 27};
  const int kind_rows[8] = {1, 2, 3, 4, 5, 5, 6, 7};

  struct Input {
    std::string name;
    UserMessage message;
    int row;
  };
  std::vector<Input> inputs;
  // Covers the kinds that carry no further index; API and journal errors have their own loops
  // below.
  for (std::uint32_t k = 0; k < 8; ++k) {
    inputs.push_back({"kind " + std::to_string(k), service_error_message(static_cast<Kind>(k), 0), kind_rows[k]});
  }
  // Runs one step past the last name on purpose: that index stands for the catch-all.
  for (std::uint32_t c = 0; c <= protocol::kServiceErrorCodeNames.size(); ++c) {
    std::string name = c < protocol::kServiceErrorCodeNames.size() ? std::string(protocol::kServiceErrorCodeNames[c])
                                                                   : "catch-all";
    auto row = code_rows.find(name);
    inputs.push_back({name, service_error_message(Kind::Api, c), row == code_rows.end() ? 14 : row->second});
  }
  for (std::uint32_t j = 0; j < 9; ++j) {
    inputs.push_back({"journal " + std::to_string(j), service_error_message(Kind::Journal, j), journal_rows[j]});
  }
  std::set<int> rows_seen;
  for (const Input& a : inputs) {
    rows_seen.insert(a.row);
    EXPECT_EQ(a.message.title, titles[static_cast<std::size_t>(a.row - 1)]) << a.name;
    // Compares each input with each other in both directions. Journal kinds 0 and 3 are in rows 10
    // and 26: their titles match, so only this comparison shows that their messages differ. Kinds
    // 4 and 5 share row 5 and must be equal.
    for (const Input& b : inputs) {
      EXPECT_EQ(a.message == b.message, a.row == b.row) << a.name << " / " << b.name;
    }
  }
  // The set must reach 27, so a title that no input leads to fails here.
  EXPECT_EQ(rows_seen.size(), titles.size());
}

TEST(ServiceErrorMessage, EveryCodeAndJournalKindHasThaiTextWithoutWindows) {
  std::vector<UserMessage> all;
  for (std::uint32_t kind = 0; kind < 8; ++kind) all.push_back(service_error_message(static_cast<Kind>(kind), 0));
  // Goes up to 42, which is already past the last code, so the catch-all's text is checked too.
  for (std::uint32_t code = 0; code <= 42; ++code) all.push_back(service_error_message(Kind::Api, code));
  for (std::uint32_t j = 0; j < 9; ++j) all.push_back(service_error_message(Kind::Journal, j));
  for (const UserMessage& m : all) {
    EXPECT_FALSE(m.title.empty());
    EXPECT_FALSE(m.advice.empty());
    EXPECT_EQ(m.title.find("Windows"), std::string::npos);
    EXPECT_EQ(m.advice.find("Windows"), std::string::npos);
    // The plain lookups never fill in a detail; that takes the variants that are given one.
    EXPECT_FALSE(m.detail.has_value());
  }
}

TEST(ServiceErrorMessage, DetailIsKeptOrAbsent) {
  EXPECT_EQ(scope_mismatch_message("JOB-1").detail, "JOB-1");
  // An empty detail is still a detail. The expected value is spelled as an optional holding "" to
  // keep it apart from an absent one.
  EXPECT_EQ(scope_mismatch_message("").detail, std::optional<std::string>(""));
  EXPECT_EQ(service_error_message_with_detail("d", Kind::Api, 3).detail, "d");
  EXPECT_FALSE(service_error_message(Kind::Unreachable, 0).detail.has_value());
}

TEST(ServiceErrorText, ApiUsesTheDisplayNameAndFormatsLikeTheStream) {
  ServiceError credits = ServiceError::api(ServiceErrorCode::insufficient_credits, 402, 0);
  // Unlike the line and the message, this text has one general wording for refused requests, and
  // only the name in parentheses tells the codes apart.
  EXPECT_EQ(service_error_text(credits), "เซิร์ฟเวอร์ปฏิเสธคำขอ (InsufficientCredits)");
  EXPECT_EQ(fmt::format("{}", credits), "เซิร์ฟเวอร์ปฏิเสธคำขอ (InsufficientCredits)");
  EXPECT_EQ(fmt::format("{}", ServiceError::api(ServiceErrorCode::Unrecognized, 400, 0)),
            "เซิร์ฟเวอร์ปฏิเสธคำขอ (Unknown)");
  ServiceError journal = ServiceError::from_journal(JournalError::Mismatch);
  std::ostringstream out;
  out << journal;
  // A journal error passes on the storage layer's own text unchanged, without a name in
  // parentheses.
  EXPECT_EQ(out.str(), storage::journal_error_text(JournalError::Mismatch));
  EXPECT_EQ(service_error_text(ServiceError::of(Kind::Redirected)),
            "เซิร์ฟเวอร์ส่งคำขอต่อไปที่อื่น ตรวจสอบที่อยู่บริการ");
}

TEST(ServiceErrorText, DisplayNamesCapitaliseEachWord) {
  // Underscores are dropped and the letter after each is raised, as is the first: token_revoked
  // becomes TokenRevoked.
  EXPECT_EQ(service_error_code_display_name(ServiceErrorCode::token_revoked), "TokenRevoked");
  EXPECT_EQ(service_error_code_display_name(ServiceErrorCode::recovery_generation_required),
            "RecoveryGenerationRequired");
  EXPECT_EQ(service_error_code_display_name(ServiceErrorCode::equipment_unavailable), "EquipmentUnavailable");
}

TEST(CredentialsErrorMessage, TitleAndAdviceOfTheKindWithoutDetail) {
  // Steps through the six values 0 to 5 by number; a kind added after them needs a higher bound.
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
