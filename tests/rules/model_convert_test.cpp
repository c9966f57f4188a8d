// The per-file rules converter, checked against golden text dumps of hand-written fixtures.
// QELVOK_UPDATE_GOLDEN=1 rewrites the goldens.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "parser/parser.hpp"
#include "rules/aliases.hpp"
#include "rules/convert.hpp"
#include "rules/converter.hpp"
#include "rules/directives.hpp"
#include "rules/rule_set.hpp"
#include "rules/text_form.hpp"
#include "string_table/string_table.hpp"
#include "../testsupport/golden.hpp"

namespace qelvok::rules {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line endings as they are, so positions in the dumps do not depend on the
// platform. A file that cannot be opened gives an empty string, not an error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Items keep their vector order and carry their index, so a reordering shows up in the golden as
// well as a changed item. An empty list writes nothing.
template <class T>
void dump_list(std::string& out, const char* member, const std::vector<T>& items) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    out += member;
    out += '[' + std::to_string(i) + "] = ";
    write_text_form(out, items[i]);
    out += '\n';
  }
}

// The set is copied and sorted first, so the dump does not depend on its iteration order. The
// whole set goes on one line, and an empty set is left out.
template <class Set>
void dump_set(std::string& out, const char* member, const Set& set) {
  if (set.empty()) return;
  std::vector<std::string> sorted(set.begin(), set.end());
  std::sort(sorted.begin(), sorted.end());
  out += member;
  out += " = ";
  write_text_form(out, sorted);
  out += '\n';
}

// Sorting the keys and then looking each one up gives a stable order for any map type. The lookup
// cannot miss, because the keys were just taken from the same map.
template <class Map>
void dump_map(std::string& out, const char* member, const Map& map) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : map) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  for (const std::string& k : keys) {
    out += member;
    out += '[';
    write_text_form(out, k);
    out += "] = ";
    write_text_form(out, map.find(k)->second);
    out += '\n';
  }
}

// The per-file rule set, one definition per line, then the findings of the per-file checks.
std::string dump_file(std::string_view text) {
  // The parser, the converter and the alias key check all get this one table, since the parsed
  // file's texts are interned in it.
  const auto table = string_table::new_table();
  const parser::ParsedFile file = parser::parse_string(text, table);
  const RuleSet rs = convert_file(file, table);
  std::string out;
  // The order of these calls is the order of sections in the golden files; moving one changes each
  // golden that has both sections.
  dump_list(out, "types", rs.types);
  dump_list(out, "aliases", rs.aliases);
  dump_list(out, "single_aliases", rs.single_aliases);
  dump_list(out, "enums", rs.enums);
  dump_list(out, "complex_enums", rs.complex_enums);
  dump_list(out, "root_rules", rs.root_rules);
  dump_list(out, "modifiers", rs.modifiers);
  dump_list(out, "scopes", rs.scopes);
  dump_list(out, "links", rs.links);
  dump_map(out, "value_sets", rs.value_sets);
  dump_map(out, "modifier_categories", rs.modifier_categories);
  dump_set(out, "link_names", rs.link_names);
  dump_set(out, "localisation_commands", rs.localisation_commands);
  // Parse errors do not stop the conversion: the rules above come from whatever the parser could
  // recover, and the errors follow them.
  for (const parser::ParseError& e : file.errors) {
    out += "parse error " + std::to_string(e.line) + ":" + std::to_string(e.column) + " " +
           e.message + "\n";
  }
  // Each comment in the file is checked, whether or not a rule uses it. An empty result means
  // there is nothing to report and adds no line.
  for (const parser::Comment& c : file.comments) {
    if (auto message = check_directive_line(file.comment_text_of(c))) {
      out += "directive check " + std::to_string(c.start.line) + ":" +
             std::to_string(c.start.column) + " " + *message + "\n";
    }
  }
  for (const AliasKeyFinding& f : check_alias_keys(file, table)) {
    out += "alias key check " + std::to_string(f.line) + ":" + std::to_string(f.column) + " " +
           f.message + "\n";
  }
  return out;
}

class ConvertGolden : public testing::TestWithParam<const char*> {};

TEST_P(ConvertGolden, MatchesGolden) {
  const fs::path root = QELVOK_SOURCE_DIR;
  const fs::path fixture = root / "tests/fixtures/rules" / (std::string(GetParam()) + ".qzt");
  const fs::path golden = root / "tests/golden/rules/convert" / (std::string(GetParam()) + ".txt");
  // Stops here if the fixture is missing; `read_file` would otherwise return an empty text and the
  // failure would look like a golden mismatch.
  ASSERT_TRUE(fs::exists(fixture)) << fixture;
  const std::string actual = dump_file(read_file(fixture));
  // The comparison returns a description of the difference, and an empty one means a match.
  const std::string difference = testsupport::compare_golden(golden, actual);
  EXPECT_TRUE(difference.empty()) << difference;
}

// Each name stands for a pair: `<name>.qzt` among the fixtures and `<name>.txt` among the goldens.
// A new case needs both.
INSTANTIATE_TEST_SUITE_P(Fixtures, ConvertGolden,
                         testing::Values("rule_conversion", "comment_directives",
                                         "type_definitions", "scopes_links_modifiers", "enums",
                                         "aliases", "converter"));

TEST(ValueText, ScalarsAndQuotes) {
  const auto table = string_table::new_table();
  const auto file = parser::parse_string(
      "a = \"q\"\nc = 3.0\nd = 0.25\ne = -7\nf = yes\ng = { }\nh = 1e5\ni = "
      "100000000000000000000000\n",
      table);
  std::vector<std::string> texts;
  for (const parser::ChildRef ref : file.children) {
    // The children also include comments, which have no value, so only entries are taken.
    if (ref.kind == parser::ChildKind::Entry) texts.push_back(value_text(file.entry(ref).value, table));
  }
  // Quotes are dropped and `3.0` loses its empty fraction. A block has no scalar text and gives an
  // empty string. `1e5` and the 24-digit integer come out as written, with no rounding or change
  // of notation.
  EXPECT_EQ(texts, (std::vector<std::string>{"q", "3", "0.25", "-7", "yes", "", "1e5",
                                             "100000000000000000000000"}));
  // Floats are written without an exponent, however large or small, and negative zero keeps its
  // sign.
  EXPECT_EQ(float_value_text(1e20), "100000000000000000000");
  EXPECT_EQ(float_value_text(-0.0), "-0");
  EXPECT_EQ(float_value_text(2.5e-5), "0.000025");
}

TEST(CommentGroups, CommentsBelongToTheNextChild) {
  const auto table = string_table::new_table();
  const auto file = parser::parse_string("# one\n\n#two  \na = b\nc = d\n# trailing\n", table);
  // There is one group per child, comments included, so the indexes line up with `file.children`:
  // 0 and 1 are the two comments, 2 is `a = b`, 3 is `c = d` and 4 is the trailing comment.
  const auto groups = comment_groups(file.children, file);
  ASSERT_EQ(groups.size(), file.children.size());
  // The blank line does not split the group, and the spaces after `#two` are trimmed. The last
  // comment has no child after it, so it ends up in no group.
  EXPECT_EQ(groups[2], (CommentLines{"# one", "#two"}));
  EXPECT_TRUE(groups[3].empty());
  EXPECT_TRUE(groups.back().empty());
}

TEST(AliasKeys, Grammar) {
  // Brackets inside the name must balance, and the one that closes the key must be its last
  // character. `a]b` closes too early and `a[b` leaves the outer bracket open, so both are
  // rejected, as is an empty name.
  EXPECT_EQ(parse_bracket_key("single_alias[a[b]]", "single_alias"), "a[b]");
  EXPECT_EQ(parse_bracket_key("single_alias[a]b]", "single_alias"), std::nullopt);
  EXPECT_EQ(parse_bracket_key("single_alias[a[b]", "single_alias"), std::nullopt);
  EXPECT_EQ(parse_bracket_key("single_alias[]", "single_alias"), std::nullopt);
  // The split is at the first colon, so later ones stay in the name: `trigger:a:b` gives `trigger`
  // and `a:b`. A missing colon or an empty side is rejected.
  const auto alias = parse_alias_key("alias[trigger:a:b]");
  ASSERT_TRUE(alias);
  EXPECT_EQ(alias->first, "trigger");
  EXPECT_EQ(alias->second, "a:b");
  EXPECT_EQ(parse_alias_key("alias[effect]"), std::nullopt);
  EXPECT_EQ(parse_alias_key("alias[:x]"), std::nullopt);
  EXPECT_EQ(parse_alias_key("alias[x:]"), std::nullopt);
}

TEST(AliasKeys, ReportLines) {
  // The result pairs the alias name with its message. The last argument, the node budget, appears
  // only in the budget message; the other two reasons ignore it.
  EXPECT_EQ(single_alias_report_line("x", UnexpandedReason::Cycle, 2, 1000000).second,
            "single_alias[x] is part of a reference cycle; 2 reference(s) left unexpanded");
  EXPECT_EQ(single_alias_report_line("y", UnexpandedReason::ChainLimit, 1, 1000000).second,
            "single_alias[y] nests deeper than the 10-level chain limit; 1 reference(s) left "
            "unexpanded");
  const auto budget = single_alias_report_line("z", UnexpandedReason::NodeBudget, 3, 1000000);
  EXPECT_EQ(budget.first, "z");
  EXPECT_EQ(budget.second,
            "single_alias[z] would take the rules past the 1000000-node expansion budget; 3 "
            "reference(s) left unexpanded");
}

}  // namespace
}  // namespace qelvok::rules

namespace qelvok::rules {
namespace {

// Converting must never fail or crash, whatever the file holds: every prefix of every fixture
// (cut mid-token, mid-string, mid-block) and real script files read as if they were rules.
TEST(ConvertRobustness, TruncatedFixturesAndCorpusFiles) {
  const fs::path root = QELVOK_SOURCE_DIR;
  const auto table = string_table::new_table();
  std::size_t converted = 0;
  for (const auto& item : fs::directory_iterator(root / "tests/fixtures/rules")) {
    if (item.path().extension() != ".qzt") continue;
    const std::string text = read_file(item.path());
    // Cuts fall at bytes 0, 3, 6 and so on, starting from the empty text, and can split a token, a
    // string or a multi-byte character.
    for (std::size_t cut = 0; cut <= text.size(); cut += 3) {
      const auto file = parser::parse_string(std::string_view(text).substr(0, cut), table);
      const RuleSet rs = convert_file(file, table);
      // Writing each rule out also walks everything the converter built, so a broken rule from a
      // cut file would show here.
      for (const RootRule& r : rs.root_rules) EXPECT_FALSE(text_form(r).empty());
      ++converted;
    }
  }
  const fs::path corpus = root / "../shared/corpus";
  // The corpus is optional: without that directory, the test runs on the fixtures alone.
  if (fs::exists(corpus)) {
    std::vector<fs::path> files;
    for (const auto& item : fs::recursive_directory_iterator(corpus)) {
      if (item.is_regular_file() && item.path().extension() == ".txt") files.push_back(item.path());
    }
    // Directory iteration has no fixed order, so the list is sorted before it is shortened; the
    // same 200 files are then read on each run.
    std::sort(files.begin(), files.end());
    if (files.size() > 200) files.resize(200);
    for (const fs::path& path : files) {
      const auto file = parser::parse_string(read_file(path), table);
      const RuleSet rs = convert_file(file, table);
      for (const RootRule& r : rs.root_rules) EXPECT_FALSE(text_form(r).empty());
      ++converted;
    }
  }
  // Keeps the test from passing when it found no input at all.
  EXPECT_GT(converted, 0u);
}

}  // namespace
}  // namespace qelvok::rules

#include <thread>

namespace qelvok::rules {
namespace {

// One tree converted from several threads at once gives the same result on each.
TEST(ConvertConcurrency, SameTreeFromManyThreads) {
  const fs::path root = QELVOK_SOURCE_DIR;
  const auto table = string_table::new_table();
  const auto file =
      parser::parse_string(read_file(root / "tests/fixtures/rules/type_definitions.qzt"), table);
  // The expected text is made on this thread before the others start, so they are compared with a
  // conversion that ran alone.
  const std::string expected = text_form(convert_file(file, table).types);
  // Sized up front so that each thread writes its own element and the vector never reallocates
  // under them.
  std::vector<std::string> results(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i) {
    // The index is captured by value because the loop goes on changing it. The tree and the table
    // are captured by reference, as sharing them is the point of the test.
    threads.emplace_back([&, i] { results[i] = text_form(convert_file(file, table).types); });
  }
  // Joining must come before the results are read and before the vector is destroyed, since
  // destroying a thread that is still joinable ends the process.
  for (std::thread& t : threads) t.join();
  for (const std::string& r : results) EXPECT_EQ(r, expected);
}

}  // namespace
}  // namespace qelvok::rules
