#pragma once
// The edits of renaming an entity across the workspace: every place references list (its
// definitions and uses, each at the name's own characters), checked against the current text.
// All or nothing: a place whose text no longer shows the name refuses the whole rename, and so
// do a type whose instances are named by their files and a new name another instance has.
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

}  // namespace qelvok::lsp::rename
