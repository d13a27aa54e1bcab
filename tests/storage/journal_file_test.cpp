/*
 * Checks the files that hold journal records: a five-byte header, then the JSON protected for the
 * current user. Writing goes through a temporary file beside the target, which is then renamed
 * over it. Reading undoes the header and the protection, tests the record's format number and can
 * pass the text on to a typed reader. The tests fix which error each kind of bad input gives, the
 * size limits, and what is on disk after a failed step. Protection with a cap, file replacement
 * and the journal folder's path have their own tests at the end.
 */
#include "storage/journal_file.h"

#include <gtest/gtest.h>

#include <regex>

#include "json/codec.h"
#include "platform/data_protection.h"
#include "platform/faulty_file_system.h"
#include "platform/temp_env.h"
#include "storage/dpapi_transform.h"
#include "storage/identifier.h"
#include "storage/journal_dir.h"
#include "storage/journal_file_format.h"
#include "storage/replace_file.h"

namespace kavrin::storage {
namespace {

using testenv::list_names;
using testenv::read_file;
using testenv::TempUserEnv;
using testenv::write_file;

// Builds a record file in memory: KV1J, the version byte 1, then the protected text. Protection
// uses the current user's key, so a TempUserEnv must be in place before the call.
std::string journal_bytes(std::string_view json) {
  auto blob = platform::protect_for_user(json);
  EXPECT_TRUE(blob);
  return std::string("KV1J\x01", 5) + *blob;
}

class JournalFileTest : public ::testing::Test {
 protected:
  // write_journal_file does not create the folder it writes into, so the folder has to exist
  // first.
  void SetUp() override { std::filesystem::create_directory(dir_); }
  TempUserEnv env_;
  // Declared after env_ because its initialiser calls env_.root(), and members are initialised in
  // declaration order.
  std::filesystem::path dir_ = env_.root() / "run";
};

TEST_F(JournalFileTest, RoundTripLeavesOnlyTheTarget) {
  auto target = dir_ / "run.meta";
  const std::string json = R"({"format":4,"creation_key":"x"})";
  ASSERT_TRUE(write_journal_file(target, json));
  EXPECT_EQ(list_names(dir_), (std::set<std::string>{"run.meta"}));
  EXPECT_EQ(testenv::mode_of(target), 0600u);
  std::string raw = read_file(target);
  EXPECT_EQ(raw.substr(0, 5), std::string("KV1J\x01", 5));
  EXPECT_EQ(raw.find("creation_key"), std::string::npos);
  auto text = read_journal_file(target);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->format, 4u);
  EXPECT_EQ(text->json, json);
}

TEST_F(JournalFileTest, TemporaryNameReplacesTheExtension) {
  const std::string id = "idk_" + std::string(26, '0');
  // The extension is dropped, not kept: run.meta gives "run.", the id and ".tmp", while a name
  // without an extension just gains the id and ".tmp". Target and temporary share a folder, so the
  // later rename stays within it.
  EXPECT_EQ(journal_temp_path(dir_ / "run.meta", id), dir_ / ("run." + id + ".tmp"));
  EXPECT_EQ(journal_temp_path(dir_ / "control-index", id), dir_ / ("control-index." + id + ".tmp"));
  EXPECT_EQ(journal_temp_path(dir_ / "evidence-ref_x.commit", id), dir_ / ("evidence-ref_x." + id + ".tmp"));
}

TEST_F(JournalFileTest, WritingIntoMissingFolderIsSaveFailedAndCreatesNothing) {
  auto r = write_journal_file(dir_ / "missing" / "run.meta", R"({"format":4})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), JournalError::SaveFailed);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));
}

TEST_F(JournalFileTest, JsonLimitIsExactly16MiB) {
  auto target = dir_ / "big";
  std::string json = R"({"format":4,"x":")";
  // The opening text has 17 characters and the closing quote and brace 2, so 16,777,216 - 19 =
  // 16,777,197 letters fill the JSON exactly to the limit.
  json += std::string(kMaxJournalJsonSize - json.size() - 2, 'a');
  json += "\"}";
  ASSERT_EQ(json.size(), kMaxJournalJsonSize);
  // 16 MiB of JSON gives a blob over the 16 MiB protection cap: Invalid, and
  // the disk stays untouched.
  auto r = write_journal_file(target, json);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), JournalError::Invalid);
  r = write_journal_file(target, json + " ");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), JournalError::Invalid);
  EXPECT_TRUE(list_names(dir_).empty());

  // The largest blob that fits: 16,777,211 bytes, a file of exactly 16 MiB.
  std::string fits = json.substr(0, json.size() - (kMaxJournalFileSize - kMaxJournalBlobSize) -
                                        platform::kProtectionOverhead - 2) + "\"}";
  // Going back from the JSON limit by the 5 header bytes and the protection overhead leaves a text
  // that grows to exactly the file limit once both are added. The 2 characters taken off and put
  // back are the closing quote and brace.
  auto written = write_journal_file(target, fits);
  ASSERT_TRUE(written) << journal_error_name(written.error());
  EXPECT_EQ(std::filesystem::file_size(target), kMaxJournalFileSize);
  auto back = read_journal_file(target);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->json, fits);
  // One byte more on disk is Damaged without being read.
  std::filesystem::resize_file(target, kMaxJournalFileSize + 1);
  auto over = read_journal_file(target);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), JournalError::Damaged);
}

TEST_F(JournalFileTest, ReadErrorKinds) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<JournalError> error;
  };
  // Formats 1 to 4 are supported, so 0 and 5 are UnsupportedVersion. That answer needs a plain
  // unsigned 32-bit number: text, -1, 4.0 and 4294967296 (2^32, one past the largest) are Damaged,
  // as is a missing or repeated format. The version byte in the header is separate, and an unknown
  // one is Damaged, not UnsupportedVersion.
  const Case cases[] = {
      {"empty", "", JournalError::Damaged},
      {"four bytes", "KV1J", JournalError::Damaged},
      {"version 2", std::string("KV1J\x02", 5) + platform::protect_for_user(R"({"format":4})").value(),
       JournalError::Damaged},
      {"bad magic", std::string("KV1K\x01", 5) + platform::protect_for_user(R"({"format":4})").value(),
       JournalError::Damaged},
      {"not protected", std::string("KV1J\x01", 5) + R"({"format":4})", JournalError::Damaged},
      {"format 0", journal_bytes(R"({"format":0})"), JournalError::UnsupportedVersion},
      {"format 5", journal_bytes(R"({"format":5})"), JournalError::UnsupportedVersion},
      {"format 1", journal_bytes(R"({"format":1})"), std::nullopt},
      {"format 3 with other members", journal_bytes(R"({"a":[1,{}],"format":3})"), std::nullopt},
      {"format as text", journal_bytes(R"({"format":"4"})"), JournalError::Damaged},
      {"format negative", journal_bytes(R"({"format":-1})"), JournalError::Damaged},
      {"format float", journal_bytes(R"({"format":4.0})"), JournalError::Damaged},
      {"format over u32", journal_bytes(R"({"format":4294967296})"), JournalError::Damaged},
      {"format twice", journal_bytes(R"({"format":4,"format":4})"), JournalError::Damaged},
      // A map member may name a key twice; only the record's reader judges it.
      {"other member with a repeated key", journal_bytes(R"({"format":4,"m":{"a":1,"a":2}})"), std::nullopt},
      {"no format", journal_bytes(R"({"creation_key":"x"})"), JournalError::Damaged},
      {"array", journal_bytes(R"([4])"), JournalError::Damaged},
      {"not json", journal_bytes("format=4"), JournalError::Damaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = dir_ / "case";
    write_file(path, c.bytes);
    auto r = read_journal_file(path);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
    } else {
      EXPECT_TRUE(r);
    }
  }
  auto missing = read_journal_file(dir_ / "nope" / "run.meta");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), JournalError::NotFound);
  // A folder in the file's place exists but cannot be read as a file. This gives SaveFailed,
  // although nothing was being saved, and not NotFound or Damaged.
  std::filesystem::create_directory(dir_ / "folder");
  auto folder = read_journal_file(dir_ / "folder");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), JournalError::SaveFailed);
}

TEST_F(JournalFileTest, AnotherUsersFileIsDamaged) {
  auto target = dir_ / "run.meta";
  ASSERT_TRUE(write_journal_file(target, R"({"format":4})"));
  // From here on the process acts as another user with another key, while the file stays where the
  // first one wrote it.
  TempUserEnv other;
  auto r = read_journal_file(target);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), JournalError::Damaged);
}

// Every truncation and every single-byte change of a record file gives
// Damaged (never a crash, never a record).
TEST_F(JournalFileTest, EveryTruncationAndByteFlipIsDamaged) {
  const std::string good = journal_bytes(R"({"format":4,"run_id":null})");
  // n stops below the full size, so each proper prefix is tried, from the empty text to one byte
  // short.
  for (std::size_t n = 0; n < good.size(); ++n) {
    auto r = decode_journal_file(std::string_view(good).substr(0, n));
    ASSERT_FALSE(r) << "length " << n;
    EXPECT_EQ(r.error(), JournalError::Damaged) << "length " << n;
  }
  for (std::size_t i = 0; i < good.size(); ++i) {
    for (unsigned char mask : {0x01, 0x80, 0xFF}) {
      // Each change starts from a fresh copy, so exactly one byte differs: in its lowest bit, its
      // highest bit or all eight.
      std::string bad = good;
      bad[i] = static_cast<char>(bad[i] ^ mask);
      auto r = decode_journal_file(bad);
      ASSERT_FALSE(r) << "byte " << i;
      EXPECT_EQ(r.error(), JournalError::Damaged) << "byte " << i;
    }
  }
  // Shows that the unchanged bytes do decode; without this the loops would also pass with a
  // decoder that refuses everything.
  EXPECT_TRUE(decode_journal_file(good));
}

TEST_F(JournalFileTest, FailureAtEveryStepKeepsOldRecordAndNoTemporary) {
  auto target = dir_ / "run.meta";
  const std::string old_json = R"({"format":4,"v":"old"})";
  const std::string new_json = R"({"format":4,"v":"new"})";
  using Op = platform::FaultyFileSystem::Op;
  for (Op op : {Op::Write, Op::Fsync, Op::Rename}) {
    for (int n = 1; n <= 2; ++n) {
      // Put back in every round, because a round that fails after the rename leaves the new record
      // behind.
      ASSERT_TRUE(write_journal_file(target, old_json));
      platform::FaultyFileSystem fs;
      fs.fail_at(op, n);
      auto r = write_journal_file(target, new_json, fs);
      // A step that is called fewer than n times does not fail, and then the write has to succeed.
      bool fired = fs.count(op) >= n;
      if (!fired) {
        EXPECT_TRUE(r);
        continue;
      }
      SCOPED_TRACE(::testing::Message() << int(op) << " " << n);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), JournalError::SaveFailed);
      // The second fsync follows the rename, so the new record is already in place although the
      // caller gets SaveFailed. A failed write is therefore no proof that the old record is still
      // there; what holds is that the target is one whole record or the other.
      bool after_rename = op == Op::Fsync && n == 2;
      EXPECT_EQ(read_journal_file(target)->json, after_rename ? new_json : old_json);
      EXPECT_EQ(list_names(dir_), (std::set<std::string>{"run.meta"}));
    }
  }
}

TEST_F(JournalFileTest, TypedReaderFailureIsDamaged) {
  auto target = dir_ / "x";
  ASSERT_TRUE(write_journal_file(target, R"({"format":4})"));
  auto ok = read_journal_record(target, [](std::string_view json) { return std::optional<std::string>(json); });
  ASSERT_TRUE(ok);
  // The optional tells success from failure. An empty one becomes Damaged even though the file
  // itself is sound.
  auto bad = read_journal_record(target, [](std::string_view) { return std::optional<int>(); });
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), JournalError::Damaged);
}

// Records of the shape every journal record has: a required "format" and
// other members, one type skipping undeclared members and one refusing them.
struct OpenProbe {
  std::uint32_t format = 0;
  std::string name;
  static constexpr std::string_view kJsonName = "OpenProbe";
  static constexpr auto json_fields() {
    return std::tuple{json::field("format", &OpenProbe::format), json::field("name", &OpenProbe::name, json::kDefault)};
  }
};
struct ClosedProbe {
  std::uint32_t format = 0;
  std::string name;
  static constexpr std::string_view kJsonName = "ClosedProbe";
  // Makes an undeclared member an error; without it the member is skipped, as in OpenProbe.
  static constexpr bool kJsonDenyUnknown = true;
  static constexpr auto json_fields() {
    return std::tuple{json::field("format", &ClosedProbe::format),
                      json::field("name", &ClosedProbe::name, json::kDefault)};
  }
};
// Not answered by its own reading: "format" may be missing.
struct DefaultedFormat {
  std::uint32_t format = 4;
  static constexpr std::string_view kJsonName = "DefaultedFormat";
  static constexpr auto json_fields() {
    return std::tuple{json::field("format", &DefaultedFormat::format, json::kDefault)};
  }
};
static_assert(JournalFormatRecord<OpenProbe> && JournalFormatRecord<ClosedProbe>);
// With a default of 4, a text that lacks format would read as a supported record. The concept
// keeps such a type out of the typed-first reading, where the gap would go unnoticed.
static_assert(!JournalFormatRecord<DefaultedFormat>);

// The typed reading first gives, for every text, the result of the format
// pre-check followed by the typed reading: the same record or the same kind.
TEST_F(JournalFileTest, TypedReadingFirstGivesThePreCheckedResult) {
  // 200 nested arrays for a member the probes do not declare: skipping it must not run into a
  // depth limit.
  std::string deep(200, '[');
  deep += std::string(200, ']');
  struct Case {
    const char* name;
    std::string json;
    bool closed;  // ClosedProbe (refuses undeclared members) rather than OpenProbe
    std::optional<JournalError> error;
  };
  // Format 5 outranks what the typed reader refuses: a wrong type, a lone surrogate or an
  // undeclared member still gives UnsupportedVersion. The text must be complete JSON first, so one
  // cut short is Damaged even with format 5. The top level must be an object: [4,"a"] is Damaged
  // although the record's own reader would take it.
  const Case cases[] = {
      {"sound", R"({"format":4,"name":"a"})", false, std::nullopt},
      {"sound after whitespace", " \n{\"format\":3}", true, std::nullopt},
      {"undeclared member skipped", R"({"x":[1,{"y":"\u00e9"}],"format":2})", false, std::nullopt},
      {"undeclared member refused", R"({"format":4,"x":1})", true, JournalError::Damaged},
      {"undeclared member refused, format 5", R"({"format":5,"x":1})", true, JournalError::UnsupportedVersion},
      {"format 0", R"({"format":0})", false, JournalError::UnsupportedVersion},
      {"format 5", R"({"format":5,"name":"a"})", false, JournalError::UnsupportedVersion},
      {"format 5, member of the wrong type", R"({"format":5,"name":7})", false, JournalError::UnsupportedVersion},
      {"format 5, lone surrogate the record refuses", R"({"format":5,"name":"\ud800"})", false,
       JournalError::UnsupportedVersion},
      {"format 4, lone surrogate the record refuses", R"({"format":4,"name":"\ud800"})", false,
       JournalError::Damaged},
      {"format 5, deeply nested undeclared member", R"({"format":5,"x":)" + deep + "}", false,
       JournalError::UnsupportedVersion},
      {"format 4, deeply nested undeclared member", R"({"format":4,"x":)" + deep + "}", false, std::nullopt},
      {"array form the record reader accepts", R"([4,"a"])", false, JournalError::Damaged},
      {"format twice", R"({"format":4,"format":4})", false, JournalError::Damaged},
      {"format as text", R"({"format":"4"})", false, JournalError::Damaged},
      {"format float", R"({"format":4.0})", false, JournalError::Damaged},
      {"format over u32", R"({"format":4294967296})", false, JournalError::Damaged},
      {"no format", R"({"name":"a"})", false, JournalError::Damaged},
      {"trailing characters", R"({"format":4} x)", false, JournalError::Damaged},
      {"truncated", R"({"format":5,"name":"a)", false, JournalError::Damaged},
      {"not json", "format=4", false, JournalError::Damaged},
  };
  auto path = dir_ / "case";
  // The reference path: read_journal_record tests the format, then hands the text to the callback.
  // The two lambdas have different types, so the choice between them lies outside the call; both
  // reduce the record to its name, which gives one result type for either probe.
  auto pre_checked = [&](bool closed) {
    return closed ? read_journal_record(path,
                                        [](std::string_view t) {
                                          auto r = json::from_text<ClosedProbe>(t);
                                          return r.ok() ? std::optional<std::string>(r->name) : std::nullopt;
                                        })
                  : read_journal_record(path, [](std::string_view t) {
                      auto r = json::from_text<OpenProbe>(t);
                      return r.ok() ? std::optional<std::string>(r->name) : std::nullopt;
                    });
  };
  auto typed_first = [&](bool closed) -> Result<std::string, JournalError> {
    if (closed) return KAVRIN_TRY(read_journal_json_record<ClosedProbe>(path)).name;
    return KAVRIN_TRY(read_journal_json_record<OpenProbe>(path)).name;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The writer does not look at the JSON, so broken texts can be stored as well.
    ASSERT_TRUE(write_journal_file(path, c.json));
    auto before = pre_checked(c.closed);
    auto now = typed_first(c.closed);
    // For a refused text both paths are held to the table and not just to each other, so a mistake
    // they share would still fail.
    if (c.error) {
      ASSERT_FALSE(now);
      EXPECT_EQ(now.error(), *c.error);
      ASSERT_FALSE(before);
      EXPECT_EQ(before.error(), *c.error);
    } else {
      ASSERT_TRUE(now) << journal_error_name(now.error());
      ASSERT_TRUE(before);
      EXPECT_EQ(*now, *before);
    }
  }
  auto missing = read_journal_json_record<OpenProbe>(dir_ / "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), JournalError::NotFound);
}

// The caller's check runs after the format test: a record it refuses is
// Damaged, one of an unsupported format stays UnsupportedVersion.
TEST_F(JournalFileTest, TypedReadingFirstAppliesTheCallersCheckLast) {
  auto path = dir_ / "x";
  // Refuses format 3, which the format test lets through, and format 5, which it does not. For 5
  // the result is still UnsupportedVersion, so the format test decides first.
  auto only_4 = [](const OpenProbe& p) { return p.format == 4; };
  struct Case {
    const char* json;
    std::optional<JournalError> error;
  };
  const Case cases[] = {{R"({"format":4,"name":"a"})", std::nullopt},
                        {R"({"format":3})", JournalError::Damaged},
                        {R"({"format":5})", JournalError::UnsupportedVersion}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    ASSERT_TRUE(write_journal_file(path, c.json));
    auto r = read_journal_json_record<OpenProbe>(path, only_4);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
    } else {
      ASSERT_TRUE(r);
      EXPECT_EQ(r->name, "a");
    }
  }
}

TEST(DpapiTransform, CapsAndRefusals) {
  TempUserEnv env;
  auto blob = dpapi_transform("abc", ProtectDirection::Protect, 100);
  ASSERT_TRUE(blob);
  EXPECT_EQ(*dpapi_transform(*blob, ProtectDirection::Unprotect, 100), "abc");
  // Output over the cap.
  auto r = dpapi_transform("abc", ProtectDirection::Protect, 3);
  // The cap limits the output as well as the input: abc is exactly 3 bytes, but its protected form
  // is longer.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), JournalError::Invalid);
  // Not protected data.
  r = dpapi_transform("plain text that is not a blob", ProtectDirection::Unprotect, 100);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), JournalError::ProtectionUnavailable);
  // Another user's data.
  {
    TempUserEnv other;
    r = dpapi_transform(*blob, ProtectDirection::Unprotect, 100);
    ASSERT_FALSE(r);
    // This level says ProtectionUnavailable; read_journal_file reports the same situation as
    // Damaged.
    EXPECT_EQ(r.error(), JournalError::ProtectionUnavailable);
  }
  // Input over the cap is refused before any key is looked for: with no
  // configuration folder at all it is still Invalid.
  testenv::ScopedEnv none;
  none.set("XDG_CONFIG_HOME", std::nullopt);
  none.set("HOME", std::nullopt);
  r = dpapi_transform("abcd", ProtectDirection::Protect, 3);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), JournalError::Invalid);
  // This input is within its cap, so the call goes on to look for the key, and now the missing
  // folder is what fails.
  r = dpapi_transform("abc", ProtectDirection::Protect, 100);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), JournalError::ProtectionUnavailable);
}

TEST(ReplaceFile, WithoutReplaceFlagAnExistingTargetIsMismatch) {
  TempUserEnv env;
  auto a = env.root() / "a";
  auto b = env.root() / "b";
  write_file(a, "a");
  write_file(b, "b");
  // kMoveWriteThrough alone does not permit an overwrite; the caller has to add
  // kMoveReplaceExisting.
  auto r = replace_file(a, b, kMoveWriteThrough);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), JournalError::Mismatch);
  EXPECT_EQ(read_file(a), "a");
  EXPECT_EQ(read_file(b), "b");
  ASSERT_TRUE(replace_file(a, b, kMoveReplaceExisting | kMoveWriteThrough));
  EXPECT_EQ(read_file(b), "a");
  EXPECT_FALSE(std::filesystem::exists(a));
  // a is gone after the move above, so the source is missing. That is SaveFailed here, not
  // NotFound.
  auto missing = replace_file(a, b, kMoveReplaceExisting);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), JournalError::SaveFailed);
  // A staged folder moves into place but never over an existing one.
  std::filesystem::create_directory(env.root() / "staging");
  std::filesystem::create_directory(env.root() / "taken");
  EXPECT_EQ(replace_file(env.root() / "staging", env.root() / "taken", kMoveWriteThrough).error(),
            JournalError::Mismatch);
  // run does not exist yet, so no replace flag is needed, and staging is still there because the
  // refused move left it alone.
  EXPECT_TRUE(replace_file(env.root() / "staging", env.root() / "run", kMoveWriteThrough));
}

TEST(RequestJournalsDir, NeedsAnAbsoluteBase) {
  testenv::ScopedEnv env;
  env.set("LOCALAPPDATA", "/data/user");
  EXPECT_EQ(*request_journals_dir(), std::filesystem::path("/data/user/Kavrin/request-journals"));
  // The fallbacks are closed too: XDG_DATA_HOME is unset, and C: names a drive without a root,
  // which is not an absolute path. With no absolute base left the call fails, and the relative
  // folder is not used.
  env.set("LOCALAPPDATA", "relative");
  env.set("XDG_DATA_HOME", std::nullopt);
  env.set("HOME", "C:");
  auto r = request_journals_dir();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), JournalError::StoreUnavailable);
}

}  // namespace
}  // namespace kavrin::storage
