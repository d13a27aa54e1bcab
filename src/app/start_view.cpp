/*
 * Turns a loaded file set and its summary into the texts, colours and sizes that the Start screen
 * draws. Checklist rows come from looking up each table of the fixed list in the set's sources and
 * load results, then asking a probe for the file's size. Summary rows come from the counts alone,
 * and the layout functions are plain arithmetic on the window's measures. Nothing here keeps state
 * between calls, so each call reflects its arguments and, through the default probe, the disk at
 * that moment.
 */
#include "app/start_view.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <system_error>

#include "exports/number_format.h"
#include "platform/utf8.h"
#include "records/unicode_text.h"

namespace kavrin::app {

// Uses the error-code overload, so a file deleted or moved since it was loaded gives no size
// instead of throwing while the screen is drawn.
std::optional<std::uint64_t> file_size_now(const std::filesystem::path& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  return static_cast<std::uint64_t>(size);
}

// "ipd.dbf" gives "DBF", "a.tar.gz" gives "GZ", and ".zip" gives nothing because its only dot is
// the first character. A name ending in a dot also gives an empty text.
std::string checklist_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name == ".." || !platform::is_valid_utf8(name)) return {};
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return records::upper_case_full(std::string_view(name).substr(dot + 1));
}

namespace {

// 12800 bytes divide by 1024 to 12.5 KB. The dot belongs to the format, so it is printed even when
// the extension is empty.
std::string found_text(std::string_view state, const std::filesystem::path& path, std::optional<std::uint64_t> bytes) {
  const double kb = static_cast<double>(bytes.value_or(0)) / 1024.0;
  return fmt::format("{} .{} ({:.1f} KB)", state, checklist_extension(path), kb);
}

}  // namespace

std::string ready_text(const std::filesystem::path& path, std::optional<std::uint64_t> bytes) {
  return found_text("พร้อม", path, bytes);
}

std::string unreadable_text(const std::filesystem::path& path, std::optional<std::uint64_t> bytes) {
  return found_text("อ่านไฟล์ไม่ได้", path, bytes);
}

// With a null set no table is found, so each row falls through to one of the two missing states.
std::vector<ChecklistRow> checklist_rows(const ingest::FileSet* set, const FileSizeProbe& probe) {
  std::vector<ChecklistRow> rows;
  rows.reserve(kChecklistTables.size());
  for (const ChecklistTable& table : kChecklistTables) {
    ChecklistRow row;
    row.table = table.name;
    // Points into the set's own map, which stays untouched here, so the path needs no copy.
    const std::filesystem::path* found = nullptr;
    if (set) {
      const auto it = set->sources.find(std::string(table.name));
      if (it != set->sources.end()) found = &it->second;
    }
    bool unreadable = false;
    if (found) {
      // Only a load result that holds an error makes a found table unreadable; a source without a
      // load result still counts as ready.
      const auto loaded = set->tables.find(std::string(table.name));
      unreadable = loaded != set->tables.end() && !loaded->second.ok();
    }
    if (unreadable) {
      // Found but not usable: never shown as ready.
      row.state = ChecklistState::Unreadable;
      // An empty probe is allowed and gives the same text as an unknown size.
      row.text = unreadable_text(*found, probe ? probe(*found) : std::nullopt);
      row.colour = kMissingRed;
    } else if (found) {
      row.state = ChecklistState::Ready;
      row.text = ready_text(*found, probe ? probe(*found) : std::nullopt);
      row.colour = kReadyGreen;
    } else if (table.required) {
      row.state = ChecklistState::MissingRequired;
      row.text = std::string(kMissingRequiredText);
      row.colour = kMissingRed;
    } else {
      row.state = ChecklistState::MissingOptional;
      row.text = std::string(kMissingOptionalText);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

bool shows_summary(const ingest::DatasetSummary& summary) { return summary.admissions > 0; }

// Rows for dates, sex, age, leave and payers depend on their data; the others appear even when
// their counts are zero.
std::vector<SummaryRow> dataset_summary_rows(const ingest::DatasetSummary& s) {
  std::vector<SummaryRow> rows;
  rows.push_back({"ผู้ป่วย", fmt::format("{} ราย", s.patients)});
  rows.push_back({"การ Admit", fmt::format("{} ครั้ง", s.admissions)});
  // Both ends are needed, since a range with one open end would have nothing to print for the
  // other.
  if (s.first_admission && s.last_discharge) {
    rows.push_back({"ช่วงวันที่", fmt::format("{} - {}", *s.first_admission, *s.last_discharge)});
  }
  if (s.male > 0 || s.female > 0 || s.sex_unspecified > 0) {
    // Only the non-zero groups are joined, so 3 men and no women reads as the male part alone,
    // with no stray separator.
    std::vector<std::string> parts;
    if (s.male > 0) parts.push_back(fmt::format("ชาย {}", s.male));
    if (s.female > 0) parts.push_back(fmt::format("หญิง {}", s.female));
    if (s.sex_unspecified > 0) parts.push_back(fmt::format("ไม่ระบุ {}", s.sex_unspecified));
    rows.push_back({"เพศ", fmt::format("{}", fmt::join(parts, " / "))});
  }
  if (s.mean_age) rows.push_back({"อายุเฉลี่ย", fmt::format("{:.0f} ปี", *s.mean_age)});
  // Guards the division for a set without admissions; otherwise 10 days over 4 admissions gives
  // 2.5.
  const double mean_stay =
      s.admissions == 0 ? 0.0 : static_cast<double>(s.stay_days_total) / static_cast<double>(s.admissions);
  rows.push_back({"วันนอนรวม", fmt::format("{} วัน (เฉลี่ย {:.1f})", s.stay_days_total, mean_stay)});
  rows.push_back({"นอนนานสุด", fmt::format("{} วัน", s.longest_stay)});
  if (s.leave_days_total > 0) rows.push_back({"วันลากลับบ้าน", fmt::format("{} วัน", s.leave_days_total)});
  if (!s.payer_counts.empty()) {
    std::vector<std::string> parts;
    // Shows at most the first four payers in the order the summary holds them; later ones are left
    // out without a remainder entry.
    for (std::size_t i = 0; i < s.payer_counts.size() && i < 4; ++i) {
      parts.push_back(fmt::format("{} {}", s.payer_counts[i].first, s.payer_counts[i].second));
    }
    rows.push_back({"สิทธิ", fmt::format("{}", fmt::join(parts, " / "))});
  }
  rows.push_back({"รหัสวินิจฉัย (IDX)", fmt::format("{} รายการ", s.diagnosis_rows)});
  rows.push_back({"หัตถการ (IOP)", fmt::format("{} รายการ", s.procedure_rows)});
  rows.push_back({"รายการยา (DRU)", fmt::format("{} รายการ", s.drug_rows)});
  rows.push_back(
      {"ค่ารักษารวม", fmt::format("{} บาท ({} รายการ)", exports::format_thousands(s.charge_total), s.charge_rows)});
  return rows;
}

std::optional<std::string> duplicate_an_line(const ingest::DatasetSummary& summary) {
  if (summary.duplicate_rows == 0) return std::nullopt;
  return fmt::format("{}: {} ราย", "AN ซ้ำ", summary.duplicate_rows);
}

// With a row height of 20 and a border of 1, the kept room is 14 + 24 + 425 + 18 = 481, so 560
// available leaves 79. The clamp holds the result at 48 below 529 available and at 120 above 601.
float drop_zone_min_height(float available, float row_height, float border) {
  const float kept = 2.0f * (border + 6.0f) + 24.0f + (16.0f * row_height + 105.0f) + 18.0f;
  return std::clamp(available - kept, 48.0f, 120.0f);
}

// A 400-point column with 20-point rows leaves 400 - 18 - 320 = 62, about 4.1 per gap. The lower
// clamp keeps the spacing from going negative when the rows alone overfill the column.
float checklist_row_spacing(float column_height, float row_height) {
  return std::clamp((column_height - 18.0f - 16.0f * row_height) / 15.0f, 0.0f, 18.0f);
}

// Takes 14 points off before halving, so 300 gives 143. Below 234 the minimum of 110 wins and the
// pair is wider than the column it was given.
float summary_column_width(float column_width) { return std::max((column_width - 14.0f) * 0.5f, 110.0f); }

// A channel of 128 becomes 25.6 and rounds to 26; the largest possible result is 51, so the
// narrowing cast cannot overflow.
Rgba hovering_fill(Rgba selection) {
  auto scale = [](std::uint8_t v) { return static_cast<std::uint8_t>(std::lround(static_cast<float>(v) * 0.2f)); };
  return Rgba{scale(selection.r), scale(selection.g), scale(selection.b), scale(selection.a)};
}

}  // namespace kavrin::app
