// Listing the rules directory, the file allowance, the per-file and total byte limits.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>

#include "load_temp_dir.hpp"
#include "profiling/profiling.hpp"
#include "rules/load.hpp"
#include "rules/load_read.hpp"
#include "set_helpers.hpp"

namespace qelvok::rules {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Strips the temporary root, whose name differs per run, and joins with forward slashes, so a
// listing compares with plain literals. The step works on path text alone and resolves no symlink.
std::vector<std::string> relative(const std::vector<fs::path>& paths, const fs::path& root) {
  std::vector<std::string> out;
  for (const fs::path& p : paths) out.push_back(p.lexically_relative(root).generic_string());
  return out;
}

// Seven of the eleven files are listed. `.qzt` is left out because a name that is just a dot and a
// suffix has an empty extension, and `mods/modifiers.log` because its directory is not a logs
// directory. The expected order is by byte, so upper case sorts before lower case.
TEST(ListRuleFiles, OrderExtensionsAndSpecialFiles) {
  TempDir dir;
  for (const char* name : {"b.qzt", "A/x.qzt", "a.qzt", "c.QZT", ".qzt", "a.qzt.bak", "notes.txt",
                           "LOGS/Modifiers.Log", "mods/modifiers.log", "deep/er/Folders.QZT",
                           "A/B/y.qzt"}) {
    dir.write(name, "x = y\n");
  }
  // Both links lead to entries that are also reachable directly. Following them would show up as
  // extra paths such as `link.qzt` or `linkdir/x.qzt`.
  fs::create_symlink(dir.path() / "a.qzt", dir.path() / "link.qzt");
  fs::create_directory_symlink(dir.path() / "A", dir.path() / "linkdir");

  std::vector<fs::path> paths;
  std::vector<RulesDiagnostic> findings;
  std::uint64_t allowance = 100;
  list_rule_files(dir.path(), paths, findings, allowance);
  EXPECT_TRUE(findings.empty());
  EXPECT_EQ(relative(paths, dir.path()),
            (std::vector<std::string>{"A/B/y.qzt", "A/x.qzt", "LOGS/Modifiers.Log", "a.qzt",
                                      "b.qzt", "c.QZT", "deep/er/Folders.QZT"}));
  // Only listed files are charged: 100 - 7 = 93. Skipped names and links cost nothing.
  EXPECT_EQ(allowance, 93u);
}

// Directory and file name both match without regard to case. None of these paths is created here,
// so the answer rests on the path text.
TEST(ListRuleFiles, ModifiersLogNeedsALogsDirectory) {
  EXPECT_TRUE(is_modifiers_log("x/logs/modifiers.log"));
  EXPECT_TRUE(is_modifiers_log("x/LOGS/Modifiers.LOG"));
  EXPECT_FALSE(is_modifiers_log("x/log/modifiers.log"));
  EXPECT_FALSE(is_modifiers_log("x/logs/modifiers.txt"));
}

TEST(ListRuleFiles, MissingDirectoryAndFileAsDirectory) {
  TempDir dir;
  const fs::path file = dir.write("plain.qzt", "x = y");
  for (const fs::path& target : {dir.path() / "missing", file}) {
    std::vector<fs::path> paths;
    std::vector<RulesDiagnostic> findings;
    std::uint64_t allowance = 10;
    list_rule_files(target, paths, findings, allowance);
    EXPECT_TRUE(paths.empty());
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].code, "QZ600");
    EXPECT_EQ(findings[0].path, target);
    EXPECT_EQ(findings[0].line, 1u);
    EXPECT_EQ(findings[0].column, 0u);
    EXPECT_EQ(findings[0].severity, RuleSeverity::Error);
    EXPECT_TRUE(findings[0].message.starts_with("read directory error: ")) << findings[0].message;
  }
}

TEST(ListRuleFiles, FileAllowanceStopsTheListingAndIsLogged) {
  TempDir dir;
  std::FILE* log = std::tmpfile();
  ASSERT_NE(log, nullptr);
  // The logger must be pointed at `log` before the load, or the warning checked at the end would
  // not be captured.
  profiling::init_logging_from("qelvok_rules=warn", std::nullopt, log);

  for (const char* name : {"a.qzt", "b.qzt", "c/c.qzt", "d.qzt"}) dir.write(name, "x = y\n");
  // The budget's fields are file count, total bytes and bytes per file; a zero sets no limit.
  // Stopping at two files is not a finding, only a log line.
  LoadedRules loaded = load_rules(dir.path(), test::table(), ScanBudget{2, 0, 0});
  EXPECT_TRUE(loaded.findings.empty());
  ASSERT_EQ(loaded.rules.root_rules.size(), 2u);

  std::vector<fs::path> paths;
  std::vector<RulesDiagnostic> findings;
  // The allowance is passed by reference and counted down: after three files it is 0 and `d.qzt`
  // is not listed.
  std::uint64_t allowance = 3;
  list_rule_files(dir.path(), paths, findings, allowance);
  EXPECT_EQ(relative(paths, dir.path()), (std::vector<std::string>{"a.qzt", "b.qzt", "c/c.qzt"}));
  EXPECT_EQ(allowance, 0u);

  // A stream that was just written must be flushed and repositioned before it can be read.
  std::fflush(log);
  std::rewind(log);
  std::string text;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, log)) text.append(buffer, n);
  // The logger keeps writing to `log` for the rest of the process, so it stays open.
  EXPECT_NE(text.find("rules file allowance reached"), std::string::npos) << text;
}

TEST(LoadRuleFile, PerFileCapIsInclusive) {
  TempDir dir;
  // The trailing spaces change the size but not the rules, so the two files differ only in which
  // side of the cap they fall on.
  const fs::path exact = dir.write("exact.qzt", "a = yes\n  ");  // 10 bytes
  const fs::path over = dir.write("over.qzt", "a = yes\n   ");  // 11 bytes
  std::atomic<std::uint64_t> bytes{0};
  const ScanBudget budget{0, 0, 10};
  RulesFileResult ok = load_rule_file(exact, test::table(), budget, bytes);
  EXPECT_TRUE(ok.findings.empty());
  EXPECT_EQ(ok.rules.root_rules.size(), 1u);
  RulesFileResult refused = load_rule_file(over, test::table(), budget, bytes);
  ASSERT_EQ(refused.findings.size(), 1u);
  EXPECT_EQ(refused.findings[0],
            make_rules_diagnostic(over, "read error: file exceeds the 10 byte read cap: " +
                                            over.string(),
                                  "QZ600"));
  EXPECT_TRUE(refused.rules.root_rules.empty());
}

TEST(LoadRuleFile, SparseFileOverThe64MiBCap) {
  TempDir dir;
  const fs::path big = dir.path() / "big.qzt";
  {
    // The inner scope closes the stream, so the six bytes are on disk before the file is resized.
    std::ofstream out(big, std::ios::binary);
    out << "a = b\n";
  }
  fs::resize_file(big, 67108864ULL + 1);  // sparse: no data blocks are written
  std::atomic<std::uint64_t> bytes{0};
  RulesFileResult result = load_rule_file(big, test::table(), kRulesScanBudget, bytes);
  ASSERT_EQ(result.findings.size(), 1u);
  EXPECT_EQ(result.findings[0].message,
            "read error: file exceeds the 67108864 byte read cap: " + big.string());
  // A file refused for its size adds nothing to the running total.
  EXPECT_EQ(bytes.load(), 0u);
}

TEST(LoadRuleFile, TotalByteBudget) {
  TempDir dir;
  const fs::path a = dir.write("a.qzt", "aaaa = yes\n");  // 11 bytes
  const fs::path b = dir.write("b.qzt", "bb = yes\n");    // 9 bytes
  const fs::path c = dir.write("c.qzt", "c = d\n");       // 6 bytes
  const fs::path empty = dir.write("e.qzt", "");
  // The counter is shared by all the calls: 11 + 9 = 20 just fits, and 6 more would make 26, so
  // `c` is refused and the count stays at 20. The empty file still loads with the budget used up.
  const ScanBudget budget{0, 20, 0};
  std::atomic<std::uint64_t> bytes{0};
  EXPECT_TRUE(load_rule_file(a, test::table(), budget, bytes).findings.empty());
  EXPECT_TRUE(load_rule_file(b, test::table(), budget, bytes).findings.empty());  // exactly 20
  RulesFileResult refused = load_rule_file(c, test::table(), budget, bytes);
  ASSERT_EQ(refused.findings.size(), 1u);
  EXPECT_EQ(refused.findings[0], make_rules_diagnostic(c, "scan byte budget exceeded", "QZ600"));
  EXPECT_TRUE(refused.rules.root_rules.empty());
  EXPECT_TRUE(load_rule_file(empty, test::table(), budget, bytes).findings.empty());
  EXPECT_EQ(bytes.load(), 20u);

  // In a whole load, which file is refused depends on the threads; exactly one is.
  LoadedRules loaded = load_rules(dir.path(), test::table(), budget);
  // Any two of the non-empty files fit (at most 20 bytes) but all three do not (26), so one is
  // refused in whatever order they are read. The empty file needs no bytes and so cannot be the
  // one.
  ASSERT_EQ(loaded.findings.size(), 1u);
  EXPECT_EQ(loaded.findings[0].message, "scan byte budget exceeded");
  EXPECT_NE(loaded.findings[0].path, empty);
  EXPECT_EQ(loaded.rules.root_rules.size(), 2u);
}

TEST(LoadRuleFile, FifoDoesNotStallTheLoad) {
  TempDir dir;
  // Opening a pipe for reading normally blocks until a writer appears, so a loader that tried it
  // would hang here instead of failing.
  ASSERT_EQ(::mkfifo((dir.path() / "pipe.qzt").c_str(), 0600), 0);
  dir.write("a.qzt", "a = yes\n");
  LoadedRules loaded = load_rules(dir.path(), test::table(), kRulesScanBudget);
  EXPECT_TRUE(loaded.findings.empty());
  EXPECT_EQ(loaded.rules.root_rules.size(), 1u);
}

TEST(CappedRead, DecodesWindows1252AndKeepsUtf8) {
  EXPECT_EQ(decode_text("caf\xC3\xA9").first, "caf\xC3\xA9");
  EXPECT_EQ(decode_text("\xEF\xBB\xBFx").second, TextEncoding::Utf8Bom);
  // The literal is split because `c`, `a` and `f` are hex digits and would be read as part of the
  // `\xBF` escape. The bytes open with a UTF-8 mark, but `\xE9` before a space is not valid UTF-8,
  // so the text is decoded as Windows-1252 and the mark is dropped: `\xE9` becomes é and `\x80`
  // becomes the euro sign.
  auto [text, encoding] = decode_text("\xEF\xBB\xBF" "caf\xE9 \x80");
  EXPECT_EQ(encoding, TextEncoding::Windows1252);
  EXPECT_EQ(text, "caf\xC3\xA9 \xE2\x82\xAC");
}

}  // namespace
}  // namespace qelvok::rules
