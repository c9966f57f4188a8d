/*
 * Runs the checks of one validated file and gathers their findings in a single list. The context's
 * game id picks the path: shared checks first, then at most one game's own. A separate startup
 * step interns the words these checks look up, and its list has to keep pace with the words used
 * by the per-game code. On Stellaris a second pass over the same file feeds the usage collector
 * rather than the findings.
 */
#include "validation/game_checks/dispatch.hpp"

#include "game/game_id.hpp"
#include "validation/entry.hpp"
#include "validation/game_checks/hoi4.hpp"
#include "validation/game_checks/stellaris.hpp"
#include "validation/game_checks/structural.hpp"
#include "validation/usage.hpp"

namespace qelvok::validation::per_game {

Diagnostics run_checks(ValidationContext& context) {
  Diagnostics out;
  const auto game = static_cast<game::GameId>(context.game);
  // An unknown game, or a context without a file or string table, yields an empty list.
  if (!game::is_known(game) || context.file == nullptr || context.strings == nullptr) return out;
  if (context.type_index != nullptr && context.rules != nullptr)
    common::check_unique_keys(*context.rules, *context.type_index, context.path, out);
  structural::check_file(*context.file, *context.strings, context.path, game, context.rules, context.type_index, out);
  if (game == game::GameId::Hoi4) {
    hoi4::check_file(*context.file, *context.strings, context.path, out);
  } else if (game == game::GameId::Stellaris && context.rules != nullptr) {
    stellaris::check_file(*context.file, *context.rules, *context.strings, context.path, context.type_index, out);
    // This pass adds no findings; it only writes to the run's usage collector.
    if (context.usages != nullptr) stellaris::mark_technology_usages(context);
  }
  return out;
}

void intern_check_keywords(const string_table::StringTable& shared_table) {
  structural::intern_keywords(shared_table);
  stellaris::intern_keywords(shared_table);
  // These are the words hoi4::check_file looks up. A word added there belongs here too, since that
  // check has no interning function of its own.
  for (std::string_view word : {"allowed_civil_war", "create_equipment_variant", "pool"})
    string_table::intern_with_overlay(shared_table, word);
}

namespace stellaris {

void mark_technology_usages(ValidationContext& context) {
  if (context.usages == nullptr || context.file == nullptr || context.strings == nullptr || context.path == nullptr)
    return;
  for (const std::string& name : technologies_used_by_definition(*context.file, *context.strings, *context.path))
    references::insert_usage(*context.usages, "technology", name);
}

}  // namespace stellaris
}  // namespace qelvok::validation::per_game
