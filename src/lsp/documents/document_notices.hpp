#pragma once
// Which once-per-document warnings have been shown: a refusal that the editor can provoke again
// and again (an over-long URI, a document too large, too many documents, the retained-byte
// limit) is shown once per (document, reason) until the document's entries are cleared.
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include <boost/unordered/unordered_flat_set.hpp>

namespace qelvok::lsp {

class DocumentNoticeSet {
 public:
  // At most this many pairs are held; nothing is evicted.
  static constexpr std::size_t kMaxEntries = 128;

  // True when the pair was added by this call: false when it is held already or the set is full.
  bool insert(std::string_view uri, std::string_view reason);
  // Removes every entry of the document, whatever its reason.
  void clear_document(std::string_view uri);
  std::size_t size() const;

 private:
  struct PairHash {
    std::size_t operator()(const std::pair<std::string, std::string>& p) const noexcept;
  };
  mutable std::mutex mutex_;
  boost::unordered_flat_set<std::pair<std::string, std::string>, PairHash> entries_;
};

}  // namespace qelvok::lsp
