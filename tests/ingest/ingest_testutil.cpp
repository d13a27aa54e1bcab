/*
 * Creates temporary folders on disk and builds test input as bytes in memory. The table builders
 * touch no files: a test passes their string to write_file, usually at a path inside a ScratchDir,
 * whose destructor deletes it. Setup failures there throw, so a test stops early.
 */
#include "ingest/ingest_testutil.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "ingest/table_checks.h"

namespace kavrin::ingest::testing {

ScratchDir::ScratchDir() {
  std::filesystem::path base = std::filesystem::path(KAVRIN_BINARY_DIR) / "test-scratch";
  std::filesystem::create_directories(base);
  std::string tmpl = (base / "ingest-XXXXXX").string();
  // mkdtemp needs an existing parent folder and overwrites the X's in place, so tmpl holds the
  // real name only after this call.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string sound_table_text(std::string_view kind) {
  std::string header = "AN|HN", row = "A1|H1";
  for (const auto& group : needed_columns(kind)) {
    // The starting header already has both columns; adding them again would repeat a name.
    if (group.front() == "AN" || group.front() == "HN") continue;
    header += "|" + std::string(group.front());
    row += "|1";
  }
  return header + "\n" + row + "\n";
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string make_dbf(const std::vector<DbfField>& fields, const std::vector<std::string>& records,
                     std::string_view flags, int header_len, int record_len) {
  int computed_record = 1;
  for (const auto& f : fields) computed_record += f.length;
  // 32 bytes of file header, 32 per field and the terminator: fields of 4, 6 and 2 bytes give 129,
  // and a record length of 13 with the flag byte.
  int hl = header_len >= 0 ? header_len : static_cast<int>(32 * fields.size() + 33);
  int rl = record_len >= 0 ? record_len : computed_record;
  std::string out(32, '\0');
  out[0] = 0x03;
  out[4] = static_cast<char>(records.size() & 0xFF);
  out[8] = static_cast<char>(hl & 0xFF);
  out[9] = static_cast<char>((hl >> 8) & 0xFF);
  out[10] = static_cast<char>(rl & 0xFF);
  out[11] = static_cast<char>((rl >> 8) & 0xFF);
  for (const auto& f : fields) {
    std::string d(32, '\0');
    d.replace(0, std::min<std::size_t>(f.name.size(), 11), f.name.substr(0, 11));
    d[11] = 'C';
    d[16] = static_cast<char>(f.length);
    out += d;
  }
  out.push_back(0x0D);
  // Only pads: a header_len below the real size changes the stored number, while the descriptors
  // stay whole.
  if (static_cast<int>(out.size()) < hl) out.resize(static_cast<std::size_t>(hl), '\0');
  for (std::size_t i = 0; i < records.size(); ++i) {
    std::string rec(1, i < flags.size() ? flags[i] : ' ');
    rec += records[i];
    // Short records are filled with blanks and long ones cut, so each takes exactly rl bytes, even
    // an overridden one.
    rec.resize(static_cast<std::size_t>(rl), ' ');
    out += rec;
  }
  return out;
}

}  // namespace kavrin::ingest::testing
