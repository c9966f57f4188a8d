#pragma once
// The game-specific checks: findings that need a view no rule expresses. They run once per
// validated file of a known game, after the rule walk, unless the run was cancelled or stopped
// at the alias branch limit; the caller appends their findings to the run's list.
//
// Every known game gets the unique-key check and the structural checks; Hearts of Iron IV and
// Stellaris get their own checks after those.
#include "string_table/string_table.hpp"
#include "validation/game_checks/common.hpp"

namespace qelvok::validation {
struct ValidationContext;
}

namespace qelvok::validation::per_game {

// The findings of the game-specific checks of the context's file, in order: duplicate unique
// keys, the structural findings, then the game's own. On Stellaris a run that collects usages
// also records the technologies that count as used by their definition.
Diagnostics run_checks(ValidationContext& context);

// Interns every keyword of the game-specific checks into the shared table, so that the ids the
// checks compare against are the shared ids the parser gives these words in every document.
// The server calls it once, right after creating the process-wide table and before any
// document is parsed.
void intern_check_keywords(const string_table::StringTable& shared_table);

namespace stellaris {
// Records the technologies of a file directly in common/technology that count as used by their
// definition alone; nothing without the run's usage collector.
void mark_technology_usages(ValidationContext& context);
}  // namespace stellaris

}  // namespace qelvok::validation::per_game
