#pragma once
// Name hashes shared by the edit loop: the case-insensitive hash that every set of changed or
// referenced names uses, and the set of names one syntax tree refers to.
#include <cstdint>
#include <string_view>

#include <boost/unordered/unordered_flat_set.hpp>

#include "parser/tree.hpp"
#include "string_table/string_table.hpp"
#include "support/text_map.hpp"

namespace qelvok::analysis {

using NameHashSet = boost::unordered_flat_set<std::uint64_t>;

// The 64-bit hash of a name ignoring case: a text with an ASCII upper-case letter or any
// non-ASCII byte is lower-cased with full Unicode lower-casing first; the bytes are then hashed
// with FNV-1a 64. Texts that differ only in case hash alike.
std::uint64_t case_insensitive_hash(std::string_view text);

// The hashes of every name the tree refers to: the folded key of every entry, and every token or
// quoted-string value of an entry or a bare value. Numbers, booleans and blocks add nothing; ids
// that no longer resolve are passed over. Each distinct id is resolved once.
NameHashSet referenced_name_hashes(const parser::ParsedFile& tree, const string_table::StringTable& strings);

// The hashes of a set of key texts.
template <class Keys>
NameHashSet hash_key_set(const Keys& keys) {
  NameHashSet out;
  out.reserve(keys.size());
  for (const auto& key : keys) out.insert(case_insensitive_hash(key));
  return out;
}

}  // namespace qelvok::analysis
