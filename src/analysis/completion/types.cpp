// Type instances, enum values, root-type snippets and label details.
#include <algorithm>
#include <utility>

#include "analysis/completion/builders.hpp"
#include "analysis/completion/log_target.hpp"
#include "analysis/completion/resolve.hpp"
#include "analysis/completion/snippets.hpp"
#include "analysis/completion/type_index_view.hpp"
#include "index/path_match.hpp"
#include "profiling/log.hpp"

namespace qelvok::analysis::completion::builders {

namespace {


// The block rules of the type's root rule: the first type rule keyed by the type's name whose
// rule is a block.
const rules::RuleList* root_block_rules(const rules::RuleSet& rules, std::string_view type_name) {
  // The result points into the rule set and is valid only as long as that is. Null means no block
  // rule exists for the type, and root_type_snippets then writes an empty block.
  auto it = rules.root_rule_indices.find(type_name);
  if (it == rules.root_rule_indices.end()) return nullptr;
  // Index entries that are not type rules, or whose rule is not a block, are passed over, so a
  // later entry can still supply the block.
  for (const std::size_t i : it->second) {
    const rules::RootRule& root = rules.root_rules[i];
    if (root.kind != rules::RootRuleKind::TypeRule) continue;
    if (const auto* node = std::get_if<rules::NodeRule>(&root.entry.rule)) return &node->rules;
  }
  return nullptr;
}

}  // namespace

// Offers one block snippet for each key that can open an instance of a type whose path rules match
// the file. Types are visited in rule order, and more than one may match the same path.
Items root_type_snippets(const rules::RuleSet& rules, std::string_view logical_path) {
  profiling::Span span(profiling::Level::Info, kTarget, "root_type_snippets", {{"logical_path", logical_path}});
  auto entered = span.enter();
  Items items;
  const index::path_match::NormalizedPath path = index::path_match::normalize(logical_path);
  for (const rules::TypeDefinition& type : rules.types) {
    if (!index::path_match::type_matches(type, path)) continue;
    std::vector<std::string> keys;
    // A positive filter lists the allowed keys and replaces the type's name. A negated filter only
    // says which keys are excluded, so it cannot supply labels and the name is used instead.
    if (type.type_key_filter && !type.type_key_filter->negated && !type.type_key_filter->keys.empty()) {
      keys = type.type_key_filter->keys;
    } else {
      keys.push_back(type.name);
    }
    for (const rules::SubtypeDefinition& sub : type.subtypes) {
      // Subtypes can bring keys of their own, added unless already present: filter keys a and b
      // with subtype keys b and c give a, b, c.
      if (sub.type_key_field && std::find(keys.begin(), keys.end(), *sub.type_key_field) == keys.end())
        keys.push_back(*sub.type_key_field);
    }
    const rules::RuleList* block = root_block_rules(rules, type.name);
    for (const std::string& key : keys) {
      CompletionItem item;
      item.label = key;
      item.kind = kind::kStruct;
      item.detail = "type " + type.name + " instance";
      item.sort_text = "0_" + key;
      // The keys of a type share one block, so their snippets differ in the opening key alone.
      // Without a block the key is escaped here, as block_snippet would do it.
      item.insert_text = block != nullptr ? block_snippet(key, *block, rules)
                                         : escape_snippet_text(key) + " = {\n\t$0\n}";
      item.snippet = true;
      items.push_back(std::move(item));
    }
  }
  return items;
}

void push_type_instances(Items& items, const info::WorkspaceInfo& info, std::string_view type_name,
                         TypeInstanceMode mode, CompletionBudget& budget) {
  profiling::Span span(profiling::Level::Info, kTarget, "push_type_instances", {{"type_name", type_name}});
  auto entered = span.enter();
  const auto* instances = instances_of(info.type_index.get(), type_name);
  if (instances == nullptr) return;
  // Encoded once, since the key names the type and not the instance; resolve_key later tells the
  // instances apart by their label. add_label_details reads the same string.
  const std::string data = resolve::encode_resolve_key(resolve::key::Type{std::string(type_name)});
  for (const auto& instance : *instances) {
    // Asked before the item is built, so a refused name costs no allocations. The item's text is
    // escaped below, but the budget sees the raw name.
    if (!budget.accept(instance.name)) continue;
    CompletionItem item;
    item.label = instance.name;
    item.data = data;
    // The two key modes write what follows the key, an open block or " = " with a tab stop, and so
    // need the snippet flag. Value mode sets no insert text and leaves the flag alone.
    switch (mode) {
      case TypeInstanceMode::BlockKey:
        item.insert_text = escape_snippet_text(instance.name) + " = {\n\t$0\n}";
        item.snippet = true;
        item.kind = kind::kStruct;
        item.sort_text = class_sort_text('2', instance.name);
        break;
      case TypeInstanceMode::LeafKey:
        item.insert_text = escape_snippet_text(instance.name) + " = ${1}";
        item.snippet = true;
        item.kind = kind::kStruct;
        item.sort_text = class_sort_text('2', instance.name);
        break;
      case TypeInstanceMode::Value:
        item.kind = kind::kReference;
        item.sort_text = class_sort_text('7', instance.name);
        break;
    }
    items.push_back(std::move(item));
  }
}

const std::vector<std::string>& enum_values(EnumValueCache& cache, const rules::RuleSet& rules,
                                            const info::WorkspaceInfo& info, std::string_view enum_name,
                                            CompletionBudget& budget) {
  // A hit returns the list as the first call filtered it, without consulting the budget again. A
  // cache must therefore not be shared between budgets that match different text.
  if (auto it = cache.find(enum_name); it != cache.end()) return it->second;
  std::vector<std::string> values;
  auto collect = [&](std::string_view value) {
    // Values that do not match are counted as omitted rather than dropped silently. This happens
    // while the list is being built, so a cache hit does not count them again.
    if (budget.matches(value)) {
      values.emplace_back(value);
    } else {
      ++budget.omitted;
    }
  };
  if (auto it = rules.enum_indices.find(enum_name); it != rules.enum_indices.end()) {
    for (const std::string& value : rules.enums[it->second].values) collect(value);
  }
  // An enum can have values from the rules, from the index or from both, so the two sources are
  // merged.
  if (const auto* collected = dynamic_values_of(info.type_index.get().dynamic_values, enum_name)) {
    for (const auto& [value, count] : collected->counts) collect(value.view());
  }
  // unique removes only neighbouring repeats, so the sort has to come first; it also makes the
  // order independent of the source.
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  // An unknown enum is cached as an empty list, which spares the next lookup. The returned
  // reference points into the cache, so the cache must outlive its use.
  return cache.emplace(std::string(enum_name), std::move(values)).first->second;
}

// Fills the label description from the key stored in the item, with no lookup in rules or index:
// "type:x" gives "x", "enum:x" gives "enum x" and "alias:x:y" gives "x". Items without data, or
// with data that does not parse, stay as they are.
void add_label_details(Items& items) {
  for (CompletionItem& item : items) {
    if (!item.data) continue;
    const auto key = resolve::parse_resolve_key(*item.data);
    if (!key) continue;
    if (const auto* t = std::get_if<resolve::key::Type>(&*key)) {
      item.label_description = t->name;
    } else if (const auto* a = std::get_if<resolve::key::Alias>(&*key)) {
      item.label_description = a->category;
    } else {
      item.label_description = "enum " + std::get<resolve::key::Enum>(*key).name;
    }
  }
}

// Brings a folder to one spelling for comparison: "\Common\Ideas" becomes "common/ideas". Leading
// slashes go, but trailing and doubled inner ones stay, and text that is empty or made of slashes
// alone gives an empty string.
std::string normalize_folder(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) out += c == '\\' ? '/' : c;
  const std::size_t first = out.find_first_not_of('/');
  if (first == std::string::npos) return {};
  out.erase(0, first);
  // Lower-cases ASCII letters only, by adding 32 ('A' is 65, 'a' is 97); bytes of multi-byte
  // characters fall outside the range and are not changed.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

}  // namespace qelvok::analysis::completion::builders
