// The reading families of a block that name templates split: its groups and their tables, how
// the groups that give one statement rules decide it, and the readings of each family.
#include "info/reading_families.hpp"

#include <algorithm>
#include <string>

#include "info/key_guards.hpp"
#include "profiling/log.hpp"
#include "validation/rule_core/alias_lookup.hpp"

namespace qelvok::info::rule_walk {

bool same_plan(const Plan& a, const Plan& b) {
  return a.given == b.given && std::equal(a.plain.begin(), a.plain.end(), b.plain.begin(), b.plain.end()) &&
         std::equal(a.guarded.begin(), a.guarded.end(), b.guarded.begin(), b.guarded.end()) &&
         std::equal(a.inherited.begin(), a.inherited.end(), b.inherited.begin(), b.inherited.end()) &&
         same_types(a.bare_types, b.bare_types);
}

namespace {

// Whether a list holds a rule, subtypes looked into.
bool holds_rule(const rules::RuleList& list) {
  for (const rules::RuleEntry& entry : list) {
    const auto* subtype = std::get_if<rules::SubtypeRule>(&entry.rule);
    if (subtype == nullptr || holds_rule(subtype->rules)) return true;
  }
  return false;
}

}  // namespace

bool describes(std::span<const rules::RuleEntry* const> matched) {
  return std::any_of(matched.begin(), matched.end(), [](const rules::RuleEntry* rule) {
    const auto* node = std::get_if<rules::NodeRule>(&rule->rule);
    return node != nullptr && holds_rule(node->rules);
  });
}

namespace {

// Whether the blocks of two block rules hold equal rules, so that either reads a block alike.
bool same_block(RuleWalk& walk, const rules::RuleEntry* a, const rules::RuleEntry* b) {
  if (a == b) return true;
  const auto* left = std::get_if<rules::NodeRule>(&a->rule);
  const auto* right = std::get_if<rules::NodeRule>(&b->rule);
  if (left == nullptr || right == nullptr) return false;
  const auto key = a < b ? std::pair<const void*, const void*>{a, b} : std::pair<const void*, const void*>{b, a};
  const auto [slot, added] = walk.same_blocks.try_emplace(key, false);
  if (added)
    slot->second = left->rules.size() == right->rules.size() &&
                   std::equal(left->rules.begin(), left->rules.end(), right->rules.begin(),
                              validation::rule_core::alias::rules_structurally_equal);
  return slot->second;
}

// The level of a guarded block rule's block alone, and whether that holds a value clause: made
// once per walk.
const KeyMatchMemo::GuardedBlock& guarded_block(RuleWalk& walk, const rules::RuleEntry* rule) {
  KeyMatchMemo& memo = walk.memo;
  if (memo.last_guarded_rule == rule) return *memo.last_guarded_block;
  const auto [slot, added] = memo.guarded_blocks.try_emplace(rule);
  KeyMatchMemo::GuardedBlock& found = slot->second;
  // The entry last asked for stays where it is until the next is added, which takes its place here.
  memo.last_guarded_rule = rule;
  memo.last_guarded_block = &found;
  if (!added) return found;
  Reading made;
  block_level(walk, std::span(&rule, 1), made);
  found.own = std::move(made.own);
  found.level = made.level;
  found.describes = describes(std::span(&rule, 1));
  if (const auto* node = std::get_if<rules::NodeRule>(&rule->rule)) {
    std::vector<const rules::RuleEntry*> flat;
    flatten_child_rules(node->rules, flat);
    found.clause = std::any_of(flat.begin(), flat.end(), [](const rules::RuleEntry* entry) {
      return std::holds_alternative<rules::ValueClauseRule>(entry->rule);
    });
  }
  return found;
}

// Whether the block of a guarded block rule gives the key any rule: one it matches, or an alias of
// one of its categories that names the key or has a template the key fits (false where the key's
// text cannot be read). A shared-table key's answer is kept for the walk, and its text is read only
// to work it out.
bool block_gives_key(RuleWalk& walk, const rules::RuleEntry* rule, string_table::StringId id, KeyText& read_key) {
  const bool shared = !string_table::is_overlay_id(id);
  if (shared)
    if (const auto found = walk.memo.gives_key.find(std::pair<const void*, string_table::StringId>{rule, id});
        found != walk.memo.gives_key.end())
      return found->second;
  const auto text = read_key();
  if (!text) return false;
  const std::string_view key = strip_quotes(*text);
  const Level& level = *guarded_block(walk, rule).level;
  bool gives = !m::rules_for_key(level.list, key, walk.rules, nullptr).empty();
  for (const std::string_view category : level.categories) {
    if (gives) break;
    if (category_names_key(walk.rules, category, key)) {
      gives = true;
      break;
    }
    const auto found = walk.rules.alias_categories.find(category);
    if (found == walk.rules.alias_categories.end()) continue;
    gives = std::any_of(found->second.templates.begin(), found->second.templates.end(), [&](const rules::KeyTemplate& tmpl) {
      return tmpl.kind == 0 && fits_template(key, tmpl.prefix, tmpl.suffix);
    });
  }
  if (shared) walk.memo.gives_key.emplace(std::pair<const void*, string_table::StringId>{rule, id}, gives);
  return gives;
}

// Whether a group's rules give a block's statement a rule: a key one of their blocks gives a
// rule, a block without a key a value clause. A key whose text cannot be read is matched in no
// reading.
bool gives_statement(RuleWalk& walk, std::span<const rules::RuleEntry* const> group, const parser::ChildRef& ref,
                     std::string& spare) {
  if (ref.kind == parser::ChildKind::BareValue) {
    if (!std::holds_alternative<parser::Block>(walk.file.bare_value(ref).value)) return false;
    return std::any_of(group.begin(), group.end(),
                       [&](const rules::RuleEntry* rule) { return guarded_block(walk, rule).clause; });
  }
  if (ref.kind != parser::ChildKind::Entry) return false;
  const parser::Entry& entry = walk.file.entry(ref);
  KeyText read_key(walk.table, entry.key.exact, spare);
  return std::any_of(group.begin(), group.end(),
                     [&](const rules::RuleEntry* rule) { return block_gives_key(walk, rule, entry.key.exact, read_key); });
}

// Which of a block's statements (`children`) a group's rules give a rule (`gives`, by place).
void group_gives(RuleWalk& walk, std::span<const rules::RuleEntry* const> group,
                 std::span<const parser::ChildRef> children, std::vector<bool>& gives) {
  gives.assign(children.size(), false);
  std::string spare;
  for (std::size_t c = 0; c < children.size(); ++c) gives[c] = gives_statement(walk, group, children[c], spare);
}

// The groups of a plan's guarded rules and their guards. Each guarded rule stands for the first
// one whose block holds the same rules (`same_block`), and the rules that stand for one read the
// block alike: they make a group, decided by one guard over all the templates that give them (a
// call of a scripted effect, or of a same-named scripted trigger whose parameters are written
// alike, reads its block once). Where one template gives the rules of two groups, each template is
// a guard of its own instead. The inherited rules make a group per guard they hold under.
void make_groups(RuleWalk& walk, const Plan& plan, std::string_view key, BlockGroups& out) {
  // A shared-table key's groups are kept for the guarded rules they were made from, and shared by
  // every block of the key that carries the same ones.
  const string_table::StringId id = out.entry->key.exact;
  const bool kept = plan.inherited.empty() && !string_table::is_overlay_id(id);
  if (kept) {
    if (const auto found = walk.key_groups.find(id); found != walk.key_groups.end()) {
      for (const std::shared_ptr<const KeyGroups>& groups : found->second) {
        if (!std::equal(plan.guarded.begin(), plan.guarded.end(), groups->guarded.begin(), groups->guarded.end()))
          continue;
        out.groups = groups->groups;
        out.guard_ids = groups->guard_ids;
        return;
      }
    }
  }
  std::shared_ptr<KeyGroups> keeping = kept ? std::make_shared<KeyGroups>() : nullptr;
  KeyGroups& made = kept ? *keeping : out.made;
  boost::container::small_vector<const rules::RuleEntry*, 4> stands_for;
  for (std::size_t g = 0; g < plan.guarded.size(); ++g) {
    const rules::RuleEntry* rule = plan.guarded[g].first;
    std::size_t first = 0;
    while (first < g && !same_block(walk, plan.guarded[first].first, rule)) ++first;
    stands_for.push_back(first < g ? stands_for[first] : rule);
  }
  auto& groups = made.groups;
  for (std::size_t g = 0; g < plan.guarded.size(); ++g) {
    auto found = std::find_if(groups.begin(), groups.end(), [&](const Group& group) { return group.rules.front() == stands_for[g]; });
    Group& group = found != groups.end() ? *found : groups.emplace_back(Group{{stands_for[g]}, {}, false, false});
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
      Group& group = found != groups.end() ? *found : groups.emplace_back(Group{{}, {t}, false, false});
      add_once(group.rules, stands_for[g]);
    }
  }
  for (Group& group : groups) {
    std::sort(group.templates.begin(), group.templates.end());
    made.guard_ids.push_back(guards::add_guard(walk.keys->out, key, group.templates));
  }
  for (const auto& [rule, guard] : plan.inherited) {
    // A guard equal to a template group's holds where it does: their rules read as one group.
    std::size_t at = 0;
    while (at < made.guard_ids.size() && made.guard_ids[at] != guard) ++at;
    if (at == made.guard_ids.size()) {
      groups.emplace_back();
      made.guard_ids.push_back(guard);
    }
    add_once(groups[at].rules, rule);
  }
  for (Group& group : groups) {
    group.describing = std::any_of(group.rules.begin(), group.rules.end(),
                                   [&](const rules::RuleEntry* rule) { return guarded_block(walk, rule).describes; });
    group.empty = std::any_of(group.rules.begin(), group.rules.end(),
                              [&](const rules::RuleEntry* rule) { return !guarded_block(walk, rule).level->described; });
  }
  if (kept) {
    keeping->guarded.assign(plan.guarded.begin(), plan.guarded.end());
    auto& kept_groups = walk.key_groups[id];
    if (kept_groups.size() == RuleWalk::kKeptGroupings) kept_groups.erase(kept_groups.begin());
    kept_groups.push_back(std::move(keeping));
  }
  out.groups = made.groups;
  out.guard_ids = made.guard_ids;
}

// The level of each group's block: the walk's level of its block rule's block, or one made for a
// group of several rules.
void group_levels(RuleWalk& walk, BlockGroups& out) {
  for (const Group& group : out.groups) {
    if (group.rules.size() == 1) {
      out.levels.push_back(guarded_block(walk, group.rules.front()).level);
      continue;
    }
    Reading made;
    block_level(walk, group.rules, made);
    out.levels.push_back(made.level);
    if (made.own) out.own_levels.push_back(std::move(made.own));
  }
}

// One group's match of a statement's key at its block's level, and whether the rules it matched
// there are literal (they win over patterns of other groups where both hold).
struct GroupMatch {
  KeyMatch match;
  bool literal = false;
};

void match_in_group(RuleWalk& walk, const Level& level, const parser::Entry& entry, std::string_view key,
                    KeyMatch& out) {
  if (!recall_match(walk.memo, level, entry.key.exact, out)) {
    match_key(walk, level, key, out);
    remember_match(walk.memo, level, entry.key.exact, out);
  }
}

// Whether the level's rules for the key are literal (a level with literal rules for a key matches
// it with those alone).
bool literal_match(RuleWalk& walk, const Level& level, std::string_view key) {
  const m::RuleMatches candidates = m::rules_for_key(level.list, key, walk.rules, nullptr);
  const rules::Field* left = candidates.empty() ? nullptr : m::left_field(candidates.front()->rule);
  return left != nullptr && std::holds_alternative<rules::SpecificField>(*left);
}

bool gives_block(const KeyMatch& match) {
  return std::any_of(match.rules.begin(), match.rules.end(),
                     [](const rules::RuleEntry* rule) { return std::holds_alternative<rules::NodeRule>(rule->rule); });
}

bool no_template(const KeyMatch& match) { return match.templates.empty() && match.guard_templates.empty(); }

bool same_match(const KeyMatch& a, const KeyMatch& b) {
  return std::equal(a.rules.begin(), a.rules.end(), b.rules.begin(), b.rules.end(),
                    [](const rules::RuleEntry* x, const rules::RuleEntry* y) {
                      return x == y || validation::rule_core::alias::rules_structurally_equal(*x, *y);
                    }) &&
         a.templates == b.templates && a.first_guarded == b.first_guarded && a.guard_templates == b.guard_templates;
}

// Whether no two of the groups' matches give a value the same type: read apart, each type is then
// found once wherever it holds.
bool types_apart(std::span<const std::uint32_t> members, std::span<const GroupMatch> matches) {
  boost::container::small_vector<std::string_view, 8> seen;
  for (const std::uint32_t g : members) {
    const std::size_t before = seen.size();
    for (const rules::RuleEntry* rule : matches[g].match.rules) {
      const auto* leaf = std::get_if<rules::LeafRule>(&rule->rule);
      const auto* field = leaf != nullptr ? std::get_if<rules::TypeField>(&leaf->right) : nullptr;
      const auto* simple = field != nullptr ? std::get_if<rules::type_ref::Simple>(&field->type) : nullptr;
      if (simple == nullptr) continue;
      if (std::find(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(before), simple->name) !=
          seen.begin() + static_cast<std::ptrdiff_t>(before))
        return false;
      seen.push_back(simple->name);
    }
  }
  return true;
}

// How the groups of one tier (`members`, indices into `matches`) decide a statement: alike, each a
// value of its own, each a block of its own (their blocks typing its values without keys alike),
// or only in their combinations. Read apart, the groups' rules would each be read beside the plain
// ones: where those give the statement a rule too, only the first two ways hold.
TierReading tier_reading(RuleWalk& walk, const BlockGroups& block, std::span<const std::uint32_t> members,
                         std::span<const GroupMatch> matches, const parser::Entry& entry, bool plain_gives) {
  if (members.size() <= 1) return TierReading::AsFirstHolding;
  const KeyMatch& first = matches[members.front()].match;
  if (std::all_of(members.begin() + 1, members.end(),
                  [&](std::uint32_t g) { return same_match(first, matches[g].match); }))
    return TierReading::AsFirstHolding;
  if (plain_gives) return TierReading::EveryCombination;
  const bool is_block = std::holds_alternative<parser::Block>(entry.value);
  if (!is_block && types_apart(members, matches) && std::all_of(members.begin(), members.end(), [&](std::uint32_t g) {
        const KeyMatch& match = matches[g].match;
        return !match.rules.empty() && no_template(match) && !gives_block(match);
      }))
    return TierReading::EachWhereItHolds;
  if (is_block && std::all_of(members.begin(), members.end(), [&](std::uint32_t g) {
        const KeyMatch& match = matches[g].match;
        return no_template(match) && gives_block(match);
      })) {
    const std::vector<SharedText> types = bare_value_types(walk, entry, &block.levels[members.front()]->list);
    if (std::all_of(members.begin() + 1, members.end(), [&](std::uint32_t g) {
          return same_types(types, bare_value_types(walk, entry, &block.levels[g]->list));
        }))
      return TierReading::BlocksUnderGuards;
  }
  return TierReading::EveryCombination;
}

// The tie of the statement at place `c` (into `tie`): the groups that give it a rule, in their
// tiers, and how each tier decides it. The plan's plain rules (their level `plain`, made when first
// asked) are matched against its key only where its givers' rules for it differ.
void statement_tie(RuleWalk& walk, const Plan& plan, const BlockGroups& block, std::size_t c,
                   std::optional<Reading>& plain, std::vector<GroupMatch>& matches, StatementTie& tie) {
  const std::size_t n = block.groups.size();
  tie = StatementTie{};
  for (std::uint32_t g = 0; g < n; ++g)
    if (block.gives[g][c]) tie.first.push_back(g);
  if (tie.first.size() < 2 || block.children[c].kind != parser::ChildKind::Entry) {
    tie.first_reads = tie.first.size() < 2 ? TierReading::AsFirstHolding : TierReading::EveryCombination;
    return;
  }
  const parser::Entry& entry = walk.file.entry(block.children[c]);
  std::string spare;
  const auto text = index::text_view(walk.table, entry.key.exact, spare);
  if (!text) return;
  const std::string_view key = strip_quotes(*text);
  if (matches.empty()) matches.resize(n);
  for (const std::uint32_t g : tie.first) match_in_group(walk, *block.levels[g], entry, key, matches[g].match);
  // Rules written alike are all literal or all patterns.
  if (std::all_of(tie.first.begin() + 1, tie.first.end(),
                  [&](std::uint32_t g) { return same_match(matches[tie.first.front()].match, matches[g].match); })) {
    tie.first_reads = TierReading::AsFirstHolding;
    return;
  }
  boost::container::small_vector<std::uint32_t, 4> literal;
  boost::container::small_vector<std::uint32_t, 4> pattern;
  for (const std::uint32_t g : tie.first) {
    matches[g].literal = literal_match(walk, *block.levels[g], key);
    (matches[g].literal ? literal : pattern).push_back(g);
  }
  if (!literal.empty() && !pattern.empty()) {
    tie.first.assign(literal.begin(), literal.end());
    tie.second.assign(pattern.begin(), pattern.end());
  }
  bool plain_gives = false;
  if (plan.given && !plan.plain.empty()) {
    if (!plain) block_level(walk, plan.plain, plain.emplace());
    KeyMatch found;
    match_key(walk, *plain->level, key, found);
    plain_gives = !found.rules.empty() || !found.templates.empty();
  }
  tie.first_reads = tier_reading(walk, block, tie.first, matches, entry, plain_gives);
  if (!tie.second.empty()) tie.second_reads = tier_reading(walk, block, tie.second, matches, entry, plain_gives);
}

// Each statement's tie, and its family: the place of its tie among the block's distinct ties.
void statement_families(RuleWalk& walk, const Plan& plan, BlockGroups& block) {
  std::optional<Reading> plain;  // the level of the plan's plain rules, made when first asked
  std::vector<GroupMatch> matches;  // by group, made when a statement has several givers
  StatementTie tie;
  block.family_of.assign(block.children.size(), 0);
  for (std::size_t c = 0; c < block.children.size(); ++c) {
    if (block.children[c].kind == parser::ChildKind::Comment) continue;
    statement_tie(walk, plan, block, c, plain, matches, tie);
    std::size_t at = 0;
    while (at < block.ties.size() && !(block.ties[at] == tie)) ++at;
    if (at == block.ties.size()) block.ties.push_back(tie);
    block.family_of[c] = static_cast<std::uint32_t>(at + 1);
  }
}

}  // namespace

void make_block_groups(RuleWalk& walk, const Plan& plan, std::string_view key, const parser::Entry& entry,
                       std::span<const parser::ChildRef> children, BlockGroups& out) {
  out.entry = &entry;
  out.children = children;
  make_groups(walk, plan, key, out);
  const std::size_t n = out.groups.size();
  // One group over a block of statements: its combinations make two readings, fewer than any family
  // makes (three at least), so of its tables only whether it gives some statement a rule is made.
  out.combined_fewer = n == 1 && std::any_of(children.begin(), children.end(), [](const parser::ChildRef& ref) {
                         return ref.kind != parser::ChildKind::Comment;
                       });
  if (!out.combined_fewer) {
    group_levels(walk, out);
    out.gives.resize(n);
  }
  std::string spare;
  const bool plain_describes = out.combined_fewer && plan.given && describes(plan.plain);
  for (std::uint32_t g = 0; g < n; ++g) {
    const auto& rules = out.groups[g].rules;
    if (out.combined_fewer) {
      // An idle group is left out only beside plain rules that describe the block; elsewhere its
      // two readings are those of a group that bears on it, so it is counted so untold.
      out.giving.push_back(!plain_describes || std::any_of(children.begin(), children.end(), [&](const parser::ChildRef& ref) {
                             return gives_statement(walk, rules, ref, spare);
                           }));
    } else {
      group_gives(walk, rules, children, out.gives[g]);
      out.giving.push_back(std::find(out.gives[g].begin(), out.gives[g].end(), true) != out.gives[g].end());
    }
    out.describing.push_back(out.groups[g].describing);
    (out.giving[g] || out.groups[g].empty ? out.bearing : out.idle).push_back(g);
  }
  if (!out.combined_fewer) statement_families(walk, plan, out);
}

bool read_one_group(RuleWalk& walk, Plan& plan, std::string_view key, string_table::StringId key_id,
                    std::span<const parser::ChildRef> children, std::uint32_t condition, Readings& child) {
  if (plan.guarded.empty() || !plan.inherited.empty()) return false;
  if (std::all_of(children.begin(), children.end(),
                  [](const parser::ChildRef& ref) { return ref.kind == parser::ChildKind::Comment; }))
    return false;
  // One group: every guarded rule's block holds the rules of the first's, which stands for them,
  // decided by one guard over all their templates.
  const rules::RuleEntry* const rule = plan.guarded.front().first;
  boost::container::small_vector<std::uint32_t, 2> templates{plan.guarded.front().second};
  for (std::size_t g = 1; g < plan.guarded.size(); ++g) {
    if (!same_block(walk, rule, plan.guarded[g].first)) return false;
    add_once(templates, plan.guarded[g].second);
  }
  if (templates.size() > 1) std::sort(templates.begin(), templates.end());
  KeyUses& uses = walk.keys->out;
  std::uint32_t guard = 0;
  if (templates.size() <= 2) {
    const std::uint64_t packed =
        (std::uint64_t{templates.front()} << 32) | (templates.size() == 2 ? templates.back() : kNoTemplate);
    const auto [kept, added] = walk.key_guard_ids.try_emplace(std::pair(key_id, packed), 0);
    if (added) kept->second = guards::add_guard(uses, key, templates);
    guard = kept->second;
  } else {
    guard = guards::add_guard(uses, key, templates);
  }
  const KeyMatchMemo::GuardedBlock& own = guarded_block(walk, rule);
  // The group bears on the block where its rule describes nothing, where the plain rules do not
  // describe the block, or where it gives a statement a rule; else it is idle, and the block reads
  // with the plain rules alone.
  const bool plain_describes = plan.given && describes(plan.plain);
  std::string spare;
  const bool bearing = !own.level->described || !plain_describes ||
                       std::any_of(children.begin(), children.end(), [&](const parser::ChildRef& ref) {
                         return gives_statement(walk, std::span(&rule, 1), ref, spare);
                       });
  if (!bearing) {
    Reading& reading = child.emplace_back();
    reading.condition = condition;
    reading.bare_types = std::move(plan.bare_types);
    block_level(walk, plan.plain, reading);
    return true;
  }
  // Where the guard does not hold, the plain rules (none where no level is given); where it does,
  // those and the rule: one reading where both read alike.
  thread_local std::vector<std::uint32_t> conditions;
  guards::split(uses, condition, std::span(&guard, 1), conditions);
  Joined::Rules with_rule(plan.plain.begin(), plan.plain.end());
  add_once(with_rule, rule);
  if (plan.given && std::equal(with_rule.begin(), with_rule.end(), plan.plain.begin(), plan.plain.end())) {
    Reading& reading = child.emplace_back();
    reading.condition = condition;
    reading.bare_types = std::move(plan.bare_types);
    block_level(walk, with_rule, reading);
    return true;
  }
  const std::uint32_t unheld = conditions[0];
  const std::uint32_t held = conditions[1];
  Reading& without = child.emplace_back();
  without.condition = unheld;
  if (!plan.bare_types.empty()) without.bare_types = plan.bare_types;
  if (plan.given) block_level(walk, plan.plain, without);
  Reading& with = child.emplace_back();
  with.condition = held;
  with.bare_types = std::move(plan.bare_types);
  block_level(walk, with_rule, with);
  return true;
}

namespace {

// The readings one tier of `members` adds beside the others of its family.
std::size_t tier_readings(TierReading reads, std::size_t members) {
  if (members == 0) return 0;
  if (reads == TierReading::BlocksUnderGuards) return 1;
  if (reads == TierReading::EveryCombination && members <= kMaxCombined) return (std::size_t{1} << members) - 1;
  return members;
}

// Whether the readings of a tier read as `reads` stand beside the partition the family's joined
// readings make (they overlap, or read with levels of their own).
bool apart_from_joined(TierReading reads, std::size_t members) {
  return reads == TierReading::EachWhereItHolds || reads == TierReading::BlocksUnderGuards ||
         (reads == TierReading::EveryCombination && members > kMaxCombined);
}

// What every family of one block reads under where none of its groups holds: some group whose
// rules describe a block holds (`any_describing`), else only some whose rules describe none
// (`only_empty`), else none (`none_holds`). Made once per block.
struct Unheld {
  bool plain_describes = false;
  std::uint32_t any_describing = 0;
  std::uint32_t only_empty = 0;
  std::uint32_t none_holds = 0;
};

Unheld unheld_conditions(RuleWalk& walk, const Plan& plan, const BlockGroups& block, std::uint32_t condition) {
  KeyUses& uses = walk.keys->out;
  Unheld out;
  out.none_holds = condition;
  // Where the plain rules describe the block, no group that gives a statement no rule changes how
  // it reads.
  out.plain_describes = plan.given && describes(plan.plain);
  if (out.plain_describes) return out;
  boost::container::small_vector<std::uint32_t, 4> held;
  for (const bool chained : {true, false}) {
    held.clear();
    const std::uint32_t from = out.none_holds;
    for (std::size_t g = 0; g < block.groups.size(); ++g) {
      if (block.describing[g] != chained) continue;
      held.push_back(guards::add_step(uses, out.none_holds, block.guard_ids[g], true));
      out.none_holds = guards::add_step(uses, out.none_holds, block.guard_ids[g], false);
    }
    if (held.empty()) continue;
    (chained ? out.any_describing : out.only_empty) = guards::any_of(uses, held, from, held.size() + 1);
  }
  return out;
}

// The readings of one family of a block.
class FamilyReadings {
 public:
  FamilyReadings(RuleWalk& walk, const Plan& plan, const BlockGroups& block, const Unheld& unheld, Readings& child)
      : walk_(walk), uses_(walk.keys->out), plan_(plan), block_(block), unheld_(unheld), child_(child),
        family_of_(std::make_shared<const std::vector<std::uint32_t>>(block.family_of)) {}

  void read(std::size_t family, std::uint32_t condition) {
    family_ = static_cast<std::uint32_t>(family + 1);
    const StatementTie& tie = block_.ties[family];
    const std::uint32_t after_first = read_tier(tie.first, tie.first_reads, condition);
    const std::uint32_t after_second = read_tier(tie.second, tie.second_reads, after_first);
    read_unheld(tie, after_second);
    // The readings joined partition the family's condition, or what the tiers read apart leave.
    const bool first_apart = apart_from_joined(tie.first_reads, tie.first.size());
    const bool second_apart = apart_from_joined(tie.second_reads, tie.second.size());
    std::optional<std::uint32_t> whole;
    if (tie.second.empty()) {
      whole = first_apart ? after_first : condition;
    } else if (first_apart) {
      whole = second_apart ? after_second : after_first;
    } else if (!second_apart) {
      whole = condition;
    }
    joined_.emit(walk_, plan_, whole, child_, family_, family_of_);
  }

 private:
  // The plain rules with those of the groups `with`.
  const Joined::Rules& read_with(std::span<const std::uint32_t> with) {
    rules_.assign(plan_.plain.begin(), plan_.plain.end());
    for (const std::uint32_t g : with)
      for (const rules::RuleEntry* rule : block_.groups[g].rules) add_once(rules_, rule);
    return rules_;
  }

  Reading& own_reading(std::uint32_t condition) {
    Reading& reading = child_.emplace_back();
    reading.condition = condition;
    if (!plan_.bare_types.empty()) reading.bare_types = plan_.bare_types;
    reading.family = family_;
    reading.families = family_of_;
    return reading;
  }

  // The readings of one tier under `base`; returns the condition where none of its groups holds.
  std::uint32_t read_tier(std::span<const std::uint32_t> members, TierReading reads, std::uint32_t base) {
    if (members.empty()) return base;
    if (reads == TierReading::EveryCombination && members.size() > kMaxCombined) return read_past_limit(members, base);
    switch (reads) {
      case TierReading::EveryCombination: return read_combinations(members, base);
      case TierReading::AsFirstHolding: return read_as_first(members, base);
      case TierReading::EachWhereItHolds: return read_each(members, base);
      case TierReading::BlocksUnderGuards: return read_blocks_under_guards(members, base);
    }
    return base;
  }

  std::uint32_t read_combinations(std::span<const std::uint32_t> members, std::uint32_t base) {
    thread_local std::vector<std::uint32_t> leaves;
    member_guards_.clear();
    for (const std::uint32_t g : members) member_guards_.push_back(block_.guard_ids[g]);
    guards::split(uses_, base, member_guards_, leaves);
    boost::container::small_vector<std::uint32_t, 8> held;
    for (std::size_t mask = 1; mask < leaves.size(); ++mask) {
      held.clear();
      for (std::size_t b = 0; b < members.size(); ++b)
        if ((mask >> b) & 1u) held.push_back(members[b]);
      joined_.add(read_with(held), false, leaves[mask]);
    }
    return leaves[0];
  }

  // Any of them that holds reads the family's statements as the first does.
  std::uint32_t read_as_first(std::span<const std::uint32_t> members, std::uint32_t base) {
    std::uint32_t unheld = base;
    for (const std::uint32_t g : members) {
      joined_.add(read_with(members.first(1)), false, guards::add_step(uses_, unheld, block_.guard_ids[g], true));
      unheld = guards::add_step(uses_, unheld, block_.guard_ids[g], false);
    }
    return unheld;
  }

  // Each of them where it holds, whichever others do: these readings overlap, beside the
  // partition of the rest.
  std::uint32_t read_each(std::span<const std::uint32_t> members, std::uint32_t base) {
    std::uint32_t unheld = base;
    for (const std::uint32_t g : members) {
      Reading& reading = own_reading(guards::add_step(uses_, base, block_.guard_ids[g], true));
      block_level(walk_, read_with(std::span(&g, 1)), reading);
      unheld = guards::add_step(uses_, unheld, block_.guard_ids[g], false);
    }
    return unheld;
  }

  // One reading where any of them holds, whose level keeps each group's block under its guard.
  std::uint32_t read_blocks_under_guards(std::span<const std::uint32_t> members, std::uint32_t base) {
    std::uint32_t unheld = base;
    boost::container::small_vector<std::uint32_t, 8> first_held;
    Level level = make_level(m::reference_list({}));
    level.described = true;
    for (const std::uint32_t g : members) {
      first_held.push_back(guards::add_step(uses_, unheld, block_.guard_ids[g], true));
      unheld = guards::add_step(uses_, unheld, block_.guard_ids[g], false);
      level.guarded_blocks.emplace_back(block_.guard_ids[g], block_.levels[g]);
    }
    own_level(own_reading(guards::any_of(uses_, first_held, base, first_held.size() + 1)), std::move(level));
    return unheld;
  }

  // More groups than may be combined: each read where it holds, whichever others do, as
  // overlapping readings that find what any combination finds (and may find more); the block is
  // listed as uncertain.
  std::uint32_t read_past_limit(std::span<const std::uint32_t> members, std::uint32_t base) {
    list_uncertain(members);
    return read_each(members, base);
  }

  // Lists the block as uncertain, once, and says so in the log with its key and the rules file
  // that defines the types of the templates combined.
  void list_uncertain(std::span<const std::uint32_t> members) {
    const parser::Entry& entry = *block_.entry;
    const KeyGuard& guard = uses_.guards.guards[block_.guard_ids[members.front()]];
    const std::uint32_t begin = entry.key_bytes.begin;
    if (!uses_.uncertain.empty() && uses_.uncertain.back().begin == begin) return;
    uses_.uncertain.push_back(UncertainBlock{guard.key, begin, entry.value_bytes.end, Range{entry.start, entry.after}});
    std::string_view rules_file;
    if (!guard.templates.empty() && guard.templates.front() < walk_.keys->rules.templates.size()) {
      const std::string& type = walk_.keys->rules.templates[guard.templates.front()].type_name;
      for (const rules::DefinitionRecord& site : walk_.rules.definition_sites)
        if (site.kind == 0 && site.name == type && site.file < walk_.rules.definition_files.size()) {
          rules_file = walk_.rules.definition_files[site.file];
          break;
        }
    }
    profiling::warn("qelvok_info",
                    "a block's statements are given rules by more templates than their combinations are read for; "
                    "its uses through them are uncertain",
                    {{"key", guard.key},
                     {"templates", members.size()},
                     {"limit", kMaxCombined},
                     {"rules_file", rules_file},
                     {"file", walk_.resolved.path},
                     {"line", entry.start.line}});
  }

  // Where none of its groups holds, the family splits by whether a group whose rules describe a
  // block holds, or only one whose rules describe none, or none holds.
  void read_unheld(const StatementTie& tie, std::uint32_t unheld) {
    if (unheld_.plain_describes) {
      joined_.add(read_with({}), false, unheld);
      return;
    }
    const std::size_t n = block_.groups.size();
    const auto in_family = [&](std::uint32_t g) {
      return std::find(tie.first.begin(), tie.first.end(), g) != tie.first.end() ||
             std::find(tie.second.begin(), tie.second.end(), g) != tie.second.end();
    };
    std::uint32_t other = 0;
    while (other < n && (!block_.describing[other] || in_family(other))) ++other;
    if (other < n)
      joined_.add(read_with(std::span(&other, 1)), false,
                  tie.first.empty() ? unheld_.any_describing : guards::both(uses_, unheld, unheld_.any_describing));
    std::uint32_t empty = 0;
    while (empty < n && block_.describing[empty]) ++empty;
    if (empty < n) joined_.add(read_with(std::span(&empty, 1)), false, unheld_.only_empty);
    joined_.add(read_with({}), !plan_.given, unheld_.none_holds);
  }

  RuleWalk& walk_;
  KeyUses& uses_;
  const Plan& plan_;
  const BlockGroups& block_;
  const Unheld& unheld_;
  Readings& child_;
  std::shared_ptr<const std::vector<std::uint32_t>> family_of_;
  std::uint32_t family_ = 0;
  Joined joined_;
  Joined::Rules rules_;
  boost::container::small_vector<std::uint32_t, 8> member_guards_;
};

}  // namespace

std::size_t family_readings(const BlockGroups& block) {
  std::size_t total = 0;
  for (const StatementTie& tie : block.ties) {
    total += tier_readings(tie.first_reads, tie.first.size()) + tier_readings(tie.second_reads, tie.second.size()) + 3;
  }
  return total;
}

void read_in_families(RuleWalk& walk, const Plan& plan, const BlockGroups& block, std::uint32_t condition,
                      Readings& child) {
  const Unheld unheld = unheld_conditions(walk, plan, block, condition);
  FamilyReadings reader(walk, plan, block, unheld, child);
  for (std::size_t f = 0; f < block.ties.size(); ++f) reader.read(f, condition);
}

void Joined::add(const Rules& rules, bool none, std::uint32_t holds) {
  ++made_;
  std::size_t at = 0;
  while (at < read_with_.size() &&
         (undescribed_[at] != none || !std::equal(read_with_[at].begin(), read_with_[at].end(), rules.begin(), rules.end())))
    ++at;
  if (at == read_with_.size()) {
    read_with_.push_back(rules);
    undescribed_.push_back(none);
    members_.emplace_back();
  }
  members_[at].push_back(holds);
}

void Joined::emit(RuleWalk& walk, const Plan& plan, std::optional<std::uint32_t> whole, Readings& child,
                  std::uint32_t family, const std::shared_ptr<const std::vector<std::uint32_t>>& families) {
  for (std::size_t at = 0; at < read_with_.size(); ++at) {
    Reading& reading = child.emplace_back();
    reading.condition = whole ? guards::any_of(walk.keys->out, members_[at], *whole, made_)
                              : guards::any_of(walk.keys->out, members_[at], 0, made_ + 1);
    if (!plan.bare_types.empty()) reading.bare_types = plan.bare_types;
    reading.family = family;
    reading.families = families;
    if (!undescribed_[at]) block_level(walk, read_with_[at], reading);
  }
  read_with_.clear();
  undescribed_.clear();
  members_.clear();
  made_ = 0;
}

}  // namespace qelvok::info::rule_walk
