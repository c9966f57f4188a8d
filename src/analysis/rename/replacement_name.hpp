#pragma once
// Whether a new name can stand where the renamed symbol stands: an @constant, a localisation
// key, or a script identifier (bare or as one complete quoted name, read back by the parser as
// one whole token in both key and value position).
#include <cstdint>
#include <optional>
#include <string_view>

#include "analysis/rename/rename_edits.hpp"

namespace qelvok::analysis::rename {

enum class ReplacementNameKind : std::uint8_t { AtConstant = 0, LocalisationKey = 1, ScriptIdentifier = 2 };

// Any kind value past LocalisationKey reads as ScriptIdentifier.
constexpr ReplacementNameKind replacement_name_kind(std::uint8_t value) noexcept {
  return value == 0 ? ReplacementNameKind::AtConstant
                    : value == 1 ? ReplacementNameKind::LocalisationKey : ReplacementNameKind::ScriptIdentifier;
}

// None when the name is accepted; else "Rename cancelled: replacement name must be {form}".
std::optional<RenameError> validate_replacement_name(std::string_view name, ReplacementNameKind kind);

}  // namespace qelvok::analysis::rename
