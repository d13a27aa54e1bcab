// Input limits of one claim file set, and the fixed Thai messages that tell
// the coder which limit a drop or a table broke.
#pragma once

#include <cstdint>
#include <string_view>

namespace kavrin::ingest {

// Every set in the system is created with these defaults; tests pass smaller
// values to reach the gigabyte-sized limits through the same code.
struct IngestLimits {
  // Content bytes of one table file (also each member of a ZIP archive).
  std::uint64_t max_file_bytes = 67'108'864;
  // Content bytes of all tables of the set.
  std::uint64_t max_set_bytes = 268'435'456;
  // TableFile::cells summed over all tables of the set.
  std::uint64_t max_set_cells = 8'000'000;
  // Rows of one table.
  std::uint64_t max_table_rows = 500'000;
  // Columns of one table, and cells of one row.
  std::uint64_t max_table_columns = 256;
  // TableFile::cells of one table.
  std::uint64_t max_table_cells = 2'000'000;
  // Paths of one drop; and the folder entries listed while one set is built.
  std::uint64_t max_entries = 5000;
  // Bytes of one cell.
  std::uint64_t max_cell_bytes = 4096;
  // Bytes of one cell of a column named AN or HN.
  std::uint64_t max_id_cell_bytes = 64;
  // Data of one patient while records are built.
  std::uint64_t max_patient_bytes = 8'388'608;
  // Data of all records of the set.
  std::uint64_t max_records_bytes = 536'870'912;
};

// Longest accepted column name of a pipe-delimited header, in bytes.
inline constexpr std::size_t kMaxHeaderNameBytes = 64;

// Messages, byte-exact.
inline constexpr std::string_view kMsgTooManyEntries =
    "จำนวนไฟล์หรือโฟลเดอร์เกินกำหนด กรุณาแยกชุดไฟล์";
inline constexpr std::string_view kMsgSetTooLarge = "ขนาดข้อมูลรวมของชุดไฟล์เกินกำหนด";
inline constexpr std::string_view kMsgFileTooLarge = "ไฟล์ใหญ่เกินขนาดที่โปรแกรมรองรับ";
inline constexpr std::string_view kMsgNoHeaderRow = "no header row";
inline constexpr std::string_view kMsgHeaderNameTooLong = "ชื่อคอลัมน์ในไฟล์ยาวเกินกำหนด";
inline constexpr std::string_view kMsgTooManyColumns = "จำนวนคอลัมน์ในไฟล์เกินกำหนด";
inline constexpr std::string_view kMsgTooManyRows = "จำนวนแถวในไฟล์เกินกำหนด";
inline constexpr std::string_view kMsgTooManyCells = "ข้อมูลในตารางมีจำนวนมากเกินกำหนด";
inline constexpr std::string_view kMsgCellTooLong = "ค่าในคอลัมน์ของไฟล์ยาวเกินกำหนด";
inline constexpr std::string_view kMsgSourceUnreadable = "อ่านไฟล์ต้นทางไม่ได้";
// Label of the set's own error in FileSet::errors.
inline constexpr std::string_view kSetErrorLabel = "ชุดไฟล์";

}  // namespace kavrin::ingest
