// What may stand at a key: the rules of the enclosing clause turned into candidates.
#include <utility>

#include "analysis/completion/builders.hpp"
#include "analysis/completion/log_target.hpp"
#include "analysis/completion/resolve.hpp"
#include "analysis/completion/scope_names.hpp"
#include "analysis/completion/snippets.hpp"
#include "analysis/completion/type_index_view.hpp"
#include "profiling/log.hpp"

namespace qelvok::analysis::completion::builders {

namespace {

// Upper bound on link items, counted over all links of one call together. It is half of
// kCandidateBudget, so link targets alone cannot use up the budget they share with the other
// candidates.
constexpr std::size_t kLinkItemCap = 2000;

// The result points into `field`, so it is valid as long as the rule is. Null means another form
// of field and lets `rule` go on to its next case.
const rules::vt::Enum* enum_type(const rules::Field& field) {
  const auto* value = std::get_if<rules::ValueField>(&field);
  return value != nullptr ? std::get_if<rules::vt::Enum>(&value->value) : nullptr;
}
bool is_bool(const rules::Field& field) {
  const auto* value = std::get_if<rules::ValueField>(&field);
  return value != nullptr && std::holds_alternative<rules::vt::Bool>(value->value);
}
const rules::type_ref::Simple* simple_type(const rules::Field& field) {
  const auto* type = std::get_if<rules::TypeField>(&field);
  return type != nullptr ? std::get_if<rules::type_ref::Simple>(&type->type) : nullptr;
}

// The state of one completions_from_rules call, shared by all rules of the clause. It is an
// aggregate initialised by position, so a new or moved member needs the same change in that
// initialiser. The referenced objects must outlive it.
struct Call {
  const CompletionContext& context;
  const rules::RuleSet& rules;
  const info::WorkspaceInfo& info;
  CompletionBudget budget;
  EnumValueCache enum_cache;
  support::TextSet expanded;
  std::optional<std::vector<std::string>> scope_list;
  bool link_pass_done = false;
  Items items;

  // `item_kind` selects what is inserted: kStruct opens a block, kField writes the value and " =
  // ", with a yes/no choice when `leaf_bool` is set, and kEnumMember leaves the insert text
  // absent.
  void enum_items(const std::string& enum_name, std::uint32_t item_kind, char cls, bool leaf_bool) {
    const std::vector<std::string>& values = enum_values(enum_cache, rules, info, enum_name, budget);
    const std::string data = resolve::encode_resolve_key(resolve::key::Enum{enum_name});
    for (const std::string& value : values) {
      if (!budget.accept(value)) continue;
      CompletionItem item;
      item.label = value;
      item.kind = item_kind;
      item.sort_text = class_sort_text(cls, value);
      item.data = data;
      if (item_kind == kind::kStruct) {
        item.insert_text = escape_snippet_text(value) + " = {\n\t$0\n}";
        item.snippet = true;
      } else if (item_kind == kind::kField) {
        item.insert_text = escape_snippet_text(value) + (leaf_bool ? " = ${1|yes,no|}" : " = ${1}");
        item.snippet = true;
      }
      items.push_back(std::move(item));
    }
  }

  // The names are worked out on first use and kept even when the list is empty, since the optional
  // tells "not asked yet" from "none". They spend no budget. A second scope rule pushes the same
  // labels again, and dedup_labels drops them at the end.
  void scope_items() {
    if (!scope_list) scope_list = scope_names::scope_names(context.game, context.scopes.get());
    for (const std::string& name : *scope_list) {
      CompletionItem item;
      item.label = name;
      item.kind = kind::kValue;
      item.detail = "scope";
      item.sort_text = class_sort_text('5', name);
      items.push_back(std::move(item));
    }
  }

  // Gives a registry only together with a concrete scope. An unset scope or kAnyScope gives null,
  // in step with the kAnyScope fallback the callers pass beside it.
  const game::ScopeRegistry* alias_registry() const {
    if (context.scope && *context.scope != game::kAnyScope && context.scopes) return context.scopes.get();
    return nullptr;
  }

  // A category is expanded once per call, however many rules name it. The link pass is tried each
  // time because it has its own flag: the category may have been expanded by the alias-keys case
  // of `rule`, which runs no link pass.
  void alias_items(const std::string& category) {
    if (expanded.insert(category).second) {
      push_alias_items(items, rules, info, context.modifier_names, context.modifier_scopes, category,
                       context.scope.value_or(game::kAnyScope), alias_registry(), budget, enum_cache);
    }
    link_items(category);
  }

  // The items made here do not depend on the category, so one finished pass serves the whole call.
  // A category that is unknown or has no scope field returns without setting the flag and leaves
  // the pass to a later one.
  void link_items(const std::string& category) {
    if (link_pass_done || rules.alias_categories.empty()) return;
    auto cat = rules.alias_categories.find(category);
    if (cat == rules.alias_categories.end() || !cat->second.has_scope_field) return;
    const index::type_index::TypeIndex& index = info.type_index.get();
    std::size_t produced = 0;
    for (const rules::LinkDef& link : rules.links) {
      if (!link.from_data || !link.prefix || link.prefix->empty()) continue;
      for (const std::string& source : link.data_source) {
        // A source names a type when it stands in angle brackets: "<event>" has 7 characters, and
        // substr(1, 5) gives "event". The size test comes first because front() and back() need a
        // non-empty string.
        if (source.size() < 2 || source.front() != '<' || source.back() != '>') continue;
        const std::string_view type = std::string_view(source).substr(1, source.size() - 2);
        const auto* instances = instances_of(index, type);
        if (instances == nullptr) continue;
        for (const auto& instance : *instances) {
          // At the cap a single omission is counted, which marks the list as cut without telling
          // how many are left out. The flag keeps later categories from starting the pass again.
          if (produced >= kLinkItemCap) {
            ++budget.omitted;
            link_pass_done = true;
            return;
          }
          // Prefix and name are tested as pieces, so the joined label is built for accepted
          // instances only.
          if (!budget.accept_parts({*link.prefix, instance.name})) continue;
          CompletionItem item;
          item.label = *link.prefix + instance.name;
          item.kind = kind::kReference;
          item.detail = link.name + " scope";
          item.sort_text = class_sort_text('7', item.label);
          item.insert_text = escape_snippet_text(item.label) + " = {\n\t$0\n}";
          item.snippet = true;
          items.push_back(std::move(item));
          ++produced;
        }
      }
    }
    link_pass_done = true;
  }

  void block_key(const rules::RuleEntry& entry, const std::string& key, const rules::RuleList& block) {
    CompletionItem item;
    item.label = key;
    item.kind = kind::kStruct;
    if (entry.options.description) item.detail = std::string(*entry.options.description);
    // "0_" sorts before "1_", so a block whose rule has required scopes is listed ahead of other
    // blocks and of leaf keys.
    item.sort_text = (entry.options.required_scopes.empty() ? "1_" : "0_") + key;
    item.insert_text = block_snippet(key, block, rules);
    item.snippet = true;
    items.push_back(std::move(item));
  }

  void leaf_key(const rules::RuleEntry& entry, const std::string& key, const rules::Field& right) {
    CompletionItem item;
    item.label = key;
    item.kind = kind::kField;
    if (entry.options.description) item.detail = std::string(*entry.options.description);
    item.sort_text = class_sort_text('1', key);
    // A yes/no or enum choice when the value makes one; else the cursor goes after " = ".
    const std::string placeholder = value_placeholder(right, 1, rules);
    item.insert_text =
        escape_snippet_text(key) + " = " + (placeholder.starts_with("${1|") ? placeholder : std::string("$0"));
    item.snippet = true;
    items.push_back(std::move(item));
  }

  // The first case that fits wins, so the order of the tests matters. A node rule is judged by its
  // left side, a leaf rule by its left and then its right, a leaf value by its right. A form
  // without a case adds nothing.
  void rule(const rules::RuleEntry& entry) {
    if (const auto* node = std::get_if<rules::NodeRule>(&entry.rule)) {
      if (const auto* e = enum_type(node->left)) {
        enum_items(e->name, kind::kStruct, '2', false);
      } else if (const auto* specific = std::get_if<rules::SpecificField>(&node->left)) {
        block_key(entry, specific->text, node->rules);
      } else if (const auto* type = simple_type(node->left)) {
        push_type_instances(items, info, type->name, TypeInstanceMode::BlockKey, budget);
      } else if (const auto* alias = std::get_if<rules::AliasField>(&node->left)) {
        alias_items(alias->category);
      }
      return;
    }
    if (const auto* leaf = std::get_if<rules::LeafRule>(&entry.rule)) {
      if (const auto* e = enum_type(leaf->left)) {
        enum_items(e->name, kind::kField, '1', is_bool(leaf->right));
        return;
      }
      if (const auto* specific = std::get_if<rules::SpecificField>(&leaf->left)) {
        leaf_key(entry, specific->text, leaf->right);
        return;
      }
      // A type on the left gives keys only when the right side is a value, scalar or alias field.
      // Otherwise the right side decides, so a rule from one type to another offers the instances
      // of the right-hand type.
      if (const auto* type = simple_type(leaf->left);
          type != nullptr && (std::holds_alternative<rules::ValueField>(leaf->right) ||
                              std::holds_alternative<rules::ScalarField>(leaf->right) ||
                              std::holds_alternative<rules::AliasField>(leaf->right))) {
        push_type_instances(items, info, type->name, TypeInstanceMode::LeafKey, budget);
        return;
      }
      if (const auto* type = simple_type(leaf->right)) {
        push_type_instances(items, info, type->name, TypeInstanceMode::Value, budget);
        return;
      }
      if (const auto* alias = std::get_if<rules::AliasField>(&leaf->right)) {
        alias_items(alias->category);
        return;
      }
      if (const auto* keys = std::get_if<rules::AliasValueKeysField>(&leaf->left)) {
        if (expanded.insert(keys->category).second) {
          push_alias_items(items, rules, info, context.modifier_names, context.modifier_scopes, keys->category,
                           context.scope.value_or(game::kAnyScope), alias_registry(), budget, enum_cache);
          return;
        }
      }
      if (std::holds_alternative<rules::ScopeField>(leaf->right)) scope_items();
      return;
    }
    if (const auto* value = std::get_if<rules::LeafValueRule>(&entry.rule)) {
      if (const auto* e = enum_type(value->right)) {
        enum_items(e->name, kind::kEnumMember, '4', false);
      } else if (is_bool(value->right)) {
        for (const char* word : {"yes", "no"}) {
          CompletionItem item;
          item.label = word;
          item.kind = kind::kKeyword;
          item.detail = "bool";
          item.sort_text = class_sort_text('3', word);
          items.push_back(std::move(item));
        }
      } else if (const auto* type = simple_type(value->right)) {
        push_type_instances(items, info, type->name, TypeInstanceMode::Value, budget);
      } else if (std::holds_alternative<rules::ScopeField>(value->right)) {
        scope_items();
      } else if (const auto* alias = std::get_if<rules::AliasField>(&value->right)) {
        alias_items(alias->category);
      }
    }
  }
};

}  // namespace

CompletionBatch completions_from_rules(std::span<const rules::RuleEntry> rules, const CompletionContext& context) {
  profiling::Span span(profiling::Level::Info, kTarget, "completions_from_rules",
                       {{"rules", static_cast<std::uint64_t>(rules.size())}});
  auto entered = span.enter();
  CompletionBatch batch;
  // The test must come before both pointers are dereferenced below. The batch returned here is
  // empty with nothing omitted.
  if (context.rules == nullptr || context.info == nullptr) return batch;
  Call call{context, *context.rules, *context.info, CompletionBudget{context.typed}, {}, {}, {}, false, {}};
  for (const rules::RuleEntry& entry : rules) call.rule(entry);
  // Runs after the last rule, so for a label offered twice the item of the earlier rule stays.
  // Items dropped here are not counted as omitted.
  dedup_labels(call.items);
  batch.items = std::move(call.items);
  batch.omitted = call.budget.omitted;
  return batch;
}

}  // namespace qelvok::analysis::completion::builders
