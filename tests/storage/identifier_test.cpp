/*
 * Checks identifiers, which are a known prefix followed by 26 characters that spell 128 bits in
 * base 32, and the error type that their creation returns. The random source can be passed in as a
 * function, so the tests fix the bytes, count the draws or make the draw fail. Tables hold the
 * expected bodies for encoding and the expected verdicts for validation, and the last test pins
 * the error numbers and texts.
 */
#include "storage/identifier.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstring>
#include <sstream>

namespace kavrin::storage {
namespace {

std::array<std::uint8_t, 16> bytes_with(std::initializer_list<std::pair<int, std::uint8_t>> set) {
  std::array<std::uint8_t, 16> b{};
  for (auto [i, v] : set) b[static_cast<std::size_t>(i)] = v;
  return b;
}

TEST(Identifier, BodyIsPositionalBase32OfTheBigEndianNumber) {
  struct Case {
    std::array<std::uint8_t, 16> bytes;
    std::string body;
  };
  std::array<std::uint8_t, 16> ones;
  ones.fill(0xFF);
  // 26 characters hold 130 bits, so the first one carries just the top 3 of the 128 and cannot
  // exceed 7. Byte 0 = 0x01 sets bit 120; the last 24 characters cover bits 0 to 119, so the
  // second character becomes 1. Byte 15 = 0x20 is 32, which carries into the next digit and gives
  // 10.
  const Case cases[] = {
      {bytes_with({}), std::string(26, '0')},
      {ones, "7" + std::string(25, 'z')},
      {bytes_with({{0, 0x01}}), "01" + std::string(24, '0')},
      {bytes_with({{0, 0x80}}), "4" + std::string(25, '0')},
      {bytes_with({{15, 0x01}}), std::string(25, '0') + "1"},
      {bytes_with({{15, 0x1F}}), std::string(25, '0') + "z"},
      {bytes_with({{15, 0x20}}), std::string(24, '0') + "10"},
  };
  for (const Case& c : cases) EXPECT_EQ(encode_id_body(c.bytes), c.body);
}

TEST(Identifier, NewIdUsesTheRandomBytes) {
  int draws = 0;
  RandomFill fill = [&](std::span<std::byte> out) -> Result<void, platform::FsError> {
    ++draws;
    std::memset(out.data(), 0xFF, out.size());
    return {};
  };
  auto id = new_id("ref_", fill);
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, "ref_7" + std::string(25, 'z'));
  EXPECT_EQ(draws, 1);
}

TEST(Identifier, OnlyOwnPrefixesAreGeneratedAndBadOnesDrawNothing) {
  int draws = 0;
  // Reports success without touching the buffer. Only the count matters here: a refused prefix
  // must be turned away before the draw.
  RandomFill fill = [&](std::span<std::byte>) -> Result<void, platform::FsError> {
    ++draws;
    return {};
  };
  for (const char* bad : {"run_", "IDK_", "Idk_", "idk", "idk__", "", "job_"}) {
    auto r = new_id(bad, fill);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), JournalError::Invalid);
  }
  EXPECT_EQ(draws, 0);
  for (const char* good : {"idk_", "ref_", "row_"}) {
    // No fill is passed, so this goes through the default random source.
    auto r = new_id(good);
    ASSERT_TRUE(r) << good;
    EXPECT_TRUE(is_valid_id(*r, good)) << *r;
  }
}

TEST(Identifier, UnfilledRandomBytesNeverMakeAnIdentifier) {
  RandomFill failing = [](std::span<std::byte>) -> Result<void, platform::FsError> {
    return err(platform::FsError::system(platform::FsOp::Random, ENOSYS));
  };
  auto r = new_id("idk_", failing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), JournalError::SaveFailed);
}

TEST(Identifier, ValidityTable) {
  const std::string body = "0123456789abcdefghjkmnpqrs";
  struct Case {
    std::string text;
    std::string prefix;
    bool valid;
  };
  // A body has exactly 26 characters, starts with 0 to 7, and uses lower-case digits without i, l,
  // o and u. An empty prefix asks for the bare body, so a text that still has its prefix is then
  // refused.
  const Case cases[] = {
      {"idk_" + body, "idk_", true},
      {"idk_7" + std::string(25, 'z'), "idk_", true},
      {"idk_8" + std::string(25, '0'), "idk_", false},
      {"idk_z" + std::string(25, '0'), "idk_", false},
      {"IDK_" + body, "idk_", false},
      {"idk_" + body, "IDK_", false},
      {"idk_" + body.substr(0, 25), "idk_", false},
      {"idk_" + body + "0", "idk_", false},
      {"idk_0" + std::string(24, '0') + "A", "idk_", false},
      {"idk_0" + std::string(24, '0') + "i", "idk_", false},
      {"idk_0" + std::string(24, '0') + "l", "idk_", false},
      {"idk_0" + std::string(24, '0') + "o", "idk_", false},
      {"idk_0" + std::string(24, '0') + "u", "idk_", false},
      {"run_" + body, "idk_", false},
      {"idk", "idk_", false},
      {body, "", true},
      {"7" + std::string(25, 'x'), "", true},
      {"idk_" + body, "", false},
      {"", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_id(c.text, c.prefix), c.valid) << c.text << " / " << c.prefix;
}

TEST(JournalErrorKinds, ValuesAndTextsAreFixed) {
  struct Case {
    JournalError kind;
    int value;
    std::string_view text;
  };
  const Case cases[] = {
      {JournalError::NotFound, 0, "ไม่พบข้อมูลงานเดิมในเครื่อง"},
      {JournalError::Damaged, 1, "ข้อมูลงานในเครื่องเสียหาย"},
      {JournalError::UnsupportedVersion, 2, "โปรแกรมรุ่นนี้เปิดงานนี้ไม่ได้"},
      {JournalError::StoreUnavailable, 3, "เปิดที่เก็บข้อมูลในเครื่องไม่ได้"},
      {JournalError::SaveFailed, 4, "บันทึกข้อมูลงานในเครื่องไม่ได้ จึงยังไม่ได้ส่งคำขอ"},
      {JournalError::ProtectionUnavailable, 5, "เปิดที่เก็บข้อมูลแบบป้องกันในเครื่องไม่ได้"},
      {JournalError::Mismatch, 6, "ข้อมูลงานในเครื่องไม่ตรงกับที่บันทึกไว้"},
      {JournalError::Invalid, 7, "รหัสงานหรือขนาดข้อมูลไม่ถูกต้อง"},
      {JournalError::RecoveryMismatch, 8, "ข้อมูลงานในเครื่องไม่ตรงกับเซิร์ฟเวอร์หลังการกู้คืน"},
  };
  // The number is fixed, and the function, the stream operator and fmt must all give the same
  // text.
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<int>(c.kind), c.value);
    EXPECT_EQ(journal_error_text(c.kind), c.text);
    std::ostringstream out;
    out << c.kind;
    EXPECT_EQ(out.str(), c.text);
    EXPECT_EQ(fmt::format("{}", c.kind), c.text);
  }
  // Two names for one value, so a switch cannot list both.
  EXPECT_EQ(JournalError::ProtectedStoreUnavailable, JournalError::ProtectionUnavailable);
  EXPECT_EQ(sizeof(JournalError), 1u);
}

}  // namespace
}  // namespace kavrin::storage
