/*
 * Turns a service, journal or credentials failure into the Thai text shown to the user. A service
 * or journal failure goes from kind and sub-code through a small index table to a row of kRows,
 * whose title and advice are copied into a UserMessage or joined into one line. The short text of
 * service_error_text bypasses kRows, and credentials failures take their wording from the
 * credentials functions. connect_service uses both message paths. The index tables match their
 * enumerations by position alone, so reordering or inserting an enumerator requires the same
 * change here.
 */
#include "service/user_message.h"

#include <array>
#include <utility>

namespace kavrin::service {

namespace {

using Kind = ServiceError::Kind;

// Both views point at string literals, which live as long as the program, so a Row can be handed
// out by reference and never owns its text.
struct Row {
  std::string_view title;
  std::string_view advice;
};

// Row n of the table is kRows[n - 1].
constexpr std::array<Row, 28> kRows = {{
    {"ไฟล์ไม่ตรงกับงานเดิม", "เลือกไฟล์ชุดเดิมที่ยังไม่แก้ไข หรือปิดงานค้างก่อนเริ่มงานใหม่"},  // 1
    {"ไม่มีผู้ป่วยที่ส่งวิเคราะห์ได้", "ตรวจไฟล์ เช่น อายุ เพศ และรหัสวินิจฉัย ยังไม่ได้ใช้เครดิต"},  // 2
    {"งานนี้เป็นของบัญชีหรือเซิร์ฟเวอร์อื่น", "เข้าสู่ระบบด้วยบัญชีเดิมของงานนี้"},  // 3
    {"เชื่อมต่อเซิร์ฟเวอร์ไม่ได้", "ตรวจสอบอินเทอร์เน็ต แล้วลองใหม่"},  // 4
    {"เซิร์ฟเวอร์ตอบกลับผิดรูปแบบ", "ตรวจสอบที่อยู่บริการ แล้วลองใหม่"},  // 5
    {"งานที่บันทึกไว้นี้ส่งซ้ำไม่ได้ เพราะสร้างก่อนเซิร์ฟเวอร์รุ่นนี้", "เปิดดูและส่งออกผลเดิมได้ ถ้าจะวิเคราะห์ต้องเริ่มงานใหม่"},  // 6
    {"เซิร์ฟเวอร์ถูกกู้คืนแล้ว งานที่บันทึกไว้จะไม่ถูกส่งซ้ำ", "ผลเดิมยังอยู่ ถ้าจะวิเคราะห์ต้องเริ่มงานใหม่"},  // 7
    {"เซิร์ฟเวอร์ไม่รับโทเคนนี้", "ตรวจสอบโทเคน แล้วเข้าสู่ระบบใหม่"},  // 8
    {"โทเคนถูกยกเลิก", "ขอโทเคนใหม่จากผู้ดูแลระบบ แล้วเข้าสู่ระบบใหม่"},  // 9
    {"ไม่พบข้อมูลงานเดิมในเครื่อง", "ปิดงานค้าง แล้วเริ่มงานใหม่ งานใหม่จะใช้เครดิต"},  // 10
    {"เครดิตไม่พอสำหรับข้อมูลชุดนี้", "ลดจำนวนผู้ป่วยในชุด หรือติดต่อผู้ดูแลระบบเพื่อเติมเครดิต"},  // 11
    {"ไม่มีเครดิต", "ติดต่อผู้ดูแลระบบเพื่อเติมเครดิต"},  // 12
    {"เครดิตหมดอายุ", "ติดต่อผู้ดูแลระบบเพื่อเติมเครดิต งานที่เริ่มไปแล้วทำต่อได้"},  // 13
    {"ข้อมูลงานในเครื่องไม่ตรงกับเซิร์ฟเวอร์", "อย่าลองซ้ำ คัดลอกรหัสงาน แล้วส่งให้ผู้ดูแลระบบ"},  // 14
    {"โปรแกรมรุ่นนี้เปิดงานนี้ไม่ได้", "ติดต่อผู้ดูแลระบบเพื่ออัปเดตโปรแกรม"},  // 15
    {"ยังเริ่มงานใหม่ตามกฎปัจจุบันไม่ได้ ไม่มีการหักเครดิตเพิ่ม", "ลองวิเคราะห์ต่ออีกครั้งเมื่อคำขอเดิมเสร็จ หรือติดต่อผู้ดูแลระบบ"},  // 16
    {"งานนี้ถูกพักไว้", "กด วิเคราะห์ต่อ เพื่อทำต่อ"},  // 17
    {"งานนี้ปิดแล้วไม่สามารถวิเคราะห์ต่อ", "ยังสามารถเปิดดูผลที่บันทึกไว้ได้"},  // 18
    {"งานนี้หมดอายุแล้วไม่สามารถวิเคราะห์ต่อ", "ยังสามารถเปิดดูผลที่บันทึกไว้ได้"},  // 19
    {"ผลบางส่วนยังไม่พร้อม", "กด วิเคราะห์ต่อ เพื่อลองใหม่ ถ้ายังไม่ได้ ติดต่อผู้ดูแลระบบ"},  // 20
    {"งานนี้ลองใหม่ครบจำนวนครั้งแล้ว", "คัดลอกรหัสงาน แล้วส่งให้ผู้ดูแลระบบ"},  // 21
    {"งานนี้คืนเครดิตแล้ว หรือกำลังคืน", "ดึงผลของงานนี้ไม่ได้ ติดต่อผู้ดูแลระบบ"},  // 22
    {"ส่งคำขอถี่เกินไป", "รอสักครู่ แล้วลองใหม่"},  // 23
    {"เซิร์ฟเวอร์ยังไม่พร้อม", "รอสักครู่ แล้วลองใหม่"},  // 24
    {"ยังไม่มีบัญชีอุปกรณ์จากเซิร์ฟเวอร์", "ติดต่อผู้ดูแลระบบให้เผยแพร่บัญชีอุปกรณ์"},  // 25
    {"ไม่พบข้อมูลงานเดิมในเครื่อง", "ตรวจสอบสิทธิ์เขียนไฟล์ของบัญชีผู้ใช้ของคอมพิวเตอร์นี้ แล้วลองใหม่"},  // 26
    {"ข้อมูลงานในเครื่องไม่ตรงกับเซิร์ฟเวอร์หลังการกู้คืน", "อย่าลองซ้ำ คัดลอกรหัสงาน แล้วส่งให้ผู้ดูแลระบบ"},  // 27
    {"พื้นที่ในเครื่องเต็ม บันทึกข้อมูลงานไม่ได้", "เพิ่มพื้นที่ว่างในเครื่อง แล้วกด วิเคราะห์ต่อ งานเดิมไม่ถูกหักเครดิตซ้ำ"},  // 28
}};

// The row of each ServiceErrorCode, in the enumeration's order.
constexpr std::array<std::uint8_t, 42> kCodeRows = {
    8,  9,  10, 11, 12, 13,  // unauthorized .. pack_expired
    14, 14, 14, 14, 14, 14, 14, 14,  // idempotency_key_conflict .. payload_too_large
    15, 15, 16, 17, 18,  // version_unsupported .. run_closed
    14, 14, 14, 14,  // work_in_flight .. policy_mismatch
    17, 19, 20, 20, 20,  // lease_expired .. result_refused
    21, 21, 21, 22, 22, 23,  // recovery_not_allowed .. throttled
    21, 21, 21, 24, 24,  // attempt_limit .. upstream_unavailable
    14, 14, 25,  // recovery_generation_required, service_restored, equipment_unavailable
};
// Used when an Api or Journal sub-code lies past the end of its table. Row 14 tells the user not
// to retry and to send the job code to the administrator, so an unknown failure does not invite
// repeated attempts.
constexpr std::uint8_t kCatchAllRow = 14;

// The row of each JournalError, by value.
constexpr std::array<std::uint8_t, 10> kJournalRows = {10, 10, 15, 26, 26, 26, 14, 14, 27, 28};

// The rows of the kinds InputsChanged .. ServiceRestored.
constexpr std::array<std::uint8_t, 8> kKindRows = {1, 2, 3, 4, 5, 5, 6, 7};

// Indexed directly by the kind's value, with no row number in between. Kinds 4 and 5 share row 5
// in kKindRows but have separate texts here: only the text at index 5 says that the server sent
// the request elsewhere.
constexpr std::array<std::string_view, 8> kKindTexts = {
    "ไฟล์ไม่ตรงกับงานเดิม",
    "ไม่มีผู้ป่วยที่ส่งวิเคราะห์ได้",
    "งานนี้เป็นของบัญชีหรือเซิร์ฟเวอร์อื่น",
    "เชื่อมต่อเซิร์ฟเวอร์ไม่ได้",
    "เซิร์ฟเวอร์ตอบกลับผิดรูปแบบ",
    "เซิร์ฟเวอร์ส่งคำขอต่อไปที่อื่น ตรวจสอบที่อยู่บริการ",
    "งานที่บันทึกไว้นี้ส่งซ้ำไม่ได้ เพราะสร้างก่อนเซิร์ฟเวอร์รุ่นนี้",
    "เซิร์ฟเวอร์ถูกกู้คืนแล้ว งานที่บันทึกไว้จะไม่ถูกส่งซ้ำ",
};

// Maps a failure to its table row. Api with sub-code 5 reads kCodeRows[5] = 13 and returns
// kRows[12], the expired-credit text; Journal with sub-code 3 reads 26 and returns kRows[25].
const Row& row_of(Kind kind, std::uint32_t sub_code) {
  std::uint8_t row = kCatchAllRow;
  switch (kind) {
    case Kind::Api:
      // The bound matters because callers may pass a raw number: 41 is the last index with an
      // entry, and 42 or more keeps the catch-all row.
      if (sub_code < kCodeRows.size()) row = kCodeRows[sub_code];
      break;
    case Kind::Journal:
      if (sub_code < kJournalRows.size()) row = kJournalRows[sub_code];
      break;
    default:
      // There is no range check here, so every kind other than Api and Journal must have a value
      // from 0 to 7. A new kind needs an entry in both kKindRows and kKindTexts.
      row = kKindRows[static_cast<std::size_t>(kind)];
      break;
  }
  // Row numbers start at 1, so a 0 in any index table would wrap around and read outside kRows.
  return kRows[row - 1];
}

// Picks the one member that refines the kind. The 0 returned for other kinds is only a filler,
// since row_of does not look at the sub-code for them.
std::uint32_t sub_code_of(const ServiceError& e) {
  if (e.kind == Kind::Api) return static_cast<std::uint32_t>(e.code);
  if (e.kind == Kind::Journal) return static_cast<std::uint32_t>(e.journal);
  return 0;
}

}  // namespace

// The base that the other service and journal overloads end in. The row's text is copied into
// owned strings, while the detail is moved through unchanged.
UserMessage service_error_message(Kind kind, std::uint32_t sub_code, std::optional<std::string> detail) {
  const Row& row = row_of(kind, sub_code);
  return UserMessage{std::string(row.title), std::string(row.advice), std::move(detail)};
}

UserMessage service_error_message(const ServiceError& error, std::optional<std::string> detail) {
  return service_error_message(error.kind, sub_code_of(error), std::move(detail));
}

// Uses the same row as service_error_message, so the line and the full message agree. Only Api
// adds the code name, because many codes share row 14 and the Thai text alone would not tell them
// apart.
std::string service_error_line(const ServiceError& error) {
  const Row& row = row_of(error.kind, sub_code_of(error));
  if (error.kind == Kind::Api) {
    return fmt::format("{} {} ({})", row.title, row.advice, service_error_code_display_name(error.code));
  }
  return fmt::format("{} {}", row.title, row.advice);
}

UserMessage scope_mismatch_message(const std::string& detail) {
  return service_error_message(Kind::ScopeMismatch, 0, detail);
}

UserMessage service_error_message_with_detail(const std::string& detail, Kind kind, std::uint32_t sub_code) {
  return service_error_message(kind, sub_code, detail);
}

// The enumerator's numeric value is the table index: value 9 gives row 28, the full-disk text, and
// value 8 gives row 27.
UserMessage journal_error_message(const std::string& detail, storage::JournalError error) {
  return service_error_message(Kind::Journal, static_cast<std::uint32_t>(error), detail);
}

UserMessage credentials_error_message(CredentialsError error) {
  return UserMessage{std::string(credentials_error_text(error)), std::string(credentials_error_advice(error)),
                     std::nullopt};
}

// The bound check comes before the table read, so a code without a name yields "Unknown".
// Otherwise the name is built in one pass: "pack_expired" becomes "PackExpired".
std::string service_error_code_display_name(protocol::ServiceErrorCode code) {
  const auto index = static_cast<std::size_t>(code);
  if (index >= protocol::kServiceErrorCodeNames.size()) return "Unknown";
  std::string out;
  bool word_start = true;
  for (char c : protocol::kServiceErrorCodeNames[index]) {
    if (c == '_') {
      word_start = true;
      continue;
    }
    // Only a to z are raised, by plain ASCII arithmetic, so the result does not depend on the
    // locale. A digit at the start of a word is copied as it is and still ends the word start, so
    // the letter after it stays lower case.
    out += (word_start && c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    word_start = false;
  }
  return out;
}

std::string service_error_text(const ServiceError& error) {
  switch (error.kind) {
    case Kind::Api:
      return fmt::format("เซิร์ฟเวอร์ปฏิเสธคำขอ ({})", service_error_code_display_name(error.code));
    case Kind::Journal:
      return std::string(storage::journal_error_text(error.journal));
    default:
      return std::string(kKindTexts[static_cast<std::size_t>(error.kind)]);
  }
}

// Stops at the first failure. Each step has its own error type, so each is converted by its own
// message function; the credentials are moved into the client and no copy is kept here.
Result<ServiceClient, UserMessage> connect_service() {
  auto credentials = load_service_credentials();
  if (!credentials) return err(credentials_error_message(credentials.error()));
  auto client = ServiceClient::create(std::move(credentials).value());
  if (!client) return err(service_error_message(client.error()));
  return std::move(client).value();
}

}  // namespace kavrin::service
