/*
 * Makes claim sets on disk that tests can change freely, then alters their pipe-delimited tables
 * in place. A copy function comes first and returns the folder that the altering functions take.
 * Those read a whole table into memory, build the new text and write it back over the same file.
 * Table names are mostly spelled out with their case, so the demo set's DRU.txt and the mock set's
 * DRU.TXT need different functions.
 */
#include "app/claim_sets_testutil.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include <gtest/gtest.h>

#include "app/app_testutil.h"
#include "platform/temp_env.h"

namespace kavrin::app::testing {

namespace fs = std::filesystem;

fs::path copy_demo_claims(const fs::path& folder) {
  fs::create_directories(folder);
  for (const auto& entry : fs::directory_iterator(std::string(KAVRIN_SOURCE_DIR) + "/samples/demo-claims")) {
    // copy_file throws when the target exists, so `folder` must not already hold a file of the
    // same name.
    fs::copy_file(entry.path(), folder / entry.path().filename());
  }
  return folder;
}

fs::path copy_mock_claims(const fs::path& root, const std::string& name) {
  // The mock set is first written to `root`/mock-gates, so `name` has to be something else.
  const fs::path gates = mock_gate_folder(root);
  const fs::path folder = root / name;
  fs::create_directories(folder);
  for (const auto& entry : fs::directory_iterator(gates)) {
    // The comparison is case-sensitive, and files with another extension are left behind.
    if (entry.path().extension() == ".TXT") fs::copy_file(entry.path(), folder / entry.path().filename());
  }
  return folder;
}

void inflate_admission(const fs::path& claims) {
  std::string dru = testenv::read_file(claims / "DRU.txt");
  // Without a final line break the first added row would run on from the last existing one and
  // spoil both.
  if (!dru.empty() && !dru.ends_with('\n')) dru += '\n';
  const std::string row = std::string("10670|000100007|") + kLargeAn +
                          "|01|2533532105516|20240408|1000012|พาราเซตามอล 500 มก.|10|1.00|0.70|"
                          "100290000003210112058392|เม็ด|1|500000|||0.00|1|10.00|S124|"
                          "รับประทานครั้งละ 1 เม็ด วันละ 3 ครั้ง หลังอาหาร\n";
  for (int i = 0; i < 2500; ++i) dru += row;
  testenv::write_file(claims / "DRU.txt", dru);
}

void inflate_mock_admission(const fs::path& claims) {
  std::string dru = testenv::read_file(claims / "DRU.TXT");
  if (!dru.empty() && !dru.ends_with('\n')) dru += '\n';
  // The 100 filler characters give the rows weight: 5,000 of them add at least 500,000 bytes.
  const std::string row = std::string(kLargeMockAn) + "|MOCK-D09|PARACETAMOL|1||20260102|" + std::string(100, 'x') + "\n";
  for (int i = 0; i < 5000; ++i) dru += row;
  testenv::write_file(claims / "DRU.TXT", dru);
}

namespace {

// Empty fields are kept, so "a||b" gives "a", "" and "b", and an empty line gives one empty field.
// join_fields therefore restores the line exactly.
std::vector<std::string> split_fields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t bar; (bar = line.find('|', start)) != std::string::npos; start = bar + 1) {
    fields.push_back(line.substr(start, bar - start));
  }
  fields.push_back(line.substr(start));
  return fields;
}

std::string join_fields(const std::vector<std::string>& fields) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? "|" : "") + fields[i];
  return line;
}

std::vector<std::string> lines_of(const fs::path& file) {
  std::istringstream in(testenv::read_file(file));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    // Left in place, the '\r' would belong to the last field, and a column name at the end of the
    // header would not be found.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

// Gives -1 for a missing column. The name has to match in case too.
std::ptrdiff_t column_of(const std::vector<std::string>& header, const char* name) {
  const auto it = std::find(header.begin(), header.end(), name);
  return it == header.end() ? -1 : it - header.begin();
}

}  // namespace

void replicate_admission(const fs::path& claims, const std::string& an, std::size_t count) {
  // The HN is looked up before any table is rewritten, because tables that have an HN but no AN
  // can be matched to the admission only through it.
  std::string hn;
  for (const auto& entry : fs::directory_iterator(claims)) {
    std::string stem = entry.path().stem().string();
    // Upper-casing the stem finds both IPD.txt and IPD.TXT. The cast is needed because toupper is
    // undefined for negative char values.
    for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (stem != "IPD") continue;
    const std::vector<std::string> lines = lines_of(entry.path());
    const std::vector<std::string> header = split_fields(lines.at(0));
    for (std::size_t i = 1; i < lines.size(); ++i) {
      const std::vector<std::string> row = split_fields(lines[i]);
      if (row.at(column_of(header, "AN")) == an) hn = row.at(column_of(header, "HN"));
    }
  }
  // Leaves the function before the first write, so an unknown `an` changes no file.
  ASSERT_FALSE(hn.empty()) << an << " has no IPD row";
  for (const auto& entry : fs::directory_iterator(claims)) {
    const std::vector<std::string> lines = lines_of(entry.path());
    if (lines.empty()) continue;
    const std::vector<std::string> header = split_fields(lines[0]);
    const std::ptrdiff_t an_column = column_of(header, "AN");
    const std::ptrdiff_t hn_column = column_of(header, "HN");
    if (an_column < 0 && hn_column < 0) continue;
    std::string text = lines[0] + "\n";
    for (std::size_t l = 1; l < lines.size(); ++l) {
      std::vector<std::string> row = split_fields(lines[l]);
      // The AN decides where a table has one; the HN is used only in tables without it.
      const bool model = an_column >= 0 ? row.at(an_column) == an : row.at(hn_column) == hn;
      if (!model) {
        if (an_column < 0) text += lines[l] + "\n";  // other patients stay
        continue;
      }
      for (std::size_t i = 0; i < count; ++i) {
        // Built from `an` each time and not from the row's present value, so the second copy reads
        // "-1" and not "-0-1".
        if (an_column >= 0) row[an_column] = an + "-" + std::to_string(i);
        if (hn_column >= 0) row[hn_column] = hn + "-" + std::to_string(i);
        text += join_fields(row) + "\n";
      }
    }
    testenv::write_file(entry.path(), text);
  }
}

void rewrite_ipd(const fs::path& claims, const std::function<bool(std::size_t row)>& keep,
                 const std::function<void(std::vector<std::string>& fields)>& edit) {
  // Unlike lines_of, this keeps a '\r' at the end of a line, and `edit` then sees it as part of
  // the last field.
  std::istringstream in(testenv::read_file(claims / "IPD.txt"));
  std::string line, text;
  for (std::size_t row = 0; std::getline(in, line); ++row) {
    // The header is row 0 and is kept without asking `keep`.
    if (row > 0 && !keep(row)) continue;
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t bar; (bar = line.find('|', start)) != std::string::npos; start = bar + 1) {
      fields.push_back(line.substr(start, bar - start));
    }
    fields.push_back(line.substr(start));
    edit(fields);
    for (std::size_t i = 0; i < fields.size(); ++i) text += (i ? "|" : "") + fields[i];
    text += '\n';
  }
  testenv::write_file(claims / "IPD.txt", text);
}

}  // namespace kavrin::app::testing
