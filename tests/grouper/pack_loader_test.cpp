/*
 * Checks that a pack either loads to the expected contents or is refused with one fixed message.
 * Each test builds its bytes in memory, through the writer or by hand where the writer could not
 * produce the damage, and seals them into a pack. load_error then runs load_pack when only the
 * outcome matters, while read_pack_sections gives the raw sections when their contents are
 * compared. The last test calls the keystream function directly, with no pack around it.
 */
#include "grouper/pack_loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "grouper/pack_format.h"
#include "grouper/pack_testutil.h"
#include "grouper/pack_writer.h"

namespace kavrin::grouper {
namespace {

using testing::Bytes;
using testing::pack_of;
using testing::seal;

// The bytes after the magic and version are mere filler up to the header size, and no payload
// follows. Callers append one when the case needs it.
Bytes header(std::uint16_t version) {
  Bytes b(kPackMagic.begin(), kPackMagic.end());
  put_u16(b, version);
  b.resize(kPackHeaderSize, 0x11);
  return b;
}

// A stream of one section: name "x", then `kind` and `body` as given.
Bytes one_section_stream(std::uint8_t kind, const Bytes& body) {
  Bytes s;
  // The section count comes first. Nothing separates the kind from the body, so with an empty body
  // the stream ends at the kind byte, and an unknown kind has to be refused there to get its own
  // text rather than the truncation one.
  put_u32(s, 1);
  put_text(s, "x");
  put_u8(s, kind);
  s.insert(s.end(), body.begin(), body.end());
  return s;
}

std::string load_error(const Bytes& pack, const PackLimits& limits = {}) {
  auto r = load_pack(pack, limits);
  // A load that unexpectedly succeeds yields a marker that equals none of the error texts, so the
  // comparison fails readably instead of asking a good result for its error.
  return r.ok() ? std::string("<loaded>") : r.error().message;
}

TEST(PackLoader, DamagedPacksGiveTheirFixedTexts) {
  Bytes good = pack_of({});
  Bytes wrong_magic = good;
  wrong_magic[3] = '4';
  Bytes short_pack = good;
  // The magic is still intact here, yet the expected text is the one for a wrong magic: a file too
  // short for the header is not taken for a pack at all. A complete header with nothing after it
  // is reported as truncated instead.
  short_pack.resize(21);
  Bytes column_type_3;
  put_u32(column_type_3, 1);   // rows
  put_u32(column_type_3, 1);   // columns
  put_text(column_type_3, "A");
  // The stream stops right after this type byte, so the type must be judged before any cell is
  // read.
  put_u8(column_type_3, 3);
  Bytes missing_column;  // one c63drg row without MDF
  {
    PackTable t = testing::text_table({"DRG", "MDC", "DC", "RW0D", "RW", "WTLOS", "OT", "DRGNAME"},
                                      {{"01500", "01", "0150", "1", "1", "1", "1", "x"}});
    missing_column = pack_of({{"c63drg", t}});
  }
  Bytes no_columns_with_rows;  // a table with rows but no columns
  {
    PackTable t;
    // The row count makes the difference: with zero rows the same column-less table loads, as
    // EmptyTableWithNoColumnsBuilds shows.
    t.rows = 1;
    no_columns_with_rows = pack_of({{"c63i10", t}});
  }
  Bytes other_key = [] {
    PackKey key = pack_key();
    // One flipped key bit is enough to garble the whole payload. The loader cannot tell a foreign
    // key from damaged data, so both share one text.
    key[0] ^= 1;
    SectionStreamWriter w;
    return seal_pack(w.finish(), PackNonce{}, key);
  }();

  // Version 2 appears with and without a payload because the version has to be reported before the
  // payload is looked at. The case that ends inside a section holds only the four bytes of the
  // section count.
  struct Case {
    const char* name;
    Bytes pack;
    std::string message;
  } cases[] = {
      {"wrong magic", wrong_magic, "not a Kavrin DKV3 pack"},
      {"21 bytes", short_pack, "not a Kavrin DKV3 pack"},
      {"empty file", Bytes{}, "not a Kavrin DKV3 pack"},
      {"version 2", header(2), "unsupported pack version 2"},
      {"version 2 with garbage payload", [] { auto b = header(2); b.push_back(1); return b; }(),
       "unsupported pack version 2"},
      {"empty payload", header(3), "pack truncated"},
      {"payload not zlib", [] { auto b = header(3); b.resize(60, 0xAB); return b; }(),
       "pack truncated"},
      {"another key", other_key, "pack truncated"},
      {"stream ends inside a section", seal(Bytes{2, 0, 0, 0}), "pack truncated"},
      {"kind 5", seal(one_section_stream(5, {})), "unknown pack section kind 5"},
      {"kind 0", seal(one_section_stream(0, {})), "unknown pack section kind 0"},
      {"column type 3", seal(one_section_stream(4, column_type_3)), "unknown pack column type 3"},
      {"missing column", missing_column, "pack table is missing column MDF"},
      {"table with rows and no columns", no_columns_with_rows, "pack table is missing column CODE"},
  };
  for (const Case& c : cases) EXPECT_EQ(load_error(c.pack), c.message) << c.name;
}

TEST(PackLoader, TruncatedCompressedDataIsRefused) {
  PackTable t = testing::text_table({"age"}, {{"1"}, {"2"}, {"3"}});
  Bytes pack = pack_of({{"age_points", t}, {"pool:code", testing::pool_bytes({"A", "B"})}});
  // The loader stops after the last section, so only cuts into the section
  // data itself are noticed.
  for (std::size_t cut : {kPackHeaderSize + 3, kPackHeaderSize + (pack.size() - kPackHeaderSize) / 2}) {
    Bytes b(pack.begin(), pack.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_EQ(load_error(b), "pack truncated") << cut;
  }
}

TEST(PackLoader, EmptyTableWithNoColumnsBuilds) {
  PackTable t;  // no rows, no columns
  auto r = load_pack(pack_of({{"c63drg", t}, {"c63i10", t}}));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_TRUE(r->drg_rows.empty());
}

TEST(PackLoader, LaterSectionOfTheSameNameWins) {
  auto sections = read_pack_sections(pack_of({{"pool:dc", testing::pool_bytes({"A"})},
                                               {"pool:dc", testing::pool_bytes({"B", "C"})}}));
  ASSERT_TRUE(sections.ok());
  auto bytes = get_bytes(*sections, "pool:dc");
  // The length 3 is needed because a string made from the bare literal would stop at the NUL and
  // hold only "B".
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string("B\0C", 3));
}

TEST(PackLoader, InvalidUtf8InNamesAndCellsReadsAsReplacement) {
  // 0xFF can never occur in UTF-8, 0xC3 opens a two-byte sequence that the cell's end cuts off,
  // and the 0x80 in the section name is a continuation byte with no lead. Each becomes one U+FFFD,
  // the bytes EF BF BD.
  PackTable t = testing::text_table({"c\xFF"}, {{"a\xC3"}});
  auto sections = read_pack_sections(pack_of({{"n\x80m", t}}));
  ASSERT_TRUE(sections.ok());
  // The section is filed under its repaired name, so lookups must use that one.
  ASSERT_EQ(sections->count("n\xEF\xBF\xBDm"), 1u);
  const auto& table = std::get<PackTable>(sections->at("n\xEF\xBF\xBDm"));
  EXPECT_EQ(table.columns[0].name, "c\xEF\xBF\xBD");
  EXPECT_EQ(cell_text(table.columns[0], 0), "a\xEF\xBF\xBD");
}

TEST(PackLoader, StopsAfterTheLastDeclaredSection) {
  SectionStreamWriter w;
  w.add_bytes("pool:sex", testing::pool_bytes({"F", "M"}));
  Bytes stream = w.finish();
  stream.insert(stream.end(), {9, 9, 9, 9, 9});  // trailing junk after the one section
  // The junk was added before sealing, so it is enciphered along with the real section and only
  // the section count keeps the loader from reading it.
  auto r = load_pack(seal(stream));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->pool_sex.entries, (std::vector<std::string>{"F", "M"}));
}

TEST(PackLoader, AllSectionKindsAndColumnTypesRoundTrip) {
  PackTable t;
  // The row count is set by hand and has to match the cells in each column. The value 1 << 40
  // would be lost if integers were narrowed to 32 bits.
  t.rows = 2;
  t.columns = {testing::text_column("t", {"x", ""}), testing::int_column("i", {-5, 1LL << 40}),
               testing::real_column("f", {2.5, -0.0})};
  auto sections = read_pack_sections(
      pack_of({{"b", PackBytes{1, 2, 3}}, {"u64", TableArray<std::uint64_t>{~0ull, 0}},
               {"u32", TableArray<std::uint32_t>{7}}, {"t", t}}));
  ASSERT_TRUE(sections.ok());
  EXPECT_EQ(std::get<PackBytes>(sections->at("b")), (PackBytes{1, 2, 3}));
  EXPECT_EQ(std::get<TableArray<std::uint64_t>>(sections->at("u64")),
            (TableArray<std::uint64_t>{~0ull, 0}));
  EXPECT_EQ(std::get<TableArray<std::uint32_t>>(sections->at("u32")), (TableArray<std::uint32_t>{7}));
  const auto& back = std::get<PackTable>(sections->at("t"));
  EXPECT_EQ(back.rows, 2u);
  EXPECT_EQ(std::get<TextCells>(back.columns[0].data).to_vector(), (std::vector<std::string>{"x", ""}));
  EXPECT_EQ(std::get<TableArray<std::int64_t>>(back.columns[1].data),
            (TableArray<std::int64_t>{-5, 1LL << 40}));
  // Since -0.0 == 0.0, an ordinary comparison would miss a lost sign.
  EXPECT_TRUE(std::signbit(std::get<TableArray<double>>(back.columns[2].data)[1]));
}

TEST(PackLoader, SectionAccessors) {
  PackTable t;
  t.rows = 3;
  t.columns = {testing::int_column("n", {1, 2, 3}), testing::text_column("n", {"a", "b", "c"}),
               testing::text_column("s", {"x", "y", "z"})};
  auto sections = read_pack_sections(pack_of({{"t", t}, {"b", PackBytes{4}}}));
  ASSERT_TRUE(sections.ok());
  // A section of another kind reads as empty bytes, just like an absent one.
  EXPECT_TRUE(get_bytes(*sections, "t").empty());
  EXPECT_TRUE(get_bytes(*sections, "absent").empty());
  EXPECT_EQ(get_bytes(*sections, "b").size(), 1u);
  const auto& table = std::get<PackTable>(sections->at("t"));
  // The first column of a name wins: "n" is the numeric one.
  EXPECT_EQ(column_texts(table, "n"), (std::vector<std::string>{"", "", ""}));
  EXPECT_EQ(column_texts(table, "s"), (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_TRUE(column_texts(table, "S").empty());
  auto taken = take_section(*sections, "b");
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(sections->count("b"), 0u);
  EXPECT_FALSE(take_section(*sections, "b").has_value());
}

TEST(PackLoader, CountsBeyondTheLimitsAreRefusedBeforeReserving) {
  // The first limit caps the pack file, the second the unpacked data.
  PackLimits small{1 << 20, 4096};
  auto u64_count = [](std::uint64_t n) {
    Bytes body;
    put_u64(body, n);
    return seal(one_section_stream(2, body));
  };
  // 2^61 elements would overflow a naive n * 8; it must be refused, not allocated.
  EXPECT_EQ(load_error(u64_count(1ull << 61), small), kPackTooLarge);
  // 1000 elements take 8000 bytes, over the 4096 cap, while 100 take 800 and fit, so those fail
  // only because the stream has no data for them.
  EXPECT_EQ(load_error(u64_count(1000), small), kPackTooLarge);
  // Within the cap but absent: truncated.
  EXPECT_EQ(load_error(u64_count(100), small), "pack truncated");
  Bytes table;
  put_u32(table, 0xFFFFFFFF);  // rows
  put_u32(table, 1);
  put_text(table, "A");
  put_u8(table, 0);
  EXPECT_EQ(load_error(seal(one_section_stream(4, table)), small), kPackTooLarge);
  // Empty text cells cost 4 bytes of stream each but a string object each in
  // memory: their number is bounded by the cap over the object size.
  auto empty_texts = [](std::uint32_t rows) {
    PackTable t;
    t.rows = rows;
    t.columns = {testing::text_column("A", std::vector<std::string>(rows))};
    return testing::pack_of({{"t", t}});
  };
  EXPECT_EQ(load_error(empty_texts(100), small), "<loaded>");
  // With 32-byte string objects the cap allows 4096 / 32 = 128 cells, so 100 load and 200 do not,
  // although 200 empty cells take only 800 bytes of stream.
  EXPECT_EQ(load_error(empty_texts(200), small), kPackTooLarge);
  Bytes name_len;
  put_u32(name_len, 1);
  // A section name length near 2^32 must meet the cap before the reader finds that no name
  // follows.
  put_u32(name_len, 0xFFFFFFF0);
  EXPECT_EQ(load_error(seal(name_len), small), kPackTooLarge);
  // A pack file over the file cap.
  PackLimits tiny_file{64, 1 << 20};
  PackBytes noise(4000);
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * i % 251);
  Bytes big = pack_of({{"b", noise}});
  // The squares modulo 251 repeat every 251 bytes and so compress well. This makes sure the pack
  // still exceeds the 64-byte file cap.
  ASSERT_GT(big.size(), 64u);
  EXPECT_EQ(load_error(big, tiny_file), kPackTooLarge);
}

// Incompressible bytes: the enciphered payload is about as long as they are.
Bytes noise(std::size_t n) {
  Bytes b(n);
  // The xorshift state must not start at zero, which would stay zero forever. A fixed start gives
  // the same bytes on every run.
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (auto& byte : b) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    byte = static_cast<std::uint8_t>(x >> 24);
  }
  return b;
}

TEST(PackLoader, PayloadOfSeveralDecipheredPartsReadsExactly) {
  // Over 3 MiB: several deciphering parts, each shared among threads, and
  // a last keystream block cut short.
  const Bytes data = noise((std::size_t{3} << 20) + 4321);
  const Bytes pack = pack_of({{"blob", PackBytes(data)}, {"tail", testing::pool_bytes({"end"})}});
  // Proves that compression did not shrink the payload, so it really spans several parts.
  ASSERT_GT(pack.size(), data.size());
  auto sections = read_pack_sections(pack);
  ASSERT_TRUE(sections.ok()) << sections.error().message;
  auto blob = get_bytes(*sections, "blob");
  EXPECT_TRUE(std::equal(blob.begin(), blob.end(), data.begin(), data.end()));
  // The small section behind the blob is found only if the reader ends the blob at exactly the
  // right byte.
  auto tail = get_bytes(*sections, "tail");
  EXPECT_EQ(std::string(tail.begin(), tail.end()), "end");
  // Cut inside the last part: the stream ends early.
  Bytes cut(pack.begin(), pack.end() - 1000);
  EXPECT_EQ(load_error(cut), "pack truncated");
}

TEST(PackKeystream, MatchesTheDefinition) {
  PackKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  PackNonce nonce{};
  nonce[15] = 0xEE;
  Bytes zeros(40, 0);
  // Applying the keystream to zeros exposes the keystream itself. Forty bytes cover one full
  // 32-byte block and the first 8 bytes of the next.
  apply_pack_keystream(zeros, key, nonce);
  // Deciphering again restores the payload, and the two blocks differ.
  Bytes again = zeros;
  apply_pack_keystream(again, key, nonce);
  EXPECT_EQ(again, Bytes(40, 0));
  EXPECT_NE(Bytes(zeros.begin(), zeros.begin() + 8), Bytes(zeros.begin() + 32, zeros.end()));
  // Known answers, computed independently (Python hashlib) over the 56-byte
  // messages key || nonce || big-endian block number.
  EXPECT_EQ(zeros[0], 0xDD);
  // Byte 39 lies in the second block, so this answer also depends on how the block number is
  // encoded.
  EXPECT_EQ(zeros[32 + 7], 0xFE);
}

}  // namespace
}  // namespace kavrin::grouper
