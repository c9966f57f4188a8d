/*
 * Turns a cursor in a rules document into a typed reference, and a kind and name into the site
 * that defines them. The first function waits for the document's text, cuts out the cursor's line
 * and hands it to the line reader; the second looks the name up in the shared rule set. They share
 * no data, so a caller carries the kind and name from one to the other.
 */
#include "lsp/navigation/rules_definition.hpp"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "lsp/core/state.hpp"
#include "lsp/navigation/text_snapshot.hpp"
#include "support/line_text.hpp"
#include "support/position_units.hpp"

namespace qelvok::lsp::navigation {

rt::Task<std::optional<analysis::navigation::RulesReference>> definition_in_document(ServerHandle& handle,
                                                                                     std::string uri,
                                                                                     protocol::Position position) {
  auto read = document_text(handle, std::move(uri));
  const auto text = co_await std::move(read);
  if (!text || !*text) co_return std::nullopt;
  // The work owns the text, so the line view below stays valid for as long as it runs.
  auto work = [shared = handle.state, text = *text, position]() -> std::optional<analysis::navigation::RulesReference> {
    const std::string encoding = negotiated_position_encoding(*shared);
    const std::string_view line = support::paths::line_at(*text, position.line);
    const std::uint32_t character = support::paths::on_last_token(*text, position.line, position.character, encoding);
    const auto offset = support::paths::position_units_to_byte_offset(line, character, encoding);
    // The line reader counts characters, not the client's units, so the column goes through a byte
    // offset: after a leading "é", UTF-16 character 1 is byte 2 and column 1.
    const auto column = std::min<std::uint32_t>(support::paths::char_count(line.substr(0, offset)), 65535);
    return analysis::navigation::rules_reference_in_line(line, column);
  };
  auto run = rt::block_in_place(std::move(work));
  co_return co_await std::move(run);
}

std::optional<rules::NamedDefinition> find_rules_definition(ServerState& state, std::uint8_t kind,
                                                            std::string_view name) {
  // Held across the null test and the lookup, since both read the rule set pointer.
  std::shared_lock lock(state.rules_mutex);
  if (!state.rule_set) return std::nullopt;
  return rules::find_definition(*state.rule_set, kind, name);
}

}  // namespace qelvok::lsp::navigation
