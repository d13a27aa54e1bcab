#include "ingest/file_set.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <tuple>

#include "ingest/ingest_testutil.h"
#include "ingest/internal/table_source.h"
#include "ingest/table_kinds.h"
#include "ingest/table_writer.h"
#include "ingest/zip_meta.h"
#include "platform/temp_env.h"

namespace kavrin::ingest {
namespace {

using testing::DbfField;
using testing::make_dbf;
using testing::ScratchDir;
using testing::sound_table_text;
using testing::write_file;

using Pairs = std::vector<std::pair<std::string, std::string>>;

}  // namespace

void PrintTo(const ClaimSetProblem& p, std::ostream* os) { *os << '{' << p.kind << ": " << p.reason << '}'; }

namespace {

// ASCII `text` in UTF-16 LE.
std::string utf16le(std::string_view text) {
  std::string out;
  for (char c : text) out += std::string{c, '\0'};
  return out;
}

std::vector<std::string> english_notes(const FileSet& set) {
  std::vector<std::string> out;
  for (const SetNote& note : set.all_notes()) out.push_back(note.english);
  return out;
}

FileSet add_folder(const std::filesystem::path& folder, const IngestLimits& limits = {}) {
  FileSet set(limits);
  std::uint64_t budget = limits.max_entries;
  set.add_path(folder, budget);
  return set;
}

void write_all_required(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  for (std::string_view kind : REQUIRED_TABLES) write_file(dir / (std::string(kind) + ".txt"), sound_table_text(kind));
}

TEST(TableKinds, RecognitionByFileName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ipd.txt", "IPD"},   {"IPD.DBF", "IPD"},  {"Ipd2567.Txt", "IPD"}, {"IPD01.dbf", "IPD"},
      {"dru.TXT", "DRU"},   {"IPD_2567.txt", ""}, {"IPDX.txt", ""},      {"xIPD.txt", ""},
      {"IPD.csv", ""},      {"IPD", ""},          {".txt", ""},          {"IPD.txt.bak", ""},
      {"IPD\xFF.txt", ""},  {"IPD.t\xFFt", ""},   {"ipd\xD9\xA1.txt", ""},  // Arabic-Indic digit
  };
  for (const auto& [name, kind] : cases)
    EXPECT_EQ(recognize_table_kind(name).value_or(""), kind) << name;
  EXPECT_EQ(path_extension(".hidden"), "");
  EXPECT_EQ(path_extension(".."), "");
  EXPECT_EQ(path_stem("a.b.c"), "a.b");
}

// Of files that hold one table (two exports are refused), the text one, or
// the later one.
TEST(FileSet, TextWinsOverDbaseInEitherOrder) {
  ScratchDir dir;
  write_file(dir / "IPD.DBF", make_dbf({{"AN", 3}, {"HN", 1}}, {"A1 H"}));
  write_file(dir / "IPD.TXT", "AN|HN\nA1|H\n");
  for (bool txt_first : {true, false}) {
    FileSet set;
    auto first = txt_first ? dir / "IPD.TXT" : dir / "IPD.DBF";
    auto second = txt_first ? dir / "IPD.DBF" : dir / "IPD.TXT";
    set.add_table_file(first);
    set.add_table_file(second);
    EXPECT_FALSE(set.error) << *set.error;
    EXPECT_EQ(set.sources.at("IPD"), dir / "IPD.TXT");
    EXPECT_FALSE(set.tables.at("IPD")->form.crlf);
  }
  // Between two files of one extension the later one wins: IPD.txt sorts
  // before IPD01.txt (the dot before the digit).
  write_file(dir / "IPD01.TXT", "AN|HN\r\nA1|H\r\n");
  FileSet set = add_folder(dir.path());
  EXPECT_EQ(set.sources.at("IPD"), dir / "IPD01.TXT");
}

TEST(FileSet, WalkTakesTheShallowestLevelWithTables) {
  ScratchDir dir;
  write_all_required(dir / "export" / "2567");
  FileSet deep = add_folder(dir / "export");
  EXPECT_TRUE(deep.is_ready());
  EXPECT_EQ(deep.sources.size(), REQUIRED_TABLES.size());

  ScratchDir split;
  write_file(split / "IPD.txt", "AN|HN\n1|H\n");
  write_all_required(split / "sub");
  FileSet top = add_folder(split.path());
  EXPECT_EQ(top.sources.size(), 1u);
  EXPECT_FALSE(top.is_ready());

  // Four levels at most: the folder itself and three below it.
  ScratchDir levels;
  write_all_required(levels / "a" / "b" / "c");
  EXPECT_TRUE(add_folder(levels.path()).is_ready());
  ScratchDir too_deep;
  write_all_required(too_deep / "a" / "b" / "c" / "d");
  EXPECT_TRUE(add_folder(too_deep.path()).sources.empty());
}

TEST(FileSet, EntryBudgetAtItsBoundary) {
  ScratchDir dir;
  for (int i = 0; i < 5; ++i) write_file(dir / ("IPD" + std::to_string(i) + ".txt"), "AN|HN\n1|H\n");
  IngestLimits l;
  l.max_entries = 5;
  FileSet exact = add_folder(dir.path(), l);
  EXPECT_FALSE(exact.error.has_value());
  EXPECT_EQ(exact.sources.at("IPD"), dir / "IPD4.txt");

  write_file(dir / "IPD5.txt", "AN|HN\n1|H\n");
  FileSet over = add_folder(dir.path(), l);
  EXPECT_EQ(over.error.value_or(""), "จำนวนไฟล์หรือโฟลเดอร์เกินกำหนด กรุณาแยกชุดไฟล์");
  // The files listed before the budget ran out are still read.
  EXPECT_TRUE(over.sources.contains("IPD"));
  EXPECT_EQ(over.errors().back(),
            (std::pair<std::string, std::string>{"ชุดไฟล์", "จำนวนไฟล์หรือโฟลเดอร์เกินกำหนด กรุณาแยกชุดไฟล์"}));

  // A further folder to walk when the budget is spent.
  ScratchDir nested;
  std::filesystem::create_directories(nested / "sub");
  write_file(nested / "sub" / "IPD.txt", "AN|HN\n1|H\n");
  l.max_entries = 1;
  FileSet spent = add_folder(nested.path(), l);
  EXPECT_EQ(spent.error.value_or(""), "จำนวนไฟล์หรือโฟลเดอร์เกินกำหนด กรุณาแยกชุดไฟล์");
  EXPECT_TRUE(spent.sources.empty());
}

TEST(FileSet, SetTotalsAtInsertion) {
  IngestLimits l;
  l.max_set_bytes = 100;
  l.max_set_cells = 10;
  auto table = [](std::uint64_t bytes, std::uint64_t cells) {
    TableFile t;
    t.bytes = bytes;
    t.cells = cells;
    return TableLoad(t);
  };
  FileSet set(l);
  set.insert_table("IPD", "IPD.txt", table(60, 4));
  set.insert_table("IDX", "IDX.txt", table(40, 6));
  EXPECT_TRUE(set.errors().empty());
  set.insert_table("IOP", "IOP.txt", table(1, 0));
  set.insert_table("DRU", "DRU.txt", table(0, 1));
  EXPECT_EQ(set.errors(), (Pairs{{"IOP", "ขนาดข้อมูลรวมของชุดไฟล์เกินกำหนด"},
                                 {"DRU", "ขนาดข้อมูลรวมของชุดไฟล์เกินกำหนด"}}));
  // Replacing a kind's table does not count its old bytes.
  set.insert_table("IPD", "IPD.txt", table(60, 4));
  EXPECT_TRUE(set.tables.at("IPD").ok());
  // An error entry is stored the same way and counts as loaded-but-failed.
  set.insert_table("PAT", "PAT.txt", TableLoad(Err{std::string("no header row")}));
  EXPECT_EQ(set.errors()[0], (std::pair<std::string, std::string>{"PAT", "no header row"}));
  EXPECT_EQ(set.missing_required(), (std::vector<std::string>{"CHA", "LVD", "ADP", "INS"}));
  EXPECT_FALSE(set.is_ready());
}

TEST(FileSet, ReadBudgetUsesTheRoomLeft) {
  ScratchDir dir;
  write_file(dir / "CHT.txt", std::string("AN\n") + std::string(57, '1') + "\n");  // 61 bytes
  write_file(dir / "AER.txt", std::string("AN\n") + std::string(36, '1') + "\n");  // 40 bytes
  IngestLimits l;
  l.max_set_bytes = 100;
  l.max_file_bytes = 80;
  FileSet set = add_folder(dir.path(), l);
  // AER is read first (40 bytes); CHT then has 60 bytes of room.
  EXPECT_EQ(set.errors(), (Pairs{{"CHT", "ขนาดข้อมูลรวมของชุดไฟล์เกินกำหนด"}}));
  l.max_set_bytes = 1000;
  l.max_file_bytes = 60;
  FileSet file_cap = add_folder(dir.path(), l);
  EXPECT_EQ(file_cap.errors(), (Pairs{{"CHT", "ไฟล์ใหญ่เกินขนาดที่โปรแกรมรองรับ"}}));
}

// A folder's tables are read at once on several threads; the set must come
// out exactly as when each is read in path order against the room left.
TEST(FileSet, ReadingAFolderAtOnceMatchesOneAtATime) {
  auto text_of = [](std::size_t bytes, bool broken) {
    // "X\n" then one row, "1" and blanks, so that every table of a kind
    // holds the same (two exports are refused); broken: the row has more
    // cells than allowed.
    std::string row = broken ? "1" + std::string(bytes - 3 - 3, ' ') + "|1" : "1" + std::string(bytes - 4, ' ');
    return "X\n" + row + "\n";
  };
  struct Case {
    std::string name;
    // Folders added in turn, each a list of (file name, size, broken).
    std::vector<std::vector<std::tuple<std::string, std::size_t, bool>>> folders;
    std::uint64_t max_set, max_file;
  };
  // Out-patient kinds, whose columns the set does not ask for: only the
  // limits decide.
  const Case cases[] = {
      {"room runs out", {{{"OPD.txt", 40, false}, {"ORF.txt", 61, false}}}, 100, 80},
      {"file cap", {{{"OPD.txt", 40, false}, {"ORF.txt", 61, false}}}, 1000, 60},
      // Read with the room before the folder OPD is broken; in turn it is too big.
      {"broken and too big in turn", {{{"OOP.txt", 50, false}, {"OPD.txt", 40, true}}}, 80, 80},
      // A table replaced early in the folder leaves more room for a later one.
      {"replacement frees room", {{{"ODX.txt", 70, false}}, {{"ODX.txt", 10, false}, {"OOP.txt", 50, false}}}, 100, 80},
      {"dBase and text of one kind", {{{"ORF.dbf", 30, false}, {"ORF.txt", 30, false}, {"OPD.txt", 60, false}}}, 100, 80},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    IngestLimits l;
    l.max_set_bytes = c.max_set;
    l.max_file_bytes = c.max_file;
    l.max_table_columns = 1;
    FileSet at_once(l), one_by_one(l);
    at_once.read_options = {.threads = 4, .min_part_bytes = 1};
    for (std::size_t f = 0; f < c.folders.size(); ++f) {
      const auto folder = dir / std::to_string(f);
      std::filesystem::create_directories(folder);
      for (const auto& [name, bytes, broken] : c.folders[f]) {
        if (name.ends_with(".dbf"))
          write_file(folder / name, make_dbf({{"X", 3}}, {"1"}, "", 61 + 4 * static_cast<int>(bytes / 8)));
        else
          write_file(folder / name, text_of(bytes, broken));
      }
      std::uint64_t budget = l.max_entries;
      at_once.add_path(folder, budget);
      std::vector<std::filesystem::path> paths;
      for (const auto& e : std::filesystem::directory_iterator(folder)) paths.push_back(e.path());
      std::sort(paths.begin(), paths.end());
      for (const auto& p : paths) one_by_one.add_table_file(p);
    }
    EXPECT_EQ(at_once.sources, one_by_one.sources) << c.name;
    EXPECT_EQ(at_once.errors(), one_by_one.errors()) << c.name;
    for (const auto& [kind, load] : one_by_one.tables) {
      if (load.ok()) {
        EXPECT_TRUE(at_once.tables.at(kind).ok() && *at_once.tables.at(kind) == *load) << c.name;
      }
    }
  }
}

TEST(FileSet, EmptyFolderAndFailedRequiredTable) {
  ScratchDir dir;
  FileSet empty = add_folder(dir.path());
  EXPECT_FALSE(empty.error.has_value());
  EXPECT_EQ(empty.missing_required().size(), 9u);
  EXPECT_FALSE(empty.is_ready());

  write_all_required(dir.path());
  write_file(dir / "IDX.txt", "");
  write_file(dir / "INS.txt", "");
  FileSet failed = add_folder(dir.path());
  EXPECT_TRUE(failed.missing_required().empty());
  // In TABLE_KINDS order: INS before IDX.
  EXPECT_EQ(failed.errors(), (Pairs{{"INS", "no header row"}, {"IDX", "no header row"}}));
  EXPECT_FALSE(failed.is_ready());
}

TEST(FileSet, TableRowsKeysAndAliases) {
  FileSet set;
  TableFile t;
  t.columns = {" an ", "AN", "drop", "OReferType", "DrugPric", "x"};
  t.rows = {{"first", " second ", "d", "o", "p"}, {}};
  set.insert_table("IOP", "IOP.txt", TableLoad(t));
  auto rows = set.table_rows("IOP");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(row_field(rows[0], "AN"), " second ");
  EXPECT_EQ(row_field(rows[0], "DROPID"), "d");
  EXPECT_EQ(row_field(rows[0], "OREFTYPE"), "o");
  EXPECT_EQ(row_field(rows[0], "DRUGPRICE"), "p");
  EXPECT_EQ(row_field(rows[0], "X"), "");
  EXPECT_EQ(rows[0].size(), 5u);
  EXPECT_EQ(row_field(rows[1], "AN"), "");
  EXPECT_TRUE(set.table_rows("IPD").empty());
}

TEST(FileSet, HasColumnsMatchesTrimmedNamesWithoutAliases) {
  FileSet set;
  TableFile t;
  t.columns = {" diag ", "DRUGPRIC"};
  set.insert_table("IDX", "IDX.txt", TableLoad(t));
  EXPECT_TRUE(set.has_columns("IDX", {{"DIAG"}}));
  EXPECT_TRUE(set.has_columns("IDX", {{"X", "Diag"}, {"drugpric"}}));
  EXPECT_FALSE(set.has_columns("IDX", {{"DRUGPRICE"}}));
  EXPECT_FALSE(set.has_columns("IDX", {{"DIAG"}, {}}));
  EXPECT_FALSE(set.has_columns("IPD", {{"DIAG"}}));
}

std::vector<ClaimSetProblem> all_missing_but(std::string_view present = "") {
  std::vector<ClaimSetProblem> out;
  for (std::string_view kind : REQUIRED_TABLES)
    if (kind != present) out.push_back({std::string(kind), std::string(kMsgTableMissing)});
  return out;
}

// A claim set that cannot be audited is a failure with its reasons, never a
// set the caller could take for a claim without admissions; one whose
// required tables are all there, even without rows, is a claim.
// One thing wrong at a time in a sound set: the table is refused with its
// message (Thai for the window where it is said in English), and the set
// is not ready; the sound set itself reads without a note.
TEST(FileSet, DamagedTablesAreRefusedWithTheirMessage) {
  ScratchDir dir;
  write_all_required(dir / "sound");
  const FileSet sound = add_folder(dir / "sound");
  ASSERT_TRUE(sound.is_ready());
  EXPECT_TRUE(sound.all_notes().empty());

  const std::vector<DbfField> ipd_fields = {{"AN", 2}, {"HN", 2}, {"DATEADM", 8}};
  const std::vector<std::string> ipd_records = {"A1H120240101", "A2H220240102"};
  struct Damage {
    std::string name;
    std::string file;  // written in place of the sound IPD.txt, IDX.txt ...
    std::string bytes;
    std::string kind, english, thai;
  };
  const std::vector<Damage> damages = {
      {"IDX without AN", "IDX.txt", "HN|DIAG|DXTYPE\nH1|J189|1\n", "IDX", "no AN column", "ไม่มีคอลัมน์ AN"},
      {"CHA without AN", "CHA.txt", "HN|CHRGITEM|AMOUNT\nH1|11|5\n", "CHA", "no AN column", "ไม่มีคอลัมน์ AN"},
      {"IPD with AN twice", "IPD.txt", "AN|HN|AN\nA1|H1|A2\n", "IPD", "column AN appears twice in the header",
       "หัวตารางมีคอลัมน์ AN ซ้ำกัน"},
      {"IDX with DIAG twice", "IDX.txt", "AN|DIAG|DXTYPE|DIAG\nA1|J189|1|I10\n", "IDX",
       "column DIAG appears twice in the header", "หัวตารางมีคอลัมน์ DIAG ซ้ำกัน"},
      {"dBase IPD with field AN twice", "IPD.dbf", make_dbf({{"AN", 2}, {"HN", 2}, {"AN", 2}}, {"A1H1A2"}), "IPD",
       "column AN appears twice in the header", "หัวตารางมีคอลัมน์ AN ซ้ำกัน"},
      {"dBase record length 8 short", "IPD.dbf", make_dbf(ipd_fields, ipd_records, "", -1, 1 + 12 - 8), "IPD",
       (dir / "damaged" / "IPD.dbf").string() + ": DBF header is not usable", ""},
      {"dBase record length 3 long", "IPD.dbf", make_dbf(ipd_fields, ipd_records, "", -1, 1 + 12 + 3), "IPD",
       (dir / "damaged" / "IPD.dbf").string() + ": DBF header is not usable", ""},
      {"dBase header length inside the descriptors", "IPD.dbf", make_dbf(ipd_fields, ipd_records, "", 32 + 32 + 10),
       "IPD", (dir / "damaged" / "IPD.dbf").string() + ": DBF header is not usable", ""},
      {"a second export's header in mid-file", "IPD.txt",
       "AN|HN\nA1|H1\n\xEF\xBB\xBF" "AN|HN\nA2|H2\n", "IPD",
       "the header row appears again at line 3: give one export at a time",
       "หัวตารางซ้ำอีกครั้งที่บรรทัด 3 กรุณาเลือกข้อมูลส่งออกทีละชุด"},
      {"a second export's header, its columns in another order", "IPD.txt", "AN|HN\nA1|H1\nhn|an\nH2|A2\n", "IPD",
       "the header row appears again at line 3: give one export at a time",
       "หัวตารางซ้ำอีกครั้งที่บรรทัด 3 กรุณาเลือกข้อมูลส่งออกทีละชุด"},
      {"dBase cut short", "IPD.dbf", make_dbf(ipd_fields, ipd_records).substr(0, 32 * 4 + 1 + 13 + 7), "IPD",
       (dir / "damaged" / "IPD.dbf").string() + ": its header declares 2 records but the file holds 1: the file is cut short",
       (dir / "damaged" / "IPD.dbf").string() + ": ส่วนหัวของไฟล์ระบุว่ามี 2 แถว แต่ไฟล์มีเพียง 1 แถว ไฟล์ถูกตัดไม่ครบ"},
      {"UTF-16 LE with its mark", "IDX.txt", "\xFF\xFE" + utf16le("AN|DIAG|DXTYPE\nA1|J189|1\n"), "IDX",
       "IDX is in UTF-16 LE: save it in UTF-8 or TIS-620", "IDX บันทึกเป็นรหัส UTF-16 LE กรุณาบันทึกเป็น UTF-8 หรือ TIS-620"},
      {"UTF-16 BE without a mark", "IDX.txt", std::string(1, '\0') + utf16le("AN|DIAG|DXTYPE\nA1|J189|1\n").substr(0, 49), "IDX",
       "IDX is in UTF-16 BE: save it in UTF-8 or TIS-620", "IDX บันทึกเป็นรหัส UTF-16 BE กรุณาบันทึกเป็น UTF-8 หรือ TIS-620"},
      {"a row in TIS-620 among UTF-8", "DRU.txt",
       "AN|DIDNAME|AMOUNT\nA1|ยาอม|1\n" + encode_thai_single_byte("A1|ยาแก้ไอ|1\n"), "DRU",
       "DRU mixes UTF-8 and TIS-620 text (line 3): save it in one encoding",
       "DRU มีข้อความรหัส UTF-8 ปนกับ TIS-620 (บรรทัด 3) กรุณาบันทึกทั้งไฟล์เป็นรหัสเดียว"},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    std::filesystem::remove_all(dir / "damaged");
    std::filesystem::copy(dir / "sound", dir / "damaged");
    std::filesystem::remove(dir / "damaged" / (d.kind + ".txt"));
    write_file(dir / "damaged" / d.file, d.bytes);
    const FileSet set = add_folder(dir / "damaged");
    EXPECT_EQ(set.errors(), (Pairs{{d.kind, d.english}}));
    EXPECT_EQ(set.thai_errors(), (Pairs{{d.kind, d.thai.empty() ? d.english : d.thai}}));
    EXPECT_FALSE(set.is_ready());
    EXPECT_TRUE(set.all_notes().empty());
  }
}

TEST(FileSet, TwoExportsUnderOneFolderAreRefusedUnlessTheyAreTheSame) {
  ScratchDir dir;
  write_all_required(dir / "jan");
  write_all_required(dir / "feb");
  write_file(dir / "feb" / "IPD.txt", "AN|HN\nA2|H2\n");
  write_file(dir / "feb" / "ADP.txt", "AN|TYPE|CODE|QTY|RATE\nA2|1|C|1|5\n");
  const FileSet two = add_folder(dir.path());
  // Of the kinds in both, the admissions' own; the file the replacement
  // rule would keep (the later one) first.
  EXPECT_EQ(two.error, "IPD is in both jan/IPD.txt and feb/IPD.txt: give one export at a time");
  ASSERT_FALSE(two.thai_errors().empty());
  EXPECT_EQ(two.thai_errors().back().second,
            "IPD มีอยู่ทั้งใน jan/IPD.txt และ feb/IPD.txt กรุณาเลือกข้อมูลส่งออกทีละชุด");
  EXPECT_FALSE(two.is_ready());
  // Nothing of January past the conflict was read.
  EXPECT_EQ(two.sources.at("PAT"), dir / "feb" / "PAT.txt");

  // A copy of the same export is one export.
  write_file(dir / "feb" / "IPD.txt", sound_table_text("IPD"));
  write_file(dir / "feb" / "ADP.txt", sound_table_text("ADP"));
  const FileSet copies = add_folder(dir.path());
  EXPECT_FALSE(copies.error) << *copies.error;
  EXPECT_TRUE(copies.is_ready());
  EXPECT_EQ(copies.sources.at("IPD"), dir / "jan" / "IPD.txt");
  EXPECT_EQ(copies.notes.at("IPD"),
            (std::vector<SetNote>{{"IPD", "IPD: read jan/IPD.txt and left feb/IPD.txt", "IPD: ใช้ jan/IPD.txt ไม่ใช้ feb/IPD.txt"}}));

  // Of files that hold one table, in one folder, the replacement rule
  // decides, and says what it left: a copy, the table as dBase, in the
  // code page.
  ScratchDir one;
  write_all_required(one.path());
  write_file(one / "ipd.TXT", sound_table_text("IPD"));
  write_file(one / "IDX.DBF", make_dbf({{"AN", 2}, {"HN", 2}, {"DIAG", 4}, {"DXTYPE", 1}}, {"A1H11   1"}));
  write_file(one / "DRU2567.txt", encode_thai_single_byte(sound_table_text("DRU")));
  const FileSet folder = add_folder(one.path());
  EXPECT_TRUE(folder.is_ready()) << folder.error.value_or("");
  EXPECT_EQ(folder.sources.at("IPD"), one / "ipd.TXT");
  EXPECT_EQ(english_notes(folder), (std::vector<std::string>{"IPD: read ipd.TXT and left IPD.txt",
                                                             "IDX: read IDX.txt and left IDX.DBF",
                                                             "DRU: read DRU2567.txt and left DRU.txt"}));
}

// A table in parts, or a second export beside the first, under any names
// the table is known by, in one folder or several: refused naming every
// file (in the order the replacement rule would keep them), whoever adds
// them; copies are one export.
TEST(FileSet, EveryFileOfATableWithOtherRowsIsASecondExport) {
  ScratchDir dir;
  const std::string a1 = "AN|HN\nA1|H1\n", a2 = "AN|HN\nA2|H2\n", a3 = "AN|HN\nA3|H3\n";
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;  // IPD files beside the sound set
    std::string error;  // none: read
    std::string thai;
  };
  const std::vector<Case> cases = {
      {"two parts", {{"IPD1.txt", a1}, {"IPD2.txt", a2}}, "IPD is in both IPD2.txt and IPD1.txt: give one export at a time",
       "IPD มีอยู่ทั้งใน IPD2.txt และ IPD1.txt กรุณาเลือกข้อมูลส่งออกทีละชุด"},
      {"three parts, two of them copies",
       {{"IPD1.txt", a1}, {"IPD2.txt", a1}, {"IPD3.txt", a3}},
       "IPD is in all of IPD3.txt, IPD2.txt and IPD1.txt: give one export at a time",
       "IPD มีอยู่ทั้งใน IPD3.txt, IPD2.txt และ IPD1.txt กรุณาเลือกข้อมูลส่งออกทีละชุด"},
      {"dBase and text of other rows",
       {{"IPD.dbf", make_dbf({{"AN", 2}, {"HN", 2}}, {"A2H2"})}, {"IPD.txt", a1}},
       "IPD is in both IPD.txt and IPD.dbf: give one export at a time", ""},
      {"dBase cut short beside the text", {{"IPD.dbf", make_dbf({{"AN", 2}, {"HN", 2}}, {"A1H1"}).substr(0, 66)}, {"IPD.txt", a1}},
       "IPD is in both IPD.txt and IPD.dbf: give one export at a time", ""},
      {"three folders", {{"jan/IPD.txt", a1}, {"feb/IPD.txt", a2}, {"mar/IPD.txt", a3}},
       "IPD is in all of mar/IPD.txt, jan/IPD.txt and feb/IPD.txt: give one export at a time", ""},
      {"copies in one folder and another", {{"IPD1.txt", a1}, {"IPD2.txt", a1}, {"x/IPD.txt", a1}}, "", ""},
      {"the same rows in CR LF lines and blanks", {{"IPD1.txt", a1}, {"IPD2.txt", "AN|HN\r\nA1 | H1\r\n"}}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir / "set");
    std::vector<std::string> folders;
    for (const auto& [name, bytes] : c.files) {
      const std::filesystem::path path = dir / "set" / name;
      write_all_required(path.parent_path());
      std::filesystem::remove(path.parent_path() / "IPD.txt");
      write_file(path, bytes);
    }
    const FileSet set = add_folder(dir / "set");
    if (c.error.empty()) {
      EXPECT_FALSE(set.error) << *set.error;
      EXPECT_TRUE(set.is_ready());
      continue;
    }
    EXPECT_EQ(set.error, c.error);
    if (!c.thai.empty()) {
      EXPECT_EQ(set.thai_errors().back().second, c.thai);
    }
    EXPECT_FALSE(set.is_ready());
  }

  // Dropped one by one, or named on a command line: the same.
  write_all_required(dir / "drop");
  write_file(dir / "drop" / "IPD.txt", a1);
  write_file(dir / "drop" / "IPD2.txt", a2);
  FileSet dropped;
  std::uint64_t budget = dropped.limits.max_entries;
  for (const char* name : {"IPD.txt", "IPD2.txt"}) dropped.add_path(dir / "drop" / name, budget);
  EXPECT_EQ(dropped.error, "IPD is in both " + (dir / "drop" / "IPD2.txt").string() + " and " +
                               (dir / "drop" / "IPD.txt").string() + ": give one export at a time");
  const std::filesystem::path named[] = {dir / "drop" / "IPD.txt", dir / "drop" / "IPD2.txt"};
  EXPECT_FALSE(read_claim_set(named).ok());
}

TEST(FileSet, ATableInTheThaiCodePageReadsAsItsUtf8Twin) {
  ScratchDir dir;
  const std::string ipd = "AN|HN|WARDDSC\r\nA1|H1|อายุรกรรมชาย\r\n";
  write_all_required(dir / "utf8");
  write_file(dir / "utf8" / "IPD.txt", ipd);
  write_all_required(dir / "tis620");
  write_file(dir / "tis620" / "IPD.txt", encode_thai_single_byte(ipd));
  const FileSet utf8 = add_folder(dir / "utf8"), tis620 = add_folder(dir / "tis620");
  ASSERT_TRUE(tis620.is_ready());
  EXPECT_EQ(tis620.table_rows("IPD"), utf8.table_rows("IPD"));
  EXPECT_EQ(tis620.tables.at("IPD")->form, (TextForm{.thai_code_page = true, .crlf = true}));
  EXPECT_EQ(english_notes(tis620), (std::vector<std::string>{"IPD: not UTF-8: read as TIS-620 (the Thai code page 874)"}));
  EXPECT_TRUE(utf8.all_notes().empty());
}

// Rows of the admission tables that name an AN no admission has are left
// out of every record: counted once per table, the set still read.
TEST(FileSet, RowsThatJoinNoAdmissionAreCountedOncePerTable) {
  const std::map<std::string, std::string> sound = {
      {"IPD", "AN|HN\nA1|H1\nA2|H2\nA2|H2\n|H9\n"},
      {"PAT", "HN|DOB\nH1|19800101\nH2|19800101\nH8|19800101\n"},
      {"IDX", "AN|DIAG|DXTYPE\nA1|J189|1\nA2|I10|1\n|Z00|1\n"},
      {"INS", "AN|HN|INSCL\nA1|H1|UCS\n|H8|SSS\n"},
      {"OPD", "HN|SEQ\nH8|1\n"},
  };
  struct Case {
    std::string name;
    std::map<std::string, std::string> changed;
    std::vector<std::string> notes;
  };
  const std::vector<Case> cases = {
      {"a sound set: rows without an AN, a patient of the register and an out-patient's insurance", {}, {}},
      {"a leading 0 on two ANs of IDX, of one of INS",
       {{"IDX", "AN|DIAG|DXTYPE\n0A1|J189|1\n0A2|I10|1\nA2|N390|2\n"}, {"INS", "AN|HN|INSCL\n0A1|H0|UCS\n0A2|H2|UCS\n"}},
       {"INS: 1 row(s) name an AN that IPD does not have; left out",
        "IDX: 2 row(s) name an AN that IPD does not have; left out"}},
      {"IPD without one admission",
       {{"IPD", "AN|HN\nA1|H1\n"},
        {"IOP", "AN|OPER\nA1|9904\nA2|9904\n"},
        {"DRU", "AN|DID|AMOUNT\nA2|D1|1\n"},
        {"CHA", "AN|CHRGITEM|AMOUNT\nA2|11|5\n"},
        {"ADP", "AN|TYPE|CODE|QTY|RATE\nA2|1|C|1|5\n"},
        {"LVD", "AN|QTYDAY\nA2|1\n"}},
       {"IDX: 1 row(s) name an AN that IPD does not have; left out",
        "IOP: 1 row(s) name an AN that IPD does not have; left out",
        "CHA: 1 row(s) name an AN that IPD does not have; left out",
        "ADP: 1 row(s) name an AN that IPD does not have; left out",
        "LVD: 1 row(s) name an AN that IPD does not have; left out",
        "DRU: 1 row(s) name an AN that IPD does not have; left out"}},
      // An admission without its patient's row: the register's rows that
      // belong to no one are said, an out-patient's are not.
      {"an HN mistyped in PAT",
       {{"PAT", "HN|DOB\nH1|19800101\n H02|19800101\nH8|19800101\nH7|19800101\n"}},
       {"PAT: 2 row(s) name an HN that IPD does not have; left out"}},
      {"IPD without admissions", {{"IPD", "AN|HN\n|H1\n"}}, {}},
      {"IPD that could not be read", {{"IPD", "AN|HN|AN\nA1|H1|A1\n"}}, {}},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir / "set");
    write_all_required(dir / "set");
    std::map<std::string, std::string> tables = sound;
    for (const auto& [kind, text] : c.changed) tables[kind] = text;
    for (const auto& [kind, text] : tables) write_file(dir / "set" / (kind + ".txt"), text);
    FileSet set = add_folder(dir / "set");
    ASSERT_TRUE(set.all_notes().empty());
    set.note_unjoined_rows();
    EXPECT_EQ(english_notes(set), c.notes);
    // Said again, not twice.
    set.note_unjoined_rows();
    EXPECT_EQ(english_notes(set).size(), c.notes.size());
  }
  FileSet set = add_folder(dir / "set");
  write_file(dir / "set" / "IPD.txt", "AN|HN\nB1|H1\n");
  set = add_folder(dir / "set");
  set.note_unjoined_rows();
  ASSERT_FALSE(set.all_notes().empty());
  EXPECT_EQ(set.all_notes()[0], (SetNote{"IDX", "IDX: 2 row(s) name an AN that IPD does not have; left out",
                                         "IDX: 2 แถวระบุ AN ที่ไม่มีใน IPD จึงไม่ได้นำมาใช้"}));
}

TEST(ReadClaimSet, MissingOrUnreadableRequiredTablesAreFailuresWithReasons) {
  testenv::TempUserEnv env;  // the archive case must not touch the real cache
  ScratchDir dir;
  const std::filesystem::path d = dir.path();
  struct Case {
    const char* name;
    std::filesystem::path path;  // what is read; prepared below
    std::vector<ClaimSetProblem> problems;  // none: the read succeeds
  };
  std::vector<Case> cases;
  cases.push_back({"missing folder", d / "missing",
                   {{"", "อ่าน " + (d / "missing").string() + " ไม่ได้: No such file or directory"}}});
  std::filesystem::create_directories(d / "empty");
  cases.push_back({"empty folder", d / "empty", all_missing_but()});

  write_all_required(d / "no-ipd");
  std::filesystem::remove(d / "no-ipd" / "IPD.txt");
  cases.push_back({"folder without IPD", d / "no-ipd", {{"IPD", std::string(kMsgTableMissing)}}});

  write_all_required(d / "fifo-ipd");
  std::filesystem::remove(d / "fifo-ipd" / "IPD.txt");
  ASSERT_EQ(::mkfifo((d / "fifo-ipd" / "IPD.txt").c_str(), 0600), 0);
  cases.push_back({"IPD that is a FIFO", d / "fifo-ipd",
                   {{"IPD", (d / "fifo-ipd" / "IPD.txt").string() + " is not a regular file"}}});

  if (::geteuid() != 0) {  // root reads a file of mode 000 all the same
    write_all_required(d / "mode-000");
    std::filesystem::permissions(d / "mode-000" / "IPD.txt", std::filesystem::perms::none);
    cases.push_back({"IPD of mode 000", d / "mode-000",
                     {{"IPD", "อ่าน " + (d / "mode-000" / "IPD.txt").string() + " ไม่ได้: Permission denied"}}});
  }

  // Named on its own, a FIFO is refused before it is opened (an open could
  // wait for a writer forever).
  ASSERT_EQ(::mkfifo((d / "IPD.txt").c_str(), 0600), 0);
  cases.push_back({"FIFO named as the set", d / "IPD.txt",
                   {{"", (d / "IPD.txt").string() + " ไม่ใช่โฟลเดอร์ ไฟล์ .ZIP หรือแฟ้มข้อมูลส่งเบิก"}}});

  write_all_required(d / "bad-dbf");
  std::filesystem::remove(d / "bad-dbf" / "IPD.txt");
  write_file(d / "bad-dbf" / "IPD.dbf", "short");
  cases.push_back({"damaged IPD header", d / "bad-dbf",
                   {{"IPD", (d / "bad-dbf" / "IPD.dbf").string() + ": not a DBF (file shorter than its header)"}}});

  write_file(d / "bad.zip", "PK\x03\x04 not an archive at all, only its first bytes");
  cases.push_back({"archive that fails to unpack", d / "bad.zip", {{"", std::string(kMsgZipUnreadable)}}});

  write_file(d / "noread_IPD.txt", "AN|HN\n1|H\n");
  cases.push_back({"file not named like a claim table", d / "noread_IPD.txt",
                   {{"", "not a claim table: " + (d / "noread_IPD.txt").string()}}});

  // Required tables with their headers only: a claim without admissions.
  std::filesystem::create_directories(d / "no-rows");
  for (std::string_view kind : REQUIRED_TABLES) write_file(d / "no-rows" / (std::string(kind) + ".txt"), "AN|HN\n");
  write_file(d / "no-rows" / "OPD.txt", "");  // not required: reported, not fatal
  cases.push_back({"required tables without rows", d / "no-rows", {}});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path paths[] = {c.path};
    auto read = read_claim_set(paths);
    if (c.problems.empty()) {
      ASSERT_TRUE(read.ok()) << read.error().to_string();
      EXPECT_EQ(read->errors(), (Pairs{{"OPD", "no header row"}}));
      EXPECT_EQ(read->table_rows("IPD").size(), 0u);
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error().problems, c.problems);
    }
  }
}

TEST(ReadClaimSet, ErrorTextListsEveryProblemOnItsOwnLine) {
  ClaimSetError e{{{"IPD", "no file of this table was found"}, {"", "อ่าน /x ไม่ได้: Permission denied"}}};
  EXPECT_EQ(e.to_string(),
            "the claim set cannot be read:\n  IPD: no file of this table was found\n"
            "  อ่าน /x ไม่ได้: Permission denied");
}

// The set's own error tells a wrong path from an empty folder for every
// caller of add_path, not only for read_claim_set.
TEST(FileSet, PathThatCannotBeExaminedIsTheSetsError) {
  ScratchDir dir;
  FileSet set;
  std::uint64_t budget = set.limits.max_entries;
  set.add_path(dir / "IPD.txt", budget);
  EXPECT_EQ(set.error, "อ่าน " + (dir / "IPD.txt").string() + " ไม่ได้: No such file or directory");
  EXPECT_FALSE(set.is_ready());
  EXPECT_TRUE(set.sources.empty());
}

// The read buffers the readers of a set pass on to each other are freed
// once the set's path is read, whether a folder or a loose file: kept, they
// would sit beside everything built from the tables.
TEST(FileSet, ReadBuffersAreFreedOnceAPathIsRead) {
  ScratchDir dir;
  std::filesystem::create_directories(dir / "claims");
  std::string ipd = "AN|HN\n";
  for (int i = 0; i < 2000; ++i) ipd += "AN" + std::to_string(i) + "|HN" + std::to_string(i) + "\n";
  write_file(dir / "claims" / "IPD.txt", ipd);
  write_file(dir / "claims" / "PAT.txt", "HN|NAME\nHN1|x\n");
  write_file(dir / "OPD.txt", "HN|SEQ\nHN1|1\n");
  for (const auto& path : {dir / "claims", dir / "OPD.txt"}) {
    SCOPED_TRACE(path.string());
    FileSet set;
    set.read_options.threads = 3;
    std::uint64_t budget = set.limits.max_entries;
    set.add_path(path, budget);
    ASSERT_FALSE(set.error) << *set.error;
    EXPECT_FALSE(set.sources.empty());
    EXPECT_EQ(internal::kept_window_buffer_bytes(), 0u);
  }
}

}  // namespace
}  // namespace kavrin::ingest
