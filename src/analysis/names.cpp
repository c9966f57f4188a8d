/*
 * Reduces names to hashes that ignore case, so that sets of names can be compared without their
 * texts. referenced_name_hashes first gathers the distinct folded ids of a tree's keys and values,
 * then resolves each one and passes its text to case_insensitive_hash.
 */
#include "analysis/names.hpp"

#include <variant>

#include "support/hash.hpp"
#include "support/unicode.hpp"

namespace qelvok::analysis {
namespace {

void add_value_id(const parser::Value& value, boost::unordered_flat_set<string_table::StringId>& ids) {
  if (const auto* token = std::get_if<parser::Token>(&value)) {
    ids.insert(token->text.folded);
  } else if (const auto* quoted = std::get_if<parser::Quoted>(&value)) {
    ids.insert(quoted->text.folded);
  }
}

}  // namespace

std::uint64_t case_insensitive_hash(std::string_view text) {
  for (const char ch : text) {
    // Where char is signed, no byte would compare as 0x80 or above without this cast.
    const auto byte = static_cast<unsigned char>(ch);
    // Abc is lowered first and hashes like abc, while abc itself is hashed without a copy.
    if ((byte >= 'A' && byte <= 'Z') || byte >= 0x80) return support::fnv1a64(support::unicode::to_lower(text));
  }
  return support::fnv1a64(text);
}

NameHashSet referenced_name_hashes(const parser::ParsedFile& tree, const string_table::StringTable& strings) {
  boost::unordered_flat_set<string_table::StringId> ids;
  ids.reserve(tree.entries.size() + tree.bare_values.size());
  for (const parser::Entry& entry : tree.entries) {
    ids.insert(entry.key.folded);
    add_value_id(entry.value, ids);
  }
  for (const parser::BareValue& bare : tree.bare_values) add_value_id(bare.value, ids);
  // Id 0 is removed before the loop below, so it is never resolved and adds no hash.
  ids.erase(0);

  NameHashSet out;
  out.reserve(ids.size());
  for (const string_table::StringId id : ids) {
    // A folded text holds no upper-case letter, so the plain hash of its bytes is the
    // case-insensitive one.
    auto hash = string_table::with_text(strings, id, [](std::string_view text) { return case_insensitive_hash(text); });
    if (hash) out.insert(*hash);
  }
  return out;
}

}  // namespace qelvok::analysis
