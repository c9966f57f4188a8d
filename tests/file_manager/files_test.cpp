// Scan settings, file classification, capped reading and mod descriptors.
#include <gtest/gtest.h>

#include <thread>

#include "file_manager/descriptor.hpp"
#include "file_manager/scan_settings.hpp"
#include "file_manager/text_file.hpp"
#include "temp_tree.hpp"

namespace fm = qelvok::file_manager;
namespace fs = std::filesystem;
using fm::FileKind;
using fm::testing::TempTree;

// Pins the defaults so that a changed value shows up here before it alters which files a scan
// accepts. The vector comparisons are ordered, so reordering the folders or globs fails as well.
TEST(ScanSettings, Defaults) {
  const auto s = fm::default_scan_settings();
  EXPECT_EQ(s.root, ".");
  EXPECT_EQ(s.script_folders, (std::vector<std::string>{"common", "events", "history", "gfx", "interface",
                                                         "decisions", "missions", "sound", "music"}));
  EXPECT_EQ(s.include_globs, (std::vector<std::string>{"*.txt", "*.gui", "*.gfx", "*.sfx", "*.asset", "*.map"}));
  // Only the lengths of the two skip lists are pinned; swapping one entry for another would pass
  // here.
  EXPECT_EQ(s.skip_files.size(), 6u);
  EXPECT_EQ(s.skip_dirs.size(), 11u);
  EXPECT_EQ(s.extra_skip_dirs, std::vector<std::string>{"resources"});
  // The byte limits are powers of two: 2 MiB per file, 2 GiB per scan and 64 MiB per read.
  // 2147483648 is one more than a signed 32-bit integer can hold, so the field needs a wider or
  // unsigned type.
  EXPECT_EQ(s.max_file_size, 2097152u);
  EXPECT_EQ(s.max_files, 100000u);
  EXPECT_EQ(s.max_total_bytes, 2147483648u);
  EXPECT_EQ(s.max_read_bytes, 67108864u);
}

TEST(ScanSettings, FileKinds) {
  // The text after the last dot decides, in either case, so "a.b.yml" counts as yml. A name that
  // merely starts with a dot, as in "x/.txt", has no extension, and neither does "a.". An
  // extension that is not valid UTF-8 falls back to Other instead of failing.
  const std::pair<const char*, FileKind> cases[] = {
      {"events/Foo.TXT", FileKind::Script}, {"a.asset", FileKind::Script},   {"x/.txt", FileKind::Other},
      {"README", FileKind::Other},          {"a.b.yml", FileKind::Localisation}, {"a/..", FileKind::Other},
      {"a.", FileKind::Other},              {"l.CSV", FileKind::Localisation}, {"x.\xff", FileKind::Other},
  };
  for (const auto& [path, kind] : cases) EXPECT_EQ(fm::file_kind(path), kind) << path;
  // Directory names are compared whole and without regard to case, so "gits" is not caught by the
  // entry that catches ".GIT".
  EXPECT_TRUE(fm::is_default_skip_dir("Node_Modules"));
  EXPECT_TRUE(fm::is_default_skip_dir(".GIT"));
  EXPECT_FALSE(fm::is_default_skip_dir("gits"));
  EXPECT_TRUE(fm::is_resources_dir("ReSources"));
}

// Runs each relative path through the rules for its kind. Localisation files need an accepted top
// folder and no dot-prefixed folder or name below it, script files need a script folder and a
// matching glob, both case-sensitive, and Other files pass once their kind is requested.
TEST(ScanSettings, ClassifyFile) {
  TempTree tree;
  auto s = fm::default_scan_settings();
  s.root = tree.root();
  const std::vector<FileKind> all = {FileKind::Script, FileKind::Localisation, FileKind::Other};
  struct Case {
    const char* rel;
    bool accepted;
  };
  const Case cases[] = {
      {"localisation/english/x_l_english.yml", true},
      {"Localization/x.yml", true},
      {"loc/x.yml", false},
      {"localisation/.old/x.yml", false},
      {"localisation/.x.yml", false},
      {"localisation_synced/x.csv", true},
      {"common/x.txt", true},
      {"history/x.txt", true},
      {"gfx/y.gfx", true},
      {"common.txt", false},
      {"commons/x.txt", false},
      {"Common/x.txt", false},
      {"events/Foo.TXT", false},   // Script, but "*.txt" does not match the name
      {"common/README.txt", false},
      {"common/readme.txt", true},
      {"docs/notes.md", false},
      {"docs/notes.bin", true},    // Other: no folder or size test
  };
  for (const auto& c : cases) {
    // The file is created first, so the size test has real metadata to read.
    const auto path = tree.file(c.rel);
    EXPECT_EQ(fm::classify_file(s, all, path, c.rel).has_value(), c.accepted) << c.rel;
  }
  // Reuses files created by the loop. "docs/notes.bin" was accepted there and is refused here only
  // because Other is not among the wanted kinds; an empty list of kinds accepts nothing.
  EXPECT_FALSE(fm::classify_file(s, {FileKind::Script}, tree / "docs/notes.bin", "docs/notes.bin"));
  EXPECT_FALSE(fm::classify_file(s, {}, tree / "common/x.txt", "common/x.txt"));

  // Separators around a configured folder are ignored, backslashes included, so all three
  // spellings mean "common".
  for (const char* folder : {"common/", "/common", "common\\"}) {
    s.script_folders = {folder};
    EXPECT_TRUE(fm::in_script_folder(s, "common/x.txt")) << folder;
  }
  // "/" has nothing left once its separators are gone and must not turn into a prefix that matches
  // every path. "." does admit files directly in the root: "common.txt", refused in the table
  // above, now passes.
  s.script_folders = {"/"};
  EXPECT_FALSE(fm::in_script_folder(s, "common/x.txt"));
  s.script_folders = {"."};
  EXPECT_TRUE(fm::classify_file(s, all, tree / "common.txt", "common.txt"));
}

// The limit is inclusive: with a maximum of 10, a file of 10 bytes passes and one of 11 does not.
// A file whose size cannot be read is still included, which leaves the failure to whoever opens
// it.
TEST(ScanSettings, SizeLimitOfScriptFiles) {
  TempTree tree;
  auto s = fm::default_scan_settings();
  s.max_file_size = 10;
  const auto exact = tree.file("common/a.txt", std::string(10, 'x'));
  const auto over = tree.file("common/b.txt", std::string(11, 'x'));
  EXPECT_TRUE(fm::include_script_file(s, exact, "common/a.txt"));
  EXPECT_FALSE(fm::include_script_file(s, over, "common/b.txt"));
  EXPECT_TRUE(fm::include_script_file(s, tree / "common/gone.txt", "common/gone.txt"));  // size unreadable
  // Zero switches the limit off, so the 11-byte file refused above is now accepted.
  s.max_file_size = 0;
  EXPECT_TRUE(fm::include_script_file(s, over, "common/b.txt"));
}

// A file may be exactly as long as the cap; one byte more is an error, not a truncated result.
// This holds at zero too, where the empty file passes and the 10-byte file fails.
TEST(TextFile, CapIsExact) {
  TempTree tree;
  const auto ten = tree.file("ten.txt", std::string(10, 'a'));
  const auto eleven = tree.file("eleven.txt", std::string(11, 'a'));
  const auto empty = tree.file("empty.txt", "");
  auto ok = fm::read_text_file_capped(ten, 10);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok.value().size, 10u);
  auto too_large = fm::read_text_file_capped(eleven, 10);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().fmt(), "file exceeds the 10 byte read cap: " + eleven.string());
  EXPECT_TRUE(fm::read_text_file_capped(empty, 0));
  EXPECT_FALSE(fm::read_text_file_capped(ten, 0));
  // The largest cap guards the arithmetic: a reader that probes one byte past the cap would wrap
  // to zero here and refuse everything.
  EXPECT_TRUE(fm::read_text_file_capped(eleven, UINT64_MAX));
  auto e = fm::read_text_file_capped(empty, 5);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.value().text, "");
  EXPECT_EQ(e.value().encoding, fm::TextEncoding::Utf8);
}

// Files read in one piece, in several, and ones whose metadata gives no size (a kernel file)
// come back whole; the cap still cuts a file that is larger than its metadata said.
TEST(TextFile, ReadsWholeFilesOfAnySize) {
  TempTree tree;
  std::string large;
  // Numbering the lines makes each one different, so a piece that is lost, repeated or swapped
  // between reads changes the text.
  for (int i = 0; large.size() < 300000; ++i) large += "line_" + std::to_string(i) + " = yes\n";
  auto read = fm::read_text_file_capped(tree.file("large.txt", large), 1 << 20);
  ASSERT_TRUE(read);
  EXPECT_EQ(read.value().text, large);
  EXPECT_EQ(read.value().size, large.size());
  // The limited reader cuts at the limit and succeeds where the capped reader would return an
  // error.
  auto limited = fm::read_text_file_limited(tree.file("large2.txt", large), 70000);
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited.value().first, large.substr(0, 70000));
  // This path exists on Linux only, so the check is skipped elsewhere.
  if (std::filesystem::exists("/proc/self/status")) {
    auto unsized = fm::read_text_file_limited("/proc/self/status", 1 << 20);
    ASSERT_TRUE(unsized);
    EXPECT_NE(unsized.value().first.find("Name:"), std::string::npos);
    // The cap has to be enforced on the bytes that arrive, since the metadata gives no usable size
    // to compare beforehand.
    auto cut = fm::read_text_file_capped("/proc/self/status", 20);
    EXPECT_FALSE(cut);
  }
}

// Valid UTF-8 keeps its byte order mark in the text and reports it through the encoding. One
// invalid byte makes the reader fall back to Windows-1252 and drop the mark: EF BB BF 80 becomes
// the euro sign alone. The size still counts the 4 bytes read, not the 3 bytes of decoded text.
TEST(TextFile, DecodesWhatItReads) {
  TempTree tree;
  auto bom = fm::read_text_file_capped(tree.file("bom.txt", "\xEF\xBB\xBF"), 100);
  ASSERT_TRUE(bom);
  EXPECT_EQ(bom.value().text, "\xEF\xBB\xBF");
  EXPECT_EQ(bom.value().encoding, fm::TextEncoding::Utf8Bom);
  auto euro = fm::read_text_file_capped(tree.file("euro.txt", "\xEF\xBB\xBF\x80"), 100);
  ASSERT_TRUE(euro);
  EXPECT_EQ(euro.value().text, "\xE2\x82\xAC");
  EXPECT_EQ(euro.value().encoding, fm::TextEncoding::Windows1252);
  EXPECT_EQ(euro.value().size, 4u);
  auto limited = fm::read_text_file_limited(tree.file("long.txt", "abcdef"), 3);
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited.value().first, "abc");
  // The second member is the number of bytes read, 3, not the file's length of 6.
  EXPECT_EQ(limited.value().second, 3u);
}

TEST(TextFile, RefusesWhatIsNotARegularFile) {
  TempTree tree;
  const auto missing = fm::read_text_file_capped(tree / "missing.txt", 100);
  ASSERT_FALSE(missing);
  // A search from the end limited to position 0 is a prefix test; the rest of the message is left
  // open because it depends on the system.
  EXPECT_EQ(missing.error().fmt().rfind("IO error: ", 0), 0u);
  // A FIFO without a writer would block a plain open; it is refused at once.
  const auto fifo = tree.fifo("pipe.txt");
  const auto read = fm::read_text_file_capped(fifo, 100);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().fmt(), "IO error: not a regular file");
  EXPECT_FALSE(fm::read_text_file_capped(tree.dir("folder"), 100));
  EXPECT_FALSE(fm::read_text_file_limited(fifo, 100));
}

TEST(TextFile, PathKeysAndErrorTexts) {
  EXPECT_EQ(fm::path_key("/a/b.txt"), "/a/b.txt");
  // A path that is not valid UTF-8 gets a key made of a NUL, a tag and its bytes in hex, so 2f 61
  // ff stands for "/a\xff". No real path contains a NUL, so such a key cannot collide with an
  // ordinary one. The explicit length of 19 is needed because the string would otherwise end at
  // that NUL.
  EXPECT_EQ(fm::path_key("/a\xff"), std::string("\0qelvok-path:2f61ff", 19));
  EXPECT_EQ(fm::FileScanError::directory_missing("/x").fmt(), "directory does not exist: /x");
  EXPECT_EQ(fm::FileScanError::budget_exhausted("/x/a.txt").fmt(), "file-count budget exhausted at /x/a.txt");
  EXPECT_EQ(fm::FileScanError::io(std::string("source changed during scan")).fmt(),
            "IO error: source changed during scan");
  // Display text replaces the bad byte with U+FFFD. That loses information, so it cannot serve as
  // a key.
  EXPECT_EQ(fm::display_path("/a\xff"), "/a\xEF\xBF\xBD");
}

// Keys are case-sensitive and a later line overwrites an earlier one. "archive" writes to the same
// field as "path", so the zip wins, while "replace_path" accumulates, empty values included. A
// line is split at its first equals sign, giving "a=b", and a backslash before the closing quote
// is plain text. Lines that fit no known key are passed over.
TEST(ModDescriptor, ParsesLines) {
  const auto d = fm::parse_mod_descriptor_text(
      "\xEF\xBB\xBF# comment\r\n"
      "name = \"My Mod\"\r\n"
      "name = Second Name   # trailing\n"
      "Name = ignored\n"
      "path = \"mod/my mod\" # comment\n"
      "archive = mod/x.zip\n"
      "replace_path = \"common\\Scripted_Effects\\\"\n"
      "replace_path = a=b\n"
      "replace_path = \"\"\n"
      "tags = {\n  \"Gameplay\"\n}\n"
      "no equals here\n"
      "picture = \"unterminated");
  EXPECT_EQ(d.name, "Second Name");
  EXPECT_EQ(d.path, std::optional<std::string>("mod/x.zip"));
  EXPECT_EQ(d.replace_paths, (std::vector<std::string>{"common\\Scripted_Effects\\", "a=b", ""}));
  EXPECT_EQ(fm::parse_mod_descriptor_text("name = \"open quote").name, "open quote");
  EXPECT_EQ(fm::parse_mod_descriptor_text("name = Caf\xC3\xA9").name, "Caf\xC3\xA9");
}

TEST(ModDescriptor, FilesAreReadCappedAndRegularOnly) {
  TempTree tree;
  // The byte E9 is not valid UTF-8 here, so the name takes the Windows-1252 route and comes out as
  // the two bytes C3 A9.
  tree.file("m/descriptor.mod", "name = \"Caf\xE9\"\nreplace_path = \"History/Countries/\"\n");
  const auto d = fm::read_mod_descriptor(tree / "m");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->name, "Caf\xC3\xA9");  // Windows-1252
  std::vector<std::string> keys;
  // Collecting normalises as it goes: lower case, no trailing slash. The keys can then be compared
  // directly with those of a ShadowSet.
  fm::collect_replace_paths(keys, tree / "m");
  EXPECT_EQ(keys, std::vector<std::string>{"history/countries"});
  tree.fifo("f/descriptor.mod");
  EXPECT_FALSE(fm::read_mod_descriptor(tree / "f"));
  // One byte over the cap rejects the descriptor as a whole; it is not parsed from a truncated
  // prefix.
  tree.file("big/descriptor.mod", std::string(fm::kDescriptorReadCap + 1, ' '));
  EXPECT_FALSE(fm::read_mod_descriptor(tree / "big"));
  EXPECT_FALSE(fm::read_mod_descriptor(tree / "none"));
}

// The fingerprint ignores order and duplicates, so {b, a, a} equals {a, b}. It does not normalise,
// so "b/" differs from "b" and paths must be normalised beforehand. Its length is the 3 characters
// of "rp:" plus 16 hex digits.
TEST(ReplacePaths, KeysAndFingerprint) {
  EXPECT_EQ(fm::normalize_replace_path("common\\Scripted_Effects\\"), "common/scripted_effects");
  EXPECT_EQ(fm::normalize_replace_path("///"), "");
  EXPECT_EQ(fm::replace_paths_fingerprint({}), "rp:cbf29ce484222325");
  const std::vector<std::string> a{"b", "a", "a"};
  const std::vector<std::string> b{"a", "b"};
  const std::vector<std::string> c{"a", "b/"};
  EXPECT_EQ(fm::replace_paths_fingerprint(a), fm::replace_paths_fingerprint(b));
  EXPECT_NE(fm::replace_paths_fingerprint(b), fm::replace_paths_fingerprint(c));
  EXPECT_EQ(fm::replace_paths_fingerprint(b).size(), 19u);
}

// A directory entry covers the files directly inside it, neither deeper ones nor the directory
// itself. The parent is compared as a whole, so "common/foo" does not reach into "common/foobar".
// Queries are matched regardless of case and slash direction.
TEST(ShadowSet, FilesAndDirectChildrenOfReplaceDirectories) {
  fm::ShadowSet set;
  const std::vector<std::string> files{"Common\\Foo.txt"};
  const std::vector<std::string> dirs{"history/countries", "common/foo"};
  set.extend(files, dirs);
  EXPECT_TRUE(set.contains("common/foo.txt"));
  EXPECT_TRUE(set.contains("History\\Countries\\ABC - Name.txt"));
  EXPECT_FALSE(set.contains("history/countries/sub/x.txt"));
  EXPECT_FALSE(set.contains("history/countries"));
  EXPECT_FALSE(set.contains("history/countries/"));
  EXPECT_FALSE(set.contains("common/foobar/x.txt"));
}

TEST(ShadowSet, ShadowedFilesBelowARoot) {
  TempTree tree;
  const auto file = tree.file("game/common/units/a.txt");
  tree.symlink(tree / "game", "link");
  fm::ShadowSet set;
  const std::vector<std::string> dirs{"common/units"};
  set.extend({}, dirs);
  EXPECT_TRUE(fm::is_shadowed_file(set, tree / "game", file));
  // The file's path does not start with the link's path as text; only after both are resolved does
  // the file lie below the root, as "common/units/a.txt".
  EXPECT_TRUE(fm::is_shadowed_file(set, tree / "link", file));  // through the canonical retry
  // Without a common root there is no relative path to look up, so the answer is false.
  EXPECT_FALSE(fm::is_shadowed_file(set, tree / "elsewhere", file));
}
