/*
 * Keeps one entry per document URI, so that a repeated request can be answered without another
 * token walk. Callers look the entry up by text hash first, compute tokens without the lock on a
 * miss, then store them or have them compared with the entry. Checking an entry and changing it
 * happen under one hold of the cache mutex.
 */
#include "lsp/doc_features/semantic_token_cache.hpp"

#include <mutex>
#include <utility>

#include "analysis/semantic/semantic_tokens.hpp"
#include "lsp/core/state.hpp"
#include "lsp/protocol/semantic_tokens_json.hpp"

namespace qelvok::lsp::semantic {

std::string next_result_id(ServerState& state) {
  // The atomic add gives each caller a different number, with or without the mutex. Relaxed order
  // is enough because no other data is published through the counter.
  return std::to_string(state.semantic_token_result_id.fetch_add(1, std::memory_order_relaxed));
}

std::optional<std::string> cached_full_answer(ServerState& state, std::uint64_t text_hash, std::string_view uri) {
  std::lock_guard lock(state.semantic_tokens_mutex);
  const auto it = state.semantic_tokens.find(uri);
  if (it == state.semantic_tokens.end() || it->second.text_hash != text_hash) return std::nullopt;
  // The id handed out before stops matching here, so a later delta request that still names it
  // gets full tokens.
  it->second.result_id = next_result_id(state);
  return protocol::semantic_tokens_json(it->second.result_id, it->second.data);
}

void store_tokens(ServerState& state, std::string_view uri, std::string result_id, std::vector<std::uint32_t> data,
                  std::uint64_t text_hash) {
  std::lock_guard lock(state.semantic_tokens_mutex);
  state.semantic_tokens.insert_or_assign(std::string(uri),
                                         SemanticTokenCacheEntry{std::move(result_id), std::move(data), text_hash});
}

std::optional<std::string> renew_unchanged_result(ServerState& state, std::uint64_t text_hash, std::string_view uri,
                                                  std::string_view previous_result_id) {
  std::lock_guard lock(state.semantic_tokens_mutex);
  const auto it = state.semantic_tokens.find(uri);
  // The hash shows that the text is unchanged, the id that the client holds the tokens cached
  // here; an empty delta needs both.
  if (it == state.semantic_tokens.end() || it->second.text_hash != text_hash ||
      it->second.result_id != previous_result_id) {
    return std::nullopt;
  }
  it->second.result_id = next_result_id(state);
  return it->second.result_id;
}

DeltaAnswer delta_against_cache(ServerState& state, std::string_view uri, std::string_view previous_result_id,
                                std::string new_result_id, std::vector<std::uint32_t> data, std::uint64_t text_hash) {
  std::lock_guard lock(state.semantic_tokens_mutex);
  const auto it = state.semantic_tokens.find(uri);
  if (it != state.semantic_tokens.end() && it->second.result_id == previous_result_id) {
    protocol::SemanticTokensDelta delta{new_result_id, {}};
    // Compared before the entry is overwritten below. With no edit, the delta goes out empty but
    // still under the new id.
    if (auto edit = analysis::semantic::token_edits(it->second.data, data)) {
      delta.edits.push_back(protocol::SemanticTokensEdit{edit->start, edit->delete_count, std::move(edit->data)});
    }
    it->second = SemanticTokenCacheEntry{std::move(new_result_id), std::move(data), text_hash};
    return delta;
  }
  protocol::SemanticTokens full{new_result_id, data};
  state.semantic_tokens.insert_or_assign(std::string(uri),
                                         SemanticTokenCacheEntry{std::move(new_result_id), std::move(data), text_hash});
  return full;
}

void forget_document_tokens(ServerState& state, std::string_view uri) {
  std::lock_guard lock(state.semantic_tokens_mutex);
  if (auto it = state.semantic_tokens.find(uri); it != state.semantic_tokens.end()) state.semantic_tokens.erase(it);
}

}  // namespace qelvok::lsp::semantic
