#pragma once
// The edits of renaming an entity across the workspace: its definitions, located again in
// freshly parsed text, and every indexed use, checked against the current text. All or nothing:
// an indexed use that the text no longer shows refuses the whole rename.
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
