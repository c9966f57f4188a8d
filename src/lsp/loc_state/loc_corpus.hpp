#pragma once
// The localisation key corpus: every key of the localisation index packed into one sorted,
// read-only block with a 64-bit character mask per key, so that key completion can skip a key
// whose mask lacks a bit of the typed text's mask before it compares any text.
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "localization/index.hpp"

namespace qelvok::lsp::scan::loc {

struct LocKeyCorpus {
  // Every key's bytes, in ascending byte order of the keys, without separators.
  std::vector<char> bytes;
  // One more than the number of keys: key i spans [offsets[i], offsets[i + 1]).
  std::vector<std::size_t> offsets;
  // One mask per key, in key order.
  std::vector<std::uint64_t> masks;

  std::size_t size() const noexcept { return masks.size(); }
  std::string_view key(std::size_t i) const noexcept {
    return std::string_view(bytes.data() + offsets[i], offsets[i + 1] - offsets[i]);
  }
};

// The mask of a text: for an all-ASCII text, the OR of one bit per byte (the byte's low six bits,
// plus 32 for an upper-case letter, so 'A' and 'a' share bit 33 and '_' is bit 31); 0 for the
// empty text; every bit set when any byte is 0x80 or above.
std::uint64_t key_mask(std::string_view text) noexcept;

// The sorted, de-duplicated corpus of the keys.
std::shared_ptr<const LocKeyCorpus> build_loc_key_corpus(const localization::KeySet& keys);

// The same corpus of `keys` made from `base` (not null), the corpus of `base_keys`: the keys
// `base_keys` lacks are sorted and merged in (`base` itself when there are none). When `keys`
// does not hold every key of `base_keys`, the corpus is built from `keys` alone.
std::shared_ptr<const LocKeyCorpus> build_loc_key_corpus_over(const std::shared_ptr<const LocKeyCorpus>& base_corpus,
                                                              const localization::KeySet& base_keys,
                                                              const localization::KeySet& keys);

}  // namespace qelvok::lsp::scan::loc
