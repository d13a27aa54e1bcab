#include "app/claim_sets_testutil.h"

#include <sstream>

#include "platform/temp_env.h"

namespace kavrin::app::testing {

namespace fs = std::filesystem;

fs::path copy_demo_claims(const fs::path& folder) {
  fs::create_directories(folder);
  for (const auto& entry : fs::directory_iterator(std::string(KAVRIN_SOURCE_DIR) + "/samples/demo-claims")) {
    fs::copy_file(entry.path(), folder / entry.path().filename());
  }
  return folder;
}

void inflate_admission(const fs::path& claims) {
  std::string dru = testenv::read_file(claims / "DRU.txt");
  if (!dru.empty() && !dru.ends_with('\n')) dru += '\n';
  const std::string row = std::string("10670|000100007|") + kLargeAn +
                          "|01|2533532105516|20240408|1000012|พาราเซตามอล 500 มก.|10|1.00|0.70|"
                          "100290000003210112058392|เม็ด|1|500000|||0.00|1|10.00|S124|"
                          "รับประทานครั้งละ 1 เม็ด วันละ 3 ครั้ง หลังอาหาร\n";
  for (int i = 0; i < 2500; ++i) dru += row;
  testenv::write_file(claims / "DRU.txt", dru);
}

void rewrite_ipd(const fs::path& claims, const std::function<bool(std::size_t row)>& keep,
                 const std::function<void(std::vector<std::string>& fields)>& edit) {
  std::istringstream in(testenv::read_file(claims / "IPD.txt"));
  std::string line, text;
  for (std::size_t row = 0; std::getline(in, line); ++row) {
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
