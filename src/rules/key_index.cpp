/*
 * Lets a long rule list be searched by key hash instead of entry by entry. Building splits the
 * positions of a list into hash buckets and a remainder whose left side is no fixed text. A
 * recursive walk indexes the long lists below an entry, and lookup finds an index again by the
 * list's array and length. A hash match is merely a candidate, so the key text must still be
 * compared.
 */
#include "rules/key_index.hpp"

#include <bit>

namespace qelvok::rules {

namespace {

// The key of a NodeRule or LeafRule whose left side is a SpecificField, or null.
const std::string* specific_key(const RuleEntry& entry) {
  const Field* left = nullptr;
  if (const auto* node = std::get_if<NodeRule>(&entry.rule)) {
    left = &node->left;
  } else if (const auto* leaf = std::get_if<LeafRule>(&entry.rule)) {
    left = &leaf->left;
  }
  if (left == nullptr) return nullptr;
  const auto* specific = std::get_if<SpecificField>(left);
  // Points into the entry itself, so it is valid while the entry stays in place.
  return specific ? &specific->text : nullptr;
}

}  // namespace

std::uint64_t key_hash(std::string_view text) noexcept {
  constexpr std::uint64_t k = 0xf1357aea2e62a9c5ULL;
  std::uint64_t h = static_cast<std::uint64_t>(text.size()) * k;
  for (unsigned char b : text) {
    // Folds A to Z before mixing, so Owner and owner share a bucket; bytes outside ASCII are
    // hashed unchanged.
    if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b + 32);
    h = (h + b) * k;
  }
  return std::rotl(h, 26);
}

RuleKeyIndex build_rule_key_index(const RuleEntry* entries, std::size_t count) {
  RuleKeyIndex index;
  for (std::size_t i = 0; i < count; ++i) {
    const auto position = static_cast<std::uint32_t>(i);
    if (const std::string* key = specific_key(entries[i])) {
      index.by_key[key_hash(*key)].push_back(position);
    } else {
      // Positions are added in rising order, so this list and every bucket keep the order of the
      // rule list.
      index.other.push_back(position);
    }
  }
  return index;
}

RuleKeyIndex build_rule_key_index(const RuleList& list) {
  return build_rule_key_index(list.begin(), list.size());
}

std::size_t RuleListIdentityHash::operator()(const RuleListIdentity& id) const noexcept {
  // A fast mix of the address and the length; addresses are not compared as texts.
  auto a = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(id.array));
  std::uint64_t h = (a ^ (a >> 29)) * 0xbf58476d1ce4e5b9ULL;
  h ^= static_cast<std::uint64_t>(id.length) * 0x94d049bb133111ebULL;
  return static_cast<std::size_t>(h ^ (h >> 31));
}

const RuleKeyIndex* find_rule_key_index(const LongListIndexMap& map, const RuleList& list) {
  // Uses the same threshold as index_long_rule_lists, so a short list is answered without a map
  // lookup.
  if (list.size() < kLongRuleListLength) return nullptr;
  auto it = map.find(RuleListIdentity{list.identity(), list.size()});
  return it == map.end() ? nullptr : it->second.index.get();
}

void index_long_rule_lists(const RuleEntry& entry, LongListIndexMap& map, RuleListSeenSet& seen) {
  const RuleList* list = child_list(entry.rule);
  if (list == nullptr) return;
  // Marked before the descent, so a list shared by many entries is indexed and walked once.
  if (!seen.insert(list->identity()).second) return;
  if (list->size() >= kLongRuleListLength) {
    map.insert_or_assign(
        RuleListIdentity{list->identity(), list->size()},
        IndexedRuleList{*list, std::make_shared<const RuleKeyIndex>(build_rule_key_index(*list))});
  }
  for (const RuleEntry& child : *list) index_long_rule_lists(child, map, seen);
}

}  // namespace qelvok::rules
