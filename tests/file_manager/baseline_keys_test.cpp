// Baseline keys: the worked examples, the path part of a key and the line texts.

#include <gtest/gtest.h>

#include "file_manager/driver/baseline_keys.hpp"
#include "file_manager/text_file.hpp"
#include "support/hash.hpp"

namespace {

namespace driver = qelvok::driver;
namespace fs = std::filesystem;

TEST(BaselineKeys, WorkedExamples) {
  const fs::path root = "/w";
  const fs::path doc = "/w/events/x.txt";
  EXPECT_EQ(driver::baseline_key_hex(driver::baseline_key_text(root, doc.native(), doc, "QZ100", "Bad value", "foo = bar")),
            "779412e2dd4269f3");
  EXPECT_EQ(driver::baseline_key_hex(driver::baseline_key_line(root, doc.native(), doc, "QZ100", "Bad value", 12)),
            "bc5708a9bc247984");
  // The hash state after an empty path part and its separator.
  EXPECT_EQ(qelvok::support::fnv1a64("|"), 0xaf63f14c8602103bULL);
  // A diagnostic without a code hashes an empty field between two separators.
  const auto codeless = driver::baseline_key_text(root, doc.native(), doc, "", "m", "t");
  EXPECT_EQ(codeless, qelvok::support::fnv1a64("events/x.txt||m|t"));
  EXPECT_EQ(driver::baseline_key_line(root, doc.native(), doc, "", "m", 0), qelvok::support::fnv1a64("events/x.txt||m|0"));
  EXPECT_EQ(driver::baseline_key_hex(0x1f), "000000000000001f");
}

TEST(BaselineKeys, PathPart) {
  const struct {
    const char* root;
    const char* path;
    const char* part;
  } cases[] = {
      {"/w/mod", "/w/mod/events/a.txt", "events/a.txt"},
      {"/w/mod/", "/w/mod//events/a.txt", "events/a.txt"},
      {"/w/mod", "/w/mod2/events/a.txt", "/w/mod2/events/a.txt"},  // outside: the full path
      {"/w/mod", "/other/a.txt", "/other/a.txt"},
      {"C:\\Mods\\m", "/Mods/m/events/a.txt", "events/a.txt"},  // drive fix-up
      {"c:/Mods/m", "/Other/a.txt", "c:/Other/a.txt"},
      {"C:/Mods/m", "D:/Mods/m/a.txt", "D:/Mods/m/a.txt"},
      {"/w", "\\w\\events\\a.txt", "events/a.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(driver::baseline_relative_path(c.root, c.path, fs::path(c.path)), c.part) << c.root << " " << c.path;
  }
  // Not UTF-8: stripped by components and keyed by the path key.
  const fs::path odd = std::string("/w/mod/ev\xFF/a.txt");
  EXPECT_EQ(driver::baseline_relative_path("/w/mod", qelvok::file_manager::path_key(odd), odd),
            qelvok::file_manager::path_key(std::string("ev\xFF/a.txt")));
  EXPECT_EQ(qelvok::file_manager::path_key(std::string("a\xFF")), std::string("\0qelvok-path:61ff", 17));
}

TEST(BaselineKeys, LineTextsIgnoreSurroundingBlanksAndByteOrderMarks) {
  const auto lines = driver::split_baseline_lines("foo = bar\r\n  foo = bar \t\n\xEF\xBB\xBF" "foo = bar\n\xE2\x80\x83x\xC2\xA0");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(driver::baseline_line_text(lines, 1), "foo = bar");
  EXPECT_EQ(driver::baseline_line_text(lines, 2), "foo = bar");
  EXPECT_EQ(driver::baseline_line_text(lines, 3), "foo = bar");
  EXPECT_EQ(driver::baseline_line_text(lines, 4), "x");  // Unicode White_Space around it
  EXPECT_EQ(driver::baseline_line_text(lines, 0), "");
  EXPECT_EQ(driver::baseline_line_text(lines, 5), "");
}

}  // namespace
