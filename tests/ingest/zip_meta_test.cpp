/*
 * Builds small zip archives as byte strings, writes each to a scratch file and checks what
 * `check_zip_archive` returns: an entry count and view end, or one exact error message. Most
 * rejection cases start from a valid archive and overwrite one field, or declare a value the
 * contents do not back up. Field positions are counted back from the end of the string, because an
 * end record without a comment is its last 22 bytes. The final test carries the checked view end
 * into `open_zip_view` and reads through it.
 */
#include "ingest/zip_meta.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include "ingest/ingest_limits.h"
#include "ingest/ingest_testutil.h"
#include "ingest/zip_testutil.h"

namespace kavrin::ingest {
namespace {

using testing::make_zip;
using testing::ScratchDir;
using testing::ZipEntrySpec;
using testing::ZipOptions;

constexpr std::uint64_t kFileCap = 67'108'864;
constexpr std::uint64_t kSetCap = 268'435'456;

const std::string kZipUnreadable(kMsgZipUnreadable);
const std::string kZipStructure(kMsgZipStructure);
const std::string kZipMethod(kMsgZipMethod);
const std::string kZipTooLarge(kMsgFileTooLarge);
const std::string kZipTooMany(kMsgTooManyEntries);

class ZipMeta : public ::testing::Test {
 protected:
  // `f` caps one entry's declared size and `p` the sum over the archive. The scratch file keeps
  // its fixed name after the call, and the last test reopens it.
  Result<ZipPrecheck, std::string> check(const std::string& bytes, std::uint64_t f = kFileCap,
                                         std::uint64_t p = kSetCap) {
    auto path = dir_ / "a.zip";
    testing::write_file(path, bytes);
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return check_zip_archive(fd.get(), bytes.size(), f, p);
  }
  std::string message(const std::string& bytes, std::uint64_t f = kFileCap, std::uint64_t p = kSetCap) {
    auto r = check(bytes, f, p);
    return r ? "ok" : r.error();
  }
  ScratchDir dir_;
};

// Writes `v` in little-endian order, so 0x06054b50 with width 4 becomes the bytes 50 4b 05 06.
// Higher bits are dropped and nothing checks bounds: `at + width` must stay within `s`.
void put(std::string& s, std::size_t at, std::uint64_t v, int width) {
  for (int i = 0; i < width; ++i) s[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Disk numbers stay zero. `comment_len` only sets the length field; the caller appends any comment
// bytes.
std::string end_record(std::uint64_t entries = 0, std::uint64_t cd_size = 0, std::uint64_t cd_offset = 0,
                       std::uint64_t comment_len = 0) {
  std::string e(22, '\0');
  put(e, 0, 0x06054b50, 4);
  put(e, 8, entries, 2);
  put(e, 10, entries, 2);
  put(e, 12, cd_size, 4);
  put(e, 16, cd_offset, 4);
  put(e, 20, comment_len, 2);
  return e;
}

TEST_F(ZipMeta, EmptyArchiveOfTwentyTwoBytes) {
  auto r = check(end_record());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->entries, 0u);
  EXPECT_EQ(r->view_end, 22u);
  // One comment byte is claimed but absent, so the record would end at 23 in a 22-byte file.
  EXPECT_EQ(message(end_record(0, 0, 0, 1)), kZipUnreadable);
}

TEST_F(ZipMeta, EndRecordMustReachTheEndOfTheFile) {
  std::string zip = make_zip({{"IPD.txt", "AN\n1\n"}}, ZipOptions::with_comment("hello"));
  EXPECT_EQ(message(zip), "ok");
  EXPECT_EQ(message(zip + "x"), kZipUnreadable);
  // A record-like run inside the comment whose own length does not reach
  // the end is passed over; the real record wins.
  std::string fake = end_record(7, 0, 0, 99);
  // The fake record claims 99 comment bytes while only the 4 of "tail" follow it. Accepting it
  // would give 7 entries instead of 1.
  auto r = check(make_zip({{"IPD.txt", "x"}}, ZipOptions::with_comment(fake + "tail")));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->entries, 1u);
  // Truncated anywhere: no end record is found.
  EXPECT_EQ(message(zip.substr(0, zip.size() - 10)), kZipUnreadable);
  EXPECT_EQ(message(zip.substr(0, zip.size() / 2)), kZipUnreadable);
}

TEST_F(ZipMeta, Zip64EndRecords) {
  std::vector<ZipEntrySpec> two = {{"a.txt", "aaa"}, {"b.txt", "bbbb", 0}};
  auto r = check(make_zip(two, ZipOptions::with_zip64_end()));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->entries, 2u);
  // All-ones fields without the locator.
  std::string no_locator = end_record();
  // 0xFFFF defers the count to a zip64 record, but this 22-byte file has no room for its locator.
  put(no_locator, 8, 0xFFFF, 2);
  put(no_locator, 10, 0xFFFF, 2);
  EXPECT_EQ(message(no_locator), kZipStructure);
  // The zip64 record's own count disagrees with a plain end record count.
  std::string zip = make_zip(two, ZipOptions::with_zip64_end());
  std::string bad = zip;
  put(bad, bad.size() - 22 + 10, 3, 2);
  EXPECT_EQ(message(bad), kZipStructure);
  // More than one disk.
  std::string disks = zip;
  // The 20-byte zip64 locator sits directly before the end record, and its last four bytes hold
  // the total number of disks.
  put(disks, disks.size() - 22 - 4, 2, 4);
  EXPECT_EQ(message(disks), kZipStructure);
}

TEST_F(ZipMeta, StructureRules) {
  std::string zip = make_zip({{"IPD.txt", "AN\n1\n"}});
  std::string split = zip;
  put(split, split.size() - 22 + 4, 1, 2);  // number of this disk
  EXPECT_EQ(message(split), kZipStructure);
  std::string records = zip;
  put(records, records.size() - 22 + 8, 2, 2);  // records on this disk != total
  EXPECT_EQ(message(records), kZipStructure);
  // Central directory one byte over 8 MiB.
  EXPECT_EQ(message(end_record(1, 8'388'609, 0)), kZipStructure);
  // A gap between the central directory and the end record.
  std::string gap = zip;
  // The end record moves by one byte while its stored directory offset and size stay the same, so
  // the two no longer meet.
  gap.insert(gap.size() - 22, "X");
  EXPECT_EQ(message(gap), kZipStructure);
  // Name lengths 0 and 1025.
  EXPECT_EQ(message(make_zip({{"", "x"}})), kZipStructure);
  EXPECT_EQ(message(make_zip({{std::string(1025, 'a'), "x"}})), kZipStructure);
  EXPECT_EQ(message(make_zip({{std::string(1024, 'a'), "x"}})), "ok");
}

TEST_F(ZipMeta, AnnouncedCountMustMatchTheHeaders) {
  std::vector<ZipEntrySpec> entries;
  // Each name is 23 bytes, making a central header at least 46 + 23 = 69 bytes. Two of them fill
  // 138 bytes, the minimum for three headers, so comparing the count with the directory size alone
  // would not reject the second case.
  for (int i = 0; i < 4; ++i) entries.push_back({"file-with-a-long-name-" + std::to_string(i), "x"});
  EXPECT_EQ(message(make_zip(entries, ZipOptions::announcing(3))), kZipStructure);
  entries.resize(2);
  EXPECT_EQ(message(make_zip(entries, ZipOptions::announcing(3))), kZipStructure);
}

TEST_F(ZipMeta, EntryCountLimit) {
  // The file holds no directory at all, so this message requires the count limit to be tested
  // before the directory is located.
  EXPECT_EQ(message(end_record(10'001, 46 * 10'001, 0)), kZipTooMany);
  std::vector<ZipEntrySpec> entries(10'000, ZipEntrySpec{"", "", 0});
  for (std::size_t i = 0; i < entries.size(); ++i) entries[i].name = "f" + std::to_string(i);
  auto r = check(make_zip(entries));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->entries, 10'000u);
}

TEST_F(ZipMeta, EncryptionAndMethods) {
  // The fourth field holds the flags, where bit 0 marks encryption. The bad entry comes second, so
  // checking just the first would miss it.
  EXPECT_EQ(message(make_zip({{"a.txt", "x"}, {"b.txt", "y", 0, 1}})), kZipMethod);
  EXPECT_EQ(message(make_zip({{"a.txt", "x", 12}})), kZipMethod);
  EXPECT_EQ(message(make_zip({{"a.txt", "x", 0}, {"b.txt", "y", 8}})), "ok");
}

TEST_F(ZipMeta, DeclaredSizesAgainstTheLimits) {
  // One entry of 1001 breaks the file cap; two of 1000 fit the set cap, and three make 3000 and
  // break it. The contents are empty, so only declared sizes count.
  const std::uint64_t f = 1000, p = 2500;
  EXPECT_EQ(message(make_zip({{"a", "", 0, 0, f + 1}}), f, p), kZipTooLarge);
  EXPECT_EQ(message(make_zip({{"a", "", 0, 0, f}, {"b", "", 0, 0, f}}), f, p), "ok");
  EXPECT_EQ(message(make_zip({{"a", "", 0, 0, f}, {"b", "", 0, 0, f}, {"c", "", 0, 0, f}}), f, p),
            kZipTooLarge);
  // A size carried in the Zip64 extended information block.
  ZipEntrySpec big{"a", "", 0, 0, f + 1};
  big.zip64_sizes = true;
  EXPECT_EQ(message(make_zip({big}), f, p), kZipTooLarge);
  big.declared_size = 5;
  EXPECT_EQ(message(make_zip({big}), f, p), "ok");
  // All-ones size without the block.
  EXPECT_EQ(message(make_zip({{"a", "", 0, 0, 0xFFFFFFFFu}}), f, p), kZipStructure);
}

TEST_F(ZipMeta, ViewEndsAtTheEndRecordWithAnEmptyComment) {
  std::string zip = make_zip({{"IPD.txt", "AN\n1\n"}}, ZipOptions::with_comment("0123456789"));
  auto r = check(zip);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->view_end, zip.size() - 10);
  auto path = dir_ / "a.zip";
  ZipView view = open_zip_view(platform::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), r->view_end);
  // The buffer is 10 bytes longer than the view, so the last 7-byte request, made at the view's
  // end, still fits.
  std::string got(zip.size(), '\0');
  std::int64_t n = 0, total = 0;
  while ((n = view.read(got.data() + total, 7)) > 0) total += n;
  ASSERT_EQ(static_cast<std::uint64_t>(total), r->view_end);
  got.resize(static_cast<std::size_t>(total));
  // The stored comment length of 10 occupies the view's last two bytes, and the view must return
  // zeros there to match its shortened end.
  std::string expected = zip.substr(0, zip.size() - 12) + std::string(2, '\0');
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(view.seek(-22, SEEK_END));
  EXPECT_EQ(view.position(), r->view_end - 22);
  // Seeking past the end or before the start is refused and leaves the position unchanged.
  EXPECT_FALSE(view.seek(1, SEEK_END));
  EXPECT_FALSE(view.seek(-1, SEEK_SET));
  EXPECT_EQ(view.position(), r->view_end - 22);
}

}  // namespace
}  // namespace kavrin::ingest
