#pragma once
// Key tests of the collectors: the type key filters, the skip_root_key levels, the value of a
// named child, and the keyword tests that recognise variable and scripted GUI keys. Every
// comparison folds the ASCII letters only.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "index/shared_text.hpp"
#include "parser/tree.hpp"
#include "rules/model.hpp"
#include "string_table/string_table.hpp"

namespace qelvok::index::collect {

// Whether the key passes the type's key filter, starts_with prefix and type_key_prefix.
bool type_key_matches(const rules::TypeDefinition& type, std::string_view key);
// Whether one skip_root_key level accepts the key.
bool skip_root_key_matches(const rules::SkipRootKey& level, std::string_view key);
// The value text of the first child entry keyed `field` (ASCII case ignored) whose value text is
// neither empty nor two double quotes, with one pair of enclosing double quotes removed.
std::optional<std::string> child_value(std::string_view field, std::span<const parser::ChildRef> children,
                                       const parser::ParsedFile& file,
                                       const string_table::StringTable& table);

// Whether the set holds the text ASCII-lower-cased.
bool contains_lowercased(const TextSet& set, std::string_view text);

// The byte lengths of a set of keys as a mask (one bit per length, the last bit for every length
// from 63 up): a text whose length is not in it is no key of the set, in any case, and needs no
// hashing to tell.
class KeyLengths {
 public:
  KeyLengths() = default;
  template <class Keys>
  explicit KeyLengths(const Keys& keys) {
    for (const auto& key : keys) add(std::string_view(key_of(key)));
  }
  void add(std::string_view key) noexcept { bits_ |= bit(key.size()); }
  bool may_hold(std::string_view text) const noexcept { return (bits_ & bit(text.size())) != 0; }

 private:
  static std::uint64_t bit(std::size_t length) noexcept { return std::uint64_t{1} << (length < 63 ? length : 63); }
  template <class T>
  static const T& key_of(const T& key) { return key; }
  template <class K, class V>
  static const K& key_of(const std::pair<K, V>& item) { return item.first; }
  std::uint64_t bits_ = 0;
};
// var, name, flag, token, variable.
bool is_variable_name_key(std::string_view key);
// var, array, variable.
bool is_variable_kind_key(std::string_view key);
// scripted_gui.
bool is_scripted_gui_key(std::string_view key);

}  // namespace qelvok::index::collect
