#pragma once
// The create-localisation-key action: every context diagnostic whose fix payload names a
// localisation key becomes a "quickfix" action whose workspace edit adds the key with the value
// "TODO" to one localisation file per configured language (after a sibling key, at the end of an
// existing file of the language, or in "localisation/qelvok_generated_l_{}.yml" created by the
// edit). Diagnostics whose keys go into the same new file share one action.
#include <memory>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "lsp/protocol/code_action.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp {
struct ServerHandle;
}

namespace qelvok::lsp::code_action::create_loc_key {

inline constexpr std::string_view kTarget = "qelvok_lsp::code_action::create_loc_key";

// The actions as JSON objects, in plan order; empty when no diagnostic names a key, there is no
// primary workspace root, or no key could be planned. Never fails.
rt::Task<std::vector<boost::json::value>> create_loc_key_actions(std::shared_ptr<ServerHandle> handle,
                                                                 std::vector<protocol::ContextDiagnostic> diagnostics,
                                                                 std::string document_uri, std::string encoding);

}  // namespace qelvok::lsp::code_action::create_loc_key
