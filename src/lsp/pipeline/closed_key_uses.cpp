/*
 * Keeps the hashed localisation keys last recorded for a file's URI, and picks out of some given
 * files those that recorded a wanted key. Recording replaces a file's list whole. A query hashes
 * its keys before it takes the mutex that recording takes, then filters the caller's URIs under
 * it. Matching is by hash alone, so two keys that share a hash count as one.
 */
#include "lsp/pipeline/closed_key_uses.hpp"

#include <algorithm>
#include <mutex>

#include <boost/unordered/unordered_flat_set.hpp>

#include "analysis/loc_key_noting_view.hpp"
#include "lsp/core/state.hpp"

namespace qelvok::lsp::validate {

void note_closed_key_uses(ServerState& state, std::string_view uri, std::vector<std::uint64_t> keys) {
  std::lock_guard lock(state.closed_loc_key_uses_mutex);
  state.closed_loc_key_uses.insert_or_assign(std::string(uri), std::move(keys));
}

void note_closed_key_uses(ServerState& state, std::vector<std::pair<std::string, std::vector<std::uint64_t>>> files) {
  std::lock_guard lock(state.closed_loc_key_uses_mutex);
  // `files` was taken by value, so its strings and lists can be moved into the map. A URI that
  // occurs twice ends with its last list.
  for (auto& [uri, keys] : files) state.closed_loc_key_uses.insert_or_assign(std::move(uri), std::move(keys));
}

namespace {

// The files among `uris` whose recorded keys hold one of the `wanted` hashes (sorted).
std::vector<std::string> users_of_hashes(ServerState& state, std::vector<std::string> uris,
                                         std::vector<std::uint64_t> wanted) {
  // Many keys (a removed file's) are looked up in a hash set; a few, searched in each file's sorted
  // list.
  constexpr std::size_t kFewKeys = 64;
  boost::unordered_flat_set<std::uint64_t> many;
  if (wanted.size() > kFewKeys) {
    many.insert(wanted.begin(), wanted.end());
  } else {
    std::sort(wanted.begin(), wanted.end());
  }
  // `many` is empty exactly when at most 64 hashes are wanted, so it also tells which lookup to
  // use. Three wanted hashes cost a file of 1000 keys three binary searches; 500 wanted ones cost
  // it up to 1000 set probes. The binary search relies on the recorded list being sorted: in an
  // unsorted one a key could be missed. With nothing wanted no file matches.
  const auto uses_one = [&](const std::vector<std::uint64_t>& used) {
    if (!many.empty()) return std::any_of(used.begin(), used.end(), [&many](std::uint64_t key) { return many.contains(key); });
    return std::any_of(wanted.begin(), wanted.end(),
                       [&used](std::uint64_t key) { return std::binary_search(used.begin(), used.end(), key); });
  };
  std::lock_guard lock(state.closed_loc_key_uses_mutex);
  std::erase_if(uris, [&](const std::string& uri) {
    const auto found = state.closed_loc_key_uses.find(uri);
    return found == state.closed_loc_key_uses.end() || !uses_one(found->second);
  });
  return uris;
}

template <class Keys>
std::vector<std::uint64_t> noted_hashes(const Keys& keys) {
  std::vector<std::uint64_t> out;
  out.reserve(keys.size());
  for (const auto& key : keys) out.push_back(analysis::noted_key_hash(std::string_view(key)));
  return out;
}

}  // namespace

std::vector<std::string> closed_key_users(ServerState& state, std::vector<std::string> uris,
                                          const support::TextSet& keys) {
  return users_of_hashes(state, std::move(uris), noted_hashes(keys));
}

std::vector<std::string> closed_key_users(ServerState& state, std::vector<std::string> uris,
                                          std::span<const index::SharedText> keys) {
  return users_of_hashes(state, std::move(uris), noted_hashes(keys));
}

}  // namespace qelvok::lsp::validate
