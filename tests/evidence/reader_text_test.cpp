// The reader text of the service's texts: source sections, page and file
// references and rule tags removed.
#include <gtest/gtest.h>

#include <string>

#include "evidence/reader_text.h"

namespace kavrin::evidence {
namespace {

// The spacing in the expected texts is part of the contract. A removed source section leaves one
// space between its neighbours, but a bare page label takes the spaces on both sides with it,
// which is why "Fever main-2 noted" becomes "Fevernoted". A source section without its closing
// bracket runs to the end of the text. Near misses stay as they are: a bracketed remark without a
// file name, a label glued to letters, a lower-case NHSO tag and CLAIM-X5.
TEST(ReaderText, CitationsAreRemoved) {
  const struct {
    const char* name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"plain text is only trimmed", "  Pneumonia with sepsis.\n", "Pneumonia with sepsis."},
      {"source section mid-sentence", "Add J189 [แหล่งข้อมูล: main-1 row 2] because of fever",
       "Add J189 because of fever"},
      {"unclosed source section", "Keep E119   [แหล่งข้อมูล: sub-2 and more", "Keep E119"},
      {"two source sections in a row", "A [แหล่งข้อมูล: x] [แหล่งข้อมูล: y] B", "A B"},
      {"PDF page range in lower case", "See chart [pdf pp. 3–5] today", "See chart today"},
      {"PDF page in Thai", "ดูเวชระเบียน [PDF หน้า 12]", "ดูเวชระเบียน"},
      {"parenthesised file name", "Lab result (see scan_01.jpg) is high", "Lab result is high"},
      {"parenthesised remark stays", "Lab result (repeat tomorrow) is high", "Lab result (repeat tomorrow) is high"},
      {"image file with row", "Fever main-3.png row 4: high", "Fever high"},
      {"image file in the deny folder", "source docs/NHSO-deny/12.png: denied", "denied"},
      {"page label between words", "Fever main-2 noted", "Fevernoted"},
      {"label glued to letters stays", "xmain-1 noted", "xmain-1 noted"},
      {"label with row and colon", "main-12 row 4: Fever", "Fever"},
      {"label range", "ภาพ main-1 ถึง main-3 ข้อ 2 ผลเลือด", "ผลเลือด"},
      {"upper-case NHSO tag", "[NHSO-12]: not covered", "not covered"},
      {"lower-case NHSO tag stays", "nhso-12 stays", "nhso-12 stays"},
      {"CLAIM tags", "CLAIM-C12 CLAIM-S3: CLAIM-E4 rule CLAIM-X5", "rule CLAIM-X5"},
      {"only citations", " [แหล่งข้อมูล: a] main-1 NHSO-3 ", ""},
  };
  // The row's name is printed on failure, since several rows differ by little more than a space.
  for (const auto& c : cases) EXPECT_EQ(to_reader_text(c.text), c.expected) << c.name;
}

}  // namespace
}  // namespace kavrin::evidence
