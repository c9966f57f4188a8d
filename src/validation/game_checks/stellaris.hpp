#pragma once
// Stellaris checks, after the structural ones: triggers that could be pretriggers (QZ120) in
// events and pop jobs, planet killers without their on_action or scripted trigger (QZ250), ship
// designs naming missing section or component templates (QZ227, QZ229), technologies
// (stellaris_technology.cpp) and effect blocks (stellaris_effects.cpp).
#include <string>
#include <vector>

#include "validation/game_checks/common.hpp"

namespace qelvok::validation::per_game::stellaris {

// Folded ids of the keywords, in this order.
struct StellarisKeywords {
  string_table::StringId set_empire_name = 0;
  string_table::StringId set_planet_name = 0;
  string_table::StringId if_ = 0;
  string_table::StringId else_ = 0;
  string_table::StringId else_if = 0;
  string_table::StringId ship_design = 0;
  string_table::StringId global_ship_design = 0;
  string_table::StringId section = 0;
  string_table::StringId component = 0;
  string_table::StringId research_leader = 0;
};

StellarisKeywords intern_keywords(const string_table::StringTable& strings);

// Everything a Stellaris check reads of its file.
struct FileView {
  const parser::ParsedFile& file;
  const string_table::StringTable& strings;
  const SharedPath& path;
  const StellarisKeywords& words;
};

// The Stellaris checks of one file. Without a type index, or before it is ready, the planet
// killer and ship design checks are skipped.
void check_file(const parser::ParsedFile& file, const rules::RuleSet& rules, const string_table::StringTable& strings,
                const SharedPath& path, const index::type_index::TypeIndex* index, Diagnostics& out);

// QZ120 for every leaf entry of a trigger block (not nested deeper) whose lower-case key is in
// the pretrigger set.
void check_pretriggers(const FileView& view, std::span<const parser::ChildRef> children,
                       const rules::TextSet& pretriggers, Diagnostics& out);

// A technology of a file directly in common/technology: its category (QZ110) and its research
// leaders' areas (QZ108, QZ109).
void check_technology(const FileView& view, const parser::Entry& technology, Diagnostics& out);
void check_research_leaders(const FileView& view, std::span<const parser::ChildRef> children,
                            std::string_view technology_area, Diagnostics& out);

// The lower-case names of the technologies of the file that count as used whatever references
// them: those with prereqfor_desc, modifier or feature_flags, a weight of zero or a
// weight_modifier factor of zero. Empty unless the file lies directly in common/technology.
std::vector<std::string> technologies_used_by_definition(const parser::ParsedFile& file,
                                                         const string_table::StringTable& strings,
                                                         std::string_view path);

// Old name effects (QZ253) and else inside if/else_if (QZ236, QZ237), at any depth.
void check_effect_blocks(const FileView& view, std::span<const parser::ChildRef> children, Diagnostics& out);

}  // namespace qelvok::validation::per_game::stellaris
