// The public JSON conformance suite: every y_ file is accepted, every n_
// file refused, and every i_ file read or refused without harm, by both the
// lenient and the strict reader.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "json/parse.h"

namespace kavrin::json {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(JsonConformance, SuiteVerdicts) {
  fs::path dir = fs::path(KAVRIN_SHARED_DIR) / "conformance/json-test-suite/test_parsing";
  if (!fs::is_directory(dir)) GTEST_SKIP() << "no conformance suite at " << dir;
  int accepted = 0, refused = 0, survived = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    std::string text = read_file(entry.path());
    auto lenient = parse_value(text);
    auto strict = parse_json_strict(text);
    if (name.starts_with("y_")) {
      EXPECT_TRUE(lenient.ok()) << name << ": " << lenient.error().to_string();
      // The strict reader refuses repeated keys, which the suite allows.
      if (name != "y_object_duplicated_key.json" && name != "y_object_duplicated_key_and_value.json") {
        EXPECT_TRUE(strict.ok()) << name << ": " << strict.error().to_string();
      }
      ++accepted;
    } else if (name.starts_with("n_")) {
      EXPECT_FALSE(lenient.ok()) << name;
      EXPECT_FALSE(strict.ok()) << name;
      ++refused;
    } else {
      ++survived;
    }
  }
  EXPECT_GT(accepted, 0);
  EXPECT_GT(refused, 0);
  EXPECT_GT(survived, 0);
}

}  // namespace
}  // namespace kavrin::json
