// The rule walk: a file's rule-walk references and the key uses it decides, and the name
// templates' uses among a file's keys.
#include "info/references.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "index/collect_keys.hpp"
#include "index/dynamic_values.hpp"
#include "index/path_match.hpp"
#include "index/shared_text.hpp"
#include "info/key_guards.hpp"
#include "info/rule_walk.hpp"
#include "info/untold_words.hpp"
#include "support/line_text.hpp"
#include "support/text.hpp"
#include "validation/file_type.hpp"
#include "validation/rule_core/alias_lookup.hpp"
#include "validation/rule_core/leaf.hpp"
#include "validation/rules_at_pos.hpp"

namespace qelvok::info {

namespace rule_walk {

using index::has_ascii_upper;

namespace {

std::optional<string_table::StringId> text_id(const parser::Value& value) {
  if (const auto* token = std::get_if<parser::Token>(&value)) return token->text.exact;
  if (const auto* quoted = std::get_if<parser::Quoted>(&value)) return quoted->text.exact;
  return std::nullopt;
}

}  // namespace

// Per-file resolution: the keys some rule that applies to the file types, each mapped to null: the
// rules at a statement's place decide what it is.
// The lengths of the keys are kept too, so that a key of no listed length is passed over
// without hashing it.
struct Resolution {
  boost::unordered_flat_map<std::string_view, const KeyTypeEntry*, support::TextHash, support::TextEqual> map;
  index::collect::KeyLengths lengths;
  // An ambiguous key's types: those the literal aliases keyed by it give its value
  // (`has_province_modifier = <event_modifier>`), read where no rules describe the block. A field
  // of some rule's body of the same spelling gives none there.
  boost::unordered_flat_map<std::string_view, std::vector<SharedText>, support::TextHash, support::TextEqual> loose;
  // Some rule of a pattern key (`scalar = <t1>`, `enum[dirs] = <t1>`) types values in this file: a
  // key the map does not hold may still be typed, as the rules at its place tell.
  bool patterned = false;

  void add(std::string_view key, const KeyTypeEntry* entry) {
    map.emplace(key, entry);
    lengths.add(key);
  }
};

namespace {

std::optional<const KeyTypeEntry*> lookup_key(const Resolution& resolution, std::string_view key) {
  if (!resolution.lengths.may_hold(key)) return std::nullopt;
  if (auto it = resolution.map.find(key); it != resolution.map.end()) return it->second;
  if (has_ascii_upper(key)) {
    const index::LowerName lower(key);
    if (auto it = resolution.map.find(lower.view()); it != resolution.map.end()) return it->second;
  }
  return std::nullopt;
}

// The types an ambiguous key's rules give its value anywhere (`Resolution::loose`); none for
// another key.
const std::vector<SharedText>* lookup_loose(const Resolution& resolution, std::string_view key) {
  if (resolution.loose.empty()) return nullptr;
  if (auto it = resolution.loose.find(key); it != resolution.loose.end()) return &it->second;
  if (has_ascii_upper(key)) {
    const index::LowerName lower(key);
    if (auto it = resolution.loose.find(lower.view()); it != resolution.loose.end()) return &it->second;
  }
  return nullptr;
}

}  // namespace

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

  // The types the rules give the value of an ambiguous key where no rules describe its block.
  const std::vector<SharedText>* loose(std::string_view key) const { return lookup_loose(resolution_, key); }

  // Whether a key `find` does not know may be typed by a rule of a pattern key at its place.
  bool patterned() const { return resolution_.patterned; }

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

namespace {

bool entry_applies(const KeyTypeEntry& entry, const rules::RuleSet& rules, const index::path_match::NormalizedPath& path) {
  if (!entry.owner) return true;
  const auto found = rules.type_indices.find(entry.owner->view());
  if (found == rules.type_indices.end() || found->second >= rules.types.size()) return false;
  return index::path_match::type_matches(rules.types[found->second], path);
}

// Whether the rules at its place may type a block's values without keys: null when its key is a
// list key here (with `patterns`, also for a key no list entry names where a block rule of a
// pattern key types values here) and the block holds such a value, else none.
std::optional<const KeyTypeEntry*> lookup_list_key(const Resolution& lists, const string_table::StringTable& table,
                                                   const parser::ParsedFile& file, const parser::Entry& entry,
                                                   bool patterns) {
  patterns = patterns && lists.patterned;
  if (lists.map.empty() && !patterns) return std::nullopt;
  const auto children = file.block(entry.value);
  if (std::none_of(children.begin(), children.end(),
                   [](const parser::ChildRef& ref) { return ref.kind == parser::ChildKind::BareValue; }))
    return std::nullopt;
  std::string spare;
  const std::optional<std::string_view> key = index::text_view(table, entry.key.exact, spare);
  if (!key) return std::nullopt;
  const auto found = lookup_key(lists, *key);
  if (!found && patterns) return std::optional<const KeyTypeEntry*>(nullptr);
  return found;
}

// Marks the entries whose value the rules at their place type; `patterns`: also those whose key
// only a rule of a pattern key may type (a walk that records matches every key it can anyway).
bool mark_ambiguous_entries(std::span<const parser::ChildRef> children, const parser::ParsedFile& file,
                            KeyLookups& lookups, const Resolution& lists, const string_table::StringTable& table,
                            bool patterns, std::vector<std::uint8_t>& flags) {
  bool any = false;
  for (const parser::ChildRef& ref : children) {
    if (ref.kind == parser::ChildKind::BareValue) {
      // A block without a key is read with its parent's rules: its entries mark the parent.
      if (const auto* block = std::get_if<parser::Block>(&file.bare_value(ref).value))
        any = mark_ambiguous_entries(file.block(*block), file, lookups, lists, table, patterns, flags) || any;
      continue;
    }
    if (ref.kind != parser::ChildKind::Entry) continue;
    const parser::Entry& entry = file.entry(ref);
    std::uint8_t mark = 0;
    if (const auto* block = std::get_if<parser::Block>(&entry.value)) {
      mark = mark_ambiguous_entries(file.block(*block), file, lookups, lists, table, patterns, flags) ? 1 : 0;
      if (mark == 0) {
        const auto list = lookup_list_key(lists, table, file, entry, patterns);
        mark = (list && *list == nullptr) ? 1 : 0;
      }
    } else if (text_id(entry.value)) {
      const auto found = lookups.find(entry.key.exact);
      mark = (found ? *found == nullptr : patterns && lookups.patterned()) ? 1 : 0;
    }
    flags[ref.index] = mark;
    any = any || mark != 0;
  }
  return any;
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

// The simple type a rule of form `Form` gives its value (`key = <type>`: a LeafRule; `<type>`: a
// LeafValueRule); none for a rule of another form or a type of another kind.
template <class Form>
const std::string* simple_value_type(const rules::Rule& rule) {
  const auto* form = std::get_if<Form>(&rule);
  if (form == nullptr) return nullptr;
  const auto* field = std::get_if<rules::TypeField>(&form->right);
  if (field == nullptr) return nullptr;
  const auto* simple = std::get_if<rules::type_ref::Simple>(&field->type);
  return simple != nullptr ? &simple->name : nullptr;
}

}  // namespace

std::vector<SharedText> bare_value_types(const RuleWalk& walk, const parser::Entry& entry, const m::RuleList* level) {
  std::vector<SharedText> out;
  const auto found = lookup_list_key(walk.lists, walk.table, walk.file, entry, true);
  if (!found || level == nullptr) return out;
  std::string spare;
  const auto key = index::text_view(walk.table, entry.key.exact, spare);
  if (!key) return out;
  for (const rules::RuleEntry* rule : m::effective_rules_for_key(*level, strip_quotes(*key), walk.rules, nullptr)) {
    const auto* node = std::get_if<rules::NodeRule>(&rule->rule);
    if (node == nullptr) continue;
    std::vector<const rules::RuleEntry*> items;
    flatten_child_rules(node->rules, items);
    for (const rules::RuleEntry* item : items) {
      const std::string* type = simple_value_type<rules::LeafValueRule>(item->rule);
      if (type == nullptr) continue;
      if (std::none_of(out.begin(), out.end(), [&](const SharedText& t) { return t.view() == *type; }))
        out.emplace_back(*type);
    }
  }
  return out;
}

namespace {

void walk_block(RuleWalk& walk, std::span<const parser::ChildRef> children, Readings& readings, bool flagged,
                std::uint32_t depth, std::vector<FileReference>& out);

// The statement's rule-walk references of one reading: the types the matched rules give its
// value, each with the template of a rule given only by a name template (kNoTemplate: any other;
// kValueGuard: a type that holds only where the value names an instance of it, in a walk that
// records: its reference's condition carries `kNamesInstance`).
constexpr std::uint32_t kValueGuard = kNoTemplate - 1;
using ValueTypes = boost::container::small_vector<std::pair<std::string_view, std::uint32_t>, 2>;

void value_types(const KeyMatch& match, ValueTypes& out) {
  out.clear();
  for (std::size_t r = 0; r < match.rules.size(); ++r) {
    const std::string* name = simple_value_type<rules::LeafRule>(match.rules[r]->rule);
    if (name == nullptr) continue;
    const std::string_view type = *name;
    if (std::any_of(out.begin(), out.end(), [&](const auto& item) { return item.first == type; })) continue;
    out.emplace_back(type, r < match.first_guarded ? kNoTemplate : match.guard_templates[r - match.first_guarded]);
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

// The untold words (`untold_words.hpp`), recorded by a walk that records key uses when asked.

bool records_untold(const RuleWalk& walk) { return walk.keys != nullptr && walk.keys->rules.untold != nullptr; }

// What a level reads a value without a key as: told (a rule of it for such values takes the value),
// ignored (none does, but the level reads some statement as ignored) or undescribed.
UntoldReason bare_value_reading(const RuleWalk& walk, const Level& level, const parser::Value& value, bool& told) {
  std::vector<const rules::RuleEntry*> flat;
  if (level.list.by_reference) {
    flat.assign(level.list.references.begin(), level.list.references.end());
  } else {
    flatten_child_rules(level.list.slice, flat);
  }
  bool ignored = false;
  told = false;
  for (const rules::RuleEntry* entry : flat) {
    const bool ignore = info::reads_as_ignored(*entry);
    ignored = ignored || ignore;
    if (told || ignore) continue;
    const auto* bare = std::get_if<rules::LeafValueRule>(&entry->rule);
    told = bare != nullptr && validation::rule_core::leaf::value_matches_field(bare->right, value, walk.table, walk.rules);
  }
  return ignored ? UntoldReason::Ignored : UntoldReason::Undescribed;
}

struct UntoldVerdict {
  std::uint8_t reason = 0;  // 0: told
  bool conditional = false;
};

UntoldVerdict untold_level(const RuleWalk& walk, const Level* level) {
  if (level != nullptr && !level->guarded_blocks.empty()) return {};
  if (level != nullptr && level->described) return {};
  return {static_cast<std::uint8_t>(walk.resolved.candidates.empty() ? UntoldReason::UncoveredFile
                                                                      : UntoldReason::Undescribed),
          false};
}

// Calls `visit` with the rule of every alias of every category keyed by the key itself (ASCII case
// ignored).
template <class Visit>
void for_each_literal_alias(const rules::RuleSet& rules, std::string_view key, Visit&& visit) {
  std::string lower;
  for (const auto& [category, names] : rules.alias_name_index) {
    auto found = names.find(key);
    if (found == names.end() && index::has_ascii_upper(key)) {
      if (lower.empty()) lower = index::ascii_lower(key);
      found = names.find(lower);
    }
    if (found == names.end()) continue;
    for (const std::size_t at : found->second)
      if (at < rules.aliases.size()) visit(rules.aliases[at].entry);
  }
}

// Whether an alias of some category keyed by the key itself (ASCII case ignored) takes a value
// rather than a block.
bool literal_value_alias(const rules::RuleSet& rules, std::string_view key) {
  bool takes = false;
  for_each_literal_alias(rules, key, [&](const rules::RuleEntry& alias) {
    takes = takes || !std::holds_alternative<rules::NodeRule>(alias.rule);
  });
  return takes;
}

// Whether a statement of the block, read in `readings` (its key matched where `matched`), is untold:
// in every reading, or only in some (conditional). A key whose only rules are given by name templates
// is a call only where it names an instance: untold unless it does, which the index decides.
// A literal alias key read in a place no rules describe is that alias there (`KeyUseRules::key_names`):
// the rules read it as something else. A statement with a value is that alias only where one of the
// key's aliases takes a value: under aliases that all take blocks, what the value is is untold.
bool literal_alias_key(const RuleWalk& walk, KeyText& read_key, bool block) {
  const support::TextSet* names = walk.keys->rules.key_names;
  if (names == nullptr || names->empty()) return false;
  const auto key = read_key();
  if (!key) return false;
  const std::string_view bare = strip_quotes(*key);
  if (!names->contains(bare) && !(index::has_ascii_upper(bare) && names->contains(index::ascii_lower(bare))))
    return false;
  return block || literal_value_alias(walk.rules, bare);
}

UntoldVerdict untold_statement(const RuleWalk& walk, const Readings& readings, std::span<const bool> matched,
                               KeyText& read_key, bool block) {
  const auto loose = [&](UntoldVerdict verdict) {
    return literal_alias_key(walk, read_key, block) ? UntoldVerdict{} : verdict;
  };
  if (walk.untold_reason != 0) return loose({walk.untold_reason, walk.untold_conditional});
  UntoldVerdict out;
  std::size_t untold = 0;
  for (std::size_t i = 0; i < readings.size(); ++i) {
    const Level* level = readings[i].level;
    UntoldVerdict here = untold_level(walk, level);
    if (here.reason == 0 && level != nullptr && level->guarded_blocks.empty() && matched[i]) {
      // Only the rules that take the statement's form describe it: a plain value is not matched by
      // rules that take only a block, and where those are all the key has, the rest decide.
      const KeyMatch& match = walk.matches[i];
      const auto takes = [&](const rules::RuleEntry* rule) { return info::takes_statement_form(*rule, block); };
      const auto guarded = match.rules.begin() + match.first_guarded;
      const bool plain = std::any_of(match.rules.begin(), guarded, takes);
      if (!plain && std::none_of(guarded, match.rules.end(), takes)) {
        here = {static_cast<std::uint8_t>(UntoldReason::UnmatchedKey), !match.templates.empty()};
      } else if (!plain) {
        here = {static_cast<std::uint8_t>(UntoldReason::UnmatchedKey), true};
      } else if (std::all_of(match.rules.begin(), guarded, [&](const rules::RuleEntry* rule) {
                   return !takes(rule) || info::reads_as_ignored(*rule);
                 })) {
        here.reason = static_cast<std::uint8_t>(UntoldReason::Ignored);
      }
    }
    if (here.reason == 0) continue;
    ++untold;
    if (out.reason == 0) out = here;
    out.conditional = out.conditional || here.conditional;
  }
  if (out.reason != 0 && untold < readings.size()) out.conditional = true;
  if (out.reason == static_cast<std::uint8_t>(UntoldReason::Undescribed) ||
      out.reason == static_cast<std::uint8_t>(UntoldReason::UncoveredFile))
    return loose(out);
  return out;
}

// A bare value of the block, read in `readings`: untold where its level is, or where a level of
// rules neither types it nor holds a rule for such values that takes it.
UntoldVerdict untold_bare(const RuleWalk& walk, const Readings& readings, const parser::Value& value) {
  if (walk.untold_reason != 0) return {walk.untold_reason, walk.untold_conditional};
  UntoldVerdict out;
  std::size_t untold = 0;
  for (const Reading& reading : readings) {
    UntoldVerdict here = untold_level(walk, reading.level);
    if (here.reason == 0 && reading.level != nullptr && reading.level->guarded_blocks.empty() &&
        reading.bare_types.empty()) {
      bool told = false;
      const UntoldReason reason = bare_value_reading(walk, *reading.level, value, told);
      if (!told) here.reason = static_cast<std::uint8_t>(reason);
    }
    if (here.reason == 0) continue;
    ++untold;
    if (out.reason == 0) out = here;
  }
  if (out.reason != 0 && untold < readings.size()) out.conditional = true;
  return out;
}

// Whether the statements of the block at `depth` are read as the top level of the file, or of a
// root key's block an instance stands under: by the keys the rules give instances, with no rules
// of a level.
bool reads_root_keys(const RuleWalk& walk, const Readings& readings, std::uint32_t depth) {
  if (walk.per_file || walk.untold_reason != 0) return false;
  if (depth != 0 && !(walk.root_keys && walk.root_keys->depth == depth)) return false;
  return std::all_of(readings.begin(), readings.end(), [](const Reading& r) { return r.level == nullptr; });
}

// A statement read as `reads_root_keys` tells: told where its key is an instance's or a root key's
// an instance stands under (`below`: the root keys its block's statements are then under), else
// untold with everything below it.
UntoldVerdict untold_root_statement(const RuleWalk& walk, const parser::Entry& entry, std::uint32_t depth,
                                    KeyText& read_key, std::optional<RuleWalk::RootKeys>& below) {
  below.reset();
  // In a file no type's path covers, a literal alias key is that alias, as in any block the rules
  // do not describe.
  const bool covered = !walk.resolved.candidates.empty();
  const UntoldVerdict untold =
      covered ? UntoldVerdict{static_cast<std::uint8_t>(UntoldReason::UnmatchedKey), false}
              : (literal_alias_key(walk, read_key, std::holds_alternative<parser::Block>(entry.value))
                     ? UntoldVerdict{}
                     : UntoldVerdict{static_cast<std::uint8_t>(UntoldReason::UncoveredFile), false});
  const auto key = read_key();
  if (!key || !std::holds_alternative<parser::Block>(entry.value)) return untold;
  if (depth == 0) {
    const validation::resolve::ResolutionContext context{&walk.rules, walk.resolved.path, walk.resolved.candidates, true};
    const validation::resolve::EntityResolution found = validation::resolve::resolve_entity_type(context, *key);
    if (found.tag == validation::resolve::EntityTag::Nothing) return untold;
    if (found.tag == validation::resolve::EntityTag::SkipRoot)
      below = RuleWalk::RootKeys{1, found.type, found.rules, std::string(*key), found.remaining_levels};
    return {};
  }
  const RuleWalk::RootKeys& keys = *walk.root_keys;
  if (!keys.levels.empty()) {
    if (!index::collect::skip_root_key_matches(keys.levels.front(), *key)) return untold;
    below = RuleWalk::RootKeys{depth + 1, keys.type, keys.type_rules, std::string(*key), keys.levels.subspan(1)};
    return {};
  }
  const auto skipping = validation::resolve::types_skipping_key(walk.resolved.candidates, keys.root_key);
  if (!validation::resolve::pick_type_for_key(skipping, *key, keys.type, keys.type_rules, walk.rules)) return untold;
  return {};
}

void record_untold_word(RuleWalk& walk, string_table::StringId id, parser::Position at, UntoldKind kind,
                        const UntoldVerdict& verdict, std::string& spare) {
  const auto text = index::text_view(walk.table, id, spare);
  if (!text || !could_name_entity(*text)) return;
  if (strip_quotes(*text).size() != text->size() && at.column < parser::kMaxColumn) ++at.column;
  walk.keys->rules.untold->push_back(UntoldWord{untold_word_hash(*text), at.line, at.column, kind,
                                                static_cast<UntoldReason>(verdict.reason), verdict.conditional});
}

// The aliases of every category keyed by the key itself (ASCII case ignored) whose own rule is a
// block.
boost::container::small_vector<const rules::RuleEntry*, 2> literal_block_aliases(const rules::RuleSet& rules,
                                                                                  std::string_view key) {
  boost::container::small_vector<const rules::RuleEntry*, 2> out;
  if (key.empty() || key == "scope_field") return out;
  for_each_literal_alias(rules, key, [&](const rules::RuleEntry& alias) {
    if (std::holds_alternative<rules::NodeRule>(alias.rule) && std::find(out.begin(), out.end(), &alias) == out.end())
      out.push_back(&alias);
  });
  return out;
}


// The types the literal aliases keyed by the block's key give a statement's value as their field:
// such a key is that alias wherever its block stands, so `name` in an `add_province_modifier`
// block the rules leave undescribed is the modifier's field. Worked out once per walk for a pair
// of shared-table ids.
boost::container::small_vector<std::string_view, 1> alias_field_types(RuleWalk& walk, string_table::StringId block_key,
                                                                       string_table::StringId key_id,
                                                                       std::string_view key) {
  const bool shared = !string_table::is_overlay_id(block_key) && !string_table::is_overlay_id(key_id);
  if (shared)
    if (const auto found = walk.alias_fields.find({block_key, key_id}); found != walk.alias_fields.end())
      return found->second;
  boost::container::small_vector<std::string_view, 1> out;
  std::string spare;
  if (const auto parent = index::text_view(walk.table, block_key, spare)) {
    for (const rules::RuleEntry* alias : literal_block_aliases(walk.rules, strip_quotes(*parent))) {
      for (const rules::RuleEntry& child : std::get<rules::NodeRule>(alias->rule).rules) {
        const auto* leaf = std::get_if<rules::LeafRule>(&child.rule);
        const auto* field = leaf != nullptr ? std::get_if<rules::SpecificField>(&leaf->left) : nullptr;
        if (field == nullptr || !support::ascii_iequals(field->text, key)) continue;
        const std::string* type = simple_value_type<rules::LeafRule>(child.rule);
        if (type != nullptr && std::find(out.begin(), out.end(), std::string_view(*type)) == out.end())
          out.push_back(*type);
      }
    }
  }
  if (shared) walk.alias_fields.emplace(std::pair{block_key, key_id}, out);
  return out;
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
      if (reading.level) made.level = list_level(walk, nullptr);
      continue;
    }
    const rules::RuleEntry* clause = value_clause(*reading.level);
    made.level = list_level(walk, clause != nullptr ? &std::get<rules::ValueClauseRule>(clause->rule).rules : nullptr);
  }
  const std::optional<string_table::StringId> outer = std::exchange(walk.block_key, std::nullopt);
  walk_block(walk, children, inner, flagged, depth + 1, out);
  walk.block_key = outer;
}

void walk_block(RuleWalk& walk, std::span<const parser::ChildRef> children, Readings& readings, bool flagged,
                std::uint32_t depth, std::vector<FileReference>& out) {
  // The readings of every block partition what always holds: a decision alike in all of them holds
  // always.
  constexpr std::uint32_t base = 0;
  const std::size_t all = readings.size();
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
    if (at_pos) own_level(reading, make_level(m::rule_list(at_pos->clause_rules, walk.rules)));
  }
  if (walk.matches.size() < all) walk.matches.resize(all);
  std::string key_spare;
  std::string value_spare;
  // Where the readings come in families, a statement is read in those that read it: the readings
  // of each distinct choice are gathered once per block (levels stay their own readings').
  const bool in_families = std::any_of(readings.begin(), readings.end(), [](const Reading& r) { return r.family != 0; });
  struct Chosen {
    std::vector<bool> picked;
    Readings readings;
  };
  std::vector<Chosen> chosen;
  std::vector<bool> picked;
  // The readings the last statement was read in: the tables of the statement loop follow them only
  // where they change (a choice gathered anew may move the others).
  const Readings* last_read = nullptr;
  const auto readings_of = [&](std::size_t child) -> Readings& {
    if (!in_families) return readings;
    picked.assign(all, false);
    for (std::size_t i = 0; i < all; ++i) picked[i] = readings[i].reads(child);
    for (Chosen& found : chosen)
      if (found.picked == picked) return found.readings;
    Chosen& made = chosen.emplace_back();
    last_read = nullptr;
    made.picked = picked;
    for (std::size_t i = 0; i < all; ++i) {
      if (!picked[i]) continue;
      Reading& copy = made.readings.emplace_back();
      copy.condition = readings[i].condition;
      copy.level = readings[i].level;
      if (!readings[i].bare_types.empty()) copy.bare_types = readings[i].bare_types;
    }
    return made.readings;
  };
  ReadingIds conditions;
  ReadingIds decisions;
  // Per reading: whether the statement's key was matched, and whether its block stands outside
  // what the rules describe (`outside_rules`); `read_statement` sets both for every reading.
  ReadingFlags matched;
  ReadingFlags outside;
  for (std::size_t child = 0; child < children.size(); ++child) {
    const parser::ChildRef& ref = children[child];
    if (ref.kind == parser::ChildKind::Comment) continue;
    Readings& read = readings_of(child);
    const std::size_t count = read.size();
    if (&read != last_read) {
      last_read = &read;
      conditions.clear();
      for (const Reading& reading : read) conditions.push_back(reading.condition);
      matched.assign(count, false);
      outside.assign(count, false);
    }
    if (ref.kind == parser::ChildKind::BareValue) {
      if (const auto* inner = std::get_if<parser::Block>(&walk.file.bare_value(ref).value)) {
        walk_keyless_block(walk, walk.file.block(*inner), read, flagged, depth, out);
        continue;
      }
      if (records_untold(walk)) {
        const parser::BareValue& bare = walk.file.bare_value(ref);
        if (const auto value_id = text_id(bare.value)) {
          if (const UntoldVerdict verdict = untold_bare(walk, read, bare.value); verdict.reason != 0)
            record_untold_word(walk, *value_id, bare.start, UntoldKind::Bare, verdict, value_spare);
        }
      }
      const bool alike = std::all_of(read.begin(), read.end(), [&](const Reading& r) {
        return same_types(r.bare_types, read.front().bare_types);
      });
      if (alike && read.front().bare_types.empty()) continue;
      const parser::BareValue& bare = walk.file.bare_value(ref);
      const auto value_id = text_id(bare.value);
      if (!value_id) continue;
      const auto value = index::text_view(walk.table, *value_id, value_spare);
      if (!value || strip_quotes(*value).empty()) continue;
      for (std::size_t i = 0; i < (alike ? 1 : count); ++i) {
        for (const SharedText& type : read[i].bare_types) {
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
    // The key's text is read only where rules are matched against it, at most once; elsewhere
    // only whether it resolves, and what it is as a loose use, matter.
    KeyText read_key(walk.table, entry.key.exact, key_spare);
    read_statement(walk, read, entry, marked, block, depth, read_key, decisions, matched, outside);
    if (walk.keys != nullptr) guards::decide_in_readings(walk.keys->out, ref.index, conditions, decisions, base);
    UntoldVerdict untold;
    std::optional<RuleWalk::RootKeys> root_keys;  // the root keys its block's statements are under
    if (records_untold(walk)) {
      untold = reads_root_keys(walk, read, depth)
                   ? untold_root_statement(walk, entry, depth, read_key, root_keys)
                   : untold_statement(walk, read, matched, read_key, block != nullptr);
      if (untold.reason != 0) {
        record_untold_word(walk, entry.key.exact, entry.start, UntoldKind::Key, untold, value_spare);
        if (const auto value_id = text_id(entry.value))
          record_untold_word(walk, *value_id, entry.value_start, UntoldKind::Value, untold, value_spare);
      }
    }
    if (block != nullptr) {
      Readings child_readings = block_readings(walk, read, entry, marked, depth, matched, outside, conditions, read_key);
      const std::optional<string_table::StringId> outer = std::exchange(walk.block_key, entry.key.exact);
      // Below an untold statement every word is untold (a literal alias key there, told itself,
      // keeps what holds around it).
      const std::uint8_t outer_reason = walk.untold_reason;
      const bool outer_conditional = walk.untold_conditional;
      if (untold.reason != 0) {
        walk.untold_reason = untold.reason;
        walk.untold_conditional = untold.conditional;
      }
      std::optional<RuleWalk::RootKeys> outer_root_keys = std::exchange(walk.root_keys, std::move(root_keys));
      walk_block(walk, walk.file.block(*block), child_readings, marked, depth + 1, out);
      walk.block_key = outer;
      walk.untold_reason = outer_reason;
      walk.untold_conditional = outer_conditional;
      walk.root_keys = std::move(outer_root_keys);
      continue;
    }
    const auto value_id = text_id(entry.value);
    if (!value_id) continue;
    const auto found = walk.lookups.find(entry.key.exact);
    if (!found) {
      // A key no index entry names is typed only where a rule of a pattern key it matched types it.
      if (!walk.lookups.patterned()) continue;
      bool typed = false;
      for (std::size_t i = 0; i < count && !typed; ++i) {
        const Level* level = read[i].level;
        if (level == nullptr || !level->described || !matched[i]) continue;
        typed = std::any_of(walk.matches[i].rules.begin(), walk.matches[i].rules.end(), [](const rules::RuleEntry* rule) {
          return simple_value_type<rules::LeafRule>(rule->rule) != nullptr;
        });
      }
      if (!typed) continue;
    }
    const auto value = index::text_view(walk.table, *value_id, value_spare);
    if (!value || value->empty() || strip_quotes(*value).empty()) continue;
    // The types each reading gives the value: once under the block's condition where all give the
    // same, else each under its reading's. A type that only a name template's rule gives holds only
    // while the key names an instance through it. Where no rules describe the block, the value is
    // read as its key is there: a literal alias keyed by it whose own value is a type makes it a use
    // where it names an instance of that type (a walk that records keeps the type under a guard of
    // the value, which holds only while the index knows the name).
    boost::container::small_vector<ValueTypes, 4> types(count);
    const bool guard_values = walk.keys != nullptr && walk.instances == nullptr;
    for (std::size_t i = 0; i < count; ++i) {
      const Level* level = read[i].level;
      if (level != nullptr && level->described) {
        if (matched[i]) value_types(walk.matches[i], types[i]);
        continue;
      }
      if (!found) continue;
      const auto key = read_key();
      if (!key) continue;
      const std::string_view name = strip_quotes(*value);
      const auto add = [&](std::string_view type) {
        if (std::any_of(types[i].begin(), types[i].end(), [&](const auto& item) { return item.first == type; })) return;
        if (walk.instances == nullptr || walk.instances->has_instance_ci(type, name))
          types[i].emplace_back(type, guard_values ? kValueGuard : kNoTemplate);
      };
      if (const std::vector<SharedText>* loose = walk.lookups.loose(strip_quotes(*key)))
        for (const SharedText& type : *loose) add(type.view());
      if (walk.block_key)
        for (const std::string_view type : alias_field_types(walk, *walk.block_key, entry.key.exact, strip_quotes(*key)))
          add(type);
    }
    const bool alike = std::all_of(types.begin(), types.end(), [&](const ValueTypes& t) { return t == types.front(); });
    // Readings that give the value the same types read it alike: it is one reference of each type,
    // under the condition that any of them holds (a walk that records guards; readings of other
    // types, or of none, keep theirs apart).
    const bool merge = !alike && walk.keys != nullptr;
    boost::container::small_vector<bool, 4> merged(merge ? count : 0, false);
    boost::container::small_vector<std::uint32_t, 4> alternatives;
    for (std::size_t i = 0; i < (alike ? 1 : count); ++i) {
      if (types[i].empty() || (merge && merged[i])) continue;
      std::uint32_t condition = alike ? base : conditions[i];
      if (merge) {
        alternatives.assign(1, conditions[i]);
        for (std::size_t j = i + 1; j < count; ++j) {
          if (merged[j] || types[j] != types[i]) continue;
          merged[j] = true;
          alternatives.push_back(conditions[j]);
        }
        if (alternatives.size() > 1) condition = guards::any_of(walk.keys->out, alternatives, base, count);
      }
      for (const auto& [type, tmpl] : types[i]) {
        auto [shared, added] = walk.type_texts.try_emplace(std::pair(type.data(), type.size()));
        if (added) shared->second = SharedText(type);
        out.push_back(make_reference(entry, *value, shared->second));
        out.back().condition = condition;
        if (tmpl == kNoTemplate) continue;
        if (tmpl == kValueGuard) {
          out.back().condition = condition | kNamesInstance;
          continue;
        }
        const std::uint32_t guard =
            guards::add_guard(walk.keys->out, strip_quotes(read_key().value_or("")), std::span(&tmpl, 1));
        out.back().condition = guards::add_step(walk.keys->out, condition, guard, true);
      }
    }
  }
}

void run_rule_walk(const parser::ParsedFile& file, const string_table::StringTable& table, const KeyTypeIndex& key_types,
                   const rules::RuleSet& rules, std::string_view path, std::vector<FileReference>& out,
                   KeyUseWalk* keys, const index::type_index::TypeIndex* instances) {
  if (key_types.empty() && key_types.patterns.empty() && keys == nullptr) return;
  const index::path_match::NormalizedPath normalized = index::path_match::normalize(path);
  Resolution resolution;  // keys whose value is typed
  Resolution lists;       // keys whose block's values without keys are typed
  // The rules at a statement's place decide what its value, or its block's values without keys,
  // are, however many of them type its key: a key one rule types is no use where the rules do not
  // read it so. Each key typed here is looked up where it stands.
  bool ambiguous = false;
  for (const auto& [key, entries] : key_types) {
    for (const bool list : {false, true}) {
      const bool typed = std::any_of(entries.begin(), entries.end(), [&](const KeyTypeEntry& entry) {
        return entry.list == list && entry_applies(entry, rules, normalized);
      });
      if (!typed) continue;
      (list ? lists : resolution).add(key, nullptr);
      ambiguous = true;
      if (list) continue;
      std::vector<SharedText>& types = resolution.loose[key];
      for (const KeyTypeEntry& entry : entries) {
        if (!entry.alias_key || entry.list || !entry_applies(entry, rules, normalized)) continue;
        if (std::none_of(types.begin(), types.end(), [&](const SharedText& t) { return t.view() == entry.type.view(); }))
          types.push_back(entry.type);
      }
    }
  }
  for (const KeyTypeEntry& entry : key_types.patterns) {
    Resolution& kind = entry.list ? lists : resolution;
    if (kind.patterned || !entry_applies(entry, rules, normalized)) continue;
    kind.patterned = true;
    ambiguous = true;
  }
  KeyLookups lookups(resolution, table);
  std::vector<std::uint8_t> flags(file.entries.size(), 0);
  const bool flagged =
      ambiguous && mark_ambiguous_entries(file.children, file, lookups, lists, table, keys == nullptr, flags);
  validation::ValidationInputs inputs;
  inputs.rules = std::shared_ptr<const rules::RuleSet>(std::shared_ptr<const rules::RuleSet>(), &rules);
  inputs.strings = table;
  inputs.game = 255;
  inputs.scope_checks = false;
  inputs.variable_checks = false;
  RuleWalk walk{validation::resolve::resolve_file(path, inputs), std::move(flags), file, inputs, lookups, lists, rules, table, nullptr, nullptr, true, ~std::uint32_t{0}, {}, {}, {}, {}, {}, {}, {}, {}};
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
  const validation::resolve::TypeMatch* best = validation::resolve::best_type(walk.resolved.candidates);
  walk.per_file = best != nullptr && best->type->type_per_file;
  // An instance's body is one level below the top, or below its skipped root keys.
  std::size_t skipped = 0;
  for (const rules::TypeDefinition& type : rules.types) skipped = std::max(skipped, type.skip_root_key.size());
  walk.ask_depth = static_cast<std::uint32_t>(1 + skipped);
  Readings top;
  top.emplace_back();
  walk_block(walk, file.children, top, flagged, 0, out);
}

}  // namespace

}  // namespace rule_walk

void references::collect_rule_walk_references(const parser::ParsedFile& file, const string_table::StringTable& table,
                                              const KeyTypeIndex& key_types, const rules::RuleSet& rules,
                                              std::string_view path, std::vector<FileReference>& out,
                                              const index::type_index::TypeIndex* instances) {
  rule_walk::run_rule_walk(file, table, key_types, rules, path, out, nullptr, instances);
}

void references::collect_rule_walk(const parser::ParsedFile& file, const string_table::StringTable& table,
                                   const KeyTypeIndex& key_types, const rules::RuleSet& rules, std::string_view path,
                                   std::vector<FileReference>& out, const KeyUseRules& key_rules, KeyUses& keys) {
  keys.of_entry.assign(file.entries.size(), KeyUses::kNone);
  keys.sets.clear();
  keys.choices.clear();
  keys.guards = KeyGuards();
  keys.uncertain.clear();
  keys.lookup.clear();
  thread_local rule_walk::KeywordMap thread_keywords;
  thread_local bool thread_keywords_busy = false;
  // A walk begun on this thread while another is under way takes a map of its own.
  std::optional<rule_walk::KeywordMap> own_keywords;
  const bool nested = thread_keywords_busy;
  rule_walk::KeywordMap& keywords = nested ? own_keywords.emplace() : thread_keywords;
  thread_keywords_busy = true;
  struct Release {
    bool nested;
    rule_walk::KeywordMap& map;
    ~Release() {
      // Past a large file the map is let go, so that small files do not clear a large one.
      if (map.bucket_count() > (1u << 13)) rule_walk::KeywordMap().swap(map);
      map.clear();
      if (!nested) thread_keywords_busy = false;
    }
  } release{nested, keywords};
  keywords.clear();
  rule_walk::KeyUseWalk walk{key_rules, keys, keywords, {}};
  rule_walk::run_rule_walk(file, table, key_types, rules, path, out, &walk, key_rules.record_guards ? nullptr : key_rules.instances);
  // Each entry's choices together, and the entry pointing at its first.
  if (keys.choices.empty()) return;
  std::stable_sort(keys.choices.begin(), keys.choices.end(),
                   [](const KeyUses::Choice& a, const KeyUses::Choice& b) { return a.entry < b.entry; });
  for (std::size_t i = 0; i < keys.choices.size(); ++i)
    if (i == 0 || keys.choices[i].entry != keys.choices[i - 1].entry)
      keys.of_entry[keys.choices[i].entry] = KeyUses::kChoices + static_cast<std::uint32_t>(i);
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
  return template_reference(token, tmpl, middle, SharedText(tmpl.type_name));
}

FileReference references::template_reference(const NameToken& token, const NameTemplate& tmpl, std::string_view middle,
                                             const SharedText& type) {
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
  return FileReference{std::string(middle), type, token.range, name};
}

namespace {

// The type names of the templates as shared texts, each made when first asked: the references a
// file's tokens make through one template share one.
class TemplateTypes {
 public:
  explicit TemplateTypes(std::span<const NameTemplate> templates) : templates_(templates), types_(templates.size()) {}
  const SharedText& of(std::size_t t) {
    if (types_[t].empty()) types_[t] = SharedText(templates_[t].type_name);
    return types_[t];
  }

 private:
  std::span<const NameTemplate> templates_;
  std::vector<SharedText> types_;
};

}  // namespace


std::vector<FileReference> references::template_references(std::span<const NameToken> tokens,
                                                            std::span<const std::uint32_t> entries,
                                                            const KeyUses& keys, std::string_view file,
                                                            std::span<const NameTemplate> templates,
                                                            const index::type_index::TypeIndex& index) {
  std::vector<FileReference> out;
  InstanceStarts definitions(index, file);
  TemplateTypes types(templates);
  for (std::size_t i = 0; i < tokens.size() && i < entries.size(); ++i) {
    const NameToken& token = tokens[i];
    for (std::size_t t = 0; t < templates.size(); ++t) {
      const NameTemplate& tmpl = templates[t];
      const auto middle = template_middle(token.text, tmpl);
      if (!middle || !keys.allows(entries[i], t)) continue;
      if (!index.has_instance_ci(tmpl.type_name, *middle)) continue;
      if (definitions.defines_instance_at(token.range.start)) continue;
      out.push_back(template_reference(token, tmpl, *middle, types.of(t)));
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
  TemplateTypes types(templates);
  for (const auto& [t, k] : pairs) {
    if (t >= tokens.size() || k >= templates.size()) continue;
    if (conditions != nullptr && !conditions->token_holds(t)) continue;
    const NameToken& token = tokens[t];
    const NameTemplate& tmpl = templates[k];
    const auto middle = template_middle(token.text, tmpl);
    if (!middle || definitions.defines_instance_at(token.range.start)) continue;
    out.push_back(template_reference(token, tmpl, *middle, types.of(k)));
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
