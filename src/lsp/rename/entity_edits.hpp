#pragma once
// The edits of renaming an entity across the workspace: every place references list (its
// definitions and uses, each at the name's own characters), checked against the current text.
// All or nothing: a place whose text no longer shows the name refuses the whole rename, and so
// do a type whose instances are named by their files and a new name another instance has.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "analysis/rename/rename_edits.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {
struct ServerHandle;
}

namespace qelvok::lsp::rename {

// `context` is the entity's rules type, possibly followed by '.' and a subtype. An empty list
// means there is nothing to edit.
rt::Task<std::variant<std::vector<analysis::rename::FileEdits>, analysis::rename::RenameError>> collect_entity_edits(
    ServerHandle& handle, std::string context, std::string old_name, std::string new_name);

// What refuses every rename of the entity whatever its new name, as `collect_entity_edits` refuses
// it: no rules for its type, a type named by its files, a value passed to a parameter whose place
// cannot be told, a value the rules cannot place (`unplaced_values`). None when a rename may go on.
rt::Task<std::optional<analysis::rename::RenameError>> entity_rename_refusal(ServerHandle& handle, std::string context,
                                                                            std::string old_name);

}  // namespace qelvok::lsp::rename
