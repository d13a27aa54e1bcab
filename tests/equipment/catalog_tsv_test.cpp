/*
 * Checks the path from a tab-separated catalogue to rows, then the row sorting and the source
 * digests. Leading comments and blank lines are skipped, the first other line must be the header,
 * and later lines become rows in file order. The parser neither sorts nor repairs codes, so
 * sort_catalog_rows is a separate step towards the order that validation demands. Source bytes are
 * hashed raw or with line ends normalised, depending on the locator's ending.
 */
#include "equipment/catalog_tsv.h"

#include <gtest/gtest.h>

#include <string>

#include "equipment/catalog_fixture.h"
#include "platform/sha256.h"

namespace kavrin::equipment {
namespace {

const std::string kHeader = "code\tname\tunit\tprice\tfrom\n";

// Puts a comment and a good header before the body, so a failure comes from the rows.
Result<std::vector<CatalogRow>, CatalogError> parse(const std::string& body) {
  return parse_catalog_tsv("# comment\n" + kHeader + body);
}

TEST(CatalogTsv, ReadsRowsInFileOrder) {
  // The blank line passes although it has three columns, so blankness is tested before the column
  // count. The name is trimmed, 60,000 reads as 60000.0, and an empty price becomes nullopt rather
  // than zero.
  auto rows = parse("7020\t7.0.20 ข้อไหล่\tข้อละ\t60,000\t\n0604\t\t\t150\t\n \t\t\n5201\t ชุด \t\t\t20260501\n");
  ASSERT_TRUE(rows.ok()) << rows.error().diagnostic();
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0], (CatalogRow{"7020", "7.0.20 ข้อไหล่", "ข้อละ", 60000.0, ""}));
  EXPECT_EQ((*rows)[1], (CatalogRow{"0604", "", "", 150.0, ""}));
  EXPECT_EQ((*rows)[2], (CatalogRow{"5201", "ชุด", "", std::nullopt, "20260501"}));
}

TEST(CatalogTsv, LineEndsAndHeader) {
  std::string lf = "# c\ncode\tname\tunit\tprice\tfrom\n1000\tn\tu\t1\t\n";
  std::string crlf = "# c\r\ncode\tname\tunit\tprice\tfrom\r\n1000\tn\tu\t1\t\r\n";
  EXPECT_EQ(*parse_catalog_tsv(lf), *parse_catalog_tsv(crlf));
  // A header without rows is a success with an empty result, and a trailing tab after the header
  // or an absent final line end does no harm.
  EXPECT_TRUE(parse_catalog_tsv("code\tname\tunit\tprice\tfrom\t\n")->empty());
  EXPECT_TRUE(parse_catalog_tsv("\n# only a header\ncode\tname\tunit\tprice\tfrom")->empty());

  const auto header = CatalogError::invalid("catalogue TSV has an unexpected header");
  const auto empty = CatalogError::invalid("catalogue TSV is empty");
  // A byte order mark or a leading blank isn't stripped. An indented # line isn't taken as a
  // comment either, so it is read as the header and refused.
  EXPECT_EQ(parse_catalog_tsv("\xEF\xBB\xBF# c\ncode\tname\tunit\tprice\tfrom\n").error(), header);
  EXPECT_EQ(parse_catalog_tsv(" code\tname\tunit\tprice\tfrom\n").error(), header);
  EXPECT_EQ(parse_catalog_tsv(" # indented\ncode\tname\tunit\tprice\tfrom\n").error(), header);
  EXPECT_EQ(parse_catalog_tsv("code\tname\tprice\tunit\tfrom\n").error(), header);
  EXPECT_EQ(parse_catalog_tsv("").error(), empty);
  EXPECT_EQ(parse_catalog_tsv("# a\n\n  \n# b\n").error(), empty);
}

TEST(CatalogTsv, RowErrors) {
  struct Case {
    const char* line;
    const char* message;
  };
  // The exact count is five, so four and six columns both fail. Text that isn't a number gives the
  // invalid price message, whereas inf, NaN, 1e400 and 1e-400 get past that check and fail on
  // range; nan(1) belongs to the first group. Codes aren't upper-cased or cleaned here: 1000a, an
  // inner blank and a Thai digit are refused.
  const Case cases[] = {
      {"1000\tn\tu\t1", "catalogue TSV row does not match the exact column count"},
      {"1000\tn\tu\t1\t\t", "catalogue TSV row does not match the exact column count"},
      {"1000a\tn\tu\t1\t", "catalogue TSV row has a bad code"},
      {"10 00\tn\tu\t1\t", "catalogue TSV row has a bad code"},
      {"100\xE0\xB9\x92\tn\tu\t1\t", "catalogue TSV row has a bad code"},
      {"10-00\tn\tu\t1\t", "catalogue TSV row has a bad code"},
      {"10000000000000000\tn\tu\t1\t", "catalogue TSV row has a bad code"},
      {"\tn\tu\t1\t", "catalogue TSV row has a bad code"},
      {"1000\tn\tu\tabc\t", "catalogue TSV row has an invalid price"},
      {"1000\tn\tu\t,\t", "catalogue TSV row has an invalid price"},
      {"1000\tn\tu\tnan(1)\t", "catalogue TSV row has an invalid price"},
      {"1000\tn\tu\t1.2.3\t", "catalogue TSV row has an invalid price"},
      {"1000\tn\tu\t0\t", "catalogue TSV row has a non-positive or unbounded price"},
      {"1000\tn\tu\t-5\t", "catalogue TSV row has a non-positive or unbounded price"},
      {"1000\tn\tu\tinf\t", "catalogue TSV row has a non-positive or unbounded price"},
      {"1000\tn\tu\tNaN\t", "catalogue TSV row has a non-positive or unbounded price"},
      {"1000\tn\tu\t1e13\t", "catalogue TSV row has a non-positive or unbounded price"},
      {"1000\tn\tu\t1e400\t", "catalogue TSV row has a non-positive or unbounded price"},
      {"1000\tn\tu\t1e-400\t", "catalogue TSV row has a non-positive or unbounded price"},
      {"1000\tn\tu\t1\t20260230", "catalogue TSV row has an invalid effective date"},
      {"1000\tn\tu\t1\t2026-01-01", "catalogue TSV row has an invalid effective date"},
  };
  for (const auto& c : cases) {
    auto r = parse(std::string(c.line) + "\n");
    ASSERT_FALSE(r.ok()) << c.line;
    EXPECT_EQ(r.error(), CatalogError::invalid(c.message)) << c.line;
  }
  EXPECT_EQ(parse("1000\t" + std::string(1025, 'n') + "\tu\t1\t\n").error(),
            CatalogError::invalid("catalogue TSV row name is too long"));
  EXPECT_EQ(parse("1000\tn\t" + std::string(257, 'u') + "\t1\t\n").error(),
            CatalogError::invalid("catalogue TSV row unit is too long"));
}

TEST(CatalogTsv, PriceGrammar) {
  struct Case {
    const char* text;
    double value;
  };
  // Commas are dropped before conversion, so 1,234.50 gives 1234.5; a plus sign, a bare leading or
  // trailing point and outer blanks are accepted too.
  const Case cases[] = {{"1,234.50", 1234.5}, {"60,000", 60000}, {"+5", 5},    {".5", 0.5},
                        {"5.", 5},            {"1e12", 1e12},   {"2E+3", 2000}, {" 7 ", 7}};
  for (const auto& c : cases) {
    auto r = parse(std::string("1000\tn\tu\t") + c.text + "\t\n");
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().diagnostic();
    EXPECT_EQ((*r)[0].price, c.value) << c.text;
  }
}

TEST(CatalogTsv, SortAndCount) {
  using testing::row;
  std::vector<CatalogRow> rows = {row("B", 1.0, "20260101"), row("A", 2.0, "20260101"), row("B", 3.0, ""),
                                  row("A", 4.0, ""), row("A", 5.0, "")};
  // Orders by code, then date, with undated rows first since an empty string sorts lowest. The two
  // undated A rows tie, and 4 must stay ahead of 5, so the sort has to be stable.
  sort_catalog_rows(rows);
  std::vector<double> prices;
  for (const auto& r : rows) prices.push_back(*r.price);
  EXPECT_EQ(prices, (std::vector<double>{4, 5, 2, 3, 1}));
  EXPECT_EQ(count_distinct_codes(rows), 2u);
}

TEST(SourceRefFromBytes, PolicyAndDigest) {
  struct Case {
    const char* locator;
    HashPolicy policy;
  };
  // The ending is matched by case, so data.TSV is hashed raw. A locator without a dot is matched
  // whole: csv counts as text and README doesn't.
  const Case cases[] = {{"uc_2569.tsv", HashPolicy::text_lf}, {"notes.json", HashPolicy::text_lf},
                        {"a/b.md", HashPolicy::text_lf},      {"data.TSV", HashPolicy::raw_bytes},
                        {"archive.xlsx", HashPolicy::raw_bytes}, {"README", HashPolicy::raw_bytes},
                        {"csv", HashPolicy::text_lf},         {"", HashPolicy::raw_bytes}};
  for (const auto& c : cases) {
    SourceRef r = SourceRef::from_bytes("n", c.locator, "x");
    EXPECT_EQ(r.hash_policy, c.policy) << c.locator;
    EXPECT_EQ(r.name, "n");
    EXPECT_EQ(r.locator, c.locator);
  }
  const std::string lf = "a\nb\n", crlf = "a\r\nb\r\n", cr = "a\rb\r";
  EXPECT_EQ(SourceRef::from_bytes("n", "x.tsv", crlf).digest, platform::sha256_hex(lf));
  EXPECT_EQ(SourceRef::from_bytes("n", "x.tsv", cr).digest, platform::sha256_hex(lf));
  // A lone CR becomes one LF and CRLF becomes one LF, so CR CR LF gives two line ends, not three.
  EXPECT_EQ(SourceRef::from_bytes("n", "x.tsv", "a\r\r\nb").digest, platform::sha256_hex("a\n\nb"));
  EXPECT_EQ(SourceRef::from_bytes("n", "x.bin", crlf).digest, platform::sha256_hex(crlf));
  EXPECT_NE(SourceRef::from_bytes("n", "x.bin", crlf).digest, SourceRef::from_bytes("n", "x.bin", lf).digest);
  EXPECT_EQ(SourceRef::from_bytes("n", "x.bin", "").digest, platform::sha256_hex(""));
}

}  // namespace
}  // namespace kavrin::equipment
