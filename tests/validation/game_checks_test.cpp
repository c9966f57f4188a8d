// The game-specific checks: the shared path and key helpers, then whole files through the
// validation entry, compared with golden lists of findings.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "golden_runner.hpp"
#include "parser/parser.hpp"
#include "validation/game_checks/common.hpp"
#include "validation/game_checks/dispatch.hpp"
#include "validation/game_checks/hoi4.hpp"
#include "validation/game_checks/structural.hpp"

namespace {

namespace v = qelvok::validation;
namespace pg = qelvok::validation::per_game;
namespace ti = qelvok::index::type_index;
using v::testing::GoldenCase;

constexpr const char* kGameChecksRules = "tests/fixtures/validation/game_checks/rules";

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(QELVOK_SOURCE_DIR) + "/tests/fixtures/validation/game_checks/" + name,
                   std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

GoldenCase make_case(std::string game, std::string path, std::string text) {
  GoldenCase c;
  c.rules_dir = kGameChecksRules;
  c.game = std::move(game);
  c.path = std::move(path);
  c.text = std::move(text);
  return c;
}

using qelvok::validation::testing::expect_golden;

// The codes of a run's findings, in order.
std::vector<std::string> codes(const GoldenCase& c) {
  const v::ValidationInputs inputs = v::testing::inputs_for(c);
  const auto file = qelvok::parser::parse_string(c.text, v::testing::runner_strings());
  std::vector<std::string> out;
  for (const auto& d : v::ctx::run_validation(file, c.path, inputs, c.cancel).diagnostics)
    out.emplace_back(d.code.value_or(""));
  return out;
}

struct Instance {
  std::string type;
  std::string name;
  std::uint32_t line;
  std::uint32_t end_line;
};

std::shared_ptr<ti::TypeIndex> index_of(const std::vector<std::pair<std::string, std::vector<Instance>>>& files,
                                        bool ready) {
  auto index = std::make_shared<ti::TypeIndex>();
  for (const auto& [path, instances] : files) {
    ti::TypeCollection collection;
    for (const Instance& i : instances) {
      ti::FoundInstance found;
      found.name = i.name;
      found.line = i.line;
      found.end_line = i.end_line;
      found.end_column = 1;
      collection[i.type].push_back(std::move(found));
    }
    index->merge(path, std::move(collection));
  }
  index->ready = ready;
  return index;
}

TEST(GameChecksCommon, FolderTests) {
  struct Case {
    const char* path;
    bool events;
    bool technology;
  };
  const Case cases[] = {
      {"events/a.txt", true, false},
      {"mod\\Events\\sub\\a.txt", true, false},
      {"common/events.txt", false, false},
      {"events", false, false},
      {"my_events/a.txt", false, false},
      {"C:\\mods\\m\\common\\technology\\t.txt", false, true},
      {"common/Technology/t.txt", false, true},
      {"common/technology/sub/t.txt", false, false},
      {"x_common/technology/t.txt", false, false},
      {"common/technology", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pg::common::in_events_folder(c.path), c.events) << c.path;
    EXPECT_EQ(pg::common::in_folder(c.path, "common/technology"), c.technology) << c.path;
  }
}

TEST(GameChecksCommon, GraphicsDatabaseFiles) {
  EXPECT_TRUE(pg::hoi4::is_graphics_database_file("gfx/interface/equipmentdesigner/graphic_db/tanks.txt"));
  EXPECT_TRUE(pg::hoi4::is_graphics_database_file("C:\\Mod\\GFX\\Interface\\EquipmentDesigner\\Graphic_DB\\a.TXT"));
  EXPECT_TRUE(pg::hoi4::is_graphics_database_file("gfx/interface/equipmentdesigner/graphic_db/sub/a.txt"));
  EXPECT_FALSE(pg::hoi4::is_graphics_database_file("gfx/interface/equipmentdesigner/graphic_db/tanks.gui"));
  EXPECT_FALSE(pg::hoi4::is_graphics_database_file("gfx/interface/graphic_db/tanks.txt"));
}

TEST(GameChecksCommon, ChildValuesAndKeys) {
  const auto& strings = v::testing::runner_strings();
  const auto file = qelvok::parser::parse_string(
      "t = { Area = \"physics\" AREA = other n = 2.5 b = yes blk = { } ключ = 1 }", strings);
  const auto& top = file.entry(file.children.at(0));
  const auto children = file.block(top.value);
  EXPECT_EQ(pg::common::child_value_text(children, file, strings, "area"), "physics");  // first one, quotes gone
  EXPECT_EQ(pg::common::child_value_text(children, file, strings, "n"), "2.5");
  EXPECT_EQ(pg::common::child_value_text(children, file, strings, "b"), "yes");
  EXPECT_EQ(pg::common::child_value_text(children, file, strings, "blk"), std::nullopt);
  EXPECT_EQ(pg::common::child_value_text(children, file, strings, "missing"), std::nullopt);
  EXPECT_TRUE(pg::common::entry_key_is(children[0], file, strings, "AREA"));
  EXPECT_FALSE(pg::common::entry_key_is(children[0], file, strings, "are"));
  // Characters, not bytes.
  EXPECT_EQ(pg::common::key_char_count(strings, file.entry(children.back()).key.exact), 4u);
  EXPECT_EQ(pg::common::key_char_count(strings, 0x03FFFFFFu), 0u);
}

// Once the keywords are in the shared table, a document parsed through an overlay gets the
// same shared ids the checks compare against.
TEST(GameChecksCommon, KeywordsInternedAtStartAreShared) {
  namespace st = qelvok::string_table;
  const st::StringTable shared = st::new_table();
  pg::intern_check_keywords(shared);
  const st::StringTable document = st::with_overlay(shared);
  const auto file = qelvok::parser::parse_string("NOT = { }\nAllowed_Civil_War = { }\n", document);
  const auto& not_entry = file.entry(file.children.at(0));
  EXPECT_FALSE(st::is_overlay_id(not_entry.key.folded));
  EXPECT_EQ(not_entry.key.folded, pg::structural::intern_keywords(document).not_);
  EXPECT_FALSE(st::is_overlay_id(file.entry(file.children.at(1)).key.folded));
}

// Else chains, NOT with several children, empty if and limit blocks, redundant AND/OR, in
// walk order, then the else-chain findings.
TEST(GameChecksGolden, Structural) {
  expect_golden("game_structural", make_case("eu4", "common/misc/structural.txt", fixture("structural.txt")));
}

TEST(GameChecksGolden, EventsThatMayFireEveryTick) {
  expect_golden("game_events", make_case("ck3", "events/test_events.txt", fixture("events.txt")));
  const std::vector<std::string> none;
  EXPECT_EQ(codes(make_case("ck3", "common/test_events.txt", fixture("events.txt"))), none);
}

// The game's own NOT text, raw icon paths, then redundant allowed_civil_war blocks.
TEST(GameChecksGolden, HeartsOfIronIv) {
  expect_golden("game_hoi4", make_case("hoi4", "common/units/equipment/variants.txt", fixture("hoi4_variants.txt")));
}

TEST(GameChecks, Hoi4GraphicsDatabasePools) {
  const std::string text = "pool = { icons = { gfx/a.dds GFX_b } icon = gfx/c.dds }\n";
  GoldenCase c = make_case("hoi4", "gfx/interface/equipmentdesigner/graphic_db/tanks.txt", text);
  EXPECT_EQ(v::testing::run_golden(c),
            "{\"code\":\"QZ284\",\"severity\":1,\"range\":[1,19,1,28],\"message\":\"Icon \\\"gfx/a.dds\\\" is a raw "
            "texture path; use a GFX_ sprite registered in interface/*.gfx. Raw paths crash the air battle window on "
            "macOS and Linux.\",\"fix\":null}\n");
  const std::vector<std::string> none;
  EXPECT_EQ(codes(make_case("hoi4", "gfx/interface/equipmentdesigner/graphic_db/tanks.gui", text)), none);
  EXPECT_EQ(codes(make_case("hoi4", "gfx/interface/tanks.txt", text)), none);
}

TEST(GameChecksGolden, StellarisEvents) {
  expect_golden("game_stellaris_events", make_case("stellaris", "events/s.txt", fixture("stellaris/events.txt")));
}

TEST(GameChecksGolden, StellarisTechnology) {
  expect_golden("game_stellaris_technology",
                make_case("stellaris", "common/technology/t.txt", fixture("stellaris/technology.txt")));
  const std::vector<std::string> none;
  EXPECT_EQ(codes(make_case("stellaris", "common/technology/sub/t.txt", fixture("stellaris/technology.txt"))), none);
}

TEST(GameChecks, StellarisPopJobs) {
  const std::vector<std::string> one = {"QZ120"};
  EXPECT_EQ(codes(make_case("stellaris", "common/pop_jobs/j.txt", fixture("stellaris/pop_jobs.txt"))), one);
  const std::vector<std::string> none;
  EXPECT_EQ(codes(make_case("stellaris", "common/pop_jobs/sub/j.txt", fixture("stellaris/pop_jobs.txt"))), none);
}

// Planet killers and ship designs against the type index; nothing before the index is ready.
TEST(GameChecksGolden, StellarisIndexChecks) {
  const std::vector<std::pair<std::string, std::vector<Instance>>> files = {
      {"common/on_actions/o.txt",
       {{"on_action", "on_game_start", 1, 1}, {"on_action", "ON_DESTROY_PLANET_WITH_PK2", 2, 2}}},
      {"common/section_templates/s.txt", {{"section_template", "SEC_A", 1, 1}}},
      {"common/component_templates/c.txt", {{"component_template", "COMP_A", 1, 1}}},
  };
  GoldenCase pk = make_case("stellaris", "common/component_templates/pk.txt",
                            fixture("stellaris/component_templates.txt"));
  GoldenCase designs =
      make_case("stellaris", "common/global_ship_designs/d.txt", fixture("stellaris/ship_designs.txt"));
  pk.type_index = designs.type_index = index_of(files, true);
  expect_golden("game_stellaris_planet_killers", pk);
  expect_golden("game_stellaris_designs", designs);

  const std::vector<std::string> none;
  pk.type_index = designs.type_index = index_of(files, false);
  EXPECT_EQ(codes(pk), none);
  EXPECT_EQ(codes(designs), none);
}

TEST(GameChecksGolden, UniqueKeys) {
  const std::string text = "sword = { }\nshield = {\n}\nshield = { }\nbow = { }\n";
  const auto index = index_of(
      {
          {"common/relics/a.txt",
           {{"relic", "sword", 1, 1}, {"relic", "shield", 2, 3}, {"relic", "shield", 4, 4}, {"relic", "bow", 5, 5}}},
          {"common/relics/b.txt", {{"relic", "SWORD", 1, 1}}},
          {"common/trinkets/a.txt", {{"trinket", "ring", 1, 1}, {"trinket", "ring", 2, 2}}},
      },
      true);
  GoldenCase c = make_case("eu4", "common/relics/a.txt", text);
  c.type_index = index;
  expect_golden("game_unique_keys", c);
  c.path = "common/relics/b.txt";
  const std::vector<std::string> one = {"QZ261"};
  EXPECT_EQ(codes(c), one);
  // Not unique by rule: nothing.
  c.path = "common/trinkets/a.txt";
  c.text = "ring = { }\nring = { }\n";
  const std::vector<std::string> none;
  EXPECT_EQ(codes(c), none);
}

// The golden lines leave related notes out; the two notes of the game checks are checked here.
TEST(GameChecks, RelatedNotes) {
  const GoldenCase c = make_case("stellaris", "common/misc/a.txt",
                                 "immediate = {\n  ELSE = { }\n}\nx = {\n  if = { if = { } else = { } }\n  "
                                 "if = { if = { } else = yes }\n}\n");
  const v::ValidationInputs inputs = v::testing::inputs_for(c);
  const auto file = qelvok::parser::parse_string(c.text, v::testing::runner_strings());
  std::vector<std::string> notes;
  for (const auto& d : v::ctx::run_validation(file, c.path, inputs, nullptr).diagnostics) {
    std::string line(d.code.value_or(""));
    for (const auto& n : d.related)
      line += " " + n.message + " " + std::to_string(n.start.line) + ":" + std::to_string(n.start.column) + "-" +
              std::to_string(n.end.line) + ":" + std::to_string(n.end.column);
    notes.push_back(line);
  }
  const std::vector<std::string> expected = {
      "QZ121", "QZ121",
      "QZ238 this else has no preceding if 2:2-2:6",  // the structural findings end with the else chains
      "QZ237 this else changed which if it binds to 5:18-5:22",
      "QZ237",  // its else is not a block: no note
  };
  EXPECT_EQ(notes, expected);
}

// Which removals of QZ121 and QZ281 a fix-all may apply ("all") and which stay the quick fix at
// the cursor ("cursor"): an `if` whose limits hold only what the rules read as triggers (or scope
// switches holding such) goes; one whose limits hold a statement the rules also take as an effect,
// at any depth, or one they do not know, or a parameter, stays; and so does every removal that
// would leave its parent `if` holding only limits, or its parent `limit` empty, or take a branch
// of an if chain without the branches after it.
TEST(GameChecks, FixAllAttendanceOfEmptyIfsAndLimits) {
  struct Case {
    std::string body;
    std::vector<std::string> expected;  // code, first line, attendance, for each QZ121 and QZ281 with a fix
  };
  const std::vector<Case> cases = {
      {"if = { limit = { has_flag = a NOT = { has_flag = b } } }", {"QZ121 2 all"}},
      {"if = { limit = { ROOT = { has_flag = a } } }", {"QZ121 2 all"}},
      {"if = { limit = { set_temp_variable = { x = 1 } } }", {"QZ121 2 cursor"}},
      {"if = { limit = { any_other_country = {\n has_flag = a\n set_temp_variable = { x = 1 } } } }",
       {"QZ121 2 cursor"}},
      {"if = { limit = { $check$ = yes } }", {"QZ121 2 cursor"}},
      {"if = { limit = { has_flag = a } if = { limit = { has_flag = b } } }", {"QZ121 2 cursor"}},
      {"if = { limit = { }\n if = { limit = { } } }", {"QZ281 2 all", "QZ121 3 cursor", "QZ281 3 all"}},
      {"if = { limit = { has_flag = a }\n if = { limit = { has_flag = b } }\n if = { limit = { has_flag = c } } }",
       {"QZ121 3 cursor", "QZ121 4 cursor"}},
      {"if = { limit = { has_flag = a }\n if = { limit = { has_flag = b } }\n set_flag = c }", {"QZ121 3 all"}},
      {"if = { limit = { limit = { } } set_flag = c }", {"QZ281 2 cursor"}},
      {"if = { limit = { has_flag = a if = { limit = { } } } set_flag = c }", {"QZ121 2 all", "QZ281 2 all"}},
      {"if = { limit = { if = { limit = { } } } set_flag = c }", {"QZ121 2 cursor", "QZ281 2 all"}},
      // An if chain goes whole: the branches at its end that do nothing are one removal.
      {"if = { limit = { has_flag = a } }\n else_if = { limit = { has_flag = b } }", {"QZ121 2 all", "QZ121 3 all"}},
      {"if = { limit = { set_temp_variable = { x = 1 } } }\n else_if = { limit = { has_flag = b } }",
       {"QZ121 2 cursor", "QZ121 3 all"}},
      {"if = { limit = { has_flag = a } }\n else_if = { limit = { has_flag = b } }\n else = { set_flag = c }", {}},
      {"if = { limit = { has_flag = a } }\n set_flag = c\n else_if = { limit = { has_flag = b } }",
       {"QZ121 2 cursor", "QZ121 4 cursor"}},
      {"if = { limit = { has_flag = a }\n if = { limit = { has_flag = b } } else_if = { limit = { has_flag = c } } }",
       {"QZ121 3 cursor", "QZ121 3 cursor"}},
  };
  for (const Case& c : cases) {
    GoldenCase run = make_case("hoi4", "common/scripted_effects/a.txt", "e = {\n" + c.body + "\n}\n");
    run.rules_dir = "tests/fixtures/pipeline/temp_variable_rules";
    const v::ValidationInputs inputs = v::testing::inputs_for(run);
    const auto file = qelvok::parser::parse_string(run.text, v::testing::runner_strings());
    std::vector<std::string> got;
    for (const auto& d : v::ctx::run_validation(file, run.path, inputs, nullptr).diagnostics) {
      if (!d.fix || (d.code != "QZ121" && d.code != "QZ281")) continue;
      got.push_back(std::string(*d.code) + " " + std::to_string(d.start.line) + (d.fix->cursor_only ? " cursor" : " all"));
    }
    EXPECT_EQ(got, c.expected) << c.body;
  }
  // Rules that do not know `has_flag` leave its `if` to the cursor; an empty one still goes.
  const std::string text = "e = {\n if = { limit = { has_flag = a } }\n if = { limit = { } } \n}\n";
  const GoldenCase unknown = make_case("hoi4", "common/scripted_effects/a.txt", text);
  const auto file = qelvok::parser::parse_string(unknown.text, v::testing::runner_strings());
  std::vector<bool> cursor_only;
  for (const auto& d : v::ctx::run_validation(file, unknown.path, v::testing::inputs_for(unknown), nullptr).diagnostics)
    if (d.code == "QZ121" && d.fix) cursor_only.push_back(d.fix->cursor_only);
  EXPECT_EQ(cursor_only, (std::vector<bool>{true, false}));
}

// No game checks for an unknown game or a cancelled run; a game without checks of its own gets
// the unique-key and structural ones only.
TEST(GameChecks, WhenTheyRun) {
  const std::string text = "trigger = { AND = { a = yes } }\nset_empire_name = { key = x }\n";
  const std::vector<std::string> none;
  EXPECT_EQ(codes(make_case("no_such_game", "common/misc/a.txt", text)), none);
  std::atomic<bool> cancel{true};
  GoldenCase cancelled = make_case("stellaris", "common/misc/a.txt", text);
  cancelled.cancel = &cancel;
  EXPECT_EQ(codes(cancelled), none);
  const std::vector<std::string> structural = {"QZ251"};
  EXPECT_EQ(codes(make_case("eu4", "common/misc/a.txt", text)), structural);
  const std::vector<std::string> stellaris = {"QZ251", "QZ253"};
  EXPECT_EQ(codes(make_case("stellaris", "common/misc/a.txt", text)), stellaris);
}

// Technologies that count as used by their definition are recorded when the run collects
// usages.
TEST(GameChecks, TechnologyUsages) {
  const std::string text =
      "Tech_Zero = { weight = 0 }\ntech_zero_f = { weight = 0.0 }\ntech_factor = { weight_modifier = { factor = 0 } }\n"
      "tech_mod = { weight = 5 modifier = { x = 1 } }\ntech_desc = { prereqfor_desc = { } }\n"
      "tech_flags = { feature_flags = { a } }\ntech_one = { weight = 1 }\n"
      "tech_factor_one = { weight_modifier = { factor = 1 } }\n";
  const GoldenCase c = make_case("stellaris", "common/technology/t.txt", text);
  const v::ValidationInputs inputs = v::testing::inputs_for(c);
  const auto file = qelvok::parser::parse_string(c.text, v::testing::runner_strings());
  v::UsageMap usages;
  v::ctx::run_validation(file, c.path, inputs, nullptr, &usages);
  const qelvok::support::TextSet expected = {"tech_zero", "tech_zero_f", "tech_factor", "tech_mod", "tech_desc",
                                             "tech_flags"};
  EXPECT_EQ(usages["technology"], expected);

  v::UsageMap elsewhere;
  v::ctx::run_validation(file, "common/technology/sub/t.txt", inputs, nullptr, &elsewhere);
  EXPECT_TRUE(elsewhere.empty());
}

// Real mod files through the Stellaris checks (the corpus is of another game, so the folder
// tests rarely hold, but every block is walked): no failure, every range well-formed.
TEST(GameChecks, CorpusRunsCleanly) {
  namespace fs = std::filesystem;
  const std::vector<fs::path> files = v::testing::corpus_script_files();
  if (files.empty()) GTEST_SKIP() << "no corpus";
  const fs::path corpus = v::testing::corpus_dir();
  const GoldenCase c = make_case("stellaris", "", "");
  const v::ValidationInputs inputs = v::testing::inputs_for(c);
  for (const fs::path& path : files) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const auto file = qelvok::parser::parse_string(text.str(), v::testing::runner_strings());
    const std::string relative = fs::relative(path, corpus).generic_string();
    for (const auto& d : v::validate_prepared(file, relative, inputs)) {
      EXPECT_TRUE(d.code.has_value()) << relative;
      if (d.end) {
        EXPECT_LE(d.start, *d.end) << relative << ": " << d.message;
      }
    }
  }
}

}  // namespace
