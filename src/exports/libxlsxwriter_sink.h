// The summary workbook written by libxlsxwriter. The workbook is built in
// memory (or, in constant-memory mode, in unlinked temporary files in the
// target's folder) and reaches its path only through save(), which writes a
// temporary file beside the target and moves it over the target once it is
// complete and synced. A sink destroyed without a successful save leaves the
// path exactly as it was.
//
// Not thread-safe: one thread builds one workbook.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <string>

#include "exports/xlsx_sink.h"
#include "platform/file_system.h"

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

namespace kavrin::exports {

struct XlsxWriterOptions {
  // Each finished row goes to a temporary file instead of staying in
  // memory: memory stays flat whatever the number of rows, but rows must be
  // written in ascending order and texts are stored inline rather than in
  // the shared-string table.
  bool constant_memory = false;
  // The seam of the save's own steps (creating, syncing and moving the
  // file); null: the real file system. Must outlive the sink.
  platform::FileSystem* fs = nullptr;
};

class LibxlsxwriterSink final : public XlsxSink {
 public:
  // A new, empty workbook with the five formats, to be saved at `path`.
  // Writes nothing yet. Fails when the writer cannot allocate it or no
  // temporary name can be drawn.
  static Result<std::unique_ptr<LibxlsxwriterSink>, XlsxError> create(const std::filesystem::path& path,
                                                                      const XlsxWriterOptions& options = {});
  ~LibxlsxwriterSink() override;
  LibxlsxwriterSink(const LibxlsxwriterSink&) = delete;
  LibxlsxwriterSink& operator=(const LibxlsxwriterSink&) = delete;

  Result<void, XlsxError> add_sheet(std::string_view name) override;
  Result<void, XlsxError> set_column(std::uint32_t column, double width, bool hidden) override;
  Result<void, XlsxError> set_row(std::uint32_t row, double height_points) override;
  Result<void, XlsxError> freeze(std::uint32_t row, std::uint32_t column) override;
  Result<void, XlsxError> autofilter(std::uint32_t first_row, std::uint32_t first_column, std::uint32_t last_row,
                                     std::uint32_t last_column) override;
  Result<void, XlsxError> write_text(std::uint32_t row, std::uint32_t column, std::string_view text,
                                     CellFormat format) override;
  // A value that is not finite is refused: the writer would store "NAN" or
  // "INF", which no reader opens.
  Result<void, XlsxError> write_number(std::uint32_t row, std::uint32_t column, double value,
                                       CellFormat format) override;
  // Errors carry the context "writing {path}". A second save is refused.
  Result<void, XlsxError> save() override;

 private:
  // Only create() makes sinks.
  struct Key {};

 public:
  LibxlsxwriterSink(Key, std::filesystem::path target, std::filesystem::path temp);

 private:
  Result<void, XlsxError> check_cell(std::uint32_t row, std::uint32_t column) const;

  std::filesystem::path target_;
  platform::FileSystem* fs_ = &platform::real_file_system();
  std::filesystem::path temp_;   // libxlsxwriter's output file, beside the target
  std::string temp_dir_;         // where libxlsxwriter keeps its working files
  lxw_workbook* workbook_ = nullptr;
  lxw_worksheet* sheet_ = nullptr;
  std::array<lxw_format*, 5> formats_{};
};

}  // namespace kavrin::exports
