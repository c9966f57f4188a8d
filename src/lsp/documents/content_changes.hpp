#pragma once
// Ranged content changes of a didChange applied to a document's text. Positions are LSP positions
// in the negotiated encoding over the server's lines (split at line feeds; a carriage return
// right before a line feed is not part of the line). A position past the end of its line stands
// for the line's end, a line past the last one for the end of the text, and a range whose end
// comes before its start covers the text between the two.
#include <span>
#include <string>
#include <string_view>

#include "lsp/protocol/text_document.hpp"

namespace qelvok::lsp {

// Applies the changes to `text` in order, each to the text the ones before it left.
void apply_ranged_changes(std::string& text, std::span<const protocol::RangedChange> changes,
                          std::string_view encoding);

}  // namespace qelvok::lsp
