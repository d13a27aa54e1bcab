/*
 * Builds an xlsx workbook through libxlsxwriter and publishes it by filling a temporary file
 * beside the target, syncing it and renaming it. create() draws the temporary name and makes the
 * workbook with its formats. Rows, columns and cells then go to the sheet added last, so add_sheet
 * has to come before them. save() is the final call, since it gives up the workbook whether it
 * succeeds or fails. Library status codes and the sink's own refusals both reach the caller as
 * XlsxError.
 */
#include "exports/libxlsxwriter_sink.h"

#include <xlsxwriter.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <string>

#include "platform/durable_file.h"
#include "platform/file_system.h"
#include "platform/random.h"
#include "platform/unique_fd.h"

namespace kavrin::exports {
namespace {

// The context stays empty here; save() builds its own errors, with the target path as context.
XlsxError writer_error(lxw_error code) { return {{}, lxw_strerror(code)}; }

XlsxError writer_error(std::string cause) { return {{}, std::move(cause)}; }

// Turns a library status into a Result, so that KAVRIN_TRY can stop on it like on any other
// failure.
Result<void, XlsxError> checked(lxw_error code) {
  if (code != LXW_NO_ERROR) return err(writer_error(code));
  return {};
}

// ".summary.xlsx.<16 hex digits>.tmp" beside the target, as every durable
// write of the system names its temporary file.
Result<std::filesystem::path, XlsxError> temp_path_for(const std::filesystem::path& target) {
  std::array<std::byte, 8> random;
  if (auto r = platform::random_bytes(random); !r) return err(writer_error(r.error().to_string()));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name = ".";
  name += target.filename().string();
  name += '.';
  // The high half of each byte comes first, so 0xA7 adds "a7" and eight bytes give 16 digits.
  for (std::byte b : random) {
    name += kHex[std::to_integer<unsigned>(b) >> 4];
    name += kHex[std::to_integer<unsigned>(b) & 15];
  }
  name += ".tmp";
  // The same folder as the target, because a rename cannot move a file from one file system to
  // another.
  return target.parent_path() / name;
}

}  // namespace

LibxlsxwriterSink::LibxlsxwriterSink(Key, std::filesystem::path target, std::filesystem::path temp)
    : target_(std::move(target)), temp_(std::move(temp)) {
  // A bare name such as "out.xlsx" has an empty parent path; the working files then go to the
  // current folder, ".".
  const std::filesystem::path folder = target_.parent_path();
  temp_dir_ = folder.empty() ? std::string(".") : folder.string();
}

Result<std::unique_ptr<LibxlsxwriterSink>, XlsxError> LibxlsxwriterSink::create(const std::filesystem::path& path,
                                                                               const XlsxWriterOptions& options) {
  // A path such as "out/" ends in a separator and has an empty file name, so there is nothing to
  // rename onto.
  if (path.filename().empty()) return err(writer_error("the workbook path names no file"));
  std::filesystem::path temp = KAVRIN_TRY(temp_path_for(path));
  auto sink = std::make_unique<LibxlsxwriterSink>(Key{}, path, std::move(temp));
  if (options.fs) sink->fs_ = options.fs;

  // The writer's working files go beside the target, in the caller's
  // private folder, never into the shared temporary folder.
  lxw_workbook_options lxw_options{};
  lxw_options.constant_memory = options.constant_memory ? LXW_TRUE : LXW_FALSE;
  // The constructor has already filled temp_dir_, and as a member it keeps this pointer valid for
  // as long as the sink holds the workbook.
  lxw_options.tmpdir = sink->temp_dir_.data();
  sink->workbook_ = workbook_new_opt(sink->temp_.c_str(), &lxw_options);
  if (!sink->workbook_) return err(writer_error(LXW_ERROR_MEMORY_MALLOC_FAILED));

  // The position in formats_ is the numeric value of CellFormat, which write_text and write_number
  // use as their index. A new enumerator therefore needs a larger array as well as a case here.
  for (std::size_t i = 0; i < sink->formats_.size(); ++i) {
    lxw_format* format = workbook_add_format(sink->workbook_);
    // Returning early destroys the sink, whose destructor frees the half-prepared workbook and the
    // formats it owns.
    if (!format) return err(writer_error(LXW_ERROR_MEMORY_MALLOC_FAILED));
    format_set_font_name(format, std::string(kWorkbookFontName).c_str());
    format_set_font_size(format, kWorkbookFontSize);
    switch (static_cast<CellFormat>(i)) {
      case CellFormat::Header:
        format_set_bold(format);
        break;
      case CellFormat::Text:
        break;
      case CellFormat::Adjrw:
        format_set_num_format(format, std::string(kAdjrwNumberFormat).c_str());
        break;
      case CellFormat::Delta:
        format_set_num_format(format, std::string(kDeltaNumberFormat).c_str());
        break;
      case CellFormat::Wrap:
        format_set_text_wrap(format);
        break;
    }
    sink->formats_[i] = format;
  }
  return sink;
}

LibxlsxwriterSink::~LibxlsxwriterSink() {
  // An unsaved workbook is dropped without writing its file.
  if (workbook_) lxw_workbook_free(workbook_);
}

// Guards the calls that address the current sheet. It has to run before a column is cast to the
// 16-bit lxw_col_t, where 65536 would wrap round to column 0 and land in the wrong place.
Result<void, XlsxError> LibxlsxwriterSink::check_cell(std::uint32_t row, std::uint32_t column) const {
  if (!sheet_) return err(writer_error("no worksheet has been added"));
  if (row >= kMaxSheetRows || column >= kMaxSheetColumns)
    return err(writer_error(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE));
  return {};
}

Result<void, XlsxError> LibxlsxwriterSink::add_sheet(std::string_view name) {
  if (!workbook_) return err(writer_error("the workbook has been saved"));
  const std::string owned(name);
  // Checked separately so that a bad name is reported with its own cause; the null test below can
  // then blame the temporary file.
  KAVRIN_TRY(checked(workbook_validate_sheet_name(workbook_, owned.c_str())));
  lxw_worksheet* sheet = workbook_add_worksheet(workbook_, owned.c_str());
  // In constant-memory mode a sheet needs its temporary file.
  if (!sheet) return err(writer_error(LXW_ERROR_CREATING_TMPFILE));
  // Changed only on success: after a refused name the previous sheet is still the current one.
  sheet_ = sheet;
  return {};
}

Result<void, XlsxError> LibxlsxwriterSink::set_column(std::uint32_t column, double width, bool hidden) {
  // A column setting has no row of its own, so row 0 stands in for the check; set_row does the
  // same with column 0.
  KAVRIN_TRY(check_cell(0, column));
  lxw_row_col_options options{};
  options.hidden = hidden ? LXW_TRUE : LXW_FALSE;
  const auto col = static_cast<lxw_col_t>(column);
  return checked(worksheet_set_column_opt(sheet_, col, col, width, nullptr, &options));
}

Result<void, XlsxError> LibxlsxwriterSink::set_row(std::uint32_t row, double height_points) {
  KAVRIN_TRY(check_cell(row, 0));
  return checked(worksheet_set_row(sheet_, row, height_points, nullptr));
}

Result<void, XlsxError> LibxlsxwriterSink::freeze(std::uint32_t row, std::uint32_t column) {
  KAVRIN_TRY(check_cell(row, column));
  worksheet_freeze_panes(sheet_, row, static_cast<lxw_col_t>(column));
  return {};
}

Result<void, XlsxError> LibxlsxwriterSink::autofilter(std::uint32_t first_row, std::uint32_t first_column,
                                                      std::uint32_t last_row, std::uint32_t last_column) {
  // Both corners are checked, since either one could lie outside the sheet.
  KAVRIN_TRY(check_cell(first_row, first_column));
  KAVRIN_TRY(check_cell(last_row, last_column));
  return checked(worksheet_autofilter(sheet_, first_row, static_cast<lxw_col_t>(first_column), last_row,
                                      static_cast<lxw_col_t>(last_column)));
}

Result<void, XlsxError> LibxlsxwriterSink::write_text(std::uint32_t row, std::uint32_t column, std::string_view text,
                                                      CellFormat format) {
  KAVRIN_TRY(check_cell(row, column));
  // The one way text enters the workbook: a string cell, whatever the text
  // looks like ("=", "+", "@", digits); never a formula or a guessed type.
  const std::string owned(text);
  return checked(worksheet_write_string(sheet_, row, static_cast<lxw_col_t>(column), owned.c_str(),
                                        formats_[static_cast<std::size_t>(format)]));
}

Result<void, XlsxError> LibxlsxwriterSink::write_number(std::uint32_t row, std::uint32_t column, double value,
                                                        CellFormat format) {
  KAVRIN_TRY(check_cell(row, column));
  if (!std::isfinite(value)) return err(writer_error("a number that is not finite cannot be stored"));
  return checked(worksheet_write_number(sheet_, row, static_cast<lxw_col_t>(column), value,
                                        formats_[static_cast<std::size_t>(format)]));
}

Result<void, XlsxError> LibxlsxwriterSink::save() {
  const std::string context = "writing " + target_.string();
  if (!workbook_) return err(XlsxError{context, "the workbook has already been saved"});
  platform::FileSystem& fs = *fs_;
  // Used only once the temporary file is ours. The result of the unlink is ignored so that the
  // first cause is the one reported.
  auto fail = [&](std::string cause) -> Result<void, XlsxError> {
    (void)fs.unlink(temp_);
    return err(XlsxError{context, std::move(cause)});
  };

  // Claim the temporary name first (new, private), so the writer only ever
  // fills a file of ours; a missing folder fails here.
  auto created = fs.create_file(temp_, platform::CreateMode::Exclusive, 0600);
  // Does not go through fail: with exclusive creation the name may already belong to another file,
  // which must not be unlinked.
  if (!created) {
    // The workbook is spent either way: nothing may be saved later.
    lxw_workbook_free(workbook_);
    workbook_ = nullptr;
    return err(XlsxError{context, created.error().to_string()});
  }
  platform::UniqueFd fd = std::move(created).value();
  // The library opens temp_ by path and fills the file just created, so fd refers to the same file
  // and can sync what the library wrote.
  const lxw_error closed = workbook_close(workbook_);  // frees the workbook whatever happens
  workbook_ = nullptr;
  sheet_ = nullptr;
  if (closed != LXW_NO_ERROR) return fail(lxw_strerror(closed));
  // Synced before the move: the target never names data not yet on disk.
  if (auto r = fs.fsync(fd.get()); !r) return fail(r.error().to_string());
  fd.reset();
  if (auto r = fs.rename(temp_, target_); !r) return fail(r.error().to_string());
  // The temporary name is gone after the rename, so a failure here has nothing to unlink and
  // bypasses fail.
  if (auto r = fs.fsync_dir(target_.parent_path()); !r) return err(XlsxError{context, r.error().to_string()});
  return {};
}

}  // namespace kavrin::exports
