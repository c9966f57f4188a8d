#pragma once
// What the cursor of a navigation request is on: the entity the rules say it names, the
// innermost key and value of the open document's tree, a '$name$' reference, and an '@name'
// scripted variable with its range.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lsp/navigation/scope_context.hpp"
#include "lsp/protocol/basic.hpp"
#include "runtime/runtime.hpp"
#include "support/line_text.hpp"

namespace qelvok::lsp {
struct ServerHandle;
struct ServerState;
}  // namespace qelvok::lsp

namespace qelvok::lsp::lines {
struct DocumentLines;
}

namespace qelvok::parser {
struct ParsedFile;
}

namespace qelvok::lsp::navigation {

// The entity (a type instance) the cursor names: its rules type and its name without one pair
// of enclosing double quotes.
struct CursorSymbol {
  std::string type_name;
  std::string name;
  friend bool operator==(const CursorSymbol&, const CursorSymbol&) = default;
};

// The cursor symbol of a script document (open, or with `documents` OpenOrDisk the file on disk):
// the instance the rules read the token as a reference to; where the rules say nothing there, the
// entity of which the token is a use, by the test the collection of an entity's places makes
// (`entity_use_symbol`). None otherwise.
rt::Task<std::optional<CursorSymbol>> symbol_at_position(ServerHandle& handle, std::string uri, std::uint32_t line,
                                                         std::uint32_t character, std::string path,
                                                         CursorDocuments documents = CursorDocuments::Open);

// The entity of which the token at (line 0-based, column in characters) of the tree is a use, by
// the test the collection of an entity's places makes on an open tree
// (analysis::navigation::entity_use_at): the file alone is looked at. None without rules. Takes
// the rules lock, then the workspace-info read lock around the lookup.
std::optional<CursorSymbol> entity_use_symbol(ServerState& state, const parser::ParsedFile& tree, std::string_view path,
                                              std::uint32_t line, std::uint32_t column);

// The innermost entry or bare value of the document's tree at the cursor: the open document's
// current tree, or with `documents` OpenOrDisk the file's on disk.
rt::Task<std::optional<NodeText>> open_document_position(ServerHandle& handle, std::string uri, std::uint32_t line,
                                                         std::uint32_t character,
                                                         CursorDocuments documents = CursorDocuments::Open);

// The '$name$' reference around the cursor of an open document.
std::optional<support::paths::ParameterReference> parameter_at_open_position(ServerState& state, std::string_view uri,
                                                                             std::uint32_t line,
                                                                             std::uint32_t character);

// The '@name' scripted variable under the cursor, with its range from the '@' to the name's end.
std::optional<std::pair<std::string, protocol::Range>> word_range_at_position(std::string_view text,
                                                                              const lines::DocumentLines& lines,
                                                                              std::uint32_t line,
                                                                              std::uint32_t character);

}  // namespace qelvok::lsp::navigation
