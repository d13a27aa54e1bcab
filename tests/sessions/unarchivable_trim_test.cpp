// Trimming the sessions folder never loses a session it could not archive:
// such a file stays, however old, and the audit history gains nothing for it.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/temp_env.h"
#include "sessions/session_store.h"
#include "sessions_fixture.h"
#include "storage/protected_file.h"
#include "storage/protected_file_format.h"

namespace kavrin::sessions {
namespace {

using testenv::read_file;
using testenv::write_file;

// A session's text as an earlier save would have written it.
std::string earlier_session_text(const std::string& rule) {
  SessionHeader header;
  header.analysis_rule_version = "client-v1";
  header.local_safeguard_version = "local-v1";
  header.source_files = {{"IDX", "/old/IDX.txt"}};
  header.saved_at = "01/01/2020 08:00";
  const std::vector<records::AnalysisResult> results{testing::result_of("6800001", 1, rule)};
  auto text = write_session_text(header, {results, {}, {}, false, false, 1});
  EXPECT_TRUE(text);
  return text ? *text : std::string();
}

void set_file_time(const std::filesystem::path& p, std::int64_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

TEST(SessionTrimArchiveFailure, UnarchivableOldestSessionsStayAndLeaveNoRecord) {
  testenv::TempUserEnv env(testenv::fast_temp_base());
  const std::filesystem::path sessions = env.data_dir() / "sessions";
  const std::filesystem::path audit = env.data_dir() / "audit-history";
  std::filesystem::create_directories(sessions);

  // Twenty-one saved sessions of other data sets: the two oldest cannot be
  // archived (protected text that is no session; a plain session cut in
  // the middle), the nineteen younger ones can.
  const std::string protected_not_session = "01-01-2020-00000000000000b1.json";
  const std::string plain_cut = "02-01-2020-00000000000000b2.json";
  ASSERT_TRUE(storage::write_protected_file_locked(sessions / protected_not_session, "this is not a session",
                                                   storage::kSessionsLimit));
  const std::string whole = earlier_session_text("B2");
  write_file(sessions / plain_cut, whole.substr(0, whole.size() / 2));
  set_file_time(sessions / protected_not_session, 1'500'000'000);
  set_file_time(sessions / plain_cut, 1'500'000'001);
  std::vector<std::string> readable;
  for (int i = 0; i < 19; ++i) {
    readable.push_back((i < 9 ? "0" : "") + std::to_string(i + 1) + "-02-2020-00000000000000aa.json");
    ASSERT_TRUE(storage::write_protected_file_locked(sessions / readable.back(),
                                                     earlier_session_text("F" + std::to_string(i)),
                                                     storage::kSessionsLimit));
    set_file_time(sessions / readable.back(), 1'600'000'000 + i);
  }
  const std::string protected_bytes = read_file(sessions / protected_not_session);
  const std::string cut_bytes = read_file(sessions / plain_cut);

  const SourceMap sources = testing::write_sources(env.root() / "claims", {{"IDX", "abc"}});
  const std::vector<records::AnalysisResult> results{testing::result_of("6900001")};
  std::ostringstream err;
  auto saved = write_session(sessions, audit, {sources, {results, {}, {}, false, false, 1}}, err);
  ASSERT_TRUE(saved) << err.str();
  EXPECT_EQ(err.str(), "");  // the trim passes over failures silently

  // Both stay as they were; neither has a record in any history.
  EXPECT_EQ(read_file(sessions / protected_not_session), protected_bytes);
  EXPECT_EQ(read_file(sessions / plain_cut), cut_bytes);
  EXPECT_FALSE(std::filesystem::exists(audit / "00000000000000b1.json"));
  EXPECT_FALSE(std::filesystem::exists(audit / "00000000000000b2.json"));
  // Younger sessions do not go in their place.
  for (const std::string& name : readable) EXPECT_TRUE(std::filesystem::exists(sessions / name)) << name;
  EXPECT_FALSE(std::filesystem::exists(audit / "00000000000000aa.json"));
  EXPECT_TRUE(std::filesystem::exists(*saved));
}

}  // namespace
}  // namespace kavrin::sessions
