#pragma once
// Navigation on a scripted variable ('@name' under the cursor, or its bare name inside an inline
// expression '@[ ... ]'): its definitions, its references and its highlights are the places its
// rename edits, found by the same sweep; its hover shows its definition as written.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lsp/navigation/text_snapshot.hpp"
#include "lsp/protocol/basic.hpp"
#include "lsp/protocol/navigation.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {
struct ServerHandle;
}

namespace qelvok::lsp::lines {
struct DocumentLines;
}

namespace qelvok::lsp::navigation {

// The scripted variable under the cursor, read from the text alone: an '@name'
// (`word_range_at_position`), or a bare name that the variable's rename edits inside an inline
// expression. `name` is '@' and the name as written; `range` what a rename there edits ('@' and the
// name, or the bare name).
struct CursorVariable {
  std::string name;
  protocol::Range range;
  bool inline_name = false;
};
std::optional<CursorVariable> variable_at_position(std::string_view text, const lines::DocumentLines& lines,
                                                   std::uint32_t line, std::uint32_t character);

// The variable of a script text that the token under the cursor is (read as every token-reading
// request reads it), with the '@'; none elsewhere. `source`: the text is an open document's or a
// file's read from disk.
std::optional<std::string> variable_at_cursor(std::string_view text, protocol::Position position,
                                              std::string_view encoding, support::paths::TextSource source);

enum class VariablePlaceFilter : std::uint8_t { Definitions, All, AllButDefinitions };

// The places of the variable in every script document, the request's document `uri` first, as
// its rename finds them; the sweep's error, or the documents-changed error.
rt::Task<NavigationResult<std::vector<protocol::Location>>> variable_locations(ServerHandle& handle, std::string uri,
                                                                               std::string variable,
                                                                               VariablePlaceFilter filter);

// The variable's places in one document text (an open document's or a file's read from disk):
// its definitions Write, the others Read.
std::vector<protocol::DocumentHighlight> variable_highlights(std::string_view text, std::string_view encoding,
                                                             std::string_view variable,
                                                             support::paths::TextSource source);

// The hover Markdown of the variable: the first definition found in the request's document or in
// the files the index lists for the variable, its name and value as written there; without one,
// the name as the cursor spells it.
rt::Task<std::string> variable_hover_markdown(ServerHandle& handle, std::string uri, std::string variable);

}  // namespace qelvok::lsp::navigation
