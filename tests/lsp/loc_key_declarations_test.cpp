// The declarations find references lists for localisation keys: the workspace's definitions from
// the key-location index, never the base game's.
#include <gtest/gtest.h>

#include "lsp/core/state.hpp"
#include "lsp/navigation/sites.hpp"

namespace qelvok::lsp::navigation {
namespace loc_key_declarations_test {

TEST(LocKeyDeclarations, BaseGameDefinitionsAreLeftOut) {
  auto state = ServerState::create();
  const index::SharedText key("my_key");
  state->loc_locations->append_base_game_location(key, index::SharedText("file:///game/localisation/b_l_english.yml"), 7);
  state->loc_locations->insert_key(key, index::SharedText("file:///mod/localisation/a_l_english.yml"), 3, false);
  state->loc_locations->insert_key(key, index::SharedText("file:///mod/localisation/c_l_german.yml"), 5, false);
  const auto found = find_key_locations(*state, support::TextSet{"my_key"});
  EXPECT_EQ(found, (std::vector<LocKeyLocation>{{"file:///mod/localisation/a_l_english.yml", 3, "my_key"},
                                                {"file:///mod/localisation/c_l_german.yml", 5, "my_key"}}));
}

}  // namespace loc_key_declarations_test
}  // namespace qelvok::lsp::navigation
