#pragma once
// The rule walk's own types and steps, shared by the files of the walk (references.cpp: the walk
// and its references; key_match.cpp: what a key matches at a level; readings.cpp: the readings of
// a block and how a statement's block is read; reading_families.cpp: the families of readings of a
// block that name templates split). Internal to the walk: nothing else includes it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>
#include <boost/unordered/unordered_flat_map.hpp>

#include "index/dynamic_values.hpp"
#include "index/shared_text.hpp"
#include "index/type_index.hpp"
#include "info/references.hpp"
#include "parser/tree.hpp"
#include "rules/rule_set.hpp"
#include "string_table/string_table.hpp"
#include "validation/rule_core/rule_matching.hpp"
#include "validation/rules_at_pos.hpp"

namespace qelvok::info::rule_walk {

namespace m = validation::rule_core::matching;

constexpr std::uint32_t kNoTemplate = ~std::uint32_t{0};

inline std::string_view strip_quotes(std::string_view text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
  return text;
}

// The file's resolution of typed keys and its lookups by key id (references.cpp).
struct Resolution;
class KeyLookups;
struct RuleWalk;
struct Reading;
struct KeyGroups;

// A level of the walk: the rules of one block, with the alias categories of its pattern rules.
struct Level {
  m::RuleList list;
  boost::container::small_vector<std::string_view, 2> categories;
  bool described = false;  // the level holds a rule
  // A level that keeps the blocks several groups of templates' rules give a statement apart, each
  // holding only where its guard does (a guard id, the level of that group's block; `list` is
  // empty): a statement read with it is matched in each block apart, and its own block reads
  // their rules under their guards (reading_families.hpp, `TierReading::BlocksUnderGuards`).
  boost::container::small_vector<std::pair<std::uint32_t, const Level*>, 2> guarded_blocks = {};
  // A level of a list of references that the walk keeps to its end (`RuleWalk::joined_levels`):
  // what keys match at it is remembered by the level itself.
  bool kept = false;
};

Level make_level(m::RuleList list);
// The walk's level of one of the rules' lists, made once per walk; null: the level of no rules.
const Level* list_level(RuleWalk& walk, const rules::RuleList* list);
// Gives the reading a level made for its block alone.
void own_level(Reading& reading, Level level);

// What one key matches at a level: the rules its block follows, and the name templates that may
// make it.
struct KeyMatch {
  std::vector<const rules::RuleEntry*> rules;
  boost::container::small_vector<std::uint32_t, 4> templates;
  // A walk that records: the rules from `first_guarded` on are given the key only by name
  // templates of types, each by the template beside it in `guard_templates` (its index among the
  // name templates), so each holds only where the key names an instance through that template.
  std::uint32_t first_guarded = 0;
  boost::container::small_vector<std::uint32_t, 2> guard_templates;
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
    std::uint32_t first_guarded = 0;
    std::uint32_t guard_templates_begin = 0;
    std::uint32_t guard_templates_end = 0;
  };
  boost::unordered_flat_map<std::pair<const void*, string_table::StringId>, Span> found;
  boost::unordered_flat_map<const void*, rules::RuleList> held;
  std::vector<const rules::RuleEntry*> rules;
  std::vector<std::uint32_t> templates;
  std::vector<std::uint32_t> guard_templates;
  // A block rule given only by name templates, as the walk weighs whether its guard bears on a
  // block (reading_families.cpp): the level of its block alone, whether that holds a value clause
  // and whether its block holds a rule (subtypes looked into), made once per walk by the rule; and
  // by (rule, key id) whether that level gives the key any rule.
  struct GuardedBlock {
    std::unique_ptr<const Level> own;
    const Level* level = nullptr;
    bool clause = false;
    bool describes = false;
  };
  boost::unordered_flat_map<const void*, GuardedBlock> guarded_blocks;
  // The rule last asked about and its entry (the same rule is asked about block after block).
  const void* last_guarded_rule = nullptr;
  const GuardedBlock* last_guarded_block = nullptr;
  boost::unordered_flat_map<std::pair<const void*, string_table::StringId>, bool> gives_key;
};

// What a key opens where it may be a call in a block the rules do not describe: the aliases kept
// apart with their templates (a walk that records), or those whose instance it names.
struct ReopenedCall {
  bool known = false;
  boost::container::small_vector<std::pair<const rules::RuleEntry*, std::uint32_t>, 2> guarded;
  boost::container::small_vector<const rules::RuleEntry*, 2> plain;
};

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
  boost::unordered_flat_map<string_table::StringId, ReopenedCall> reopened;
  // The key of the block being walked (none at the top level and in a block without a key), and by
  // (that key's id, a statement's key id) the types the literal aliases keyed by the block's key
  // give the statement's value as their field (`add_province_modifier = { name = <event_modifier> }`).
  std::optional<string_table::StringId> block_key;
  boost::unordered_flat_map<std::pair<string_table::StringId, string_table::StringId>,
                            boost::container::small_vector<std::string_view, 1>>
      alias_fields;
  // The levels read from the rules' own lists, by the list's address (null: the level of no rules):
  // every block read with one list shares its level.
  boost::unordered_flat_map<const void*, std::unique_ptr<const Level>> levels;
  // The levels of several block rules read together, by those rules in order: every block read
  // with the same rules shares its level (`joined_key` is the spare key a lookup is made with).
  boost::unordered_flat_map<std::vector<const rules::RuleEntry*>, std::unique_ptr<const Level>> joined_levels;
  std::vector<const rules::RuleEntry*> joined_key;
  // The template groups of a key's block and their guards, by the key's shared-table id, for each
  // of the last few sets of guarded rules its plans carried (reading_families.cpp): a key met in
  // many blocks of a file (a scope, a call), in one or several kinds of block, is grouped once for each.
  static constexpr std::size_t kKeptGroupings = 4;
  boost::unordered_flat_map<string_table::StringId,
                            boost::container::small_vector<std::shared_ptr<const KeyGroups>, 2>>
      key_groups;
  // The guard of a key (by its id) over one or two templates (their indices, the first in the
  // high half; the second kNoTemplate where there is one), made once per walk for the blocks that
  // one group of guarded rules splits.
  boost::unordered_flat_map<std::pair<string_table::StringId, std::uint64_t>, std::uint32_t> key_guard_ids;
  // One shared text per type name the walk's references take, so that its references share it
  // rather than each holding a copy. The names are the rules' and the walk's lookups', which outlive
  // the walk: a name is found by where its text lies, not by its letters.
  boost::unordered_flat_map<std::pair<const char*, std::size_t>, SharedText> type_texts;
  // While a statement the rules leave untold is walked into: why (every word below is untold too),
  // and whether only in some readings. None (0) elsewhere.
  std::uint8_t untold_reason = 0;
  bool untold_conditional = false;
  // Whether the file is one instance of its type (`type_per_file`): its top level is read by the
  // type's rules. Else the top level's statements are instances or root keys an instance stands
  // under, as the rules name them, and the walk that records untold words keeps the root keys it
  // is below (`root_keys`).
  bool per_file = false;
  struct RootKeys {
    std::uint32_t depth = 0;  // the depth of the statements under the root key
    const rules::TypeDefinition* type = nullptr;
    rules::RuleList type_rules;
    std::string root_key;
    std::span<const rules::SkipRootKey> levels;  // the root keys left to skip
  };
  std::optional<RootKeys> root_keys;
};

// One way a block is read: under a condition of the key guards, with the rules of its level (none:
// the walk could not follow the block's key, and asks the rules at its position or reads it
// undescribed), and the types of its values without keys. A walk that does not record reads each
// block one way. Readings that do not come in families partition the condition the walk reads the
// block under. Readings may come in families instead (`family` nonzero): each family reads only
// the statements given to it (`families`, by a statement's place among the block's children),
// those whose givers among the templates are the family's, and its readings together cover the
// condition alone. They partition it, except where the family's templates each give its
// statements a value of their own, or more templates than are combined give them rules: those
// readings, one under each template where it holds, overlap (reading_families.hpp), and a
// statement's decisions and references there are each kept under its reading's condition.
struct Reading {
  std::uint32_t condition = 0;
  // The walk's shared level (`RuleWalk::levels`) or `own`, a level made for this block alone.
  const Level* level = nullptr;
  std::unique_ptr<const Level> own;
  std::vector<SharedText> bare_types;
  std::uint32_t family = 0;  // 0: reads every statement
  std::shared_ptr<const std::vector<std::uint32_t>> families;
  // Whether the reading reads the statement at place `child` among its block's children.
  bool reads(std::size_t child) const noexcept { return family == 0 || (*families)[child] == family; }
};
using Readings = boost::container::small_vector<Reading, 4>;
// Per-reading tables of a block's statement loop: room for the common counts of readings in place,
// since the loop sets them up again for every block.
using ReadingFlags = boost::container::small_vector<bool, 8>;
using ReadingIds = boost::container::small_vector<std::uint32_t, 8>;

// A statement's key text, read at most once and only when asked for.
class KeyText {
 public:
  KeyText(const string_table::StringTable& table, string_table::StringId id, std::string& spare)
      : table_(table), id_(id), spare_(spare) {}
  std::optional<std::string_view> operator()() {
    if (!read_) {
      read_ = true;
      key_ = index::text_view(table_, id_, spare_);
    }
    return key_;
  }

 private:
  const string_table::StringTable& table_;
  string_table::StringId id_;
  std::string& spare_;
  std::optional<std::string_view> key_;
  bool read_ = false;
};

// Whether the rules at a position are asked about the block of a statement at `depth`.
inline bool asks_below(const RuleWalk& walk, std::uint32_t depth) {
  return walk.may_ask && depth + 1 <= walk.ask_depth;
}

// Key matching (key_match.cpp).

void flatten_child_rules(const rules::RuleList& list, std::vector<const rules::RuleEntry*>& out);
std::string_view cut_type(std::string_view name);
// The index of the name template of `type` with the prefix and suffix; kNoTemplate where none is.
std::uint32_t template_index(std::span<const NameTemplate> templates, std::string_view prefix, std::string_view suffix,
                             std::string_view type);
bool fits_template(std::string_view key, std::string_view prefix, std::string_view suffix);
// Whether the category has an alias keyed by the key itself, ASCII case ignored.
bool category_names_key(const rules::RuleSet& rules, std::string_view category, std::string_view key);
// Whether the key fits the template and `instances` knows the name inside it (none: it names none).
bool names_instance(const index::type_index::TypeIndex* instances, std::string_view key, std::string_view prefix,
                    std::string_view suffix, std::string_view type);
bool recall_match(KeyMatchMemo& memo, const Level& level, string_table::StringId id, KeyMatch& out);
void remember_match(KeyMatchMemo& memo, const Level& level, string_table::StringId id, const KeyMatch& match);
void match_key(RuleWalk& walk, const Level& level, std::string_view key, KeyMatch& out);
// Gives the reading the level of the block rules a key matched.
void block_level(RuleWalk& walk, std::span<const rules::RuleEntry* const> matched, Reading& reading);
std::uint32_t described_use(RuleWalk& walk, KeyMatch& match);
// What a key is as a use in a block the rules do not describe: any template, unless the key is
// empty or a rule keyword; and whether its text could be read at all. A shared-table key is
// read once per file: its answer is kept by id.
struct LooseKey {
  bool resolved = false;
  std::uint32_t use = KeyUses::kNone;
};
LooseKey loose_key(RuleWalk& walk, string_table::StringId id, std::string& spare);
bool outside_rules(const KeyMatch& match);

// Readings (readings.cpp).

bool same_types(std::span<const SharedText> a, std::span<const SharedText> b);
// A statement's key read in each reading of the block that holds it: whether the rules were
// matched against it (`matched`; the match is `walk.matches[i]`), whether its block stands outside
// what they describe (`outside`), and its decision as a use (`decisions`).
void read_statement(RuleWalk& walk, const Readings& readings, const parser::Entry& entry, bool marked,
                    const parser::Block* block, std::uint32_t depth, KeyText& read_key,
                    ReadingIds& decisions, ReadingFlags& matched, ReadingFlags& outside);
// The readings of a statement's block: each reading of the block that holds it makes a plan for it,
// and the readings whose plans are equal go on into it as one (`conditions[i]`: reading i's).
Readings block_readings(RuleWalk& walk, const Readings& readings, const parser::Entry& entry, bool marked,
                        std::uint32_t depth, std::span<const bool> matched, std::span<const bool> outside,
                        std::span<const std::uint32_t> conditions, KeyText& read_key);

// The walk (references.cpp).

// The types of the values without keys in the block of `entry`: where it is a list key, those the
// level's rules for the key give its block (`events = { <event> }`); none where no rules are read.
std::vector<SharedText> bare_value_types(const RuleWalk& walk, const parser::Entry& entry, const m::RuleList* level);

}  // namespace qelvok::info::rule_walk
