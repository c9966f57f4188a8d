#pragma once
// The semantic tokens last answered per document: result id, the tokens (five values each) and
// the hash the document store keeps of the text they were computed from (FNV-1a 64), kept in the
// server state behind its own mutex. A full request for an unchanged text is answered from here
// with a fresh result id; a delta request is answered with the one edit between the cached tokens
// and the new ones. Result ids come from one server-wide counter, in decimal, never reused. The
// document-sync and file-operation handlers drop a document's entry (`forget_document_tokens`).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lsp/protocol/doc_features.hpp"

namespace qelvok::lsp {
struct ServerState;
}

namespace qelvok::lsp::semantic {

// Takes the next result id.
std::string next_result_id(ServerState& state);

// When the cache holds tokens of a text with `text_hash` (the document store's hash of the current
// text), the JSON text of the full answer with a fresh id, stored as the entry's id. The tokens are
// written out under the cache's lock rather than copied first.
std::optional<std::string> cached_full_answer(ServerState& state, std::uint64_t text_hash, std::string_view uri);

// Inserts or replaces the entry of `uri`.
void store_tokens(ServerState& state, std::string_view uri, std::string result_id, std::vector<std::uint32_t> data,
                  std::uint64_t text_hash);

// When the entry holds a text with `text_hash` under `previous_result_id`, a fresh id stored as
// the entry's id.
std::optional<std::string> renew_unchanged_result(ServerState& state, std::uint64_t text_hash, std::string_view uri,
                                                  std::string_view previous_result_id);

using DeltaAnswer = std::variant<protocol::SemanticTokens, protocol::SemanticTokensDelta>;
// With an entry under `previous_result_id` (whatever its text), the edit from its tokens to the
// new ones; otherwise the full tokens. Either way the entry becomes (new id, new tokens, hash).
DeltaAnswer delta_against_cache(ServerState& state, std::string_view uri, std::string_view previous_result_id,
                                std::string new_result_id, std::vector<std::uint32_t> data, std::uint64_t text_hash);

// Drops the document's cached tokens, when there are any.
void forget_document_tokens(ServerState& state, std::string_view uri);

}  // namespace qelvok::lsp::semantic
