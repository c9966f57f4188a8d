// What may stand on the value side of a field: each matched rule's right-hand field type picks a
// family of values.
#include <algorithm>
#include <utility>

#include "analysis/completion/builders.hpp"
#include "analysis/completion/log_target.hpp"
#include "analysis/completion/resolve.hpp"
#include "analysis/completion/scope_names.hpp"
#include "analysis/completion/snippets.hpp"
#include "analysis/completion/type_index_view.hpp"
#include "profiling/log.hpp"
#include "support/text.hpp"

namespace qelvok::analysis::completion::builders {

namespace {


// Gives insert text only where quoting changes the label; std::nullopt means the item needs no
// insert text apart from its label.
std::optional<std::string> quoted_insert(std::string_view label) {
  std::string quoted = quote_if_needed(label);
  if (quoted == label) return std::nullopt;
  return quoted;
}

// Sorted and distinct.
void sort_unique(std::vector<std::string>& names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
}

// The state of one run over a list of rule entries: the budget, the labels seen and the caches are
// shared by all entries, so a value offered by two rules meets the same sets. run_value_call fills
// it with a brace list in the order of declaration, so a field moved or added in the middle shifts
// the initialisers after it.
struct ValueCall {
  const CompletionContext& context;
  const rules::RuleSet& rules;
  const info::WorkspaceInfo& info;
  CompletionBudget budget;
  LabelSet seen;
  // Alias categories this run has expanded already; a nested run starts with its own empty set.
  support::TextSet expanded;
  EnumValueCache enum_cache;
  std::optional<std::vector<std::string>> scope_list;
  Items items;
  std::uint32_t depth = 0;

  // Adds an item through seen. Alias items and the items of nested runs go straight into items
  // instead, which is why run_value_call ends with dedup_labels.
  void push(std::string label, std::uint32_t item_kind, std::optional<std::string> detail,
            std::optional<std::string> data = std::nullopt, std::optional<std::string> insert = std::nullopt) {
    push_item_once(seen, std::move(label), item_kind, std::move(detail), std::move(data), std::move(insert), items);
  }

  void variables() {
    for (const auto& [name, count] : info.variables)
      if (budget.accept(name)) push(name, kind::kConstant, "variable");
  }

  // Tests the kinds of field one after another; the branch that fits adds its values and returns,
  // and a kind that fits no branch adds nothing.
  void field(const rules::Field& f) {
    if (const auto* value = std::get_if<rules::ValueField>(&f)) {
      if (std::holds_alternative<rules::vt::Bool>(value->value)) {
        push("yes", kind::kKeyword, "bool");
        push("no", kind::kKeyword, "bool");
      } else if (const auto* e = std::get_if<rules::vt::Enum>(&value->value)) {
        const std::string data = resolve::encode_resolve_key(resolve::key::Enum{e->name});
        for (const std::string& v : enum_values(enum_cache, rules, info, e->name, budget)) {
          if (budget.accept(v)) push(v, kind::kEnumMember, std::nullopt, data, quoted_insert(v));
        }
      } else if (std::holds_alternative<rules::vt::MathExpr>(value->value)) {
        variables();
        for (const auto& [name, count] : info.event_targets) {
          if (budget.accept_parts({"event_target:", name})) push("event_target:" + name, kind::kVariable, "event target");
        }
      }
      return;
    }
    if (const auto* specific = std::get_if<rules::SpecificField>(&f)) {
      push(specific->text, kind::kValue, "literal", std::nullopt, quoted_insert(specific->text));
      return;
    }
    if (const auto* type = std::get_if<rules::TypeField>(&f)) {
      const index::type_index::TypeIndex& index = info.type_index.get();
      if (const auto* simple = std::get_if<rules::type_ref::Simple>(&type->type)) {
        const auto* instances = instances_of(index, simple->name);
        if (instances == nullptr) return;
        const std::string data = resolve::encode_resolve_key(resolve::key::Type{simple->name});
        for (const auto& instance : *instances)
          if (budget.accept(instance.name)) push(instance.name, kind::kReference, std::nullopt, data);
      } else {
        const auto& complex = std::get<rules::type_ref::Complex>(type->type);
        const auto* instances = instances_of(index, complex.name.str());
        if (instances == nullptr) return;
        const std::string detail = complex.name.str() + " instance";
        for (const auto& instance : *instances) {
          // The label is the instance name between the prefix and the suffix of the rule: with
          // prefix a_ and suffix _c, the instance b is tested and offered as a_b_c.
          if (budget.accept_parts({complex.prefix.str(), instance.name, complex.suffix.str()}))
            push(complex.prefix.str() + instance.name + complex.suffix.str(), kind::kReference, detail);
        }
      }
      return;
    }
    if (std::holds_alternative<rules::ScopeField>(f) || std::holds_alternative<rules::ValueScopeMarkerField>(f) ||
        std::holds_alternative<rules::ValueScopeField>(f)) {
      if (!scope_list) scope_list = scope_names::scope_names(context.game, context.scopes.get());
      for (const std::string& name : *scope_list) push(name, kind::kValue, "scope");
      return;
    }
    if (std::holds_alternative<rules::LocalisationField>(f)) {
      for (const std::string& key : context.loc_candidates) {
        if (!budget.matches(key)) {
          ++budget.omitted;
          continue;
        }
        push(key, kind::kText, "loc key");
      }
      return;
    }
    if (const auto* path = std::get_if<rules::FilepathField>(&f)) {
      // A rule without a prefix leaves the folder empty, and then files of any folder qualify.
      // Trailing slashes go because matching_file_names expects the slash right after the folder
      // text.
      std::string folder = path->prefix ? normalize_folder(*path->prefix) : std::string();
      while (!folder.empty() && folder.back() == '/') folder.pop_back();
      std::string suffix;
      if (path->extension && !path->extension->empty()) {
        std::string_view ext = *path->extension;
        while (!ext.empty() && ext.front() == '.') ext.remove_prefix(1);
        // Leading dots are stripped and one is put back, so dds, .dds and .DDS all give the suffix
        // .dds.
        suffix = "." + support::ascii_lower(ext);
      }
      std::vector<std::string> names;
      matching_file_names(info.type_index.get().known_files, folder, suffix, budget,
                          [&](std::string_view name) { names.emplace_back(name); });
      // Sorting before accept makes the order in which names meet the budget independent of the
      // order of known_paths, and a name found twice is put to accept once.
      sort_unique(names);
      for (std::string& name : names)
        if (budget.accept(name)) push(name, kind::kFile, "file path", std::nullopt, quoted_insert(name));
      return;
    }
    if (const auto* icon = std::get_if<rules::IconField>(&f)) {
      std::string folder = normalize_folder(icon->text);
      while (!folder.empty() && folder.back() == '/') folder.pop_back();
      std::vector<std::string> names;
      icon_file_stems(info.type_index.get().known_files, folder, budget,
                      [&](std::string_view name) { names.emplace_back(name); });
      sort_unique(names);
      for (std::string& name : names)
        if (budget.accept(name)) push(name, kind::kFile, "icon", std::nullopt, quoted_insert(name));
      return;
    }
    const std::string* set_name = nullptr;
    if (const auto* set = std::get_if<rules::VariableSetField>(&f)) set_name = &set->name;
    if (const auto* get = std::get_if<rules::VariableGetField>(&f)) set_name = &get->name;
    if (set_name != nullptr) {
      const std::string detail = "value[" + *set_name + "]";
      if (*set_name == "variable") {
        for (const auto& [name, count] : info.variables)
          if (budget.accept(name)) push(name, kind::kConstant, detail);
      } else if (*set_name == "event_target") {
        for (const auto& [name, count] : info.event_targets)
          if (budget.accept(name)) push(name, kind::kConstant, detail);
      } else {
        if (auto it = rules.value_sets.find(*set_name); it != rules.value_sets.end()) {
          for (const std::string& v : it->second)
            if (budget.accept(v)) push(v, kind::kConstant, detail);
        }
        // Values from the rules and values from the index are both offered; one that stands in
        // both has the same label and goes through seen twice.
        if (const auto* values = dynamic_values_of(info.type_index.get().value_set_values, *set_name)) {
          for (const auto& [v, count] : values->counts)
            if (budget.accept(v.view())) push(std::string(v.view()), kind::kConstant, detail);
        }
      }
      return;
    }
    if (std::holds_alternative<rules::VariableField>(f)) {
      variables();
      return;
    }
    const std::string* category = nullptr;
    if (const auto* keys = std::get_if<rules::AliasValueKeysField>(&f)) category = &keys->category;
    if (const auto* alias = std::get_if<rules::AliasField>(&f)) category = &alias->category;
    if (category != nullptr) {
      // insert reports false for a category met before, so two rules that name the same category
      // expand it once per run.
      if (!expanded.insert(*category).second) return;
      // The registry is passed on only when a definite scope is known; with no scope or kAnyScope
      // it is null, and the scope argument is kAnyScope.
      const game::ScopeRegistry* registry =
          (context.scope && *context.scope != game::kAnyScope && context.scopes) ? context.scopes.get() : nullptr;
      // The items are gathered apart so that the loop below touches only them: on the value side
      // an alias name goes in as plain text, quoted where needed, and not as a snippet.
      Items fresh;
      push_alias_items(fresh, rules, info, context.modifier_names, context.modifier_scopes, *category,
                       context.scope.value_or(game::kAnyScope), registry, budget, enum_cache);
      for (CompletionItem& item : fresh) {
        item.insert_text = quoted_insert(item.label);
        item.snippet = false;
        items.push_back(std::move(item));
      }
      return;
    }
    if (const auto* ignore = std::get_if<rules::IgnoreField>(&f)) {
      // Ignore fields nest as the rules wrote them; the bound stops a pathological chain.
      if (depth >= 64) return;
      // The inner field is wrapped as a value rule with default options, so the nested run treats
      // it like an entry of its own. Runs at depth 0 to 63 may open another one, so a chain goes
      // down to depth 64 at most.
      rules::RuleEntry inner{rules::LeafValueRule{*ignore->inner}, rules::Options{}};
      CompletionBatch nested = run_nested(inner);
      for (CompletionItem& item : nested.items) items.push_back(std::move(item));
      // The nested run has its own budget, so its omissions have to be added to this one.
      budget.omitted += nested.omitted;
    }
  }

  // Only declared here, since it calls run_value_call, which in turn needs the complete ValueCall.
  CompletionBatch run_nested(const rules::RuleEntry& inner);
};

CompletionBatch run_value_call(std::span<const rules::RuleEntry> rules, const CompletionContext& context,
                               std::uint32_t depth) {
  CompletionBatch batch;
  // ValueCall holds the rules and the info as references, so both pointers have to be non-null
  // before it is made; without them the answer is an empty batch.
  if (context.rules == nullptr || context.info == nullptr) return batch;
  ValueCall call{context, *context.rules, *context.info, CompletionBudget{context.typed}, {}, {}, {}, {}, {}, depth};
  for (const rules::RuleEntry& entry : rules) {
    if (const auto* leaf = std::get_if<rules::LeafRule>(&entry.rule)) {
      call.field(leaf->right);
    } else if (const auto* value = std::get_if<rules::LeafValueRule>(&entry.rule)) {
      call.field(value->right);
    }
  }
  // Drops repeated labels that came in past seen, by way of aliases or nested runs.
  dedup_labels(call.items);
  batch.items = std::move(call.items);
  batch.omitted = call.budget.omitted;
  return batch;
}

CompletionBatch ValueCall::run_nested(const rules::RuleEntry& inner) {
  return run_value_call(std::span<const rules::RuleEntry>(&inner, 1), context, depth + 1);
}

}  // namespace

CompletionBatch value_completions(std::span<const rules::RuleEntry> rules, const CompletionContext& context) {
  profiling::Span span(profiling::Level::Info, kTarget, "value_completions",
                       {{"value_rules", static_cast<std::uint64_t>(rules.size())}});
  auto entered = span.enter();
  return run_value_call(rules, context, 0);
}

// Yields each matching path relative to the folder and without the suffix: for folder gfx and
// suffix .dds, gfx/a/b.dds gives a/b. The views point into known_paths, so a caller that keeps a
// name past the life of files must copy it.
void matching_file_names(const index::type_index::KnownFiles& files, std::string_view folder, std::string_view suffix,
                         CompletionBudget& budget, const std::function<void(std::string_view)>& yield) {
  for (const std::string& path : files.known_paths) {
    std::string_view rest = path;
    if (!folder.empty()) {
      // The slash test keeps the folder gfx from matching gfx2/a.dds, and the size test comes
      // first so that the index stays inside the text.
      if (rest.size() <= folder.size() || !rest.starts_with(folder) || rest[folder.size()] != '/') continue;
      rest.remove_prefix(folder.size());
    }
    if (!suffix.empty()) {
      if (!rest.ends_with(suffix)) continue;
      rest.remove_suffix(suffix.size());
    }
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    if (rest.empty()) continue;
    if (!budget.matches(rest)) {
      ++budget.omitted;
      continue;
    }
    yield(rest);
  }
}

void icon_file_stems(const index::type_index::KnownFiles& files, std::string_view folder, CompletionBudget& budget,
                     const std::function<void(std::string_view)>& yield) {
  for (const std::string& path : files.known_paths) {
    std::string_view rest = path;
    if (!folder.empty()) {
      if (rest.size() <= folder.size() || !rest.starts_with(folder) || rest[folder.size()] != '/') continue;
      rest.remove_prefix(folder.size());
      while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    }
    if (rest.size() <= 3 || !(rest.ends_with(".dds") || rest.ends_with(".tga") || rest.ends_with(".png"))) continue;
    // The three extensions are four bytes each with the dot, so one fixed cut leaves the stem;
    // gfx/icons/a.dds in the folder gfx/icons gives a.
    rest.remove_suffix(4);
    // A file named only by its extension, such as .dds, leaves no stem to offer.
    if (rest.empty()) continue;
    if (!budget.matches(rest)) {
      ++budget.omitted;
      continue;
    }
    yield(rest);
  }
}

}  // namespace qelvok::analysis::completion::builders
