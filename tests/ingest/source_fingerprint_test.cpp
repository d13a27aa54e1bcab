/*
 * Checks that a fingerprint over a map from table kind to file path depends on the kinds and the
 * file bytes, not on where the files lie, and that a path which can't be used gives an error
 * instead of a digest. Each test works on real files in its own scratch directory, except the
 * empty map, which needs none.
 */
#include "ingest/source_fingerprint.h"

#include <gtest/gtest.h>

#include "ingest/ingest_testutil.h"

namespace kavrin::ingest {
namespace {

using testing::ScratchDir;
using testing::write_file;

TEST(SourceFingerprint, EmptyMapIsTheDigestOfNothing) {
  auto f = fingerprint_source_files({});
  ASSERT_TRUE(f);
  EXPECT_EQ(*f, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(SourceFingerprint, KnownValueAndSensitivity) {
  ScratchDir dir;
  write_file(dir / "a.txt", "abc");
  write_file(dir / "b.txt", "");
  // The map iterates in key order, so ADP is hashed before IPD although it is listed second here.
  std::map<std::string, std::filesystem::path> sources = {{"IPD", dir / "a.txt"}, {"ADP", dir / "b.txt"}};
  auto base = fingerprint_source_files(sources);
  ASSERT_TRUE(base);
  // sha256("ADP\0" || sha256("") || "IPD\0" || sha256("abc")), computed independently.
  EXPECT_EQ(*base, "9a2c13b9622a4d16b59fcad966a00e3c83100cfb58cec60e1293ad6520997b7c");

  // Moving a file to another kind changes it.
  auto swapped = fingerprint_source_files({{"IPD", dir / "b.txt"}, {"ADP", dir / "a.txt"}});
  ASSERT_TRUE(swapped);
  EXPECT_NE(*swapped, *base);
  // One changed byte changes it.
  write_file(dir / "a.txt", "abd");
  EXPECT_NE(*fingerprint_source_files(sources), *base);
  // A renamed file is the same content only under its new path.
  write_file(dir / "a.txt", "abc");
  // The map still points at a.txt, so the next call meets a missing file.
  std::filesystem::rename(dir / "a.txt", dir / "c.txt");
  auto old_path = fingerprint_source_files(sources);
  ASSERT_FALSE(old_path);
  EXPECT_EQ(old_path.error(), "อ่านไฟล์ต้นทางไม่ได้");
  // Same kind and same bytes under a new path give the base digest again, so the path itself isn't
  // hashed.
  sources["IPD"] = dir / "c.txt";
  EXPECT_EQ(*fingerprint_source_files(sources), *base);
}

TEST(SourceFingerprint, FoldersAndLinksFail) {
  ScratchDir dir;
  write_file(dir / "a.txt", "abc");
  // The target exists and is a regular file, so the failure below comes from the link itself.
  std::filesystem::create_symlink(dir / "a.txt", dir / "link.txt");
  for (const auto& p : {dir.path(), dir / "link.txt"}) {
    auto f = fingerprint_source_files({{"IPD", p}});
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error(), "อ่านไฟล์ต้นทางไม่ได้");
  }
}

}  // namespace
}  // namespace kavrin::ingest
