#pragma once
// References between rules files as the requests see them: the reference under the cursor of a
// rules document (open or on disk), and the definition site a reference names, from the sites
// the loaded rule set keeps.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/navigation/rules_references.hpp"
#include "lsp/protocol/navigation.hpp"
#include "rules/rule_set.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {
struct ServerHandle;
struct ServerState;
}  // namespace qelvok::lsp

namespace qelvok::lsp::navigation {

// The rules reference at the position of the document's current text (the open buffer, else the
// file on disk); none without a text or a reference there.
rt::Task<std::optional<analysis::navigation::RulesReference>> definition_in_document(ServerHandle& handle,
                                                                                     std::string uri,
                                                                                     protocol::Position position);

// A copy of the first definition site of that kind and name, under the rule set's read lock;
// none without a loaded rule set or a site.
std::optional<rules::NamedDefinition> find_rules_definition(ServerState& state, std::uint8_t kind,
                                                            std::string_view name);

}  // namespace qelvok::lsp::navigation
