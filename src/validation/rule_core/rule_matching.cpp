/*
 * Picks the candidate rules for a child key by comparing the key with the rules' left fields. A
 * search enters through rules_for_key or find_matching_rules, tries the literal names first, and
 * only when none fits hands the remaining rules to field_matches_key, which branches by field kind
 * into the enum, type, alias and value tests. Alias fields go on to key templates and scope
 * targets. The functions keep no state of their own: they read the rule set and the type index,
 * and the matches they return point into the searched rules, which must therefore outlive them.
 */
#include "validation/rule_core/rule_matching.hpp"

#include <array>
#include <variant>

#include "support/line_text.hpp"
#include "validation/common.hpp"

namespace qelvok::validation::rule_core::matching {
namespace {


// An enum without values accepts any key, and so does one for which enum_has_at_value answers
// true, since its listed values are then not the whole test. A name the rule set does not know is
// passed to unknown_enum_key_matches.
bool enum_key_matches(std::string_view name, std::string_view key, const rules::RuleSet& rules,
                      const TypeIndex* index) {
  const auto found = rules.enum_indices.find(name);
  if (found == rules.enum_indices.end()) return unknown_enum_key_matches(name, key, rules, index);
  const std::size_t number = found->second;
  if (number >= rules.enums.size() || rules.enums[number].values.empty()) return true;
  if (rules::enum_contains(rules, number, key)) return true;
  return rules::enum_has_at_value(rules, number);
}

// The key's shape is judged before the index is consulted: a wrong prefix or suffix is refused
// even without an index, while a well-formed key is accepted until the index is ready and holds
// instances of the type.
bool type_key_matches(const rules::TypeRef& ref, std::string_view key, const TypeIndex* index) {
  if (!key.empty() && (key.front() == '@' || key.front() == '[')) return true;
  if (key.find('$') != std::string_view::npos) return true;
  std::string_view instance = key;
  std::string_view type_name;
  if (const auto* complex = std::get_if<rules::type_ref::Complex>(&ref)) {
    // The "<=" leaves at least one character for the instance name: with prefix "pre_" and no
    // suffix, "pre_" (4 <= 4) fails and "PRE_x" yields "x". It also keeps the length passed to
    // substr from wrapping below zero.
    if (key.size() <= complex->prefix.size() + complex->suffix.size()) return false;
    if (!support::ascii_istarts_with(key, complex->prefix) || !support::ascii_iends_with(key, complex->suffix)) return false;
    instance = key.substr(complex->prefix.size(), key.size() - complex->prefix.size() - complex->suffix.size());
    type_name = complex->name;
  } else {
    type_name = std::get<rules::type_ref::Simple>(ref).name;
  }
  if (index == nullptr || !index->ready) return true;
  const auto list = index->instances.find(type_name);
  if (list == index->instances.end() || list->second.empty()) return true;
  return index->has_instance_ci(type_name, instance);
}

// The tests run from direct lookup to pattern search: exact key, lowered key, key templates, and
// last the scope targets if the category has a scope field.
bool alias_key_matches(std::string_view category, std::string_view key, const rules::RuleSet& rules,
                       const TypeIndex* index) {
  const auto keys = rules.alias_name_index.find(category);
  if (keys != rules.alias_name_index.end()) {
    if (keys->second.contains(key)) return true;
    // The lowered copy is made only for a key with capitals; for others it would repeat the lookup
    // that has just failed.
    if (has_ascii_upper(key) && keys->second.contains(ascii_lower(key))) return true;
  }
  const auto record = rules.alias_categories.find(category);
  if (record == rules.alias_categories.end()) return true;
  for (const rules::KeyTemplate* tmpl : rules::alias_key_candidates(record->second, key)) {
    // Open, meaning the template could not be decided, counts as a match here just as Yes does.
    if (key_template_matches(*tmpl, key, rules, index) != TemplateMatch::No) return true;
  }
  if (record->second.has_scope_field) return is_scope_target_key(key, rules, index);
  return false;
}

bool value_field_matches_key(const rules::ValueType& value, std::string_view key, const rules::RuleSet& rules,
                             const TypeIndex* index) {
  return std::visit(
      [&](const auto& kind) -> bool {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, rules::vt::Enum>) {
          return enum_key_matches(kind.name, key, rules, index);
        } else if constexpr (std::is_same_v<K, rules::vt::Float> || std::is_same_v<K, rules::vt::Percent>) {
          return common::parse_float_text(key).has_value();
        } else if constexpr (std::is_same_v<K, rules::vt::Int>) {
          return common::parse_integer_text(key).has_value();
        } else if constexpr (std::is_same_v<K, rules::vt::Date>) {
          return common::is_date(key);
        } else if constexpr (std::is_same_v<K, rules::vt::DateTime>) {
          return common::is_datetime(key);
        } else {
          // A value kind without a branch above accepts no key, so such a left field does not make
          // its rule a candidate.
          return false;
        }
      },
      value);
}

// Only a SpecificField standing directly on the left is literal. One wrapped in an IgnoreField is
// not, so it competes with the patterns and loses to a plain literal of the same name.
bool is_literal_for(const rules::RuleEntry& entry, std::string_view key) {
  const rules::Field* left = left_field(entry.rule);
  if (left == nullptr) return false;
  const auto* specific = std::get_if<rules::SpecificField>(left);
  return specific != nullptr && ascii_iequals(specific->text, key);
}

}  // namespace

// "007" passes; "", "-1" and "1.5" do not.
bool is_number_text(std::string_view text) noexcept {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// "ABC" and "A1" pass; "12" has no capital, "Abc" has small letters and "ABCDE" is too long.
bool is_tag_text(std::string_view text) noexcept {
  if (text.size() < 2 || text.size() > 4) return false;
  bool capital = false;
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') {
      capital = true;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return capital;
}





// The pointer refers into the given rule and is valid only as long as that rule. Other rule kinds
// give null, which callers must test before using the field.
const rules::Field* left_field(const rules::Rule& rule) noexcept {
  if (const auto* node = std::get_if<rules::NodeRule>(&rule)) return &node->left;
  if (const auto* leaf = std::get_if<rules::LeafRule>(&rule)) return &leaf->left;
  return nullptr;
}

bool field_matches_key(const rules::Field& left, std::string_view key, const rules::RuleSet& rules,
                       const TypeIndex* index) {
  return std::visit(
      [&](const auto& field) -> bool {
        using F = std::decay_t<decltype(field)>;
        if constexpr (std::is_same_v<F, rules::ValueField>) {
          return value_field_matches_key(field.value, key, rules, index);
        } else if constexpr (std::is_same_v<F, rules::SpecificField>) {
          return ascii_iequals(field.text, key);
        } else if constexpr (std::is_same_v<F, rules::TypeField>) {
          return type_key_matches(field.type, key, index);
        } else if constexpr (std::is_same_v<F, rules::AliasField>) {
          return alias_key_matches(field.category, key, rules, index);
        } else if constexpr (std::is_same_v<F, rules::SingleAliasField>) {
          // This comparison is case-sensitive, unlike that of a SpecificField.
          return field.name == key;
        } else if constexpr (std::is_same_v<F, rules::MarkerField>) {
          return false;
        } else if constexpr (std::is_same_v<F, rules::IgnoreField>) {
          // The wrapper adds no condition of its own; the field inside decides.
          return field_matches_key(*field.inner, key, rules, index);
        } else {
          return true;
        }
      },
      left);
}

RuleMatches find_matching_rules(const rules::RuleList& list, std::string_view key, const rules::RuleSet& rules,
                                const TypeIndex* index) {
  if (list.size() >= rules::kLongRuleListLength) {
    // The shared pointer is held for the whole search because a freshly built index has no other
    // owner. The matches point into the list, not the index, so they stay valid after it is
    // released.
    const auto key_index = key_index_for(list, rules);
    return indexed_candidates(*key_index, list, key, rules, index);
  }
  RuleMatches literal;
  // Non-literal rules are set aside in list order and tested only if no literal is found, which
  // spares the enum, type and alias lookups for keys named outright.
  boost::container::small_vector<const rules::RuleEntry*, 8> others;
  for (const rules::RuleEntry& entry : list) {
    if (is_literal_for(entry, key)) {
      literal.push_back(&entry);
    } else {
      others.push_back(&entry);
    }
  }
  if (!literal.empty()) return literal;
  RuleMatches out;
  for (const rules::RuleEntry* entry : others) {
    const rules::Field* left = left_field(entry->rule);
    if (left != nullptr && field_matches_key(*left, key, rules, index)) out.push_back(entry);
  }
  return out;
}

// A cache entry whose index is null is treated like a missing one. The fresh index is not stored,
// so each call for such a list builds it again; rule_list keeps it in its view so that repeated
// searches share one.
std::shared_ptr<const rules::RuleKeyIndex> key_index_for(const rules::RuleList& list, const rules::RuleSet& rules) {
  const auto found = rules.rule_key_indexes.find(rules::RuleListIdentity{list.identity(), list.size()});
  if (found != rules.rule_key_indexes.end() && found->second.index) return found->second.index;
  return std::make_shared<const rules::RuleKeyIndex>(rules::build_rule_key_index(list));
}

RuleMatches indexed_candidates(const rules::RuleKeyIndex& key_index, const rules::RuleList& list,
                               std::string_view key, const rules::RuleSet& rules, const TypeIndex* index) {
  RuleMatches out;
  const auto bucket = key_index.by_key.find(rules::key_hash(key));
  if (bucket != key_index.by_key.end()) {
    for (std::uint32_t i : bucket->second) {
      // A bucket gathers keys by hash, so the text is compared again to drop rules that merely
      // share the hash. The bound check guards against positions beyond the end of the list.
      if (i < list.size() && is_literal_for(list[i], key)) out.push_back(&list[i]);
    }
  }
  if (!out.empty()) return out;
  // Reached only without a literal match; these positions get the full field test, in the order
  // the index stores them.
  for (std::uint32_t i : key_index.other) {
    if (i >= list.size()) continue;
    const rules::Field* left = left_field(list[i].rule);
    if (left != nullptr && field_matches_key(*left, key, rules, index)) out.push_back(&list[i]);
  }
  return out;
}

// The key must be the template's prefix, a middle part and its suffix; the template's kind decides
// what the middle is looked up in. Prefix and suffix are compared case-sensitively here, unlike in
// type_key_matches.
TemplateMatch key_template_matches(const rules::KeyTemplate& tmpl, std::string_view key, const rules::RuleSet& rules,
                                   const TypeIndex* index) {
  // Prefix and suffix may not overlap: with "ab" and "ba" the key "aba" has 3 characters, fewer
  // than 4, and is refused although it starts and ends correctly. An empty middle is let through
  // to the lookup.
  if (key.size() < tmpl.prefix.size() + tmpl.suffix.size()) return TemplateMatch::No;
  if (!key.starts_with(tmpl.prefix) || !key.ends_with(tmpl.suffix)) return TemplateMatch::No;
  const std::string_view middle = key.substr(tmpl.prefix.size(), key.size() - tmpl.prefix.size() - tmpl.suffix.size());
  switch (tmpl.kind) {
    case 2: {
      const int answer = rules::value_set_contains(rules, tmpl.name, middle);
      return answer == 2 ? TemplateMatch::Open : answer == 1 ? TemplateMatch::Yes : TemplateMatch::No;
    }
    case 1: {
      const auto found = rules.enum_indices.find(tmpl.name);
      // With no values to compare against, the answer is Open rather than No.
      if (found == rules.enum_indices.end() || found->second >= rules.enums.size() ||
          rules.enums[found->second].values.empty())
        return TemplateMatch::Open;
      if (rules::enum_contains(rules, found->second, middle)) return TemplateMatch::Yes;
      return rules::enum_has_at_value(rules, found->second) ? TemplateMatch::Yes : TemplateMatch::No;
    }
    default: {
      if (index == nullptr) return TemplateMatch::No;
      // A parameter ($eff$) names its instance only where the caller passes it: any may stand there,
      // as a typed field takes a value holding one.
      if (support::paths::holds_parameter_reference(middle)) return TemplateMatch::Open;
      // The type name is cut at its first dot, so "a.b" looks up instances of "a"; without a dot
      // the whole name is used.
      const std::string_view name = std::string_view(tmpl.name).substr(0, tmpl.name.find('.'));
      return index->has_instance_ci(name, middle) ? TemplateMatch::Yes : TemplateMatch::No;
    }
  }
}

// Accepts a key by its form or by a known name, from fixed words to data from the index. Without
// an index only the fixed words, the form tests and the link names can accept it.
bool is_scope_target_key(std::string_view key, const rules::RuleSet& rules, const TypeIndex* index) {
  static constexpr std::array<std::string_view, 13> kWords = {
      "this",     "root",       "prev",        "from",         "owner",        "capital",         "prevprev",
      "fromfrom", "overlord",   "controller",  "prevprevprev", "fromfromfrom", "fromfromfromfrom"};
  for (std::string_view word : kWords)
    if (ascii_iequals(word, key)) return true;
  if (key.find('.') != std::string_view::npos || key.find(':') != std::string_view::npos) return true;
  if (is_number_text(key) || is_tag_text(key)) return true;
  // The lowered text is a temporary that lives until the end of this condition. Keeping the view
  // in a variable for later use would leave it dangling.
  if (rules.link_names.contains(has_ascii_upper(key) ? std::string_view(ascii_lower(key)) : key)) return true;
  if (index == nullptr) return false;
  if (index->is_any_instance_name(key)) return true;
  if (index->value_set_values.values.empty()) return false;
  for (const rules::LinkDef& link : rules.links) {
    if (!link.from_data) continue;
    for (const std::string& source : link.data_source) {
      // Seven characters is the length of "value[]", the shortest source with both brackets. For
      // "value[abc]", 10 long, the name is the 3 characters from position 6, "abc", with blanks at
      // either end then removed.
      if (source.size() < 7 || !source.starts_with("value[") || source.back() != ']') continue;
      std::string_view name = std::string_view(source).substr(6, source.size() - 7);
      while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
      while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
      const auto values = index->value_set_values.values.find(name);
      if (values != index->value_set_values.values.end() && values->second.contains(key)) return true;
    }
  }
  return false;
}

// Refuses a key only for the enum "scripted_effect_params", and only when the rule set supplies
// it, the index is ready with at least one value, and no value equals the key in any letter case.
bool unknown_enum_key_matches(std::string_view enum_name, std::string_view key, const rules::RuleSet& rules,
                              const TypeIndex* index) {
  if (enum_name != "scripted_effect_params" || !rules.supplies_scripted_effect_params) return true;
  if (key.find('$') != std::string_view::npos) return true;
  if (index == nullptr || !index->ready) return true;
  const auto values = index->dynamic_values.values.find(std::string_view("scripted_effect_params"));
  if (values == index->dynamic_values.values.end() || values->second.empty()) return true;
  if (values->second.contains(key)) return true;
  // The exact lookup above is tried first because this case-insensitive comparison has to walk the
  // values one by one.
  for (const auto& [value, count] : values->second.counts) {
    (void)count;
    if (ascii_iequals(value.view(), key)) return true;
  }
  return false;
}

// Builds the key index once for a long list, so a view reused for many keys does not pay for it at
// each search. A short list leaves the index null, which sends rules_for_key to the plain scan.
RuleList rule_list(const rules::RuleList& slice, const rules::RuleSet& rules) {
  RuleList view;
  view.slice = slice;
  if (slice.size() >= rules::kLongRuleListLength) view.index = key_index_for(slice, rules);
  return view;
}

// The view stores bare pointers: the rules must outlive it and its matches, and none may be null,
// since the scan dereferences them unchecked.
RuleList reference_list(std::vector<const rules::RuleEntry*> references) {
  RuleList view;
  view.references = std::move(references);
  view.by_reference = true;
  return view;
}

// A reference list has no key index, so it is scanned here with the same precedence as the other
// lists: literals first, patterns only when there are none.
RuleMatches rules_for_key(const RuleList& list, std::string_view key, const rules::RuleSet& rules,
                          const TypeIndex* index) {
  if (!list.by_reference) {
    if (list.index) return indexed_candidates(*list.index, list.slice, key, rules, index);
    return find_matching_rules(list.slice, key, rules, index);
  }
  RuleMatches literal;
  for (const rules::RuleEntry* entry : list.references)
    if (is_literal_for(*entry, key)) literal.push_back(entry);
  if (!literal.empty()) return literal;
  RuleMatches out;
  for (const rules::RuleEntry* entry : list.references) {
    if (is_literal_for(*entry, key)) continue;
    const rules::Field* left = left_field(entry->rule);
    if (left != nullptr && field_matches_key(*left, key, rules, index)) out.push_back(entry);
  }
  return out;
}

std::vector<rules::RuleEntry> leaf_value_rules(const rules::RuleList& list) {
  std::vector<rules::RuleEntry> out;
  for (const rules::RuleEntry& entry : list)
    if (std::holds_alternative<rules::LeafValueRule>(entry.rule)) out.push_back(entry);
  return out;
}

// Because literals win, a key that also has a literal rule in the list yields no category, even if
// an alias field would accept it. An alias field inside an IgnoreField is not looked into.
std::optional<std::string> alias_category_for_key(const RuleList& list, std::string_view key,
                                                  const rules::RuleSet& rules, const TypeIndex* index) {
  for (const rules::RuleEntry* entry : rules_for_key(list, key, rules, index)) {
    const rules::Field* left = left_field(entry->rule);
    if (const auto* alias = left ? std::get_if<rules::AliasField>(left) : nullptr) return alias->category;
  }
  return std::nullopt;
}

}  // namespace qelvok::validation::rule_core::matching
