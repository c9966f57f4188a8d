#pragma once
// Hearts of Iron IV checks, after the structural ones: icons given as raw texture paths instead
// of sprite names (QZ284), and allowed_civil_war blocks that only restate the default (QZ280).
#include <string_view>

#include "validation/game_checks/common.hpp"

namespace qelvok::validation::per_game::hoi4 {

void check_file(const parser::ParsedFile& file, const string_table::StringTable& strings, const SharedPath& path,
                Diagnostics& out);

// Whether the file is a .txt of the equipment designer's graphics database
// (gfx/interface/equipmentdesigner/graphic_db/ somewhere in its path).
bool is_graphics_database_file(std::string_view path);

// QZ284 when an icon text, unquoted and trimmed, is a texture path ("gfx/..." or a .dds, .tga
// or .png file) rather than a sprite name; scripted forms ('@', '$', '<', '[') are left alone.
void check_raw_icon_path(std::string_view text, Position start, Position end, const SharedPath& path,
                         Diagnostics& out);

}  // namespace qelvok::validation::per_game::hoi4
