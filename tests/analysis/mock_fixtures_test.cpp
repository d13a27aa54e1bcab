/*
 * Ties the built-in fixture text to the mock admissions. restamp_fixture_sources returns the text
 * with the fixtures' sources computed anew from the admissions, or an error naming what does not
 * fit, and the tests feed it edited copies of the built-in text. mock_fixture_for goes the other
 * way, from an admission to its fixture, and refuses an admission whose content has changed.
 */
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/mock_cases.h"
#include "analysis/mock_fixture_sources.h"
#include "protocol/fixed_mock_examples.h"

namespace kavrin::analysis {
namespace {

std::string builtin_text() { return std::string(protocol::fixed_mock_examples_text()); }

// `text` with the first occurrence of `from` replaced by `to`.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  // A missing pattern must fail the test: otherwise the text would go on unedited and the case
  // would check nothing.
  if (at == std::string::npos) {
    ADD_FAILURE() << "no " << from;
    return text;
  }
  return text.replace(at, from.size(), to);
}

TEST(RestampFixtureSources, TheBuiltInSourcesAreWhatOurRecordBuilderAndDigestMakeNow) {
  auto made = restamp_fixture_sources(builtin_text());
  ASSERT_TRUE(made.ok()) << made.error();
  // On a difference: the record builder, the digest or the mock tables
  // changed; run mockgen and commit assets/mock/fixed_mock_examples.json.
  EXPECT_TRUE(*made == builtin_text()) << "assets/mock/fixed_mock_examples.json has stale sources: run mockgen";
}

TEST(RestampFixtureSources, AStaleSourceIsRewrittenAndNothingElse) {
  const std::string text = builtin_text();
  const std::string add_source = protocol::FIXED_MOCK_EXAMPLES.get().value()->at("MOCK-ADD").source;
  const std::string stale = replaced(text, add_source, std::string(64, '0'));
  // Makes sure the edit took effect, since restamping an unchanged text would pass without
  // rewriting a source.
  ASSERT_NE(stale, text);
  auto made = restamp_fixture_sources(stale);
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_TRUE(*made == text);
}

struct BadText {
  std::string name;
  std::string text;
  std::string error;
};

class RestampRefuses : public ::testing::TestWithParam<BadText> {};

TEST_P(RestampRefuses, NamesTheFault) {
  auto made = restamp_fixture_sources(GetParam().text);
  ASSERT_FALSE(made.ok());
  // Only the start is compared, so a case can leave out details that follow, such as the parser's
  // own message after "asset: ".
  EXPECT_EQ(made.error().substr(0, GetParam().error.size()), GetParam().error);
}

std::vector<BadText> bad_texts() {
  const std::string text = builtin_text();
  const std::string device_source = protocol::FIXED_MOCK_EXAMPLES.get().value()->at("MOCK-DEVICE").source;
  // Renaming the MOCK-DEVICE key also leaves that admission without a fixture, yet the error
  // expected is the one about the unknown MOCK-ZZZ. An empty object is readable and fails on the
  // first admission, MOCK-ADD. The second space after "source": keeps the JSON valid but breaks
  // the exact spelling that the rewrite looks for.
  return {
      {"Unreadable", "{", "validated synthetic response asset: "},
      {"FixtureWithoutAdmission", replaced(text, "\"MOCK-DEVICE\": {", "\"MOCK-ZZZ\": {"),
       "MOCK-ZZZ: no mock admission has this AN"},
      {"AdmissionWithoutFixture", "{}", "MOCK-ADD: no fixture answers this admission"},
      {"SourceNotAMember", replaced(text, "\"source\": \"" + device_source, "\"source\":  \"" + device_source),
       "MOCK-DEVICE: its source is not one \"source\" member of the text"},
  };
}

INSTANTIATE_TEST_SUITE_P(Texts, RestampRefuses, ::testing::ValuesIn(bad_texts()),
                         [](const auto& info) { return info.param.name; });

TEST(MockFixtureFor, EveryMockAdmissionFindsItsFixture) {
  auto records = mock_case_records();
  ASSERT_EQ(records.size(), 21u);
  for (const records::Record& r : records) {
    auto fixture = mock_fixture_for(r);
    ASSERT_TRUE(fixture.ok()) << r.an << ": " << fixture.error();
    // The range is a plain string comparison and takes in C01 to C06; MOCK-CHANGE-PDX stays
    // outside because 'H' sorts after '0'. C02 is taken out again, as its fixture does propose
    // something.
    EXPECT_EQ((*fixture)->result.candidates.empty(),
              r.an == "MOCK-DEVICE" || (r.an >= "MOCK-C01" && r.an <= "MOCK-C06" && r.an != "MOCK-C02"))
        << r.an;
  }
}

records::Record record_of(std::string_view an) {
  for (records::Record& r : mock_case_records()) {
    if (r.an == an) return r;
  }
  ADD_FAILURE() << "no mock admission " << an;
  return {};
}

TEST(MockFixtureFor, AChangedOrUnknownAdmissionHasNoFixture) {
  records::Record c02 = record_of("MOCK-C02");
  // record_of returns a blank record on a miss, and indexing its empty diagnosis list would be
  // undefined behaviour.
  ASSERT_FALSE(c02.diagnoses.empty());
  c02.diagnoses[0].code = "J180";
  auto changed = mock_fixture_for(c02);
  ASSERT_FALSE(changed.ok());
  EXPECT_EQ(changed.error(), "mock fixture source changed");

  records::Record lower = record_of("MOCK-ADD");
  // The AN is matched case-sensitively, so the lower-case form is unknown rather than changed.
  lower.an = "mock-add";
  auto unknown = mock_fixture_for(lower);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "unknown mock fixture");
}

}  // namespace
}  // namespace kavrin::analysis
