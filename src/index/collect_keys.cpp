// Key tests of the collectors.
#include "index/collect_keys.hpp"

#include <initializer_list>

#include "index/dynamic_values.hpp"

namespace qelvok::index::collect {

namespace {

// Decides by key whether an entry concerns a collector. The filters for types combine listed
// names, which may be negated, with prefixes, and child_value reads the first usable value under a
// key. The keyword tests compare against short fixed lists. Nothing here keeps state between
// calls.
bool is_one_of(std::string_view key, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words)
    if (ascii_iequals(key, w)) return true;
  return false;
}

bool in_list(const std::vector<std::string>& keys, std::string_view key) {
  for (const std::string& k : keys)
    if (ascii_iequals(k, key)) return true;
  return false;
}
}  // namespace

bool type_key_matches(const rules::TypeDefinition& type, std::string_view key) {
  if (type.type_key_filter) {
    const bool listed = in_list(type.type_key_filter->keys, key);
    // Equality means rejection: a plain list refuses a key it lacks, and a negated list refuses a
    // key it holds. With keys {a, b}, "c" fails the plain list and passes the negated one.
    if (listed == type.type_key_filter->negated) return false;
  }
  if (type.starts_with && !support::ascii_istarts_with(key, *type.starts_with)) return false;
  if (type.type_key_prefix && !support::ascii_istarts_with(key, *type.type_key_prefix)) return false;
  return true;
}

bool skip_root_key_matches(const rules::SkipRootKey& level, std::string_view key) {
  if (std::holds_alternative<rules::skip_root_key::Any>(level)) return true;
  if (const auto* one = std::get_if<rules::skip_root_key::Specific>(&level))
    return ascii_iequals(one->key, key);
  const auto& many = std::get<rules::skip_root_key::Multiple>(level);
  // The inequality acts as an exclusive or, so an empty negated list accepts every key.
  return in_list(many.keys, key) != many.negated;
}

std::optional<std::string> child_value(std::string_view field, std::span<const parser::ChildRef> children,
                                       const parser::ParsedFile& file,
                                       const string_table::StringTable& table) {
  for (const parser::ChildRef& ref : children) {
    if (ref.kind != parser::ChildKind::Entry) continue;
    const parser::Entry& entry = file.entry(ref);
    // A key id without text is treated as an empty key and so matches only when the field asked
    // for is empty too.
    const bool keyed = string_table::with_text(table, entry.key.exact, [&](std::string_view key) {
                         return ascii_iequals(key, field);
                       }).value_or(field.empty());
    if (!keyed) continue;
    std::string text = type_index::value_to_string(entry.value, table);
    // An empty value does not end the search; a later entry with the same key can still supply the
    // text.
    if (text.empty() || text == "\"\"") continue;
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
    return text;
  }
  return std::nullopt;
}

// Only the text is folded, so the entries of the set must already be in lower case to be found.
bool contains_lowercased(const TextSet& set, std::string_view text) {
  const LowerName lower(text);
  return set.contains(lower.view());
}

bool is_variable_name_key(std::string_view key) {
  return is_one_of(key, {"var", "name", "flag", "token", "variable"});
}

bool is_variable_kind_key(std::string_view key) { return is_one_of(key, {"var", "array", "variable"}); }

bool is_scripted_gui_key(std::string_view key) { return ascii_iequals(key, "scripted_gui"); }

}  // namespace qelvok::index::collect
