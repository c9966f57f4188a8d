#pragma once
// Key indexes of long rule lists: built once for the rule set's long lists, and on demand by
// the rule engine for the lists it matches.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "rules/model.hpp"

namespace qelvok::rules {

// Lists of this many entries or more get a key index; shorter ones are scanned directly.
inline constexpr std::size_t kLongRuleListLength = 9;

// The key index of one rule list: positions of keyed entries by the hash of their key, and the
// positions of every other entry. Hashes only; two keys with equal hashes share one list.
struct RuleKeyIndex {
  std::vector<std::uint32_t> other;
  boost::unordered_flat_map<std::uint64_t, std::vector<std::uint32_t>> by_key;
};

// The hash under which a RuleKeyIndex files a key: ASCII case-insensitive, 0 for the empty text.
std::uint64_t key_hash(std::string_view text) noexcept;

// Walks the list once in order: a NodeRule or LeafRule with a SpecificField key is filed under
// the key's hash, every other entry goes to `other`.
RuleKeyIndex build_rule_key_index(const RuleList& list);
RuleKeyIndex build_rule_key_index(const RuleEntry* entries, std::size_t count);

// Identity of a rule list: its shared array and its length.
struct RuleListIdentity {
  const void* array = nullptr;
  std::size_t length = 0;
  friend bool operator==(const RuleListIdentity&, const RuleListIdentity&) = default;
};

struct RuleListIdentityHash {
  std::size_t operator()(const RuleListIdentity& id) const noexcept;
};

// One indexed long list: the list itself (kept alive, so its identity cannot be reused) and its
// key index.
struct IndexedRuleList {
  RuleList list;
  std::shared_ptr<const RuleKeyIndex> index;
};

using LongListIndexMap =
    boost::unordered_flat_map<RuleListIdentity, IndexedRuleList, RuleListIdentityHash>;

// The key index of a long list, or null when the list has none.
const RuleKeyIndex* find_rule_key_index(const LongListIndexMap& map, const RuleList& list);

// Adds an index for every distinct list of kLongRuleListLength or more entries below the entry
// (the entry's own child list included); lists already in `seen` are skipped whole.
void index_long_rule_lists(const RuleEntry& entry, LongListIndexMap& map, RuleListSeenSet& seen);

}  // namespace qelvok::rules
