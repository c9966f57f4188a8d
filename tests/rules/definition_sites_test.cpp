// Where rules files define types, enums and single aliases (the keys other rules refer to).
#include <gtest/gtest.h>

#include "rules/definition_sites.hpp"

namespace qelvok::rules {
namespace definition_sites_test {

TEST(RulesNamedDefinitions, KeysOfEachKindInTextOrder) {
  const std::string text =
      "types = {\n"
      "    type[event] = { path = \"events\" }\n"
      "}\n"
      "enums = {\n"
      "    enum[kinds] = { a b }\n"
      "    complex_enum[ideologies] = { }\n"
      "    # enum[commented] = { }\n"
      "    x = enum[kinds]\n"
      "    my_enum[no] = { }\n"
      "}\n"
      "single_alias[trigger_clause] = { }\n";
  const std::vector<NamedDefinition> expected{
      {"event", "r.qzt", 2, 9, 0},
      {"kinds", "r.qzt", 5, 9, 1},
      {"ideologies", "r.qzt", 6, 17, 1},
      {"trigger_clause", "r.qzt", 11, 13, 2},
  };
  EXPECT_EQ(scan_definition_sites(text, "r.qzt"), expected);
}

}  // namespace definition_sites_test
}  // namespace qelvok::rules
