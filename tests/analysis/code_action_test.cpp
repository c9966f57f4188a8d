// Fix-all planning, the code action filters and the localisation key texts.
#include <gtest/gtest.h>

#include "analysis/code_action/action_filters.hpp"
#include "analysis/code_action/create_key_plan.hpp"
#include "analysis/code_action/fix_plan.hpp"
#include "analysis/code_action/loc_key_text.hpp"
#include "analysis/code_action/unattended.hpp"
#include "annotated.hpp"
#include "parser/line_index.hpp"

namespace qelvok::analysis::code_action {
namespace {


// Fix edits count lines from 1; the fixture's ranges count them from 0.
FixEdit edit_of(const testsupport::TextRange& r, std::string replacement) {
  return FixEdit{r.start.line + 1, static_cast<std::uint16_t>(r.start.column), r.end.line + 1,
                 static_cast<std::uint16_t>(r.end.column), std::move(replacement)};
}

std::vector<std::string> accepted_replacements(const FixPlan& plan, const std::vector<FixCandidate>& candidates) {
  std::vector<std::string> out;
  for (const auto i : plan.accepted) out.push_back(candidates[i].edit.replacement);
  return out;
}

TEST(FixPlan, OrdersByOffsetAndDropsOverlapsButKeepsTouchingAndSamePointInserts) {
  // Fix 0 and fix 1 replace the same token; fix 2 touches fix 0's end; fixes 3 and 4 insert at one
  // point.
  const auto a = testsupport::annotate("a = {\n  [[b]][[]] = [[c]]\n}\n");
  std::vector<FixCandidate> candidates{
      {0, edit_of(a.ranges[0], "B")},  {1, edit_of(a.ranges[0], "X")}, {2, edit_of(a.ranges[1], "!")},
      {3, edit_of(a.ranges[2], "C1")}, {4, FixEdit{2, 7, 2, 7, "@"}},  {5, FixEdit{2, 7, 2, 7, "#"}},
  };
  const auto plan = plan_fixes(a.text, candidates);
  EXPECT_EQ(accepted_replacements(plan, candidates), (std::vector<std::string>{"B", "!", "C1", "@", "#"}));
  EXPECT_EQ(plan.dropped, 1u);
  EXPECT_TRUE(plan.fix_dropped[1]);
  EXPECT_FALSE(plan.fix_dropped[0]);
}

TEST(FixPlan, AnEditAtTheDocumentStartSortsFirstAndIsTestedForOverlap) {
  // (0, 0) is where the editor places the edit: the start of the text. It must sort before a later
  // edit and must not be kept when it overlaps an edit that covers the start.
  const std::string text = "abc = 1\n";
  std::vector<FixCandidate> candidates{{0, FixEdit{1, 4, 1, 5, "="}}, {1, FixEdit{0, 0, 0, 0, "# header\n"}}};
  auto plan = plan_fixes(text, candidates);
  EXPECT_EQ(accepted_replacements(plan, candidates), (std::vector<std::string>{"# header\n", "="}));

  std::vector<FixCandidate> overlapping{{0, FixEdit{1, 0, 1, 3, "xyz"}}, {1, FixEdit{0, 0, 1, 2, "q"}}};
  plan = plan_fixes(text, overlapping);
  EXPECT_EQ(plan.accepted.size(), 1u);
  EXPECT_EQ(plan.dropped, 1u);
}

TEST(FixPlan, AFixThatLosesOneEditLosesAllItsEdits) {
  const auto a = testsupport::annotate("[[x]] = [[y]]\n[[z]] = 1\n");
  std::vector<FixCandidate> candidates{
      {0, edit_of(a.ranges[1], "Y")},                                  // fix 0 takes y
      {1, edit_of(a.ranges[0], "X")}, {1, edit_of(a.ranges[1], "Q")},  // fix 1: x and y
      {2, edit_of(a.ranges[2], "Z")},
  };
  const auto plan = plan_fixes(a.text, candidates);
  EXPECT_EQ(accepted_replacements(plan, candidates), (std::vector<std::string>{"Y", "Z"}));
  EXPECT_EQ(plan.dropped, 2u);
  EXPECT_TRUE(plan.fix_dropped[1]);
}

TEST(FixPlan, EntriesNamingOneFileArePlannedTogether) {
  const std::string text = "a = b\n";
  std::vector<FileFixes> files{
      {"file:///m/a.txt", {{0, FixEdit{1, 4, 1, 5, "c"}}}},
      {"file:///m/b.txt", {{0, FixEdit{1, 0, 1, 1, "z"}}}},
      {"file:///m/a.txt", {{0, FixEdit{1, 0, 1, 1, "d"}}, {1, FixEdit{1, 4, 1, 5, "e"}}}},
  };
  const auto plans = plan_file_fixes(std::span<const FileFixes>(files), [&](const std::string& key) -> const std::string* {
    return key == "file:///m/b.txt" ? nullptr : &text;
  });
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_EQ(plans[0].key, "file:///m/a.txt");
  ASSERT_EQ(plans[0].edits.size(), 2u);
  EXPECT_EQ(plans[0].edits[0].replacement, "d");
  EXPECT_EQ(plans[0].edits[1].replacement, "c");
  EXPECT_EQ(plans[0].overlapping, 1u);
}

// A fix-all removes only what its title names: a removal whose text holds a comment is left to the
// quick fix at the cursor, and no removal, not even at the cursor, joins the text around it into
// another statement. Each case is one removal fix (lines from 1), planned unattended and at the
// cursor.
TEST(FixPlan, RemovalsKeepCommentsAndTheTextAroundThemApart) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<FixEdit> edits;  // the edits of one fix, each removing text
    bool unattended;             // applied by a fix-all
    bool at_cursor;              // applied at the cursor
  };
  const std::vector<Case> cases{
      {"plain empty block", "if = {\n  limit = { }\n}\nc = d\n", {FixEdit{1, 0, 4, 0, ""}}, true, true},
      {"commented-out effect inside", "if = {\n  limit = { a = b }\n  #set_flag = x\n}\nc = d\n",
       {FixEdit{1, 0, 5, 0, ""}}, false, true},
      {"comment after a value on its line", "limit = { a = b # why\n}\nc = d\n", {FixEdit{1, 0, 3, 0, ""}}, false,
       true},
      {"'#' inside quoted strings", "a = \"#FF\"\nlimit = { b = \"x#\\\"#\" }\nc = d\n", {FixEdit{2, 0, 3, 0, ""}},
       true, true},
      {"a lone key and a stray operator", "x\nlimit = { }\n>\n", {FixEdit{2, 0, 3, 0, ""}}, false, false},
      {"a lone key and a block", "rgb\nlimit = { }\n{ 1 2 3 }\n", {FixEdit{2, 0, 3, 0, ""}}, false, false},
      {"an operator left without its value", "a = b\nlimit = { }\n}\n", {FixEdit{2, 0, 3, 0, ""}}, true, true},
      {"two removals that join only together", "x\nlimit = { }\nlimit = { }\n= 1\n",
       {FixEdit{2, 0, 3, 0, ""}, FixEdit{3, 0, 4, 0, ""}}, false, false},
      {"nothing before, a stray operator after", "limit = { }\n>\n", {FixEdit{1, 0, 2, 0, ""}}, true, true},
      {"tokens that would touch", "a = \"x\"limit = { }b = c\n", {FixEdit{1, 7, 1, 18, ""}}, false, false},
  };
  for (const auto& c : cases) {
    std::vector<FixCandidate> candidates;
    for (const auto& edit : c.edits) candidates.push_back(FixCandidate{0, edit});
    const auto unattended = plan_fixes(c.text, candidates);
    const auto cursor = plan_fixes(c.text, candidates, Attendance::Cursor);
    EXPECT_EQ(unattended.accepted.size(), c.unattended ? c.edits.size() : 0u) << c.name;
    EXPECT_EQ(unattended.withheld, c.unattended ? 0u : c.edits.size()) << c.name;
    EXPECT_EQ(unattended.fix_dropped[0], !c.unattended) << c.name;
    EXPECT_EQ(unattended.dropped, 0u) << c.name;
    EXPECT_EQ(cursor.accepted.size(), c.at_cursor ? c.edits.size() : 0u) << c.name;
  }
}

// A fix left to the cursor takes no part in the overlap test: the removal inside it, which keeps
// the comment, is still applied, and the file's plan counts the withheld edits apart.
TEST(FixPlan, AWithheldFixLeavesTheFixesInsideItAndIsCountedApart) {
  const std::string text = "if = {\n  limit = { }\n  # keep\n}\nc = d\n";
  const std::vector<FileFixes> files{{"file:///m/a.txt",
                                      {{0, FixEdit{1, 0, 5, 0, ""}},     // the if, with the comment
                                       {1, FixEdit{2, 2, 3, 2, ""}}}}};  // the empty limit
  const auto plans = plan_file_fixes(std::span<const FileFixes>(files), [&](const std::string&) { return &text; });
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_EQ(plans[0].edits, (std::vector<FixEdit>{FixEdit{2, 0, 3, 0, ""}}));  // the limit's whole line
  EXPECT_EQ(plans[0].withheld, 1u);
  EXPECT_EQ(plans[0].overlapping, 0u);
}

// The text the plan's edits make (edits in order, positions as fix edits give them).
std::string apply_plan(const std::string& text, const FixPlan& plan) {
  parser::LineIndex index(text, parser::fix::line_starts(text));
  std::string out;
  std::size_t copied = 0;
  for (const auto& edit : plan.edits) {
    const std::size_t start = index.offset_at(edit.start_line, edit.start_col);
    const std::size_t end = index.offset_at(edit.end_line, edit.end_col);
    out.append(text, copied, start - copied);
    out += edit.replacement;
    copied = end;
  }
  return out + text.substr(copied);
}

// A removal of a statement that ends its line stops at the line break and takes the blanks before
// it; one that stands on lines of its own takes those lines whole. The removals given reach, as
// validation's do, over the white space after the statement.
TEST(FixPlan, RemovalsTakeWholeLinesAndLeaveNoTextJoined) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<FixCandidate> fixes;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"indented, before a closing brace", "a = {\n\tb = 1\n\tlimit = { }\n}\n", {{0, FixEdit{3, 1, 4, 0, ""}}},
       "a = {\n\tb = 1\n}\n"},
      {"an else_if after the brace of its if", "x = {\n\tif = { a = b } else_if = {\n\t}\n}\n",
       {{0, FixEdit{2, 16, 4, 0, ""}}}, "x = {\n\tif = { a = b }\n}\n"},
      {"a statement follows on the line", "limit = { } a = b\n", {{0, FixEdit{1, 0, 1, 12, ""}}}, "a = b\n"},
      {"a comment follows on the line", "\tlimit = { } # why\nc = d\n", {{0, FixEdit{1, 1, 1, 13, ""}}},
       "\t# why\nc = d\n"},
      {"CR LF line breaks", "a = {\r\n\tlimit = { }\r\n}\r\n", {{0, FixEdit{2, 1, 3, 0, ""}}}, "a = {\r\n}\r\n"},
      {"the last line, without a line break", "a = b\n\tlimit = { }", {{0, FixEdit{2, 1, 2, 12, ""}}}, "a = b\n"},
      {"a character before takes two bytes", "\xc3\xa9 = 1 limit = { }\nb = 2\n", {{0, FixEdit{1, 6, 2, 0, ""}}},
       "\xc3\xa9 = 1\nb = 2\n"},
      {"blanks alone", "a = 1   \nb = 2\n", {{0, FixEdit{1, 5, 1, 8, ""}}}, "a = 1\nb = 2\n"},
      {"an edit before ends among the blanks", "x = 1  limit = { }\n",
       {{0, FixEdit{1, 4, 1, 6, "2"}}, {1, FixEdit{1, 7, 2, 0, ""}}}, "x = 2\n"},
      {"two statements, one removed after the other", "a = {\n\tlimit = { }\n\tlimit = { }\n}\n",
       {{0, FixEdit{2, 1, 3, 1, ""}}, {1, FixEdit{3, 1, 4, 0, ""}}}, "a = {\n}\n"},
  };
  for (const auto& c : cases) {
    for (const auto attendance : {Attendance::Unattended, Attendance::Cursor}) {
      const auto plan = plan_fixes(c.text, c.fixes, attendance);
      EXPECT_EQ(plan.accepted.size(), c.fixes.size()) << c.name;
      EXPECT_EQ(apply_plan(c.text, plan), c.expected) << c.name;
    }
  }
}

// Fixes that make the same edits (the branches of one `if` chain offer one removal) are one fix:
// its edit is made once, none of them counts as dropped, and they are withheld together.
TEST(FixPlan, FixesMakingTheSameEditsAreOne) {
  const std::string text = "a = {\n\tif = { } else_if = { }\n}\n";
  const FixEdit chain{2, 1, 3, 0, ""};
  const std::vector<FixCandidate> same{{0, chain}, {1, FixEdit{2, 1, 2, 8, "x"}}, {2, chain}};
  auto plan = plan_fixes(text, same);
  EXPECT_EQ(plan.edits, (std::vector<FixEdit>{FixEdit{2, 0, 3, 0, ""}}));
  EXPECT_EQ(plan.dropped, 1u);  // the edit inside, only
  EXPECT_EQ(plan.fix_dropped, (std::vector<bool>{false, true, false}));

  const std::string commented = "a = {\n\tif = { } # x\n\telse_if = { }\n}\n";
  const FixEdit across{2, 1, 4, 0, ""};
  plan = plan_fixes(commented, std::vector<FixCandidate>{{0, across}, {1, across}});
  EXPECT_TRUE(plan.edits.empty());
  EXPECT_EQ(plan.withheld, 1u);
  EXPECT_EQ(plan.dropped, 0u);
  EXPECT_EQ(plan.fix_dropped, (std::vector<bool>{true, true}));
}

// A removal that holds another finding's text is marked cursor-only when the file's findings are
// made; a finding inside whose own fix removes only text inside the same range does not count.
TEST(UnattendedFixes, ARemovalHoldingAnotherFindingIsLeftToTheCursor) {
  namespace v = qelvok::validation;
  const auto finding = [](v::Position start, std::optional<std::pair<v::Position, v::Position>> removal) {
    v::ValidationDiagnostic d;
    d.start = start;
    if (removal) d.fix = v::replace_fix("Remove", "", removal->first, removal->second);
    return d;
  };
  const v::Position if_start{10, 4};
  const v::Position if_end{20, 4};
  struct Case {
    const char* name;
    std::vector<v::ValidationDiagnostic> others;
    std::vector<parser::ParseError> errors;
    bool cursor_only;
  };
  const std::vector<Case> cases{
      {"nothing inside", {finding({9, 0}, std::nullopt), finding({20, 4}, std::nullopt)}, {}, false},
      {"a statement with a finding of its own", {finding({15, 6}, std::nullopt)}, {}, true},
      {"a finding on the removed key itself", {finding(if_start, std::nullopt)}, {}, false},
      {"a finding just after the key", {finding({10, 5}, std::nullopt)}, {}, true},
      {"an empty limit removed inside", {finding({11, 6}, std::pair{v::Position{11, 6}, v::Position{12, 4}})}, {},
       false},
      {"a guess inside", {[&] {
         auto d = finding({11, 6}, std::pair{v::Position{11, 6}, v::Position{11, 9}});
         d.fix->suggestion = true;
         return d;
       }()},
       {},
       true},
      {"a removal reaching past the range", {finding({19, 0}, std::pair{v::Position{19, 0}, v::Position{21, 0}})},
       {},
       true},
      {"a parse error inside", {}, {parser::ParseError{"no value", 12, 8}}, true},
      {"a finding without a line", {finding({0, 0}, std::nullopt)}, {}, false},
  };
  for (const auto& c : cases) {
    v::Diagnostics findings{finding(if_start, std::pair{if_start, if_end})};
    findings.insert(findings.end(), c.others.begin(), c.others.end());
    code_action::mark_fixes_over_findings(findings, c.errors);
    EXPECT_EQ(findings[0].fix->cursor_only, c.cursor_only) << c.name;
    for (std::size_t i = 1; i < findings.size(); ++i) {
      if (findings[i].fix && !findings[i].fix->suggestion) {
        EXPECT_FALSE(findings[i].fix->cursor_only) << c.name;
      }
    }
  }
}

TEST(FixPlan, SummaryTexts) {
  EXPECT_EQ(summary_message(1, 1, 3, 1, 0), "Applied 1 fix(es) across 1 file(s); 4 skipped (3 stale, 1 overlapping)");
  EXPECT_EQ(summary_message(0, 0, 3, 0, 0), "Applied 0 fix(es) across 0 file(s); 3 skipped (stale)");
  EXPECT_EQ(summary_message(2, 2, 0, 0, 1), "Applied 2 fix(es) across 2 file(s); 1 file(s) skipped (outside workspace)");
  EXPECT_EQ(summary_message(2, 1, 0, 2, 0), "Applied 2 fix(es) across 1 file(s); 2 skipped (overlapping)");
}

TEST(ActionFilters, KindRequested) {
  using Only = std::optional<std::vector<std::string>>;
  EXPECT_TRUE(kind_requested(std::nullopt, "quickfix"));
  EXPECT_FALSE(kind_requested(Only{std::vector<std::string>{}}, "quickfix"));
  EXPECT_TRUE(kind_requested(Only{{"source"}}, "source.fixAll"));
  EXPECT_FALSE(kind_requested(Only{{"source"}}, "quickfix"));
  EXPECT_FALSE(kind_requested(Only{{"sour"}}, "source.fixAll"));
  EXPECT_TRUE(kind_requested(Only{{"quickfix"}}, "quickfix"));
  EXPECT_FALSE(kind_requested(Only{{"quickfix"}}, "source.fixAll"));
}

TEST(ActionFilters, IgnoreCodeOncePerDistinctUnconfiguredCode) {
  const std::vector<std::optional<std::string>> codes{"QZ100", "QZ239", "QZ100", "qz100", "QZ10",
                                                      "QZ1000", "QZ223.hoi4", std::nullopt, "QZ300"};
  const std::vector<std::string> ignored{"qz300", "qz2"};
  EXPECT_EQ(ignore_code_firsts(codes, ignored), (std::vector<std::size_t>{0, 1, 3}));
}

TEST(LocKeyText, InsertionAfterLineKeepsTheFilesLineEndings) {
  struct Case {
    std::string text;
    std::uint32_t line;
    std::uint32_t at_line, at_char;
    std::string inserted;
  };
  const std::string entry = " k:0 \"TODO\"";
  const std::vector<Case> cases{
      {"", 0, 0, 0, entry + "\n"},
      {"l_english:\n a:0 \"A\"\n", 1, 2, 0, entry + "\n"},
      {"l_english:\r\n a:0 \"A\"\r\n b:0 \"B\"", 1, 2, 0, entry + "\r\n"},
      {"l_english:\n a:0 \"A\"", 1, 1, 8, "\n" + entry},
      {"l_english:\r\n a:0 \"\xF0\x9F\x98\x80\"", 1, 1, 9, "\r\n" + entry},
  };
  for (const auto& c : cases) {
    const auto insertion = insertion_after_line(c.text, c.line, entry, "utf-16");
    EXPECT_EQ(insertion.line, c.at_line) << c.text;
    EXPECT_EQ(insertion.character, c.at_char) << c.text;
    EXPECT_EQ(insertion.text, c.inserted) << c.text;
  }
}

TEST(LocKeyText, BlankTextsAndStubPieces) {
  EXPECT_TRUE(is_blank_text(""));
  EXPECT_TRUE(is_blank_text("\xEF\xBB\xBF \r\n\t\xE3\x80\x80"));
  EXPECT_FALSE(is_blank_text("\xEF\xBB\xBFl_english:"));
  EXPECT_EQ(loc_file_header("french", "k"), "\xEF\xBB\xBFl_french:\n k:0 \"TODO\"\n");
  EXPECT_EQ(generated_file_name("german"), "qelvok_generated_l_german.yml");
  const auto end = blank_text_end("  \n ", "utf-16");
  EXPECT_EQ(end.line, 1u);
  EXPECT_EQ(end.character, 1u);
}

}  // namespace
}  // namespace qelvok::analysis::code_action

namespace qelvok::analysis::code_action {
namespace {

TEST(CreateKeyPlan, PlansForOneNewFileShareOneActionAndExistingFilesKeepTheirShape) {
  using Kind = LocKeyTarget::Kind;
  const std::string english = "l_english:\r\n sibling_desc:0 \"S\"\r\n other:0 \"O\"";
  const std::string blank = "\xEF\xBB\xBF  \n";
  const std::vector<KeyPlan> plans{
      {"Create a", "a", {{"english", {Kind::AfterKey, "file:///m/en.yml", "SIBLING_DESC"}},
                         {"french", {Kind::NewFile, "file:///m/localisation/qelvok_generated_l_french.yml", ""}}}, 0},
      {"Create b", "b", {{"english", {Kind::ExistingFile, "file:///m/blank_l_english.yml", ""}},
                         {"french", {Kind::NewFile, "file:///m/localisation/qelvok_generated_l_french.yml", ""}}}, 1},
      {"Create c", "c", {{"english", {Kind::AfterKey, "file:///m/en.yml", "gone"}}}, 2},
  };
  const SnapshotLookup snapshot = [&](const std::string& uri) -> std::optional<SnapshotText> {
    if (uri == "file:///m/en.yml") return SnapshotText{3, &english};
    if (uri == "file:///m/blank_l_english.yml") return SnapshotText{std::nullopt, &blank};
    return std::nullopt;
  };
  const auto actions = create_key_actions(plans, snapshot, "utf-16");
  ASSERT_EQ(actions.size(), 1u);  // c's anchor is gone; b merges into a
  const auto& action = actions[0];
  EXPECT_EQ(action.title, "Create a");
  EXPECT_EQ(action.diagnostics, (std::vector<std::size_t>{0, 1}));
  ASSERT_EQ(action.operations.size(), 4u);
  // After the sibling's line, in the file's CRLF line endings.
  EXPECT_EQ(action.operations[0].version, 3);
  EXPECT_EQ(action.operations[0].edits[0].start_line, 2u);
  EXPECT_EQ(action.operations[0].edits[0].new_text, " a:0 \"TODO\"\r\n");
  // The generated file is created once; its edit holds the header, then b's entry, both at (0, 0).
  EXPECT_TRUE(action.operations[1].create);
  ASSERT_EQ(action.operations[2].edits.size(), 2u);
  EXPECT_EQ(action.operations[2].edits[0].new_text, "\xEF\xBB\xBFl_french:\n a:0 \"TODO\"\n");
  EXPECT_EQ(action.operations[2].edits[1].new_text, " b:0 \"TODO\"\n");
  // The blank file's whole content is replaced by the header and the entry.
  const auto& filled = action.operations[3].edits[0];
  EXPECT_EQ(filled.new_text, "\xEF\xBB\xBFl_english:\n b:0 \"TODO\"\n");
  EXPECT_EQ(filled.end_line, 1u);
  EXPECT_EQ(filled.end_character, 0u);
}

}  // namespace
}  // namespace qelvok::analysis::code_action
