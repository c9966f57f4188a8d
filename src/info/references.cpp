// Rule-walk references and name templates.
#include "info/references.hpp"

#include "info/key_guards.hpp"

#include <algorithm>
#include <type_traits>
#include <variant>

#include "index/collect_keys.hpp"
#include "index/dynamic_values.hpp"
#include "index/path_match.hpp"
#include "index/shared_text.hpp"
#include "support/line_text.hpp"
#include "validation/file_type.hpp"
#include "validation/rule_core/alias_lookup.hpp"
#include "validation/rules_at_pos.hpp"

namespace qelvok::info {

namespace {

namespace m = validation::rule_core::matching;
using index::ascii_lower;
using index::ascii_lower;
using index::has_ascii_upper;

std::string_view strip_quotes(std::string_view text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
  return text;
}

std::optional<string_table::StringId> text_id(const parser::Value& value) {
  if (const auto* token = std::get_if<parser::Token>(&value)) return token->text.exact;
  if (const auto* quoted = std::get_if<parser::Quoted>(&value)) return quoted->text.exact;
  return std::nullopt;
}

// Per-file resolution: key → its unique entry, or null for the ambiguous mark.
// The lengths of the keys are kept too, so that a key of no listed length is passed over
// without hashing it.
struct Resolution {
  boost::unordered_flat_map<std::string_view, const KeyTypeEntry*, support::TextHash, support::TextEqual> map;
  index::collect::KeyLengths lengths;

  void add(std::string_view key, const KeyTypeEntry* entry) {
    map.emplace(key, entry);
    lengths.add(key);
  }
};

std::optional<const KeyTypeEntry*> lookup_key(const Resolution& resolution, std::string_view key) {
  if (!resolution.lengths.may_hold(key)) return std::nullopt;
  if (auto it = resolution.map.find(key); it != resolution.map.end()) return it->second;
  if (has_ascii_upper(key)) {
    const index::LowerName lower(key);
    if (auto it = resolution.map.find(lower.view()); it != resolution.map.end()) return it->second;
  }
  return std::nullopt;
}

// The file's key lookups by key id: a shared-table text never changes, so each id is looked up
// once per file (an overlay id is read and looked up every time). Both walks of a file share it.
// The table is the thread's; a walk begun inside another on the same thread empties it, so the
// outer walk only looks its ids up again.
class KeyLookups {
 public:
  KeyLookups(const Resolution& resolution, const string_table::StringTable& table)
      : resolution_(resolution), table_(table), by_id_(scratch()) {
    by_id_.clear();
  }
  KeyLookups(const KeyLookups&) = delete;
  KeyLookups& operator=(const KeyLookups&) = delete;
  ~KeyLookups() {
    // Past a large file the table is let go, so that small files do not clear a large table.
    if (by_id_.bucket_count() > (1u << 13)) Map().swap(by_id_);
    by_id_.clear();
  }

  // lookup_key of the id's text; none when the id does not resolve.
  std::optional<const KeyTypeEntry*> find(string_table::StringId id) {
    const bool shared = !string_table::is_overlay_id(id);
    if (shared)
      if (const auto found = by_id_.find(id); found != by_id_.end()) return found->second;
    std::string spare;
    const std::optional<std::string_view> key = index::text_view(table_, id, spare);
    const std::optional<const KeyTypeEntry*> found = key ? lookup_key(resolution_, *key) : std::nullopt;
    if (shared) by_id_.emplace(id, found);
    return found;
  }

 private:
  using Map = boost::unordered_flat_map<string_table::StringId, std::optional<const KeyTypeEntry*>>;
  static Map& scratch() {
    thread_local Map map;
    return map;
  }
  const Resolution& resolution_;
  const string_table::StringTable& table_;
  Map& by_id_;
};

bool entry_applies(const KeyTypeEntry& entry, const rules::RuleSet& rules, const index::path_match::NormalizedPath& path) {
  if (!entry.owner) return true;
  const auto found = rules.type_indices.find(entry.owner->view());
  if (found == rules.type_indices.end() || found->second >= rules.types.size()) return false;
  return index::path_match::type_matches(rules.types[found->second], path);
}

// The list entry of a block's key: none when the key is no list key here or the block holds no
// value without key, null when the rules at its place decide (the ambiguous mark).
std::optional<const KeyTypeEntry*> lookup_list_key(const Resolution& lists, const string_table::StringTable& table,
                                                   const parser::ParsedFile& file, const parser::Entry& entry) {
  if (lists.map.empty()) return std::nullopt;
  const auto children = file.block(entry.value);
  if (std::none_of(children.begin(), children.end(),
                   [](const parser::ChildRef& ref) { return ref.kind == parser::ChildKind::BareValue; }))
    return std::nullopt;
  std::string spare;
  const std::optional<std::string_view> key = index::text_view(table, entry.key.exact, spare);
  if (!key) return std::nullopt;
  return lookup_key(lists, *key);
}

bool mark_ambiguous_entries(std::span<const parser::ChildRef> children, const parser::ParsedFile& file,
                            KeyLookups& lookups, const Resolution& lists, const string_table::StringTable& table,
                            std::vector<std::uint8_t>& flags) {
  bool any = false;
  for (const parser::ChildRef& ref : children) {
    if (ref.kind == parser::ChildKind::BareValue) {
      // A block without a key is read with its parent's rules: its entries mark the parent.
      if (const auto* block = std::get_if<parser::Block>(&file.bare_value(ref).value))
        any = mark_ambiguous_entries(file.block(*block), file, lookups, lists, table, flags) || any;
      continue;
    }
    if (ref.kind != parser::ChildKind::Entry) continue;
    const parser::Entry& entry = file.entry(ref);
    std::uint8_t mark = 0;
    if (const auto* block = std::get_if<parser::Block>(&entry.value)) {
      mark = mark_ambiguous_entries(file.block(*block), file, lookups, lists, table, flags) ? 1 : 0;
      if (mark == 0) {
        const auto list = lookup_list_key(lists, table, file, entry);
        mark = (list && *list == nullptr) ? 1 : 0;
      }
    } else if (text_id(entry.value)) {
      const auto found = lookups.find(entry.key.exact);
      mark = (found && *found == nullptr) ? 1 : 0;
    }
    flags[ref.index] = mark;
    any = any || mark != 0;
  }
  return any;
}

void flatten_child_rules(const rules::RuleList& list, std::vector<const rules::RuleEntry*>& out) {
  for (const rules::RuleEntry& entry : list) {
    if (const auto* subtype = std::get_if<rules::SubtypeRule>(&entry.rule)) {
      flatten_child_rules(subtype->rules, out);
    } else {
      out.push_back(&entry);
    }
  }
}

// A level of the walk: the rules of one block, with the alias categories of its pattern rules.
struct Level {
  m::RuleList list;
  boost::container::small_vector<std::string_view, 2> categories;
  bool described = false;  // the level holds a rule
};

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

constexpr std::uint32_t kNoTemplate = ~std::uint32_t{0};

// What one key matches at a level: the rules its block follows, and the name templates that may
// make it.
struct KeyMatch {
  std::vector<const rules::RuleEntry*> rules;
  boost::container::small_vector<std::uint32_t, 4> templates;
  // A walk that records: the rules from `plain` on are given the key only by name templates of
  // types, each by the template beside it in `guard` (its index among the name templates), so
  // each holds only where the key names an instance through that template.
  std::uint32_t plain = 0;
  boost::container::small_vector<std::uint32_t, 2> guard;
};

using KeywordMap = boost::unordered_flat_map<string_table::StringId, bool>;

struct KeyUseWalk {
  const KeyUseRules& rules;
  KeyUses& out;
  // Shared-table key id -> whether it is empty or a rule keyword: the thread's map, emptied for each file.
  KeywordMap& keywords;
  // Alias category -> its templates of types, each with its index among the name templates.
  boost::unordered_flat_map<std::string_view, std::vector<std::pair<const rules::KeyTemplate*, std::uint32_t>>>
      category_templates;
};

// A category's template of a type whose alias gives the key a block, with its index among the name
// templates (none where the walk decides no key uses).
struct BlockTemplate {
  std::string_view category;
  const rules::KeyTemplate* tmpl = nullptr;
  std::uint32_t index = 0;
};

// What keys matched at levels of the file, by the level's rule list and the key's shared-table
// id: a list's answer for a key never changes within a walk. The lists are held, so that the
// address of a list is not taken by another while the walk lasts.
struct KeyMatchMemo {
  struct Span {
    std::uint32_t rules_begin = 0;
    std::uint32_t rules_end = 0;
    std::uint32_t templates_begin = 0;
    std::uint32_t templates_end = 0;
    std::uint32_t plain = 0;
    std::uint32_t guard_begin = 0;
    std::uint32_t guard_end = 0;
  };
  boost::unordered_flat_map<std::pair<const void*, string_table::StringId>, Span> found;
  boost::unordered_flat_map<const void*, rules::RuleList> held;
  std::vector<const rules::RuleEntry*> rules;
  std::vector<std::uint32_t> templates;
  std::vector<std::uint32_t> guards;
};

// The level's list as a memo key: none for a list of references, which is made for one block.
const void* memo_list(const Level& level) {
  return level.list.by_reference ? nullptr : level.list.slice.identity();
}

bool recall_match(KeyMatchMemo& memo, const Level& level, string_table::StringId id, KeyMatch& out) {
  const void* list = memo_list(level);
  if (list == nullptr || string_table::is_overlay_id(id)) return false;
  const auto found = memo.found.find(std::pair{list, id});
  if (found == memo.found.end()) return false;
  const KeyMatchMemo::Span& span = found->second;
  out.rules.assign(memo.rules.begin() + span.rules_begin, memo.rules.begin() + span.rules_end);
  out.templates.assign(memo.templates.begin() + span.templates_begin, memo.templates.begin() + span.templates_end);
  out.plain = span.plain;
  out.guard.assign(memo.guards.begin() + span.guard_begin, memo.guards.begin() + span.guard_end);
  return true;
}

void remember_match(KeyMatchMemo& memo, const Level& level, string_table::StringId id, const KeyMatch& match) {
  const void* list = memo_list(level);
  if (list == nullptr || string_table::is_overlay_id(id)) return;
  memo.held.try_emplace(list, level.list.slice);
  KeyMatchMemo::Span span;
  span.rules_begin = static_cast<std::uint32_t>(memo.rules.size());
  memo.rules.insert(memo.rules.end(), match.rules.begin(), match.rules.end());
  span.rules_end = static_cast<std::uint32_t>(memo.rules.size());
  span.templates_begin = static_cast<std::uint32_t>(memo.templates.size());
  memo.templates.insert(memo.templates.end(), match.templates.begin(), match.templates.end());
  span.templates_end = static_cast<std::uint32_t>(memo.templates.size());
  span.plain = match.plain;
  span.guard_begin = static_cast<std::uint32_t>(memo.guards.size());
  memo.guards.insert(memo.guards.end(), match.guard.begin(), match.guard.end());
  span.guard_end = static_cast<std::uint32_t>(memo.guards.size());
  memo.found.emplace(std::pair{list, id}, span);
}

struct RuleWalk {
  validation::resolve::ResolvedFile resolved;
  std::vector<std::uint8_t> flags;
  const parser::ParsedFile& file;
  validation::ValidationInputs inputs;
  KeyLookups& lookups;
  const Resolution& lists;
  const rules::RuleSet& rules;
  const string_table::StringTable& table;
  KeyUseWalk* keys = nullptr;
  // The instances that make a key a call through a name template (a walk that does not record).
  const index::type_index::TypeIndex* instances = nullptr;
  // Whether the rules at a position can answer anywhere in the file, and down to which depth a
  // block the walk could not follow is asked about (the instances' bodies, below skipped root keys).
  bool may_ask = true;
  std::uint32_t ask_depth = ~std::uint32_t{0};
  // One match per reading of the block at hand; a block's statements use them before its
  // descendants are walked.
  std::vector<KeyMatch> matches;
  KeyMatchMemo memo;
  std::optional<std::vector<BlockTemplate>> block_templates;
  // Whether two block rules' blocks hold equal rules, by the pair of rules asked about.
  boost::unordered_flat_map<std::pair<const void*, const void*>, bool> same_blocks;
};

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

bool category_names_key(const rules::RuleSet& rules, std::string_view category, std::string_view key) {
  const auto keys = rules.alias_name_index.find(category);
  if (keys == rules.alias_name_index.end()) return false;
  if (keys->second.contains(key)) return true;
  return has_ascii_upper(key) && keys->second.contains(ascii_lower(key));
}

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
// records keeps such rules apart (from `plain` on) with the template each stands for (`guard`);
// any other walk asks its instances. A field keyed by a type no name template stands for takes
// any key it fits. The templates those rules stand for are noted when key uses are decided.
void match_key(RuleWalk& walk, const Level& level, std::string_view key, KeyMatch& out) {
  out.rules.clear();
  out.templates.clear();
  out.guard.clear();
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
  out.plain = static_cast<std::uint32_t>(out.rules.size());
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
  const std::uint32_t plain = static_cast<std::uint32_t>(out.rules.size());
  for (const auto& [rule, index] : guarded) {
    out.rules.push_back(rule);
    out.guard.push_back(index);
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
    if (record) out.guard.push_back(index);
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
  out.plain = record ? plain : static_cast<std::uint32_t>(out.rules.size());
}

// The level of the block of a key whose matched rules are `matched`: the blocks of its block
// rules, subtypes flattened.
Level block_level(const rules::RuleSet& rules, std::span<const rules::RuleEntry* const> matched) {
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
      }))
    return make_level(m::rule_list(only->rules, rules));
  std::vector<const rules::RuleEntry*> children;
  for (const rules::RuleEntry* rule : matched)
    if (const auto* node = std::get_if<rules::NodeRule>(&rule->rule)) flatten_child_rules(node->rules, children);
  return make_level(m::reference_list(std::move(children)));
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

// What a key is as a use in a block the rules do not describe: any template, unless the key is
// empty or a rule keyword; and whether its text could be read at all. A shared-table key is
// read once per file: its answer is kept by id.
struct LooseKey {
  bool resolved = false;
  std::uint32_t use = KeyUses::kNone;
};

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

FileReference make_reference(const parser::Entry& entry, std::string_view raw, SharedText type) {
  const std::string_view name = strip_quotes(raw);
  parser::Position name_start = entry.value_start;
  if (name.size() != raw.size() && name_start.column < parser::kMaxColumn) ++name_start.column;
  return FileReference{std::string(name), std::move(type), Range{entry.start, entry.after}, Range{name_start, name_start}};
}

FileReference make_bare_reference(const parser::BareValue& bare, std::string_view raw, SharedText type) {
  const std::string_view name = strip_quotes(raw);
  parser::Position name_start = bare.start;
  if (name.size() != raw.size() && name_start.column < parser::kMaxColumn) ++name_start.column;
  return FileReference{std::string(name), std::move(type), Range{bare.start, bare.end}, Range{name_start, name_start}};
}

// The types of the values without keys in the block of `entry`: its list entry's, or where the
// key is ambiguous, those the level's rules for the key give its block (`events = { <event> }`).
std::vector<SharedText> bare_value_types(const RuleWalk& walk, const parser::Entry& entry, const m::RuleList* level) {
  std::vector<SharedText> out;
  const auto found = lookup_list_key(walk.lists, walk.table, walk.file, entry);
  if (!found) return out;
  if (*found != nullptr) {
    out.push_back((*found)->type);
    return out;
  }
  if (level == nullptr) return out;
  std::string spare;
  const auto key = index::text_view(walk.table, entry.key.exact, spare);
  if (!key) return out;
  for (const rules::RuleEntry* rule : m::effective_rules_for_key(*level, strip_quotes(*key), walk.rules, nullptr)) {
    const auto* node = std::get_if<rules::NodeRule>(&rule->rule);
    if (node == nullptr) continue;
    std::vector<const rules::RuleEntry*> items;
    flatten_child_rules(node->rules, items);
    for (const rules::RuleEntry* item : items) {
      const auto* value = std::get_if<rules::LeafValueRule>(&item->rule);
      if (value == nullptr) continue;
      const auto* field = std::get_if<rules::TypeField>(&value->right);
      if (field == nullptr) continue;
      const auto* simple = std::get_if<rules::type_ref::Simple>(&field->type);
      if (simple == nullptr) continue;
      if (std::none_of(out.begin(), out.end(), [&](const SharedText& t) { return t.view() == simple->name; }))
        out.emplace_back(simple->name);
    }
  }
  return out;
}

// One way a block is read: under a condition of the key guards, with the rules of its level (none:
// the walk could not follow the block's key, and asks the rules at its position or reads it
// undescribed), and the types of its values without keys. The readings of a block partition the
// condition the walk reads it under; a walk that does not record reads each block one way.
struct Reading {
  std::uint32_t condition = 0;
  std::optional<Level> level;
  std::vector<SharedText> bare_types;
};
using Readings = boost::container::small_vector<Reading, 4>;

// How one reading goes on into a statement's block: the block rules its key matched (`given`: a
// level is given, which may hold no rule), those given only by name templates with the template
// each stands for, and the types of the block's values without keys. Readings whose plans are
// equal read the block alike, so it is read once for them.
struct Plan {
  bool given = false;
  boost::container::small_vector<const rules::RuleEntry*, 2> plain;
  boost::container::small_vector<std::pair<const rules::RuleEntry*, std::uint32_t>, 2> guarded;
  std::vector<SharedText> bare_types;
};

bool same_types(std::span<const SharedText> a, std::span<const SharedText> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const SharedText& x, const SharedText& y) { return x.view() == y.view(); });
}

bool same_plan(const Plan& a, const Plan& b) {
  return a.given == b.given && std::equal(a.plain.begin(), a.plain.end(), b.plain.begin(), b.plain.end()) &&
         std::equal(a.guarded.begin(), a.guarded.end(), b.guarded.begin(), b.guarded.end()) &&
         same_types(a.bare_types, b.bare_types);
}

void walk_block(RuleWalk& walk, std::span<const parser::ChildRef> children, Readings& readings, bool flagged,
                std::uint32_t depth, std::vector<FileReference>& out);

// Whether the rules at a position are asked about the block of a statement at `depth`.
bool asks_below(const RuleWalk& walk, std::uint32_t depth) { return walk.may_ask && depth + 1 <= walk.ask_depth; }

// The templates of types, of every category, whose alias gives the key a block.
const std::vector<BlockTemplate>& block_templates(RuleWalk& walk) {
  if (walk.block_templates) return *walk.block_templates;
  std::vector<BlockTemplate>& out = walk.block_templates.emplace();
  for (const auto& [category, record] : walk.rules.alias_categories) {
    for (const rules::KeyTemplate& tmpl : record.templates) {
      if (tmpl.kind != 0 || tmpl.alias_index >= walk.rules.aliases.size()) continue;
      if (!std::holds_alternative<rules::NodeRule>(walk.rules.aliases[tmpl.alias_index].entry.rule)) continue;
      const std::uint32_t index =
          walk.keys != nullptr ? template_index(walk.keys->rules.templates, tmpl.prefix, tmpl.suffix, cut_type(tmpl.name))
                               : kNoTemplate;
      out.push_back(BlockTemplate{category, &tmpl, index});
    }
  }
  return out;
}

// A call keeps its parameters apart wherever it stands: in a block the rules do not describe, a
// key that names an instance through a template whose alias gives it a block opens that alias's
// level (a walk that records keeps each such alias apart with its template).
void reopen_call(RuleWalk& walk, std::string_view key, Plan& plan) {
  const bool record = walk.keys != nullptr && walk.keys->rules.record_guards;
  for (const BlockTemplate& found : block_templates(walk)) {
    const rules::KeyTemplate& tmpl = *found.tmpl;
    if (!fits_template(key, tmpl.prefix, tmpl.suffix) || category_names_key(walk.rules, found.category, key)) continue;
    const rules::RuleEntry* alias = &walk.rules.aliases[tmpl.alias_index].entry;
    if (record) {
      if (found.index == kNoTemplate) continue;
      const std::pair<const rules::RuleEntry*, std::uint32_t> item{alias, found.index};
      if (std::find(plan.guarded.begin(), plan.guarded.end(), item) == plan.guarded.end()) plan.guarded.push_back(item);
    } else if (names_instance(walk.instances, key, tmpl.prefix, tmpl.suffix, cut_type(tmpl.name))) {
      if (std::find(plan.plain.begin(), plan.plain.end(), alias) == plan.plain.end()) plan.plain.push_back(alias);
      plan.given = true;
    }
  }
}

bool same_rule_list(const rules::RuleList& a, const rules::RuleList& b);

// Whether two rules are written alike, down through the rules of their blocks.
bool same_rule(const rules::RuleEntry& a, const rules::RuleEntry& b) {
  if (!(a.options == b.options) || a.rule.index() != b.rule.index()) return false;
  return std::visit(
      [&](const auto& left) {
        using T = std::decay_t<decltype(left)>;
        const T& right = std::get<T>(b.rule);
        if constexpr (std::is_same_v<T, rules::NodeRule>) {
          return left.left == right.left && same_rule_list(left.rules, right.rules);
        } else if constexpr (std::is_same_v<T, rules::ValueClauseRule>) {
          return same_rule_list(left.rules, right.rules);
        } else if constexpr (std::is_same_v<T, rules::SubtypeRule>) {
          return left.name == right.name && left.positive == right.positive && same_rule_list(left.rules, right.rules);
        } else {
          return left == right;
        }
      },
      a.rule);
}

bool same_rule_list(const rules::RuleList& a, const rules::RuleList& b) {
  if (a == b) return true;
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const rules::RuleEntry& x, const rules::RuleEntry& y) {
           return same_rule(x, y);
         });
}

// Whether the blocks of two block rules hold equal rules, so that either reads a block alike.
bool same_block(RuleWalk& walk, const rules::RuleEntry* a, const rules::RuleEntry* b) {
  if (a == b) return true;
  const auto* left = std::get_if<rules::NodeRule>(&a->rule);
  const auto* right = std::get_if<rules::NodeRule>(&b->rule);
  if (left == nullptr || right == nullptr) return false;
  const auto key = a < b ? std::pair<const void*, const void*>{a, b} : std::pair<const void*, const void*>{b, a};
  const auto [slot, added] = walk.same_blocks.try_emplace(key, false);
  if (added) slot->second = same_rule_list(left->rules, right->rules);
  return slot->second;
}

// The readings of a block that `plan` goes on into, under `condition`, appended to `child`.
// Each guarded rule stands for the first one whose block holds the same rules (`same_block`), and
// the rules that stand for one read the block alike: they make a group, decided by one guard over
// all the templates that give them (a call of a scripted effect, or of a same-named scripted
// trigger whose parameters are written alike, reads its block once). Where one template gives the
// rules of two groups, each template is a guard of its own instead. A reading per combination of
// the guards (bit g of its index: guard g names an instance), so a block reads with exactly the
// rules the open walk would take; combinations that read with the same rules are one reading.
void expand_plan(RuleWalk& walk, const Plan& plan, std::string_view key, std::uint32_t condition, Readings& child) {
  if (plan.guarded.empty()) {
    Reading& reading = child.emplace_back();
    reading.condition = condition;
    if (plan.given) reading.level.emplace(block_level(walk.rules, plan.plain));
    reading.bare_types = plan.bare_types;
    return;
  }
  struct Group {
    boost::container::small_vector<const rules::RuleEntry*, 2> rules;
    boost::container::small_vector<std::uint32_t, 2> templates;
  };
  const auto add_once = [](auto& list, auto item) {
    if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
  };
  boost::container::small_vector<const rules::RuleEntry*, 4> stands_for;
  for (std::size_t g = 0; g < plan.guarded.size(); ++g) {
    const rules::RuleEntry* rule = plan.guarded[g].first;
    std::size_t first = 0;
    while (first < g && !same_block(walk, plan.guarded[first].first, rule)) ++first;
    stands_for.push_back(first < g ? stands_for[first] : rule);
  }
  boost::container::small_vector<Group, 4> groups;
  for (std::size_t g = 0; g < plan.guarded.size(); ++g) {
    auto found = std::find_if(groups.begin(), groups.end(), [&](const Group& group) { return group.rules.front() == stands_for[g]; });
    Group& group = found != groups.end() ? *found : groups.emplace_back(Group{{stands_for[g]}, {}});
    add_once(group.templates, plan.guarded[g].second);
  }
  const bool shared = std::any_of(groups.begin(), groups.end(), [&](const Group& group) {
    return std::any_of(group.templates.begin(), group.templates.end(), [&](std::uint32_t t) {
      return std::count_if(groups.begin(), groups.end(), [&](const Group& other) {
               return std::find(other.templates.begin(), other.templates.end(), t) != other.templates.end();
             }) > 1;
    });
  });
  if (shared) {
    groups.clear();
    for (std::size_t g = 0; g < plan.guarded.size(); ++g) {
      const std::uint32_t t = plan.guarded[g].second;
      auto found = std::find_if(groups.begin(), groups.end(), [&](const Group& group) { return group.templates.front() == t; });
      Group& group = found != groups.end() ? *found : groups.emplace_back(Group{{}, {t}});
      add_once(group.rules, stands_for[g]);
    }
  }
  boost::container::small_vector<std::uint32_t, 4> guard_ids;
  for (Group& group : groups) {
    std::sort(group.templates.begin(), group.templates.end());
    guard_ids.push_back(guards::add_guard(walk.keys->out, key, group.templates));
  }
  thread_local std::vector<std::uint32_t> conditions;
  guards::split(walk.keys->out, condition, guard_ids, conditions);
  using Rules = boost::container::small_vector<const rules::RuleEntry*, 8>;
  boost::container::small_vector<Rules, 4> read_with;
  boost::container::small_vector<bool, 4> undescribed;
  thread_local std::vector<std::vector<std::uint32_t>> members;
  if (members.size() < conditions.size()) members.resize(conditions.size());
  Rules rules;
  for (std::size_t mask = 0; mask < conditions.size(); ++mask) {
    const bool none = mask == 0 && !plan.given;
    rules.assign(plan.plain.begin(), plan.plain.end());
    for (std::size_t g = 0; g < groups.size(); ++g)
      if ((mask >> g) & 1u)
        for (const rules::RuleEntry* rule : groups[g].rules) add_once(rules, rule);
    std::size_t at = 0;
    while (at < read_with.size() &&
           (undescribed[at] != none || !std::equal(read_with[at].begin(), read_with[at].end(), rules.begin(), rules.end())))
      ++at;
    if (at == read_with.size()) {
      read_with.push_back(rules);
      undescribed.push_back(none);
      members[at].clear();
    }
    members[at].push_back(conditions[mask]);
  }
  for (std::size_t at = 0; at < read_with.size(); ++at) {
    Reading& reading = child.emplace_back();
    reading.condition = guards::any_of(walk.keys->out, members[at], condition, conditions.size());
    reading.bare_types = plan.bare_types;
    if (!undescribed[at]) reading.level.emplace(block_level(walk.rules, read_with[at]));
  }
}

// The statement's rule-walk references of one reading: the types the matched rules give its
// value, each with the template of a rule given only by a name template (kNoTemplate: any other).
using ValueTypes = boost::container::small_vector<std::pair<std::string_view, std::uint32_t>, 2>;

void value_types(const KeyMatch& match, ValueTypes& out) {
  out.clear();
  for (std::size_t r = 0; r < match.rules.size(); ++r) {
    const auto* leaf = std::get_if<rules::LeafRule>(&match.rules[r]->rule);
    if (leaf == nullptr) continue;
    const auto* field = std::get_if<rules::TypeField>(&leaf->right);
    if (field == nullptr) continue;
    const auto* simple = std::get_if<rules::type_ref::Simple>(&field->type);
    if (simple == nullptr) continue;
    const std::string_view type = simple->name;
    if (std::any_of(out.begin(), out.end(), [&](const auto& item) { return item.first == type; })) continue;
    out.emplace_back(type, r < match.plain ? kNoTemplate : match.guard[r - match.plain]);
  }
}

// The first value clause of a level (`{ … }` without a key), flattened out of subtypes: the rules
// the validator reads a block without a key with.
const rules::RuleEntry* value_clause(const Level& level) {
  const auto clause = [](const rules::RuleEntry& entry) { return std::holds_alternative<rules::ValueClauseRule>(entry.rule); };
  if (level.list.by_reference) {
    for (const rules::RuleEntry* entry : level.list.references)
      if (clause(*entry)) return entry;
    return nullptr;
  }
  std::vector<const rules::RuleEntry*> flat;
  flatten_child_rules(level.list.slice, flat);
  for (const rules::RuleEntry* entry : flat)
    if (clause(*entry)) return entry;
  return nullptr;
}

// A block without a key is read as the validator reads it: in each reading, with the rules of its
// level's first value clause; where the level describes its block with none, or describes nothing,
// as a block the rules leave undescribed.
void walk_keyless_block(RuleWalk& walk, std::span<const parser::ChildRef> children, const Readings& readings,
                        bool flagged, std::uint32_t depth, std::vector<FileReference>& out) {
  Readings inner;
  for (const Reading& reading : readings) {
    Reading& made = inner.emplace_back();
    made.condition = reading.condition;
    if (!reading.level || !reading.level->described) {
      // A level of no rules stays one: the rules at a position are not asked about this block.
      if (reading.level) made.level.emplace(make_level(m::reference_list({})));
      continue;
    }
    const rules::RuleEntry* clause = value_clause(*reading.level);
    made.level.emplace(clause != nullptr
                           ? make_level(m::rule_list(std::get<rules::ValueClauseRule>(clause->rule).rules, walk.rules))
                           : make_level(m::reference_list({})));
  }
  walk_block(walk, children, inner, flagged, depth + 1, out);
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

void walk_block(RuleWalk& walk, std::span<const parser::ChildRef> children, Readings& readings, bool flagged,
                std::uint32_t depth, std::vector<FileReference>& out) {
  // The readings of every block partition what always holds: a decision alike in all of them holds
  // always.
  constexpr std::uint32_t base = 0;
  const std::size_t count = readings.size();
  std::optional<validation::RulesAtPos> at_pos;  // keeps the asked level's rules alive
  bool asked = false;
  for (Reading& reading : readings) {
    if (reading.level || !(flagged || walk.keys != nullptr) || !walk.may_ask || depth > walk.ask_depth) continue;
    if (!asked) {
      asked = true;
      // The first statement answers for its block when any does: every statement of a block is
      // reached by the same road.
      for (const parser::ChildRef& ref : children) {
        if (ref.kind != parser::ChildKind::Entry) continue;
        const parser::Entry& entry = walk.file.entry(ref);
        at_pos = validation::position::rules_at_pos_resolved(walk.resolved, walk.file, walk.inputs, entry.start.line,
                                                             entry.start.column, false);
        break;
      }
    }
    if (at_pos) reading.level.emplace(make_level(m::rule_list(at_pos->clause_rules, walk.rules)));
  }
  if (walk.matches.size() < count) walk.matches.resize(count);
  std::string key_spare;
  std::string loose_spare;
  std::string value_spare;
  boost::container::small_vector<std::uint32_t, 2> conditions;
  for (const Reading& reading : readings) conditions.push_back(reading.condition);
  boost::container::small_vector<std::uint32_t, 2> decisions;
  boost::container::small_vector<bool, 2> matched(count, false);
  // Per reading: the statement's block stands outside what the rules describe (`outside_rules`).
  boost::container::small_vector<bool, 2> outside(count, false);
  for (const parser::ChildRef& ref : children) {
    if (ref.kind == parser::ChildKind::BareValue) {
      if (const auto* inner = std::get_if<parser::Block>(&walk.file.bare_value(ref).value)) {
        walk_keyless_block(walk, walk.file.block(*inner), readings, flagged, depth, out);
        continue;
      }
      const bool alike = std::all_of(readings.begin(), readings.end(), [&](const Reading& r) {
        return same_types(r.bare_types, readings.front().bare_types);
      });
      if (alike && readings.front().bare_types.empty()) continue;
      const parser::BareValue& bare = walk.file.bare_value(ref);
      const auto value_id = text_id(bare.value);
      if (!value_id) continue;
      const auto value = index::text_view(walk.table, *value_id, value_spare);
      if (!value || strip_quotes(*value).empty()) continue;
      for (std::size_t i = 0; i < (alike ? 1 : count); ++i) {
        for (const SharedText& type : readings[i].bare_types) {
          out.push_back(make_bare_reference(bare, *value, type));
          out.back().condition = alike ? base : conditions[i];
        }
      }
      continue;
    }
    if (ref.kind != parser::ChildKind::Entry) continue;
    const parser::Entry& entry = walk.file.entry(ref);
    const bool marked = walk.flags[ref.index] != 0;
    const auto* block = std::get_if<parser::Block>(&entry.value);
    const bool wanted = walk.keys != nullptr || marked;
    // The key's text is read only where rules are matched against it, at most once; elsewhere
    // only whether it resolves, and what it is as a loose use, matter.
    std::optional<std::string_view> key;
    bool key_read = false;
    const auto read_key = [&]() -> std::optional<std::string_view> {
      if (!key_read) {
        key_read = true;
        key = index::text_view(walk.table, entry.key.exact, key_spare);
      }
      return key;
    };
    std::optional<LooseKey> loose;
    decisions.clear();
    for (std::size_t i = 0; i < count; ++i) {
      const Level* level = readings[i].level ? &*readings[i].level : nullptr;
      const bool described = level != nullptr && level->described;
      KeyMatch& match = walk.matches[i];
      bool resolved = false;
      bool recalled = false;
      std::uint32_t use = KeyUses::kNone;
      if (described && wanted) {
        // A shared id met before at the same list resolved then.
        recalled = recall_match(walk.memo, *level, entry.key.exact, match);
        resolved = recalled || read_key().has_value();
      } else if (walk.keys != nullptr) {
        if (!loose) loose = loose_key(walk, entry.key.exact, loose_spare);
        resolved = loose->resolved;
        use = loose->use;
      } else if (level != nullptr && marked) {
        resolved = read_key().has_value();
      }
      matched[i] = level != nullptr && resolved && wanted;
      outside[i] = false;
      if (matched[i]) {
        if (described) {
          if (!recalled) {
            match_key(walk, *level, strip_quotes(*read_key()), match);
            remember_match(walk.memo, *level, entry.key.exact, match);
          }
          // Where the rules at a position are asked about the block, they decide it.
          outside[i] = block != nullptr && !asks_below(walk, depth) && outside_rules(match);
          if (walk.keys != nullptr && outside[i]) {
            if (!loose) loose = loose_key(walk, entry.key.exact, loose_spare);
            use = loose->resolved ? loose->use : KeyUses::kNone;
          } else if (walk.keys != nullptr) {
            use = described_use(walk, match);
          }
        } else {
          // A level of no rules matches nothing.
          match.rules.clear();
          match.templates.clear();
          match.guard.clear();
          match.plain = 0;
        }
      }
      decisions.push_back(use);
    }
    if (walk.keys != nullptr) guards::decide_in_readings(walk.keys->out, ref.index, conditions, decisions, base);
    if (block != nullptr) {
      boost::container::small_vector<Plan, 4> plans(count);
      for (std::size_t i = 0; i < count; ++i) {
        Plan& plan = plans[i];
        const Level* level = readings[i].level ? &*readings[i].level : nullptr;
        plan.bare_types = bare_value_types(walk, entry, level ? &level->list : nullptr);
        const bool below = asks_below(walk, depth);
        if (matched[i] && !outside[i]) {
          const KeyMatch& match = walk.matches[i];
          plan.given = true;
          for (std::size_t r = 0; r < match.rules.size(); ++r) {
            if (!std::holds_alternative<rules::NodeRule>(match.rules[r]->rule)) continue;
            if (r < match.plain) {
              plan.plain.push_back(match.rules[r]);
            } else {
              plan.guarded.emplace_back(match.rules[r], match.guard[r - match.plain]);
            }
          }
        } else if (level != nullptr && marked && !outside[i]) {
          plan.given = true;
        }
        if ((level == nullptr || !level->described || outside[i]) && depth >= 1 && !below) {
          if (const auto text = read_key()) reopen_call(walk, strip_quotes(*text), plan);
        }
        // Below the depths the rules at a position are asked about, a level of no rules reads as
        // none.
        if (plan.given && plan.plain.empty() && plan.guarded.empty() && !below) plan.given = false;
      }
      Readings child;
      const std::string_view guard_key = [&]() -> std::string_view {
        for (const Plan& plan : plans)
          if (!plan.guarded.empty()) return strip_quotes(read_key().value_or(""));
        return {};
      }();
      boost::container::small_vector<bool, 2> done(count, false);
      boost::container::small_vector<std::uint32_t, 2> members;
      for (std::size_t i = 0; i < count; ++i) {
        if (done[i]) continue;
        members.clear();
        for (std::size_t j = i; j < count; ++j) {
          if (done[j] || (j != i && !same_plan(plans[i], plans[j]))) continue;
          done[j] = true;
          members.push_back(conditions[j]);
        }
        const std::uint32_t condition =
            members.size() == count ? base : guards::any_of(walk.keys->out, members, base, count);
        expand_plan(walk, plans[i], guard_key, condition, child);
      }
      walk_block(walk, walk.file.block(*block), child, marked, depth + 1, out);
      continue;
    }
    const auto value_id = text_id(entry.value);
    if (!value_id) continue;
    const auto found = walk.lookups.find(entry.key.exact);
    if (!found) continue;
    const auto value = index::text_view(walk.table, *value_id, value_spare);
    if (!value || value->empty() || strip_quotes(*value).empty()) continue;
    if (*found != nullptr) {
      out.push_back(make_reference(entry, *value, (*found)->type));
      out.back().condition = base;
      continue;
    }
    // The types each reading gives the value: once under the block's condition where all give the
    // same, else each under its reading's. A type that only a name template's rule gives holds only
    // while the key names an instance through it.
    boost::container::small_vector<ValueTypes, 1> types(count);
    for (std::size_t i = 0; i < count; ++i)
      if (matched[i]) value_types(walk.matches[i], types[i]);
    const bool alike = std::all_of(types.begin(), types.end(), [&](const ValueTypes& t) { return t == types.front(); });
    for (std::size_t i = 0; i < (alike ? 1 : count); ++i) {
      const std::uint32_t condition = alike ? base : conditions[i];
      for (const auto& [type, tmpl] : types[i]) {
        out.push_back(make_reference(entry, *value, SharedText(type)));
        out.back().condition = condition;
        if (tmpl == kNoTemplate) continue;
        const std::uint32_t guard =
            guards::add_guard(walk.keys->out, strip_quotes(read_key().value_or("")), std::span(&tmpl, 1));
        out.back().condition = guards::add_step(walk.keys->out, condition, guard, true);
      }
    }
  }
}

void add_key_names_of_list(const rules::RuleList& list, support::TextSet& names) {
  for (const rules::RuleEntry& entry : list) references::collect_rule_key_names(entry.rule, names);
}

void add_specific(const rules::Field& field, support::TextSet& names) {
  if (const auto* specific = std::get_if<rules::SpecificField>(&field)) names.insert(ascii_lower(specific->text));
}

}  // namespace

references::KeyName references::key_name(std::string_view key) {
  if (key.size() >= 2 && key.front() == '"' && key.back() == '"') return KeyName{key.substr(1, key.size() - 2), 1};
  return KeyName{key, 0};
}

namespace {

void run_rule_walk(const parser::ParsedFile& file, const string_table::StringTable& table, const KeyTypeIndex& key_types,
                   const rules::RuleSet& rules, std::string_view path, std::vector<FileReference>& out,
                   KeyUseWalk* keys, const index::type_index::TypeIndex* instances) {
  if (key_types.empty() && keys == nullptr) return;
  const index::path_match::NormalizedPath normalized = index::path_match::normalize(path);
  Resolution resolution;  // keys whose value is typed
  Resolution lists;       // keys whose block's values without keys are typed
  bool ambiguous = false;
  for (const auto& [key, entries] : key_types) {
    for (const bool list : {false, true}) {
      const KeyTypeEntry* first = nullptr;
      bool unique = true;
      bool plain = false;  // the rules here also give the key a value of no type
      for (const KeyTypeEntry& entry : entries) {
        if (entry.list != list || !entry_applies(entry, rules, normalized)) continue;
        if (entry.type.view().empty()) {
          plain = true;
        } else if (first == nullptr) {
          first = &entry;
          unique = unique && entry.owner.has_value();
        } else if (!entry.owner || entry.type.view() != first->type.view()) {
          unique = false;
        }
      }
      if (first == nullptr) continue;
      unique = unique && !plain;
      (list ? lists : resolution).add(key, unique ? first : nullptr);
      ambiguous = ambiguous || !unique;
    }
  }
  KeyLookups lookups(resolution, table);
  std::vector<std::uint8_t> flags(file.entries.size(), 0);
  const bool flagged = ambiguous && mark_ambiguous_entries(file.children, file, lookups, lists, table, flags);
  validation::ValidationInputs inputs;
  inputs.rules = std::shared_ptr<const rules::RuleSet>(std::shared_ptr<const rules::RuleSet>(), &rules);
  inputs.strings = table;
  inputs.game = 255;
  inputs.scope_checks = false;
  inputs.variable_checks = false;
  RuleWalk walk{validation::resolve::resolve_file(path, inputs), std::move(flags), file, inputs, lookups, lists, rules, table, nullptr, nullptr, true, ~std::uint32_t{0}, {}, {}, {}};
  walk.keys = keys;
  walk.instances = instances;
  // Without a type for the file's path, only a top-level key that names a type has rules.
  walk.may_ask = !walk.resolved.candidates.empty();
  std::string spare;
  for (const parser::ChildRef& ref : file.children) {
    if (walk.may_ask || rules.types.empty()) break;
    if (ref.kind != parser::ChildKind::Entry) continue;
    const auto key = index::text_view(table, file.entry(ref).key.exact, spare);
    walk.may_ask = key && rules.type_indices.contains(*key);
  }
  // An instance's body is one level below the top, or below its skipped root keys.
  std::size_t skipped = 0;
  for (const rules::TypeDefinition& type : rules.types) skipped = std::max(skipped, type.skip_root_key.size());
  walk.ask_depth = static_cast<std::uint32_t>(1 + skipped);
  Readings top(1);
  walk_block(walk, file.children, top, flagged, 0, out);
}

}  // namespace

void references::collect_rule_walk_references(const parser::ParsedFile& file, const string_table::StringTable& table,
                                              const KeyTypeIndex& key_types, const rules::RuleSet& rules,
                                              std::string_view path, std::vector<FileReference>& out,
                                              const index::type_index::TypeIndex* instances) {
  run_rule_walk(file, table, key_types, rules, path, out, nullptr, instances);
}

void references::collect_rule_walk(const parser::ParsedFile& file, const string_table::StringTable& table,
                                   const KeyTypeIndex& key_types, const rules::RuleSet& rules, std::string_view path,
                                   std::vector<FileReference>& out, const KeyUseRules& key_rules, KeyUses& keys) {
  keys.of_entry.assign(file.entries.size(), KeyUses::kNone);
  keys.sets.clear();
  keys.choices.clear();
  keys.guards = KeyGuards();
  keys.lookup.clear();
  thread_local KeywordMap thread_keywords;
  thread_local bool thread_keywords_busy = false;
  // A walk begun on this thread while another is under way takes a map of its own.
  std::optional<KeywordMap> own_keywords;
  const bool nested = thread_keywords_busy;
  KeywordMap& keywords = nested ? own_keywords.emplace() : thread_keywords;
  thread_keywords_busy = true;
  struct Release {
    bool nested;
    KeywordMap& map;
    ~Release() {
      // Past a large file the map is let go, so that small files do not clear a large one.
      if (map.bucket_count() > (1u << 13)) KeywordMap().swap(map);
      map.clear();
      if (!nested) thread_keywords_busy = false;
    }
  } release{nested, keywords};
  keywords.clear();
  KeyUseWalk walk{key_rules, keys, keywords, {}};
  run_rule_walk(file, table, key_types, rules, path, out, &walk, key_rules.record_guards ? nullptr : key_rules.instances);
  // Each entry's choices together, and the entry pointing at its first.
  if (keys.choices.empty()) return;
  std::stable_sort(keys.choices.begin(), keys.choices.end(),
                   [](const KeyUses::Choice& a, const KeyUses::Choice& b) { return a.entry < b.entry; });
  for (std::size_t i = 0; i < keys.choices.size(); ++i)
    if (i == 0 || keys.choices[i].entry != keys.choices[i - 1].entry)
      keys.of_entry[keys.choices[i].entry] = KeyUses::kChoices + static_cast<std::uint32_t>(i);
}

bool KeyUses::may_use(std::uint32_t entry) const noexcept {
  if (entry >= of_entry.size()) return false;
  if (of_entry[entry] < kChoices) return of_entry[entry] != kNone;
  for (const Choice& choice : choices_of(entry))
    if (choice.use != kNone) return true;
  return false;
}

bool KeyUses::use_allows(std::uint32_t use, std::size_t tmpl) const noexcept {
  if (use == kAny) return true;
  if (use < kSets || use >= kChoices || use - kSets >= sets.size()) return false;
  const auto& set = sets[use - kSets];
  return std::binary_search(set.begin(), set.end(), static_cast<std::uint32_t>(tmpl));
}

std::span<const KeyUses::Choice> KeyUses::choices_of(std::uint32_t entry) const noexcept {
  if (entry >= of_entry.size() || of_entry[entry] < kChoices) return {};
  const std::size_t first = of_entry[entry] - kChoices;
  std::size_t end = first;
  while (end < choices.size() && choices[end].entry == entry) ++end;
  return std::span(choices).subspan(std::min(first, end), end - std::min(first, end));
}

bool references::key_names_instance(std::string_view key, std::span<const std::uint32_t> template_indices,
                                    std::span<const NameTemplate> templates,
                                    const index::type_index::TypeIndex& index) {
  for (const std::uint32_t t : template_indices) {
    if (t >= templates.size()) continue;
    const auto middle = template_middle(key, templates[t]);
    if (middle && index.has_instance_ci(templates[t].type_name, *middle)) return true;
  }
  return false;
}

bool KeyUses::allows(std::uint32_t entry, std::size_t tmpl) const noexcept {
  return entry < of_entry.size() && use_allows(of_entry[entry], tmpl);
}

std::vector<Range> references::reference_ranges(const parser::ParsedFile& file, const string_table::StringTable& table,
                                                 const rules::RuleSet& rules, std::string_view path,
                                                 std::string_view type_name, std::string_view instance_name) {
  const KeyTypeIndex key_types = build_key_type_index(rules);
  std::vector<FileReference> found;
  collect_rule_walk_references(file, table, key_types, rules, path, found);
  // A reference of the type or of one of its subtypes (`type.subtype`), as the records of a
  // closed file are searched.
  const auto of_type = [type_name](std::string_view type) {
    return type.starts_with(type_name) && (type.size() == type_name.size() || type[type_name.size()] == '.');
  };
  std::vector<Range> ranges;
  for (const FileReference& ref : found)
    if (of_type(ref.type.view()) && index::ascii_iequals(ref.name, instance_name)) ranges.push_back(ref.full_range);
  return ranges;
}

std::vector<NameTemplate> references::collect_name_templates(const rules::RuleSet& rules) {
  std::vector<NameTemplate> out;
  if (rules.types.empty()) return out;
  // The categories in the rule set's order: the order in which the aliases name them.
  std::vector<std::string_view> categories;
  support::TextSet seen;
  for (const rules::AliasDef& alias : rules.aliases) {
    const std::string_view category = std::string_view(alias.key).substr(0, alias.key.find(':'));
    if (seen.insert(std::string(category)).second) categories.push_back(category);
  }
  for (const auto& [category, unused] : rules.alias_categories)
    if (seen.insert(category).second) categories.push_back(category);
  for (std::string_view category : categories) {
    const auto found = rules.alias_categories.find(category);
    if (found == rules.alias_categories.end()) continue;
    for (const rules::KeyTemplate& tmpl : found->second.templates) {
      if (tmpl.kind != 0) continue;
      const std::string_view type_name = std::string_view(tmpl.name).substr(0, tmpl.name.find('.'));
      if (!rules.type_indices.contains(type_name)) continue;
      NameTemplate made{tmpl.prefix, tmpl.suffix, std::string(type_name)};
      if (std::find(out.begin(), out.end(), made) == out.end()) out.push_back(std::move(made));
    }
  }
  return out;
}

void references::collect_rule_key_names(const rules::Rule& rule, support::TextSet& names) {
  if (const auto* node = std::get_if<rules::NodeRule>(&rule)) {
    add_specific(node->left, names);
    add_key_names_of_list(node->rules, names);
  } else if (const auto* leaf = std::get_if<rules::LeafRule>(&rule)) {
    add_specific(leaf->left, names);
    add_specific(leaf->right, names);
  } else if (const auto* value = std::get_if<rules::LeafValueRule>(&rule)) {
    add_specific(value->right, names);
  } else if (const auto* clause = std::get_if<rules::ValueClauseRule>(&rule)) {
    add_key_names_of_list(clause->rules, names);
  } else if (const auto* subtype = std::get_if<rules::SubtypeRule>(&rule)) {
    add_key_names_of_list(subtype->rules, names);
  }
}

void references::collect_name_tokens(std::span<const parser::ChildRef> children, const parser::ParsedFile& file,
                                     const string_table::StringTable& table, const KeyUses& keys,
                                     std::vector<NameToken>& out, std::vector<std::uint32_t>& entries) {
  std::string spare;
  for (const parser::ChildRef& ref : children) {
    if (ref.kind == parser::ChildKind::BareValue) {
      if (const auto* block = std::get_if<parser::Block>(&file.bare_value(ref).value))
        collect_name_tokens(file.block(*block), file, table, keys, out, entries);
      continue;
    }
    if (ref.kind != parser::ChildKind::Entry) continue;
    const parser::Entry& entry = file.entry(ref);
    if (keys.may_use(ref.index)) {
      if (const auto key = index::text_view(table, entry.key.exact, spare); key && !key->empty()) {
        out.push_back(NameToken{std::string(*key), Range{entry.start, entry.after}});
        entries.push_back(ref.index);
      }
    }
    if (const auto* block = std::get_if<parser::Block>(&entry.value))
      collect_name_tokens(file.block(*block), file, table, keys, out, entries);
  }
}

bool references::InstanceStarts::defines_instance_at(parser::Position at) {
  if (!starts_) {
    starts_.emplace();
    for (const auto& found : index_.instances_in_file(file_))
      starts_->emplace_back(found.instance->line, found.instance->column);
    std::sort(starts_->begin(), starts_->end());
  }
  return std::binary_search(starts_->begin(), starts_->end(), std::pair<std::uint32_t, std::uint32_t>(at.line, at.column));
}

FileReference references::template_reference(const NameToken& token, const NameTemplate& tmpl, std::string_view middle) {
  const KeyName key = key_name(token.text);
  const std::string_view text = key.text;
  // The use stands at the instance's name inside the key, after the template's prefix (and the
  // opening quote of a quoted key).
  const auto at = [&](std::string_view before) {
    parser::Position p = token.range.start;
    p.column = static_cast<std::uint16_t>(
        std::min<std::uint32_t>(p.column + key.offset + support::paths::char_count(before), parser::kMaxColumn));
    return p;
  };
  const Range name{at(text.substr(0, tmpl.prefix.size())), at(text.substr(0, tmpl.prefix.size() + middle.size()))};
  return FileReference{std::string(middle), SharedText(tmpl.type_name), token.range, name};
}

std::optional<std::string_view> references::template_middle(std::string_view key, const NameTemplate& tmpl) {
  const std::string_view text = key_name(key).text;
  if (text.size() <= tmpl.prefix.size() + tmpl.suffix.size() || !text.starts_with(tmpl.prefix) ||
      !text.ends_with(tmpl.suffix))
    return std::nullopt;
  return text.substr(tmpl.prefix.size(), text.size() - tmpl.prefix.size() - tmpl.suffix.size());
}

std::vector<FileReference> references::template_references(std::span<const NameToken> tokens,
                                                            std::span<const std::uint32_t> entries,
                                                            const KeyUses& keys, std::string_view file,
                                                            std::span<const NameTemplate> templates,
                                                            const index::type_index::TypeIndex& index) {
  std::vector<FileReference> out;
  InstanceStarts definitions(index, file);
  for (std::size_t i = 0; i < tokens.size() && i < entries.size(); ++i) {
    const NameToken& token = tokens[i];
    for (std::size_t t = 0; t < templates.size(); ++t) {
      const NameTemplate& tmpl = templates[t];
      const auto middle = template_middle(token.text, tmpl);
      if (!middle || !keys.allows(entries[i], t)) continue;
      if (!index.has_instance_ci(tmpl.type_name, *middle)) continue;
      if (definitions.defines_instance_at(token.range.start)) continue;
      out.push_back(template_reference(token, tmpl, *middle));
    }
  }
  return out;
}

std::vector<FileReference> references::template_references_of_pairs(
    std::span<const NameToken> tokens, std::span<const std::pair<std::uint64_t, std::uint64_t>> pairs,
    std::string_view file, std::span<const NameTemplate> templates, const index::type_index::TypeIndex& index,
    FileConditions* conditions) {
  std::vector<FileReference> out;
  InstanceStarts definitions(index, file);
  for (const auto& [t, k] : pairs) {
    if (t >= tokens.size() || k >= templates.size()) continue;
    if (conditions != nullptr && !conditions->token_holds(t)) continue;
    const NameToken& token = tokens[t];
    const NameTemplate& tmpl = templates[k];
    const auto middle = template_middle(token.text, tmpl);
    if (!middle || definitions.defines_instance_at(token.range.start)) continue;
    out.push_back(template_reference(token, tmpl, *middle));
  }
  return out;
}

std::optional<std::size_t> references::name_template_offset(std::span<const NameTemplate> templates,
                                                             std::string_view type_name,
                                                             std::string_view instance_name,
                                                             std::string_view candidate) {
  if (instance_name.empty()) return std::nullopt;
  for (const NameTemplate& tmpl : templates) {
    if (tmpl.type_name != type_name) continue;
    if (candidate.size() != tmpl.prefix.size() + instance_name.size() + tmpl.suffix.size()) continue;
    if (!candidate.starts_with(tmpl.prefix) || !candidate.ends_with(tmpl.suffix)) continue;
    if (index::ascii_iequals(candidate.substr(tmpl.prefix.size(), instance_name.size()), instance_name)) {
      return tmpl.prefix.size();
    }
  }
  return std::nullopt;
}

bool references::matches_name_template(std::span<const NameTemplate> templates, std::string_view type_name,
                                       std::string_view instance_name, std::string_view candidate) {
  return name_template_offset(templates, type_name, instance_name, candidate).has_value();
}

}  // namespace qelvok::info
