#include "lsp/pipeline/closed_key_uses.hpp"

#include <algorithm>
#include <mutex>

#include "analysis/loc_key_noting_view.hpp"
#include "lsp/core/state.hpp"

namespace qelvok::lsp::validate {

void note_closed_key_uses(ServerState& state, std::string_view uri, std::vector<std::uint64_t> keys) {
  std::lock_guard lock(state.closed_loc_key_uses_mutex);
  state.closed_loc_key_uses.insert_or_assign(std::string(uri), std::move(keys));
}

void note_closed_key_uses(ServerState& state, std::vector<std::pair<std::string, std::vector<std::uint64_t>>> files) {
  std::lock_guard lock(state.closed_loc_key_uses_mutex);
  for (auto& [uri, keys] : files) state.closed_loc_key_uses.insert_or_assign(std::move(uri), std::move(keys));
}

std::vector<std::string> closed_key_users(ServerState& state, std::vector<std::string> uris,
                                          const support::TextSet& keys) {
  std::vector<std::uint64_t> wanted;
  wanted.reserve(keys.size());
  for (const auto& key : keys) wanted.push_back(analysis::noted_key_hash(key));
  std::sort(wanted.begin(), wanted.end());
  const auto uses_one = [&wanted](const std::vector<std::uint64_t>& used) {
    // Both sorted: walk the shorter against the longer.
    const auto& few = used.size() < wanted.size() ? used : wanted;
    const auto& many = used.size() < wanted.size() ? wanted : used;
    return std::any_of(few.begin(), few.end(),
                       [&many](std::uint64_t key) { return std::binary_search(many.begin(), many.end(), key); });
  };
  std::lock_guard lock(state.closed_loc_key_uses_mutex);
  std::erase_if(uris, [&](const std::string& uri) {
    const auto found = state.closed_loc_key_uses.find(uri);
    return found == state.closed_loc_key_uses.end() || !uses_one(found->second);
  });
  return uris;
}

}  // namespace qelvok::lsp::validate
