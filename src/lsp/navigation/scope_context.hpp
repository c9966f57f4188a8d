#pragma once
// The rules' view of the token at a position of an open script document (what it refers to,
// rule options, alias category, scopes): the locks and snapshots around
// `analysis::navigation::cursor_context`. Hover, go to definition, find references, highlight
// and the cursor symbol ask it.
#include <cstdint>
#include <optional>
#include <string>

#include "analysis/navigation/scope_context.hpp"
#include "lsp/navigation/cursor_tree.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {
struct ServerHandle;
}

namespace qelvok::lsp::navigation {

using analysis::navigation::CursorContext;
using analysis::navigation::NodeText;
using analysis::navigation::ReferenceTarget;

// The context at (line 0-based, character in position units) of the document `uri` (open, or
// with `documents` OpenOrDisk the file on disk), whose workspace-relative path is `path` (it
// selects the file's rules type). None when there is no such document, no rules are loaded, or
// the rules know nothing at the position. Takes, one after the other: the settings, the
// document's tree, the store (for the text), the rules, then the workspace-info and inline-script
// read locks around the rules query, which runs in place.
rt::Task<std::optional<CursorContext>> scope_at_position(ServerHandle& handle, std::string uri, std::uint32_t line,
                                                         std::uint32_t character, std::string path,
                                                         CursorDocuments documents = CursorDocuments::Open);

}  // namespace qelvok::lsp::navigation
