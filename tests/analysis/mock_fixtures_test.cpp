#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/mock_cases.h"
#include "analysis/mock_fixture_text.h"
#include "protocol/fixed_mock_examples.h"

namespace kavrin::analysis {
namespace {

TEST(MockFixtureText, TheBuiltInTextIsWhatOurRecordBuilderAndDigestMakeNow) {
  auto made = make_fixed_mock_examples_text();
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ(made->size(), 51'150u);
  // On a difference: the record builder, the digest or the mock tables
  // changed; run mockgen and commit assets/mock/fixed_mock_examples.json.
  EXPECT_TRUE(*made == protocol::fixed_mock_examples_text())
      << "assets/mock/fixed_mock_examples.json is stale: run mockgen";
}

TEST(MockFixtureFor, EveryMockAdmissionFindsItsFixture) {
  auto records = mock_case_records();
  ASSERT_EQ(records.size(), 21u);
  for (const records::Record& r : records) {
    auto fixture = mock_fixture_for(r);
    ASSERT_TRUE(fixture.ok()) << r.an << ": " << fixture.error();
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
  ASSERT_FALSE(c02.diagnoses.empty());
  c02.diagnoses[0].code = "J180";
  auto changed = mock_fixture_for(c02);
  ASSERT_FALSE(changed.ok());
  EXPECT_EQ(changed.error(), "mock fixture source changed");

  records::Record lower = record_of("MOCK-ADD");
  lower.an = "mock-add";
  auto unknown = mock_fixture_for(lower);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "unknown mock fixture");
}

}  // namespace
}  // namespace kavrin::analysis
