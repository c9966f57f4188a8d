/*
 * Keeps a mutex-guarded set of (uri, reason) pairs, where a true result from insert marks a pair
 * not held before.
 */
#include "lsp/documents/document_notices.hpp"

#include "support/hash.hpp"

namespace qelvok::lsp {

std::size_t DocumentNoticeSet::PairHash::operator()(const std::pair<std::string, std::string>& p) const noexcept {
  const std::uint64_t h = support::fnv1a64(p.first);
  // The first string's hash feeds the second's, so swapping the two normally changes the result.
  return static_cast<std::size_t>(support::fnv1a64(p.second, h ^ 0xff));
}

bool DocumentNoticeSet::insert(std::string_view uri, std::string_view reason) {
  std::lock_guard lock(mutex_);
  if (entries_.size() >= kMaxEntries) return false;
  return entries_.emplace(std::string(uri), std::string(reason)).second;
}

void DocumentNoticeSet::clear_document(std::string_view uri) {
  std::lock_guard lock(mutex_);
  // The uri is only half of the key, so the whole set is scanned.
  boost::unordered::erase_if(entries_, [&](const auto& entry) { return entry.first == uri; });
}

std::size_t DocumentNoticeSet::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace qelvok::lsp
