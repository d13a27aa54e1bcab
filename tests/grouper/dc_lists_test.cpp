// The built-in code lists searched by number: the same answer as the plain
// binary search over the texts, for every list, every code of every list,
// its neighbours in byte order and awkward texts.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "grouper/internal/dc_lists.h"

namespace kavrin::grouper::dc_lists {
namespace {

// Texts near `code`: cut short, lengthened, one byte up or down, a zero byte
// inside or after it.
std::vector<std::string> neighbours(std::string_view code) {
  std::vector<std::string> out{std::string(code)};
  for (std::size_t n = 0; n < code.size(); ++n) out.emplace_back(code.substr(0, n));
  for (const char* tail : {"0", "9", "A", "Z", "\x7f", "\xe0\xb8\x81", "123456789"})
    out.push_back(std::string(code) + tail);
  for (std::size_t i = 0; i < code.size(); ++i) {
    for (int step : {-1, 1}) {
      std::string s(code);
      s[i] = static_cast<char>(s[i] + step);
      out.push_back(s);
    }
    std::string zero(code);
    zero[i] = '\0';
    out.push_back(zero);
  }
  out.push_back(std::string(code) + std::string(1, '\0'));
  out.push_back(std::string(1, '\0') + std::string(code));
  return out;
}

template <const auto& List>
void expect_same_answers() {
  std::vector<std::string> probes = {"", " ", "12345678", "123456789", std::string(8, '\xff'),
                                     std::string(3, '\0')};
  for (std::string_view code : List)
    for (std::string& s : neighbours(code)) probes.push_back(std::move(s));
  for (const std::string& probe : probes)
    ASSERT_EQ(listed<List>(probe), sorted_contains(List.begin(), List.end(), probe))
        << "\"" << probe << "\" (" << probe.size() << " bytes)";
}

TEST(CodeLists, NumberedSearchAnswersAsTheTextSearch) {
  expect_same_answers<kPA>();
  expect_same_answers<kPB>();
  expect_same_answers<kXB>();
  expect_same_answers<kPC>();
  expect_same_answers<kPD>();
  expect_same_answers<kPE>();
  expect_same_answers<kXF>();
  expect_same_answers<kXC>();
  expect_same_answers<kXD>();
  expect_same_answers<kXE>();
  expect_same_answers<kDF>();
  expect_same_answers<kTA>();
  expect_same_answers<kTB>();
  expect_same_answers<kSL>();
  expect_same_answers<kMI>();
  expect_same_answers<kMQ>();
  expect_same_answers<kMB>();
  expect_same_answers<kMS>();
  expect_same_answers<kMG>();
  expect_same_answers<kRT>();
  expect_same_answers<kSF>();
  expect_same_answers<kSX>();
  expect_same_answers<kSM>();
  expect_same_answers<kPX>();
}

TEST(CodeLists, KeysKeepByteOrder) {
  // A prefix first, bytes unsigned.
  EXPECT_LT(short_code_key("C12"), short_code_key("C120"));
  EXPECT_LT(short_code_key("C129"), short_code_key("C13"));
  EXPECT_LT(short_code_key("Z99"), short_code_key("\xe0"));
  EXPECT_LT(short_code_key(""), short_code_key("0"));
  EXPECT_EQ(short_code_key("ABCDEFGH"), 0x4142434445464748ull);
}

}  // namespace
}  // namespace kavrin::grouper::dc_lists
