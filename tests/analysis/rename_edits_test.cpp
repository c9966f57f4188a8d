#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "analysis/navigation/scanners.hpp"
#include "analysis/rename/rename_edits.hpp"
#include "analysis/rename/refusal_reason.hpp"
#include "analysis/rename/rename_plan.hpp"
#include "analysis/rename/replacement_name.hpp"
#include "analysis/rename/variable_places.hpp"
#include "analysis/rename/word_search.hpp"

namespace qelvok::analysis::rename {
namespace {

// The texts of these cases are open documents'.
constexpr auto kEditor = support::paths::TextSource::Editor;

std::vector<std::string_view> split(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      if (start < text.size()) out.push_back(text.substr(start));
      break;
    }
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

TEST(RenameNameRange, QuotesAreTakenWhenTheNameStandsBetweenThem) {
  struct Case {
    std::string_view line;
    std::uint32_t column;
    std::string_view encoding;
    EditRange expected;
  };
  const Case cases[] = {
      {R"(a = "foo" )", 4, "utf-16", {0, 4, 0, 9}},      // column on the opening quote
      {R"(a = "foo" )", 5, "utf-16", {0, 4, 0, 9}},      // column on the first letter
      {R"(a = "foo)", 4, "utf-16", {0, 4, 0, 7}},        // only an opening quote
      {"a = foo", 4, "utf-16", {0, 4, 0, 7}},
      {"\U0001F600 foo", 2, "utf-16", {0, 3, 0, 6}},     // one unit later after an astral character
      {"\U0001F600 foo", 2, "utf-32", {0, 2, 0, 5}},
      // Parser columns: a carriage return inside the line takes none and is one unit.
      {"a = b\rc = { foo=e }", 11, "utf-16", {0, 12, 0, 15}},
      {"a\r\r= \"foo\"", 3, "utf-16", {0, 5, 0, 10}},
  };
  for (const auto& c : cases) {
    const std::vector<std::string_view> lines{c.line};
    EXPECT_EQ(name_range_in_line(lines, c.encoding, 0, c.column, "foo", kEditor), c.expected) << c.line;
  }
  const std::vector<std::string_view> one{"x"};
  EXPECT_EQ(name_range_in_line(one, "utf-16", 5, 3, "foo", kEditor), (EditRange{5, 3, 5, 6}));
  const std::vector<std::string_view> quoted{R"(k = "foo")"};
  EXPECT_EQ(quoted_name_range(quoted, "utf-16", 1, 4, "foo", kEditor), (EditRange{0, 5, 0, 8}));
  EXPECT_EQ(quoted_name_range(quoted, "utf-16", 0, 4, "foo", kEditor), (EditRange{0, 5, 0, 8}));
  const std::vector<std::string_view> cr{"k\r= \"foo\""};
  EXPECT_EQ(quoted_name_range(cr, "utf-16", 1, 3, "foo", kEditor), (EditRange{0, 5, 0, 8}));
}

// A first line that begins with a byte-order mark (parser column 0): an open document's buffer
// holds the mark and counts it; a file read from disk is shown without it, one unit less there.
// Later lines are the same either way.
TEST(RenameNameRange, AByteOrderMarkIsCountedOnlyInAnOpenDocument) {
  using support::paths::TextSource;
  const std::vector<std::string_view> lines{"\xEF\xBB\xBF" "@gv = \"foo\"", "x = @gv"};
  for (const auto& [source, shift] : {std::pair{TextSource::Editor, 0u}, std::pair{TextSource::Disk, 1u}}) {
    EXPECT_EQ(name_range_in_line(lines, "utf-16", 0, 7, "foo", source), (EditRange{0, 7 - shift, 0, 12 - shift}));
    EXPECT_EQ(quoted_name_range(lines, "utf-16", 1, 7, "foo", source), (EditRange{0, 8 - shift, 0, 11 - shift}));
    const auto places = variable_places(lines, "utf-16", "@gv", source);
    ASSERT_EQ(places.size(), 2u);
    EXPECT_EQ(places[0].range, (EditRange{0, 1 - shift, 0, 4 - shift}));
    EXPECT_EQ(places[1].range, (EditRange{1, 4, 1, 7}));
    const auto words = word_occurrence_edits(lines, "utf-16", "@gv", "@n", source);
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0].range, (EditRange{0, 1 - shift, 0, 4 - shift}));
  }
}

TEST(RenameConstantOccurrences, WholeWordsCaseSensitiveInsideQuotesNotInComments) {
  const std::string text =
      "@my_const = 3\n"
      "a = \"@my_const\" # @my_const\n"
      "b = @my_const_2 c = x@my_const d = @My_const\n"
      "e = { @my_const }";
  const auto lines = split(text);
  const auto edits = word_occurrence_edits(lines, "utf-16", "@my_const", "@other", kEditor);
  ASSERT_EQ(edits.size(), 3u);
  EXPECT_EQ(edits[0].range, (EditRange{0, 0, 0, 9}));
  EXPECT_EQ(edits[1].range, (EditRange{1, 5, 1, 14}));
  EXPECT_EQ(edits[2].range, (EditRange{3, 6, 3, 15}));
  EXPECT_EQ(edits[2].new_text, "@other");
}

// Inside an inline expression the bare name is renamed too; '@name' there is one edit, and an
// expression after the comment mark is not read.
TEST(RenameVariableOccurrences, InlineExpressionsTakeTheBareName) {
  const std::string text =
      "a = @[power * 2] # @[power]\n"
      "b = @[ @power + power_b + power ]\n"
      "c = @power d = @[powerful]";
  const auto lines = split(text);
  const auto edits = variable_occurrence_edits(lines, "utf-16", "@power", "@energy", kEditor);
  ASSERT_EQ(edits.size(), 4u);
  EXPECT_EQ(edits[0], (RenameEdit{{0, 6, 0, 11}, "energy"}));
  EXPECT_EQ(edits[1], (RenameEdit{{1, 7, 1, 13}, "@energy"}));
  EXPECT_EQ(edits[2], (RenameEdit{{1, 26, 1, 31}, "energy"}));
  EXPECT_EQ(edits[3], (RenameEdit{{2, 4, 2, 10}, "@energy"}));
}

// Every spelling is the variable; an inline expression left open before another one yields each
// bare name once.
TEST(RenameVariableOccurrences, EverySpellingEachRangeOnce) {
  const std::string text =
      "@c = 1\n"
      "x = @[ c + 1 y = @[ C ]\n"
      "z = @C w = @Cc";
  const auto lines = split(text);
  EXPECT_EQ(variable_occurrence_edits(lines, "utf-16", "@C", "@d", kEditor),
            (std::vector<RenameEdit>{{{0, 0, 0, 2}, "@d"}, {{1, 7, 1, 8}, "d"}, {{1, 20, 1, 21}, "d"},
                                     {{2, 4, 2, 6}, "@d"}}));
  EXPECT_TRUE(may_hold_variable(text, "@CC"));
  EXPECT_FALSE(may_hold_variable(text, "@cd"));
  EXPECT_FALSE(may_hold_variable(text, "@"));
  EXPECT_TRUE(may_hold_variable("x = @[ GV ]", "@gv"));
  EXPECT_FALSE(may_hold_variable("x = gv @a", "@gv"));
}

// A definition is an assignment outside every block (braces in quotes and comments do not count);
// its value is the token after '='.
TEST(RenameVariablePlaces, DefinitionsStandAtTheTopLevel) {
  using Kind = VariablePlaceKind;
  const std::string text =
      "@gv = -30\n"
      "block = { s = \"{\" # {\n"
      "    @GV = 2 a = @gv\n"
      "}\n"
      "@Gv=\"x y\" # @gv = 1\n"
      "\"@gv\" = 3 @gv == 4\n"
      "t = \"\U0001D11E\" @gv";
  const auto lines = split(text);
  const std::vector<VariablePlace> expected{
      {{0, 0, 0, 3}, Kind::Definition, "-30", "@gv"}, {{2, 4, 2, 7}, Kind::Use, "", ""},
      {{2, 16, 2, 19}, Kind::Use, "", ""},            {{4, 0, 4, 3}, Kind::Definition, "\"x y\"", "@Gv"},
      {{5, 1, 5, 4}, Kind::Use, "", ""},              {{5, 10, 5, 13}, Kind::Use, "", ""},
      {{6, 9, 6, 12}, Kind::Use, "", ""}};
  EXPECT_EQ(variable_places(lines, "utf-16", "@gv", kEditor), expected);
  // Counted in characters, the place after the astral character starts one unit earlier.
  EXPECT_EQ(variable_places(lines, "utf-32", "@gv", kEditor).back().range, (EditRange{6, 8, 6, 11}));
}

// An inline expression ends where the parser reads a comment, a quote or a block, so a line
// reads the same whether it names the variable or not: the definition after it stays one.
TEST(RenameVariablePlaces, AnInlineExpressionIsReadAsTheParserReadsIt) {
  using Kind = VariablePlaceKind;
  struct Case {
    std::string first;  // a line naming 'gv' inside an inline expression; 'hv' there names nothing
    bool defined;       // whether '@gv = 1' on the next line stands at the top level
    std::vector<EditRange> inline_places;
  };
  const Case cases[] = {
      {"x = @[ gv # * 2 ] y = {", true, {{0, 7, 0, 9}}},
      {"x = @[ gv \"{\" gv ]", true, {{0, 7, 0, 9}}},
      {"x = { y = @[ gv } ] gv", true, {{0, 13, 0, 15}}},
      {"x = @[ gv { ]", false, {{0, 7, 0, 9}}},
      {"x = @[ gv ] y = { gv", false, {{0, 7, 0, 9}}},
  };
  for (const auto& c : cases) {
    for (const bool named : {true, false}) {
      std::string first = c.first;
      if (!named) {
        for (std::size_t at = first.find("gv"); at != std::string::npos; at = first.find("gv", at)) first[at] = 'h';
      }
      const std::string text = first + "\n@gv = 1\nz = @gv";
      const auto lines = split(text);
      std::vector<VariablePlace> expected;
      if (named) {
        for (const auto& range : c.inline_places) expected.push_back({range, Kind::Inline, "", ""});
      }
      expected.push_back(c.defined ? VariablePlace{{1, 0, 1, 3}, Kind::Definition, "1", "@gv"}
                                   : VariablePlace{{1, 0, 1, 3}, Kind::Use, "", ""});
      expected.push_back({{2, 4, 2, 7}, Kind::Use, "", ""});
      EXPECT_EQ(variable_places(lines, "utf-16", "@gv", kEditor), expected) << text;
    }
  }
}

// The bare name under a cursor answers the variable exactly where the places list it.
TEST(RenameVariablePlaces, TheInlineNameUnderACursor) {
  struct Case {
    std::string_view line;
    std::size_t column;
    std::optional<InlineVariableName> expected;
  };
  const Case cases[] = {
      {"cost = @[ gv + 1 ]", 10, InlineVariableName{"@gv", 10, 12}},
      {"cost = @[ gv + 1 ]", 12, InlineVariableName{"@gv", 10, 12}},  // right after the name
      {"cost = @[ GV_2.x*3 ]", 11, InlineVariableName{"@GV_2.x", 10, 16}},
      {"cost = @[ a + gv", 15, InlineVariableName{"@gv", 14, 16}},  // left open to the line's end
      {"cost = @[ gv + 1 ]", 15, std::nullopt},                     // a number
      {"cost = @[ gv + .5 ]", 16, std::nullopt},
      {"cost = @[ @gv + 1 ]", 12, std::nullopt},  // an '@name' is read as one elsewhere
      {"cost = @[ a ] gv", 15, std::nullopt},
      {"cost = 1 # @[ gv ]", 15, std::nullopt},
      {"cost = @[ a # gv ]", 14, std::nullopt},
      {"cost = \"@[ gv ]\"", 12, std::nullopt},
      {"cost = @[ a { gv ]", 14, std::nullopt},
      {"cost = gv", 8, std::nullopt},
      {"cost = @[ gv ]", 99, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto chars = navigation::characters(c.line);
    const auto found = inline_variable_at(chars, c.column);
    EXPECT_EQ(found.has_value(), c.expected.has_value()) << c.line << " @" << c.column;
    if (found && c.expected) {
      EXPECT_EQ(found->variable, c.expected->variable) << c.line;
      EXPECT_EQ(found->start, c.expected->start) << c.line;
      EXPECT_EQ(found->end, c.expected->end) << c.line;
    }
  }
}

TEST(RenameVariablePlaces, ANameTakenRefusesUnlessOnlyItsCaseChanges) {
  EXPECT_EQ(variable_name_taken(true, "@gv", "@other"),
            (RenameError{-32803, "Rename cancelled: scripted variable '@other' already exists"}));
  EXPECT_EQ(variable_name_taken(true, "@gv", "@GV"), std::nullopt);
  EXPECT_EQ(variable_name_taken(false, "@gv", "@other"), std::nullopt);
}

RenameEdit edit(std::uint32_t line, std::uint32_t start, std::uint32_t end, std::string text) {
  return RenameEdit{{line, start, line, end}, std::move(text)};
}

TEST(RenameMerge, GroupsSortsDropsDuplicatesAndRefusesOverlaps) {
  auto merged = merge_rename_edits({FileEdits{"file:///a.yml", {edit(2, 0, 3, "x"), edit(1, 4, 8, "k")}},
                                    FileEdits{"file:///b.txt", {edit(0, 0, 1, "y")}},
                                    FileEdits{"file:///a.yml", {edit(1, 4, 8, "k"), edit(1, 8, 12, "m")}},
                                    FileEdits{"file:///A.yml", {}}});
  ASSERT_TRUE(std::holds_alternative<std::vector<FileEdits>>(merged));
  const auto& files = std::get<std::vector<FileEdits>>(merged);
  ASSERT_EQ(files.size(), 3u);  // another spelling of a URI stays apart
  EXPECT_EQ(files[0].uri, "file:///a.yml");
  EXPECT_EQ(files[0].edits, (std::vector<RenameEdit>{edit(1, 4, 8, "k"), edit(1, 8, 12, "m"), edit(2, 0, 3, "x")}));
  EXPECT_TRUE(files[2].edits.empty());

  // Zero-width insertions at one position: identical ones collapse, different ones both stay.
  auto inserts = merge_rename_edits(
      {FileEdits{"u", {edit(0, 2, 2, "a"), edit(0, 2, 2, "a"), edit(0, 2, 2, "b")}}});
  ASSERT_TRUE(std::holds_alternative<std::vector<FileEdits>>(inserts));
  EXPECT_EQ(std::get<std::vector<FileEdits>>(inserts)[0].edits,
            (std::vector<RenameEdit>{edit(0, 2, 2, "a"), edit(0, 2, 2, "b")}));

  const std::vector<std::vector<RenameEdit>> refused{{edit(0, 4, 10, "a"), edit(0, 8, 12, "b")},
                                                     {edit(0, 4, 10, "a"), edit(0, 4, 10, "b")},
                                                     {RenameEdit{{0, 4, 2, 0}, "a"}, edit(1, 0, 1, "b")}};
  for (const auto& edits : refused) {
    auto result = merge_rename_edits({FileEdits{"file:///ok.txt", {edit(0, 0, 1, "z")}}, FileEdits{"u", edits}});
    ASSERT_TRUE(std::holds_alternative<RenameError>(result));
    EXPECT_EQ(std::get<RenameError>(result),
              (RenameError{-32803, "Rename cancelled: coupled symbols produce overlapping edits"}));
  }
}

TEST(RenameReplacementName, EachKindAcceptsItsFormOnly) {
  struct Case {
    std::string name;
    std::uint8_t kind;
    bool accepted;
  };
  const Case cases[] = {
      {"@x", 0, true}, {"@war_score.max", 0, true}, {"@\u00e9t\u00e91", 0, true}, {"@", 0, false},
      {"x", 0, false}, {"@a b", 0, false}, {"", 0, false},
      {"my_key.1-a", 1, true}, {"", 1, false}, {"my key", 1, false}, {"cl\u00e9", 1, false}, {"key$", 1, false},
      {"my_event", 2, true}, {"\"a name\"", 2, true}, {"", 2, false}, {"\"\"", 2, false}, {"@foo", 2, false},
      {"\"@foo\"", 2, false}, {"[x]", 2, false}, {"a$b", 2, false}, {"a b", 2, false}, {"a=b", 2, false},
      {"{x}", 2, false}, {"a\tb", 2, false}, {"\"open", 2, false}, {"\"", 2, false},
      {"x\u0085", 2, false}, {std::string(32767, 'a'), 2, false}, {"my_event", 7, true},
  };
  for (const auto& c : cases) {
    const auto kind = replacement_name_kind(c.kind);
    const auto error = validate_replacement_name(c.name, kind);
    EXPECT_EQ(!error.has_value(), c.accepted) << c.name.substr(0, 40) << " kind " << int(c.kind);
    if (error) {
      EXPECT_EQ(error->code, -32803);
    }
  }
  EXPECT_EQ(validate_replacement_name("a b", ReplacementNameKind::ScriptIdentifier)->message,
            "Rename cancelled: replacement name must be one script identifier or a complete quoted name");
  EXPECT_EQ(validate_replacement_name("x", ReplacementNameKind::AtConstant)->message,
            "Rename cancelled: replacement name must be an @constant with a non-empty identifier after @");
  EXPECT_EQ(validate_replacement_name("a b", ReplacementNameKind::LocalisationKey)->message,
            "Rename cancelled: replacement name must be a localisation key containing letters, digits, underscores, "
            "dots or hyphens");
}

// A rename on a word with the spelling of an entity or a localisation key that stands at no place
// of them says why, from what the rules read there; a word nothing is spelt like names nothing.
TEST(RenameRefusalReason, TheSameSpellingAndWhatTheRulesReadSayWhy) {
  using Kind = navigation::ReferenceTarget::Kind;
  const SameSpelling trigger{{"scripted_trigger"}, false};
  const SameSpelling both{{"scripted_trigger", "event"}, true};
  struct Case {
    std::optional<navigation::ReferenceTarget> target;
    SameSpelling named;
    std::optional<std::string> message;
  };
  const std::string lead = "Rename cancelled: 'theologian' here is not the scripted_trigger 'theologian'";
  const std::string tail = "; rename from a definition or a use instead";
  const std::vector<Case> cases = {
      {std::nullopt, trigger, lead + ": the rules read no reference at it" + tail},
      {navigation::ReferenceTarget{Kind::Nothing, std::nullopt, std::nullopt}, trigger,
       lead + ": the rules read no reference at it" + tail},
      {navigation::ReferenceTarget{Kind::EnumValue, "advisor_kind", "theologian"}, trigger,
       lead + ": the rules read it as a value of the enum 'advisor_kind'" + tail},
      {navigation::ReferenceTarget{Kind::Scope, "theologian", std::nullopt}, trigger,
       lead + ": the rules read it as a scope" + tail},
      {navigation::ReferenceTarget{Kind::FilePath, "theologian", std::nullopt}, trigger,
       lead + ": the rules read it as a file path" + tail},
      {navigation::ReferenceTarget{Kind::Variable, "theologian", "var"}, trigger,
       lead + ": the rules read it as a variable" + tail},
      {navigation::ReferenceTarget{Kind::LocalisationKey, "theologian", std::nullopt}, trigger,
       lead + ": the rules read it as a localisation key no localisation file of the workspace defines" + tail},
      {std::nullopt, both,
       lead + ", the event 'theologian' nor the localisation key 'theologian': the rules read no reference at it" +
           tail},
      {std::nullopt, SameSpelling{{}, true},
       "Rename cancelled: 'theologian' here is not the localisation key 'theologian': the rules read no reference at "
       "it" + tail},
      {navigation::ReferenceTarget{Kind::EnumValue, "advisor_kind", "theologian"}, SameSpelling{}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto error = nothing_to_rename_error("theologian", c.target ? &*c.target : nullptr, c.named);
    EXPECT_EQ(error.has_value(), c.message.has_value()) << c.message.value_or("none");
    if (!error || !c.message) continue;
    EXPECT_EQ(error->code, kRequestFailed);
    EXPECT_EQ(error->message, *c.message);
  }
  EXPECT_EQ(no_places_error("scripted_trigger", "theologian"),
            (RenameError{kRequestFailed, "Rename cancelled: found no definition or use of scripted_trigger "
                                         "'theologian' to edit"}));
}

TEST(RenamePlanInsert, SameNameAgainIsANoOpAnotherNameIsAConflict) {
  RenamePlan plan;
  EXPECT_EQ(std::get<bool>(RenamePlan::insert_entity_rename(plan.entities, {"technology", "tech_a"}, "tech_b")), true);
  EXPECT_EQ(std::get<bool>(RenamePlan::insert_entity_rename(plan.entities, {"technology", "tech_a"}, "tech_b")), false);
  const auto conflict = RenamePlan::insert_entity_rename(plan.entities, {"technology", "tech_a"}, "tech_c");
  ASSERT_TRUE(std::holds_alternative<RenameError>(conflict));
  EXPECT_EQ(std::get<RenameError>(conflict).message,
            "Rename cancelled: coupled symbols require conflicting replacement names");
  EXPECT_EQ(plan.entities.at({"technology", "tech_a"}), "tech_b");
  EXPECT_EQ(std::get<bool>(RenamePlan::insert_key_rename(plan.keys, "tech_a_desc", "tech_b_desc")), true);
  EXPECT_TRUE(std::holds_alternative<RenameError>(RenamePlan::insert_key_rename(plan.keys, "tech_a_desc", "x")));
}

// Many names are searched by their longest words, ASCII case ignored.
TEST(RenameWordSearch, ProbesFindManyNamesByTheirLongestWord) {
  const auto probes = word_probes(support::TextSet{"ev_a", "ns.event_12", "@gv"});
  EXPECT_EQ(probes, (support::TextSet{"ev_a", "event_12", "gv"}));
  EXPECT_TRUE(holds_probe("x = { fire = EV_A }", probes));
  EXPECT_TRUE(holds_probe("x = { fire = ns.event_12 }", probes));
  EXPECT_TRUE(holds_probe("size = @[gv + 1]", probes));
  EXPECT_FALSE(holds_probe("x = { fire = ev_ab fire = aev_a }", probes));
  EXPECT_FALSE(holds_probe("", probes));
}

// A name a template affixes is found inside the word the template makes of it, whatever its
// case; only the word part of an affix next to the name counts, and a template without one adds
// nothing to the plain search.
TEST(RenameWordSearch, NamesAreFoundThroughTheAffixesOfTemplates) {
  const support::TextSet names{"castle", "ns.event_1"};
  const AffixedNames affixed(names, {{"add_", "_level"}, {"x.has_", ""}, {"", "_mult"}, {"a:", ""}, {"", ""}});
  const auto probes = word_probes(names);
  const struct {
    const char* text;
    bool found;
  } cases[] = {
      {"e = { add_castle_level = 1 }", true},
      {"e = { ADD_Castle_LEVEL = 1 }", true},
      {"e = { x.has_castle = yes }", true},
      {"e = { castle_mult = 0.1 }", true},
      {"e = { a:castle = yes }", true},
      {"e = { add_castles_level = 1 add_castle_levels = 1 add_level = 1 }", false},
      {"e = { has_castle_level = 1 }", false},
  };
  for (const auto& c : cases) EXPECT_EQ(holds_probe(c.text, probes, affixed), c.found) << c.text;
  EXPECT_FALSE(affixed.matches("castle"));
  EXPECT_TRUE(AffixedNames(names, {{"a:", ""}}).empty());
}

// Whole words in raw bytes, ASCII case ignored. The long texts put the place past the first blocks
// of sixteen bytes and at the very end.
TEST(RenameWordSearch, WholeWordsAnyAsciiCase) {
  const std::string pad(40, ' ');
  const struct {
    std::string text;
    bool found;
  } cases[] = {
      {"call = do_thing", true},
      {"call = DO_Thing\n", true},
      {"do_thing", true},
      {"$do_thing$ a.do_thing", true},
      {"call = do_thing_more xdo_thing do_thing2", false},
      {"\xC3\xA9" "do_thing do_thing\xC3\xA9", false},
      {"do_thin", false},
      {"", false},
      {pad + "do_thingx" + pad + "do_thing", true},
      {pad + "x" + pad + "Do_Thing" + pad, true},
      {pad + "_do_thing" + pad, false},
  };
  for (const auto& c : cases) EXPECT_EQ(holds_whole_word(c.text, "do_thing"), c.found) << c.text;

  const WordSearch search({"alpha", "", "beta"});
  EXPECT_EQ(search.first_found(pad + "BETA alpha"), std::optional<std::size_t>(0));
  EXPECT_EQ(search.first_found(pad + "alphabet Beta"), std::optional<std::size_t>(2));
  EXPECT_EQ(search.first_found(pad + "alphabet"), std::nullopt);
}

// Beyond ASCII a word ends where the parser's key ends: letters and digits of any script continue
// it, white space (no-break, ideographic, em space), punctuation and symbols end it. A byte that
// begins no well-formed UTF-8 sequence is read as Windows-1252 (0xA0 its no-break space, 0xE9 'é').
TEST(RenameWordSearch, WordsEndWhereTheParsersKeysEnd) {
  const std::string pad(40, ' ');
  const struct {
    std::string text;
    bool found;
  } cases[] = {
      {"name =\u00A0do_thing", true},
      {"name =\u00A0do_thing\u00A0", true},
      {"\u3000do_thing\u3000", true},
      {"\u2003do_thing\u2028", true},
      {"\u00ABdo_thing\u00BB \u20ACdo_thing", true},
      {"\U0001F600do_thing", true},
      {"name =\xA0" "do_thing", true},
      {"\x92" "do_thing\x85", true},
      {pad + "\u00A0" + pad + "do_thing\u00A0", true},
      {"\u0416do_thing do_thing\u0416", false},
      {"do_thing\u0663 \u4E00do_thing", false},
      {"\U0001D49Cdo_thing", false},
      {"do_thing\xE9 \x8A" "do_thing", false},
      {pad + "\u00E9" + pad + "do_thing\u00E9" + pad, false},
  };
  for (const auto& c : cases) EXPECT_EQ(holds_whole_word(c.text, "do_thing"), c.found) << c.text;

  const WordSearch search({"alpha", "beta"});
  EXPECT_EQ(search.first_found("alpha\u00E9 x =\u3000beta"), std::optional<std::size_t>(1));

  const auto probes = word_probes(support::TextSet{"ev_a", "\u00E9v\u00A0b"});
  EXPECT_EQ(probes, (support::TextSet{"ev_a", "\u00E9v"}));
  EXPECT_TRUE(holds_probe("fire =\u00A0EV_A", probes));
  EXPECT_TRUE(holds_probe("fire = \u00E9v\u3000", probes));
  EXPECT_FALSE(holds_probe("fire = ev_a\u00E9 \u00E9v\u00E9", probes));

  const AffixedNames affixed(support::TextSet{"castle"}, {{"add_", "_level"}});
  EXPECT_TRUE(holds_probe("e = {\u00A0add_castle_level\u00A0= 1 }", {}, affixed));
  EXPECT_FALSE(holds_probe("e = { \u00E9add_castle_level = 1 }", {}, affixed));
}

}  // namespace
}  // namespace qelvok::analysis::rename
