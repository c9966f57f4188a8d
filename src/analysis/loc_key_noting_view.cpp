/*
 * Forwards localisation questions to an inner view and keeps a hash of each key asked about. The
 * key queries call note before they ask, so a key is recorded whatever the answer. One mutex
 * guards the hash list, which noted copies out.
 */
#include "analysis/loc_key_noting_view.hpp"

#include <algorithm>
#include <string>

#include "support/hash.hpp"
#include "support/unicode.hpp"

namespace qelvok::analysis {

std::uint64_t noted_key_hash(std::string_view key) {
  // Hashing the key directly spares a lower-cased copy when lower-casing would change nothing.
  if (!support::unicode::changes_when_lowercased(key)) return support::fnv1a64(key);
  return support::fnv1a64(support::unicode::to_lower(key));
}

void KeyNotingView::note(std::string_view key) const {
  const std::uint64_t hash = noted_key_hash(key);
  std::lock_guard lock(mutex_);
  hashes_.push_back(hash);
}

bool KeyNotingView::has_key(std::string_view key) const {
  note(key);
  return inner_->has_key(key);
}

std::vector<std::uint8_t> KeyNotingView::missing_languages(std::string_view key) const {
  note(key);
  return inner_->missing_languages(key);
}

std::vector<validation::CommandMessage> KeyNotingView::check_commands(std::string_view key, game::ScopeId scope,
                                                                      const validation::CommandCheckContext& context,
                                                                      std::string_view key_text) const {
  note(key);
  return inner_->check_commands(key, scope, context, key_text);
}

std::vector<std::uint64_t> KeyNotingView::noted() const {
  std::vector<std::uint64_t> out;
  {
    std::lock_guard lock(mutex_);
    out = hashes_;
  }
  // Repeated queries leave repeated hashes, and unique drops only neighbours, so the sort comes
  // first; both work on the copy, outside the lock.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace qelvok::analysis
