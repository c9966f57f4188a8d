/*
 * Checks which values in a script become links to files and what path each one points to. The walk
 * test runs a parsed document through the fixture's rules, and the target test calls the path
 * building directly with hand-made rules.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/links/document_links.hpp"
#include "pipeline_fixture.hpp"

namespace qelvok::analysis::links {
namespace {

using testing::PipelineFixture;

TEST(LinkWalk, IconAndFilePathValuesUnderTheirRules) {
  PipelineFixture fx("tests/fixtures/doc_features/rules");
  const auto tree = fx.parse(
      "icon = top_level\n"
      "my_thing = {\n"
      "    icon = my_icon\n"
      "    script = \"foo\"\n"
      "    part = { icon = wheel }\n"
      "    script = $PARAM$\n"
      "    label = not_a_path\n"
      "    unknown = { icon = hidden }\n"
      "}\n");
  const auto found = collect_link_candidates(*tree, fx.inputs(), "common/things/a.txt");
  // Each candidate keeps the value as written, quotes included, while its position is that of the
  // key: icon inside part starts at column 13. The top-level icon, the $PARAM$ value, label and
  // the icon under unknown give nothing.
  const std::vector<LinkCandidate> expected{
      {"my_icon", "gfx/interface/icons/my_icon.dds", 3, 4},
      {"\"foo\"", "common/foo.txt", 4, 4},
      {"wheel", "gfx/parts/wheel.dds", 5, 13},
  };
  EXPECT_EQ(found, expected);
  EXPECT_TRUE(collect_link_candidates(*tree, fx.inputs(), "events/a.txt").empty());
}

// A prefix or extension is added only where the text lacks it, and the written spelling stays:
// COMMON/foo gains just .txt.
TEST(LinkTarget, PrefixAndExtensionIgnoreCase) {
  const rules::Rule path_rule = rules::LeafRule{rules::ScalarField{}, rules::FilepathField{std::string("common/"),
                                                                                          std::string(".txt")}};
  const rules::Rule icon_rule = rules::LeafRule{rules::ScalarField{}, rules::IconField{"gfx/icons"}};
  const rules::Rule scalar_rule = rules::LeafRule{rules::ScalarField{}, rules::ScalarField{}};
  struct Case {
    const rules::Rule* rule;
    const char* text;
    std::optional<std::string> target;
  } cases[] = {
      {&path_rule, "common/foo.TXT", "common/foo.TXT"},
      {&path_rule, "foo", "common/foo.txt"},
      {&path_rule, "COMMON/foo", "COMMON/foo.txt"},
      {&icon_rule, "a", "gfx/icons/a.dds"},
      {&icon_rule, "a$b", std::nullopt},
      {&icon_rule, "a[b", std::nullopt},
      {&path_rule, "<x>", std::nullopt},
      {&path_rule, "", std::nullopt},
      {&scalar_rule, "foo", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(link_target(*c.rule, c.text), c.target) << c.text;
}

}  // namespace
}  // namespace qelvok::analysis::links
