// The keys of one alias category: literal keys ranked by how their required scopes fit the
// current scope, the values of the category's key templates, and the modifier names.
#include <utility>

#include "analysis/completion/builders.hpp"
#include "analysis/completion/resolve.hpp"
#include "analysis/completion/snippets.hpp"
#include "analysis/completion/type_index_view.hpp"
#include "support/text.hpp"
#include "validation/scope_checks.hpp"

namespace qelvok::analysis::completion::builders {

namespace {

// Appends the completion items of one alias category in stages: literal keys of the plain aliases,
// then values that fill the category's key templates, then modifier names for the category
// "modifier". When a scope registry is given, a first pass merges a Verdict per key, because
// several aliases can share a key and differ in their required scopes; the item pass turns that
// verdict into the sort text. The positions map keeps literal keys to one item each and lets the
// template stage pass over keys already offered.
struct Verdict {
  bool allowed = false;
  bool specific = false;
};

// One such name in the list lifts the restriction, whatever else it holds.
bool names_all_or_any(std::span<const std::string> scopes) {
  for (const std::string& s : scopes)
    if (s.size() == 3 && (support::ascii_iequals(s, "all") || support::ascii_iequals(s, "any"))) return true;
  return false;
}

// The key of an alias of the category: its name without "category:"; none for another category.
std::optional<std::string_view> alias_key(const rules::AliasDef& alias, std::string_view prefix) {
  if (!std::string_view(alias.key).starts_with(prefix)) return std::nullopt;
  return std::string_view(alias.key).substr(prefix.size());
}

// True as soon as one alias with this category and key has a description, so an item gets a
// resolve key only when a description exists.
bool has_described_alias(const rules::RuleSet& rules, std::string_view category, std::string_view key) {
  auto c = rules.alias_name_index.find(category);
  if (c == rules.alias_name_index.end()) return false;
  auto k = c->second.find(key);
  if (k == c->second.end()) return false;
  for (const std::size_t i : k->second)
    if (i < rules.aliases.size() && rules.aliases[i].entry.options.description) return true;
  return false;
}

std::span<const std::string> scopes_of(const rules::Options& options) {
  return std::span<const std::string>(options.required_scopes.begin(), options.required_scopes.end());
}

}  // namespace

void push_alias_items(Items& items, const rules::RuleSet& rules, const info::WorkspaceInfo& info,
                      const ModifierNames* modifier_names, const ModifierScopes* modifier_scopes,
                      std::string_view category, game::ScopeId scope, const game::ScopeRegistry* registry,
                      CompletionBudget& budget, EnumValueCache& enum_cache) {
  const std::string prefix = std::string(category) + ":";
  const auto found = rules.alias_categories.find(category);
  const rules::AliasCategory* cat = found == rules.alias_categories.end() ? nullptr : &found->second;

  support::TextMap<Verdict> verdicts;
  if (cat != nullptr && registry != nullptr) {
    for (const std::size_t index : cat->plain_aliases) {
      const rules::AliasDef& alias = rules.aliases[index];
      const auto key = alias_key(alias, prefix);
      // Skipped keys are not counted here; the item loop below counts them, and counting twice
      // would inflate omitted.
      if (!key || !budget.matches(*key)) continue;
      const auto required = scopes_of(alias.entry.options);
      const bool allowed = validation::ctx::scope_allowed(scope, *registry, required);
      const bool specific = allowed && !required.empty() && !names_all_or_any(required);
      // Flags start false and are only ever switched on, so an alias that fits the scope outweighs
      // one of the same key that does not.
      Verdict& v = verdicts[std::string(*key)];
      v.allowed = v.allowed || allowed;
      v.specific = v.specific || specific;
    }
  }

  // Maps a key to its item's index in items; the index stays valid because items is only appended
  // to here.
  support::TextMap<std::size_t> positions;
  if (cat != nullptr) {
    for (const std::size_t index : cat->plain_aliases) {
      const rules::AliasDef& alias = rules.aliases[index];
      const auto key = alias_key(alias, prefix);
      if (!key) continue;
      if (!budget.matches(*key)) {
        ++budget.omitted;
        continue;
      }
      const bool nests = rule_uses_alias_category(alias.entry, category);
      // Without a registry, nesting alone decides between 0 and 1. With one, a key that none of
      // its aliases allows gets 2 even if it nests; an allowed key gets 0 when it nests or names a
      // specific scope, else 1.
      int rank = nests ? 0 : 1;
      if (auto v = verdicts.find(*key); !verdicts.empty() && v != verdicts.end()) {
        rank = !v->second.allowed ? 2 : (nests || v->second.specific) ? 0 : 1;
      }
      // A later alias of the same key adds no second item; it can only supply a snippet that
      // earlier ones lacked, and the sort text stays that of the first.
      if (auto at = positions.find(*key); at != positions.end()) {
        CompletionItem& item = items[at->second];
        if (!item.insert_text) {
          if (auto snippet = rule_snippet(*key, alias.entry, rules)) {
            item.insert_text = std::move(snippet);
            item.snippet = true;
          }
        }
        continue;
      }
      positions.emplace(std::string(*key), items.size());
      CompletionItem item;
      item.label = std::string(*key);
      item.kind = kind::kKeyword;
      item.detail = std::string(category);
      item.insert_text = rule_snippet(*key, alias.entry, rules);
      item.snippet = item.insert_text.has_value();
      item.sort_text = rank == 0 ? "0_" + item.label : rank == 1 ? class_sort_text('3', item.label) : "z_" + item.label;
      if (has_described_alias(rules, category, *key)) {
        item.data = resolve::encode_resolve_key(resolve::key::Alias{std::string(category), item.label});
      }
      items.push_back(std::move(item));
    }

    const index::type_index::TypeIndex& index = info.type_index.get();
    for (const rules::KeyTemplate& tmpl : cat->templates) {
      // Only templates whose whole key is the value qualify; one with fixed text around it is
      // passed over.
      if (!tmpl.prefix.empty() || !tmpl.suffix.empty()) continue;
      if (tmpl.alias_index >= rules.aliases.size()) continue;
      const rules::RuleEntry& rule = rules.aliases[tmpl.alias_index].entry;
      auto offer = [&](std::string_view value) {
        // Literal keys win over equal template values, and testing first keeps a duplicate from
        // reaching the budget.
        if (positions.contains(value)) return;
        if (!budget.accept(value)) return;
        CompletionItem item;
        item.label = std::string(value);
        item.kind = kind::kKeyword;
        item.detail = std::string(category);
        item.sort_text = class_sort_text('3', value);
        item.insert_text = rule_snippet(value, rule, rules);
        item.snippet = item.insert_text.has_value();
        items.push_back(std::move(item));
      };
      // The kind decides what tmpl.name refers to: a type, an enum or a value set.
      if (tmpl.kind == 0) {
        if (const auto* instances = instances_of(index, tmpl.name))
          for (const auto& instance : *instances) offer(instance.name);
      } else if (tmpl.kind == 1) {
        for (const std::string& value : enum_values(enum_cache, rules, info, tmpl.name, budget)) offer(value);
      } else if (tmpl.kind == 2) {
        if (const auto* values = dynamic_values_of(index.value_set_values, tmpl.name))
          for (const auto& [value, count] : values->counts) offer(value.view());
      }
    }
  }

  // Stands outside the category check, so modifier names are offered even when the rules define no
  // such category.
  if (category == "modifier" && modifier_names != nullptr) {
    static const std::vector<std::string> kNoScopes;
    for (const std::string& name : *modifier_names) {
      if (!budget.accept(name)) continue;
      CompletionItem item;
      item.label = name;
      item.kind = kind::kField;
      item.detail = "modifier";
      item.insert_text = escape_snippet_text(name) + " = $0";
      item.snippet = true;
      if (registry == nullptr) {
        item.sort_text = class_sort_text('1', name);
      } else {
        // A modifier without recorded scopes is tested against the empty list and, if allowed,
        // sorts with the unrestricted ones.
        const std::vector<std::string>* scopes = &kNoScopes;
        if (modifier_scopes != nullptr)
          if (auto it = modifier_scopes->find(name); it != modifier_scopes->end()) scopes = &it->second;
        if (!validation::ctx::scope_allowed(scope, *registry, *scopes)) {
          item.sort_text = "z_" + name;
        } else if (scopes->empty() || names_all_or_any(*scopes)) {
          item.sort_text = class_sort_text('1', name);
        } else {
          item.sort_text = "0_" + name;
        }
      }
      items.push_back(std::move(item));
    }
  }
}

}  // namespace qelvok::analysis::completion::builders
