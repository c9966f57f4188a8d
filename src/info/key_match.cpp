// Key matching: what a key matches at a level of the walk, the level of its block, and what the
// key is as a use through the name templates.
#include <algorithm>

#include "info/rule_walk.hpp"
#include "validation/rule_core/alias_lookup.hpp"

namespace qelvok::info::rule_walk {

using index::ascii_lower;
using index::has_ascii_upper;

void flatten_child_rules(const rules::RuleList& list, std::vector<const rules::RuleEntry*>& out) {
  for (const rules::RuleEntry& entry : list) {
    if (const auto* subtype = std::get_if<rules::SubtypeRule>(&entry.rule)) {
      flatten_child_rules(subtype->rules, out);
    } else {
      out.push_back(&entry);
    }
  }
}

Level make_level(m::RuleList list) {
  Level level{std::move(list), {}, false};
  const auto add = [&](const rules::RuleEntry& entry) {
    level.described = true;
    const rules::Field* left = m::left_field(entry.rule);
    const auto* alias = left != nullptr ? std::get_if<rules::AliasField>(left) : nullptr;
    if (alias == nullptr) return;
    if (std::find(level.categories.begin(), level.categories.end(), alias->category) == level.categories.end())
      level.categories.push_back(alias->category);
  };
  if (level.list.by_reference) {
    for (const rules::RuleEntry* entry : level.list.references) add(*entry);
  } else {
    for (const rules::RuleEntry& entry : level.list.slice) add(entry);
  }
  return level;
}

const Level* list_level(RuleWalk& walk, const rules::RuleList* list) {
  auto& slot = walk.levels[list];
  if (!slot)
    slot = std::make_unique<const Level>(make_level(list != nullptr ? m::rule_list(*list, walk.rules)
                                                                    : m::reference_list({})));
  return slot.get();
}

void own_level(Reading& reading, Level level) {
  reading.own = std::make_unique<const Level>(std::move(level));
  reading.level = reading.own.get();
}

namespace {

// The level's list as a memo key: none for a list of references, which is made for one block.
const void* memo_list(const Level& level) {
  if (level.list.by_reference) return level.kept ? static_cast<const void*>(&level) : nullptr;
  return level.list.slice.identity();
}

}  // namespace

bool recall_match(KeyMatchMemo& memo, const Level& level, string_table::StringId id, KeyMatch& out) {
  const void* list = memo_list(level);
  if (list == nullptr || string_table::is_overlay_id(id)) return false;
  const auto found = memo.found.find(std::pair{list, id});
  if (found == memo.found.end()) return false;
  const KeyMatchMemo::Span& span = found->second;
  out.rules.assign(memo.rules.begin() + span.rules_begin, memo.rules.begin() + span.rules_end);
  out.templates.assign(memo.templates.begin() + span.templates_begin, memo.templates.begin() + span.templates_end);
  out.first_guarded = span.first_guarded;
  out.guard_templates.assign(memo.guard_templates.begin() + span.guard_templates_begin,
                            memo.guard_templates.begin() + span.guard_templates_end);
  return true;
}

void remember_match(KeyMatchMemo& memo, const Level& level, string_table::StringId id, const KeyMatch& match) {
  const void* list = memo_list(level);
  if (list == nullptr || string_table::is_overlay_id(id)) return;
  if (!level.list.by_reference) memo.held.try_emplace(list, level.list.slice);
  KeyMatchMemo::Span span;
  span.rules_begin = static_cast<std::uint32_t>(memo.rules.size());
  memo.rules.insert(memo.rules.end(), match.rules.begin(), match.rules.end());
  span.rules_end = static_cast<std::uint32_t>(memo.rules.size());
  span.templates_begin = static_cast<std::uint32_t>(memo.templates.size());
  memo.templates.insert(memo.templates.end(), match.templates.begin(), match.templates.end());
  span.templates_end = static_cast<std::uint32_t>(memo.templates.size());
  span.first_guarded = match.first_guarded;
  span.guard_templates_begin = static_cast<std::uint32_t>(memo.guard_templates.size());
  memo.guard_templates.insert(memo.guard_templates.end(), match.guard_templates.begin(), match.guard_templates.end());
  span.guard_templates_end = static_cast<std::uint32_t>(memo.guard_templates.size());
  memo.found.emplace(std::pair{list, id}, span);
}

std::string_view cut_type(std::string_view name) { return name.substr(0, name.find('.')); }

std::uint32_t template_index(std::span<const NameTemplate> templates, std::string_view prefix, std::string_view suffix,
                             std::string_view type) {
  for (std::size_t t = 0; t < templates.size(); ++t) {
    const NameTemplate& tmpl = templates[t];
    if (tmpl.type_name == type && tmpl.prefix == prefix && tmpl.suffix == suffix) return static_cast<std::uint32_t>(t);
  }
  return kNoTemplate;
}

bool fits_template(std::string_view key, std::string_view prefix, std::string_view suffix) {
  return key.size() > prefix.size() + suffix.size() && key.starts_with(prefix) && key.ends_with(suffix);
}

namespace {

const std::vector<std::pair<const rules::KeyTemplate*, std::uint32_t>>& templates_of_category(RuleWalk& walk,
                                                                                           std::string_view category) {
  auto [slot, added] = walk.keys->category_templates.try_emplace(category);
  if (!added) return slot->second;
  const auto found = walk.rules.alias_categories.find(category);
  if (found == walk.rules.alias_categories.end()) return slot->second;
  for (const rules::KeyTemplate& tmpl : found->second.templates) {
    if (tmpl.kind != 0 || tmpl.alias_index >= walk.rules.aliases.size()) continue;
    slot->second.emplace_back(&tmpl, template_index(walk.keys->rules.templates, tmpl.prefix, tmpl.suffix,
                                                    cut_type(tmpl.name)));
  }
  return slot->second;
}

}  // namespace

bool category_names_key(const rules::RuleSet& rules, std::string_view category, std::string_view key) {
  const auto keys = rules.alias_name_index.find(category);
  if (keys == rules.alias_name_index.end()) return false;
  if (keys->second.contains(key)) return true;
  return has_ascii_upper(key) && keys->second.contains(ascii_lower(key));
}

namespace {

void add_template(KeyMatch& out, std::uint32_t index) {
  if (index == kNoTemplate) return;
  if (std::find(out.templates.begin(), out.templates.end(), index) == out.templates.end()) out.templates.push_back(index);
}

// The name template a field keyed by a type stands for (`<scripted_effect> = { … }`,
// `<thing>_go = { … }`), and whether the key fits it.
struct TypeKey {
  std::string_view prefix;
  std::string_view suffix;
  std::string_view type;
};

TypeKey type_key(const rules::TypeField& field) {
  if (const auto* simple = std::get_if<rules::type_ref::Simple>(&field.type)) return TypeKey{"", "", cut_type(simple->name)};
  const auto& complex = std::get<rules::type_ref::Complex>(field.type);
  return TypeKey{complex.prefix.str(), complex.suffix.str(), cut_type(complex.name.str())};
}

}  // namespace

bool names_instance(const index::type_index::TypeIndex* instances, std::string_view key, std::string_view prefix,
                    std::string_view suffix, std::string_view type) {
  if (instances == nullptr || !fits_template(key, prefix, suffix)) return false;
  return instances->has_instance_ci(type, key.substr(prefix.size(), key.size() - prefix.size() - suffix.size()));
}

// The rules the key matches at the level: the level's literal rules for the key when it has any,
// else its pattern rules that match the key, an alias field replaced by the aliases of its
// category the key selects. A rule the key matches only through a name template of a type (a
// category's template, unless the category names the key literally, or a field keyed by a type)
// holds only where the key names an instance of that type (ASCII case ignored): a walk that
// records keeps such rules apart (from `first_guarded` on) with the template each stands for
// (`guard_templates`); any other walk asks its instances. A field keyed by a type no name template
// stands for takes any key it fits. The templates those rules stand for are noted when key uses are
// decided.
void match_key(RuleWalk& walk, const Level& level, std::string_view key, KeyMatch& out) {
  out.rules.clear();
  out.templates.clear();
  out.guard_templates.clear();
  const m::RuleMatches candidates = m::rules_for_key(level.list, key, walk.rules, nullptr);
  bool literal = false;
  if (!candidates.empty()) {
    const rules::Field* left = m::left_field(candidates.front()->rule);
    literal = left != nullptr && std::holds_alternative<rules::SpecificField>(*left);
  }
  m::expand_alias_candidates_into(walk.rules, nullptr, key, candidates, out.rules);
  // A rule met through several of the level's rules (the alias that two merged blocks' alias rules
  // both select) counts once: else the level of its block lists its rules once per way, and nested
  // blocks would read ever longer lists.
  for (std::size_t r = 1; r < out.rules.size();) {
    if (std::find(out.rules.begin(), out.rules.begin() + static_cast<std::ptrdiff_t>(r), out.rules[r]) !=
        out.rules.begin() + static_cast<std::ptrdiff_t>(r)) {
      out.rules.erase(out.rules.begin() + static_cast<std::ptrdiff_t>(r));
    } else {
      ++r;
    }
  }
  out.first_guarded = static_cast<std::uint32_t>(out.rules.size());
  if (literal) return;
  const bool record = walk.keys != nullptr && walk.keys->rules.record_guards;
  boost::container::small_vector<std::pair<const rules::RuleEntry*, std::uint32_t>, 2> guarded;
  std::size_t kept = 0;
  for (const rules::RuleEntry* rule : out.rules) {
    const rules::Field* left = m::left_field(rule->rule);
    const auto* type = left != nullptr ? std::get_if<rules::TypeField>(left) : nullptr;
    if (type == nullptr) {
      out.rules[kept++] = rule;
      continue;
    }
    const TypeKey made = type_key(*type);
    std::uint32_t index = kNoTemplate;
    if (walk.keys != nullptr) {
      index = template_index(walk.keys->rules.templates, made.prefix, made.suffix, made.type);
      add_template(out, index);
    }
    if (walk.keys != nullptr && index == kNoTemplate) {
      out.rules[kept++] = rule;
    } else if (record) {
      guarded.emplace_back(rule, index);
    } else if (names_instance(walk.instances, key, made.prefix, made.suffix, made.type)) {
      out.rules[kept++] = rule;
    }
  }
  out.rules.resize(kept);
  const std::uint32_t first_guarded = static_cast<std::uint32_t>(out.rules.size());
  for (const auto& [rule, index] : guarded) {
    out.rules.push_back(rule);
    out.guard_templates.push_back(index);
  }
  // The alias of a template of a type that fits the key (`index`: the template among the name
  // templates): kept apart by a walk that records, else taken where the key names an instance.
  const auto select = [&](const rules::KeyTemplate& tmpl, std::uint32_t index) {
    // A type the rules do not define has no instance: its template never makes a call.
    if (record && index == kNoTemplate) return;
    if (!record && !names_instance(walk.instances, key, tmpl.prefix, tmpl.suffix, cut_type(tmpl.name))) return;
    const rules::RuleEntry* alias = &walk.rules.aliases[tmpl.alias_index].entry;
    if (std::find(out.rules.begin(), out.rules.end(), alias) != out.rules.end()) return;
    out.rules.push_back(alias);
    if (record) out.guard_templates.push_back(index);
  };
  for (const std::string_view category : level.categories) {
    if (category_names_key(walk.rules, category, key)) continue;
    if (walk.keys != nullptr) {
      for (const auto& [tmpl, index] : templates_of_category(walk, category)) {
        if (!fits_template(key, tmpl->prefix, tmpl->suffix)) continue;
        select(*tmpl, index);
        add_template(out, index);
      }
      continue;
    }
    const auto found = walk.rules.alias_categories.find(category);
    if (found == walk.rules.alias_categories.end()) continue;
    for (const rules::KeyTemplate& tmpl : found->second.templates) {
      if (tmpl.kind != 0 || tmpl.alias_index >= walk.rules.aliases.size()) continue;
      if (fits_template(key, tmpl.prefix, tmpl.suffix)) select(tmpl, kNoTemplate);
    }
  }
  out.first_guarded = record ? first_guarded : static_cast<std::uint32_t>(out.rules.size());
}

// The level of the block of a key whose matched rules are `matched`: the blocks of its block
// rules, subtypes flattened.
void block_level(RuleWalk& walk, std::span<const rules::RuleEntry* const> matched, Reading& reading) {
  const rules::NodeRule* only = nullptr;
  std::size_t nodes = 0;
  for (const rules::RuleEntry* rule : matched) {
    if (const auto* node = std::get_if<rules::NodeRule>(&rule->rule)) {
      only = node;
      ++nodes;
    }
  }
  if (nodes == 1 && std::none_of(only->rules.begin(), only->rules.end(), [](const rules::RuleEntry& entry) {
        return std::holds_alternative<rules::SubtypeRule>(entry.rule);
      })) {
    reading.level = list_level(walk, &only->rules);
    return;
  }
  // The level of several block rules is made once per walk for the same rules in the same order.
  std::vector<const rules::RuleEntry*>& key = walk.joined_key;
  key.clear();
  for (const rules::RuleEntry* rule : matched)
    if (std::holds_alternative<rules::NodeRule>(rule->rule)) key.push_back(rule);
  if (const auto found = walk.joined_levels.find(key); found != walk.joined_levels.end()) {
    reading.level = found->second.get();
    return;
  }
  std::vector<const rules::RuleEntry*> children;
  for (const rules::RuleEntry* rule : key) flatten_child_rules(std::get<rules::NodeRule>(rule->rule).rules, children);
  Level level = make_level(m::reference_list(std::move(children)));
  level.kept = true;
  auto& slot = walk.joined_levels[key];
  slot = std::make_unique<const Level>(std::move(level));
  reading.level = slot.get();
}

// The decision of a key, in a block the rules describe, as a use through the templates of the
// rules it matched.
std::uint32_t described_use(RuleWalk& walk, KeyMatch& match) {
  KeyUses& out = walk.keys->out;
  if (match.templates.empty()) return KeyUses::kNone;
  std::sort(match.templates.begin(), match.templates.end());
  std::size_t set = 0;
  while (set < out.sets.size() &&
         !std::equal(out.sets[set].begin(), out.sets[set].end(), match.templates.begin(), match.templates.end()))
    ++set;
  if (set == out.sets.size()) out.sets.emplace_back(match.templates.begin(), match.templates.end());
  return KeyUses::kSets + static_cast<std::uint32_t>(set);
}

LooseKey loose_key(RuleWalk& walk, string_table::StringId id, std::string& spare) {
  const bool shared = !string_table::is_overlay_id(id);
  if (shared)
    if (const auto cached = walk.keys->keywords.find(id); cached != walk.keys->keywords.end())
      return LooseKey{true, cached->second ? KeyUses::kNone : KeyUses::kAny};
  const std::optional<std::string_view> key = index::text_view(walk.table, id, spare);
  if (!key) return LooseKey{};
  bool none = key->empty();
  const support::TextSet* names = walk.keys->rules.key_names;
  if (!none && names != nullptr && !names->empty()) {
    const index::LowerName lower(*key);
    none = names->contains(lower.view());
  }
  if (shared) walk.keys->keywords.emplace(id, none);
  return LooseKey{true, none ? KeyUses::kNone : KeyUses::kAny};
}

// Whether a block-valued statement stands outside what the rules describe: the rules its key
// matched take no block, and no name template makes the key (a parameter's `scalar = scalar` beside
// a block). Its block is read as one the rules leave undescribed, and its key as a key there: a
// call written as a parameter's block stays a call.
bool outside_rules(const KeyMatch& match) {
  if (match.rules.empty() || !match.templates.empty()) return false;
  return std::none_of(match.rules.begin(), match.rules.end(),
                      [](const rules::RuleEntry* rule) { return std::holds_alternative<rules::NodeRule>(rule->rule); });
}

}  // namespace qelvok::info::rule_walk
