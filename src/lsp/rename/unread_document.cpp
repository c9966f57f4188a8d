#include "lsp/rename/unread_document.hpp"

#include <mutex>

#include "analysis/navigation/scanners.hpp"
#include "lsp/core/state.hpp"
#include "lsp/navigation/sites.hpp"
#include "lsp/rename/unread_files.hpp"
#include "support/line_text.hpp"
#include "support/position_units.hpp"

namespace qelvok::lsp::rename {

std::optional<analysis::rename::RenameError> unread_document_refusal(ServerState& state, std::string_view uri,
                                                                     std::string_view text, std::uint32_t line,
                                                                     std::uint32_t character,
                                                                     std::string_view encoding) {
  UnreadReason reason = UnreadReason::OverCap;
  {
    std::lock_guard lock(state.unread_scripts_mutex);
    const auto found = state.unread_scripts.find(uri);
    if (found == state.unread_scripts.end()) return std::nullopt;
    reason = found->second;
  }
  {
    std::lock_guard lock(state.document_store_mutex);
    if (state.document_store.find(uri) != nullptr) return std::nullopt;
  }
  const auto on_token = support::paths::token_at_cursor(text, line, character, encoding);
  if (!on_token) return std::nullopt;
  const std::string_view row = support::paths::line_at(text, line);
  const std::size_t cursor = support::paths::position_units_to_byte_offset(row, *on_token, encoding);
  auto word = analysis::navigation::identifier_at_column(row, support::paths::char_count(row.substr(0, cursor)));
  if (!word) return std::nullopt;
  if (navigation::named_entity_types(state, *word).empty() && !navigation::is_known_loc_key(state, *word)) {
    return std::nullopt;
  }
  UnreadUses uses;
  uses.files = 1;
  uses.reasons = 1u << static_cast<unsigned>(reason);
  uses.first_uri = std::string(uri);
  uses.first_name = std::move(*word);
  return unread_files_error(uses);
}

}  // namespace qelvok::lsp::rename
