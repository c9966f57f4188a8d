// The readings of a block: each statement's key read in every reading, and the readings of a
// statement's block, made from each reading's plan (readings of equal plans read it once).
#include <algorithm>

#include "info/rule_walk.hpp"
#include "validation/rule_core/alias_lookup.hpp"

namespace qelvok::info::rule_walk {

namespace {

// How one reading goes on into a statement's block: the block rules its key matched (`given`: a
// level is given, which may hold no rule), those given only by name templates with the template
// each stands for, and the types of the block's values without keys. Readings whose plans are
// equal read the block alike, so it is read once for them.
struct Plan {
  // Made for every block statement: its members initialise themselves, with no zeroing first.
  Plan() {}
  bool given = false;
  boost::container::small_vector<const rules::RuleEntry*, 2> plain;
  boost::container::small_vector<std::pair<const rules::RuleEntry*, std::uint32_t>, 2> guarded;
  std::vector<SharedText> bare_types;
};

}  // namespace

bool same_types(std::span<const SharedText> a, std::span<const SharedText> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const SharedText& x, const SharedText& y) { return x.view() == y.view(); });
}

namespace {

bool same_plan(const Plan& a, const Plan& b) {
  return a.given == b.given && std::equal(a.plain.begin(), a.plain.end(), b.plain.begin(), b.plain.end()) &&
         std::equal(a.guarded.begin(), a.guarded.end(), b.guarded.begin(), b.guarded.end()) &&
         same_types(a.bare_types, b.bare_types);
}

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
// level (a walk that records keeps each such alias apart with its template). What a shared-table
// key opens is worked out once per walk (`walk.reopened`).
void reopen_call(RuleWalk& walk, string_table::StringId id, std::string_view key, Plan& plan) {
  const bool shared = !string_table::is_overlay_id(id);
  ReopenedCall spare;
  ReopenedCall* found_call = shared ? &walk.reopened[id] : &spare;
  if (!shared || !found_call->known) {
    ReopenedCall& made = *found_call;
    made.known = true;
    const bool record = walk.keys != nullptr && walk.keys->rules.record_guards;
    for (const BlockTemplate& found : block_templates(walk)) {
      const rules::KeyTemplate& tmpl = *found.tmpl;
      if (!fits_template(key, tmpl.prefix, tmpl.suffix) || category_names_key(walk.rules, found.category, key)) continue;
      const rules::RuleEntry* alias = &walk.rules.aliases[tmpl.alias_index].entry;
      if (record) {
        if (found.index == kNoTemplate) continue;
        const std::pair<const rules::RuleEntry*, std::uint32_t> item{alias, found.index};
        if (std::find(made.guarded.begin(), made.guarded.end(), item) == made.guarded.end()) made.guarded.push_back(item);
      } else if (names_instance(walk.instances, key, tmpl.prefix, tmpl.suffix, cut_type(tmpl.name))) {
        if (std::find(made.plain.begin(), made.plain.end(), alias) == made.plain.end()) made.plain.push_back(alias);
      }
    }
  }
  const ReopenedCall& call = *found_call;
  for (const auto& item : call.guarded)
    if (std::find(plan.guarded.begin(), plan.guarded.end(), item) == plan.guarded.end()) plan.guarded.push_back(item);
  for (const rules::RuleEntry* alias : call.plain) {
    if (std::find(plan.plain.begin(), plan.plain.end(), alias) == plan.plain.end()) plan.plain.push_back(alias);
    plan.given = true;
  }
}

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

// Whether a list holds a rule, subtypes looked into.
bool holds_rule(const rules::RuleList& list) {
  for (const rules::RuleEntry& entry : list) {
    const auto* subtype = std::get_if<rules::SubtypeRule>(&entry.rule);
    if (subtype == nullptr || holds_rule(subtype->rules)) return true;
  }
  return false;
}

// Whether the level of a block read with these rules (`block_level`) describes it: some block
// rule among them holds a rule.
bool describes(std::span<const rules::RuleEntry* const> matched) {
  return std::any_of(matched.begin(), matched.end(), [](const rules::RuleEntry* rule) {
    const auto* node = std::get_if<rules::NodeRule>(&rule->rule);
    return node != nullptr && holds_rule(node->rules);
  });
}

// The level of a guarded block rule's block alone, and whether that holds a value clause: made
// once per walk.
const KeyMatchMemo::GuardedBlock& guarded_block(RuleWalk& walk, const rules::RuleEntry* rule) {
  const auto [slot, added] = walk.memo.guarded_blocks.try_emplace(rule);
  KeyMatchMemo::GuardedBlock& found = slot->second;
  if (!added) return found;
  Reading made;
  block_level(walk, std::span(&rule, 1), made);
  found.own = std::move(made.own);
  found.level = made.level;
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
// one of its categories that names the key or has a template the key fits. A shared-table key's
// answer is kept for the walk.
bool block_gives_key(RuleWalk& walk, const rules::RuleEntry* rule, string_table::StringId id, std::string_view key) {
  const bool shared = !string_table::is_overlay_id(id);
  if (shared)
    if (const auto found = walk.memo.gives_key.find(std::pair<const void*, string_table::StringId>{rule, id});
        found != walk.memo.gives_key.end())
      return found->second;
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

// Which of a block's statements (`children`) a group's rules give a rule (`gives`, by place): a
// key one of their blocks gives a rule, a block without a key a value clause. A key whose text
// cannot be read is matched in no reading.
void group_gives(RuleWalk& walk, std::span<const rules::RuleEntry* const> group, std::span<const parser::ChildRef> children,
                 std::vector<bool>& gives) {
  gives.assign(children.size(), false);
  std::string spare;
  for (std::size_t c = 0; c < children.size(); ++c) {
    const parser::ChildRef& ref = children[c];
    if (ref.kind == parser::ChildKind::BareValue) {
      if (!std::holds_alternative<parser::Block>(walk.file.bare_value(ref).value)) continue;
      gives[c] = std::any_of(group.begin(), group.end(),
                             [&](const rules::RuleEntry* rule) { return guarded_block(walk, rule).clause; });
      continue;
    }
    if (ref.kind != parser::ChildKind::Entry) continue;
    const parser::Entry& entry = walk.file.entry(ref);
    const auto key = index::text_view(walk.table, entry.key.exact, spare);
    if (!key) continue;
    gives[c] = std::any_of(group.begin(), group.end(), [&](const rules::RuleEntry* rule) {
      return block_gives_key(walk, rule, entry.key.exact, strip_quotes(*key));
    });
  }
}

// The readings of a block that a plan's guarded rules split, made before those that read with the
// same rules are joined: each added under a condition of one partition of the plan's condition.
class Joined {
 public:
  using Rules = boost::container::small_vector<const rules::RuleEntry*, 8>;
  void add(const Rules& rules, bool none, std::uint32_t holds) {
    ++made_;
    std::size_t at = 0;
    while (at < read_with_.size() && (undescribed_[at] != none || !std::equal(read_with_[at].begin(), read_with_[at].end(),
                                                                              rules.begin(), rules.end())))
      ++at;
    if (at == read_with_.size()) {
      read_with_.push_back(rules);
      undescribed_.push_back(none);
      members_.emplace_back();
    }
    members_[at].push_back(holds);
  }
  // Appends the joined readings to `child`, each under the either-condition of its members, and
  // starts over.
  void emit(RuleWalk& walk, const Plan& plan, std::uint32_t condition, Readings& child, std::uint32_t family,
            const std::shared_ptr<const std::vector<std::uint32_t>>& families) {
    for (std::size_t at = 0; at < read_with_.size(); ++at) {
      Reading& reading = child.emplace_back();
      reading.condition = guards::any_of(walk.keys->out, members_[at], condition, made_);
      reading.bare_types = plan.bare_types;
      reading.family = family;
      reading.families = families;
      if (!undescribed_[at]) block_level(walk, read_with_[at], reading);
    }
    read_with_.clear();
    undescribed_.clear();
    members_.clear();
    made_ = 0;
  }

 private:
  boost::container::small_vector<Rules, 4> read_with_;
  boost::container::small_vector<bool, 4> undescribed_;
  boost::container::small_vector<boost::container::small_vector<std::uint32_t, 4>, 4> members_;
  std::size_t made_ = 0;
};

// Rules of a plan's guarded rules that read a block alike, decided by one guard over the templates
// that give them.
struct Group {
  boost::container::small_vector<const rules::RuleEntry*, 2> rules;
  boost::container::small_vector<std::uint32_t, 2> templates;
};

template <typename List, typename Item>
void add_once(List& list, Item item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

// How the groups that give a statement a rule decide it: only in their combinations (`Tie`); alike
// wherever any of them holds, their rules for its key written alike (`Any`); or each on its own,
// where its value is no block and their rules for its key, all literal or all patterns, give it
// only values (no block, no template): in the combination of any of them it then matches their
// rules together, a type of each, and is no use through a template (`Each`).
enum class Tie : std::uint8_t { Tie, Any, Each };

// The tie of the statement at place `c`, given a rule by more than one group.
Tie statement_tie(RuleWalk& walk, std::span<const Group> groups, const std::vector<std::vector<bool>>& gives,
                  std::size_t c, const parser::Entry& entry, std::string_view key) {
  KeyMatch first;
  KeyMatch other;
  bool have = false;
  bool alike = true;
  bool each = !std::holds_alternative<parser::Block>(entry.value);
  bool first_literal = false;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (!gives[g][c]) continue;
    if (groups[g].rules.size() != 1) return Tie::Tie;
    const Level& level = *guarded_block(walk, groups[g].rules.front()).level;
    KeyMatch& match = have ? other : first;
    if (!recall_match(walk.memo, level, entry.key.exact, match)) {
      match_key(walk, level, key, match);
      remember_match(walk.memo, level, entry.key.exact, match);
    }
    const rules::Field* left = match.rules.empty() ? nullptr : m::left_field(match.rules.front()->rule);
    const bool literal = left != nullptr && std::holds_alternative<rules::SpecificField>(*left);
    each = each && !match.rules.empty() && match.templates.empty() && match.guard_templates.empty() &&
           (!have || literal == first_literal) &&
           std::none_of(match.rules.begin(), match.rules.end(), [](const rules::RuleEntry* rule) {
             return std::holds_alternative<rules::NodeRule>(rule->rule);
           });
    if (have)
      alike = alike && std::equal(first.rules.begin(), first.rules.end(), other.rules.begin(), other.rules.end(),
                                  [](const rules::RuleEntry* a, const rules::RuleEntry* b) {
                                    return a == b || validation::rule_core::alias::rules_structurally_equal(*a, *b);
                                  }) &&
              first.templates == other.templates && first.first_guarded == other.first_guarded &&
              first.guard_templates == other.guard_templates;
    if (!have) first_literal = literal;
    have = true;
  }
  return alike ? Tie::Any : each ? Tie::Each : Tie::Tie;
}

// The readings of a block whose bearing groups fall apart: a statement is read the same in every
// combination of the groups that give no rule to its key, but for whether any group holds (a
// level that holds a rule describes the block; a level of no rules, or none, reads it loose). So
// the statements are read in families: one per cluster of groups that give a statement different
// rules (`roots[g]`: the group's cluster, `groups.size()` for one that gives no statement such
// rules), which splits by the combinations of its own groups; one per set of groups that give a
// statement rules written alike (`ties`), which splits by the first of them that holds; one per
// set of groups each of which gives a statement values of its own, read once under each group
// (those readings overlap: each makes the statement no use, and gives it its values only where its
// group holds); and one for the statements no group gives a rule. Where none of its groups holds, each family splits by
// whether a group whose rules describe a block holds, or only one whose rules describe none, or
// none holds. Each group thus adds readings and conditions of its own families, not combinations
// with the others.
void expand_in_families(RuleWalk& walk, const Plan& plan, std::uint32_t condition,
                        std::span<const parser::ChildRef> children, std::span<const Group> groups,
                        std::span<const std::uint32_t> guard_ids, const std::vector<std::vector<bool>>& gives,
                        std::span<const Tie> ties, std::span<const std::uint32_t> roots, Readings& child) {
  KeyUses& uses = walk.keys->out;
  const std::size_t n = groups.size();
  // Each family's groups (none: the family of the statements no group gives a rule), and whether
  // it splits by the first of them that holds; a statement's family is its place in `made` + 1.
  struct Family {
    boost::container::small_vector<std::uint32_t, 4> members;
    Tie tie = Tie::Tie;
    std::size_t statement = 0;  // the first statement read in it
  };
  boost::container::small_vector<Family, 4> made;
  auto families = std::make_shared<std::vector<std::uint32_t>>(children.size(), 0);
  for (std::size_t c = 0; c < children.size(); ++c) {
    if (children[c].kind == parser::ChildKind::Comment) continue;
    std::size_t g = 0;
    while (g < n && !gives[g][c]) ++g;
    const auto same = [&](const Family& family) {
      if (g == n) return family.members.empty();
      if (family.members.empty() || family.tie != ties[c]) return false;
      if (ties[c] == Tie::Tie) return roots[family.members.front()] == roots[g];
      for (std::size_t h = 0; h < n; ++h)
        if (gives[h][c] != gives[h][family.statement]) return false;
      return true;
    };
    std::size_t at = 0;
    while (at < made.size() && !same(made[at])) ++at;
    if (at == made.size()) {
      Family& family = made.emplace_back();
      family.tie = ties[c];
      family.statement = c;
      for (std::uint32_t h = 0; h < n; ++h)
        if (g < n && (ties[c] != Tie::Tie ? gives[h][c] : roots[h] == roots[g])) family.members.push_back(h);
    }
    (*families)[c] = static_cast<std::uint32_t>(at + 1);
  }
  boost::container::small_vector<bool, 4> describing(n);
  for (std::size_t g = 0; g < n; ++g) describing[g] = describes(groups[g].rules);
  // Where the plain rules describe the block, no group that gives a statement no rule changes how
  // it reads. Else the conditions every family reads under where none of its groups holds, made
  // once: some group whose rules describe a block holds, else some other holds, else none.
  const bool plain_describes = plan.given && describes(plan.plain);
  std::uint32_t any_describing = 0;
  std::uint32_t only_empty = 0;
  std::uint32_t none_holds = condition;
  boost::container::small_vector<std::uint32_t, 4> held;
  if (!plain_describes) {
    for (const bool chained : {true, false}) {
      held.clear();
      const std::uint32_t from = none_holds;
      for (std::size_t g = 0; g < n; ++g) {
        if (describing[g] != chained) continue;
        held.push_back(guards::add_step(uses, none_holds, guard_ids[g], true));
        none_holds = guards::add_step(uses, none_holds, guard_ids[g], false);
      }
      if (held.empty()) continue;
      (chained ? any_describing : only_empty) = guards::any_of(uses, held, from, held.size() + 1);
    }
  }
  Joined joined;
  Joined::Rules rules;
  const auto read_with = [&](std::span<const std::uint32_t> with) -> const Joined::Rules& {
    rules.assign(plan.plain.begin(), plan.plain.end());
    for (const std::uint32_t g : with)
      for (const rules::RuleEntry* rule : groups[g].rules) add_once(rules, rule);
    return rules;
  };
  thread_local std::vector<std::uint32_t> leaves;
  boost::container::small_vector<std::uint32_t, 4> member_guards;
  for (std::size_t f = 0; f < made.size(); ++f) {
    const Family& family = made[f];
    std::uint32_t unheld = condition;  // none of the family's groups holds
    if (family.tie == Tie::Any) {
      // Any of them that holds reads the family's statements as the first does.
      for (const std::uint32_t g : family.members) {
        joined.add(read_with(std::span(&family.members.front(), 1)), false,
                   guards::add_step(uses, unheld, guard_ids[g], true));
        unheld = guards::add_step(uses, unheld, guard_ids[g], false);
      }
    } else if (family.tie == Tie::Each) {
      // Each of them where it holds, whichever others do: these readings overlap, beside the
      // partition of the rest.
      for (const std::uint32_t g : family.members) {
        Reading& reading = child.emplace_back();
        reading.condition = guards::add_step(uses, condition, guard_ids[g], true);
        reading.bare_types = plan.bare_types;
        reading.family = static_cast<std::uint32_t>(f + 1);
        reading.families = families;
        block_level(walk, read_with(std::span(&g, 1)), reading);
        unheld = guards::add_step(uses, unheld, guard_ids[g], false);
      }
    } else {
      member_guards.clear();
      for (const std::uint32_t g : family.members) member_guards.push_back(guard_ids[g]);
      guards::split(uses, condition, member_guards, leaves);
      for (std::size_t mask = 1; mask < leaves.size(); ++mask) {
        held.clear();
        for (std::size_t b = 0; b < family.members.size(); ++b)
          if ((mask >> b) & 1u) held.push_back(family.members[b]);
        joined.add(read_with(held), false, leaves[mask]);
      }
      unheld = leaves[0];
    }
    const auto in_family = [&](std::uint32_t g) {
      return std::find(family.members.begin(), family.members.end(), g) != family.members.end();
    };
    if (plain_describes) {
      joined.add(read_with({}), false, unheld);
    } else {
      std::uint32_t other = 0;
      while (other < n && (!describing[other] || in_family(other))) ++other;
      if (other < n)
        joined.add(read_with(std::span(&other, 1)), false,
                   family.members.empty() ? any_describing : guards::both(uses, unheld, any_describing));
      std::uint32_t empty = 0;
      while (empty < n && describing[empty]) ++empty;
      if (empty < n) joined.add(read_with(std::span(&empty, 1)), false, only_empty);
      joined.add(read_with({}), !plan.given, none_holds);
    }
    // The readings joined partition the condition, or, beside overlapping ones, what they leave.
    joined.emit(walk, plan, family.tie == Tie::Each ? unheld : condition, child, static_cast<std::uint32_t>(f + 1),
                families);
  }
}

// The readings of a block (its statements `children`) that `plan` goes on into, under
// `condition`, appended to `child`. Each guarded rule stands for the first one whose block holds
// the same rules (`same_block`), and the rules that stand for one read the block alike: they make
// a group, decided by one guard over all the templates that give them (a call of a scripted
// effect, or of a same-named scripted trigger whose parameters are written alike, reads its block
// once). Where one template gives the rules of two groups, each template is a guard of its own
// instead. Where the groups that bear on the block are tied together by the statements they give
// rules (or one bears alone), a reading per combination of their guards (bit b of its index:
// bearing guard b names an instance), so a block reads with exactly the rules the open walk would
// take, and the idle groups (which give no statement a rule) add at most one reading beside each
// combination, under the guard steps of each. Where they fall apart, the block is read in families
// (`expand_in_families`): the readings grow with the templates that fit the key, not with their
// combinations, wherever the groups' blocks describe different keys (each template's own fields),
// used by the block or not. Combinations that read with the same rules are one reading. A plan
// read by one reading gives it its value types.
void expand_plan(RuleWalk& walk, Plan& plan, std::string_view key, std::uint32_t condition,
                 std::span<const parser::ChildRef> children, Readings& child) {
  if (plan.guarded.empty()) {
    Reading& reading = child.emplace_back();
    reading.condition = condition;
    if (plan.given) block_level(walk, plan.plain, reading);
    reading.bare_types = std::move(plan.bare_types);
    return;
  }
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
  // Which statements each group gives a rule, and the groups that bear on the block (`bearing`: a
  // rule of theirs describes nothing, or they give a statement a rule) or are idle: each of those
  // holds a rule and gives none of the block's statements one, so any of them read beside the
  // bearing groups that hold reads the block as all of them do. Groups that give one statement a
  // rule are clustered together (`cluster`, by the group's first).
  const std::size_t n = groups.size();
  std::vector<std::vector<bool>> gives(n);
  boost::container::small_vector<std::uint32_t, 4> cluster(n);
  const auto root = [&](std::uint32_t g) {
    while (cluster[g] != g) g = cluster[g] = cluster[cluster[g]];
    return g;
  };
  boost::container::small_vector<bool, 4> giving(n, false);
  boost::container::small_vector<std::uint32_t, 4> bearing_guards;
  boost::container::small_vector<std::uint32_t, 4> bearing;
  boost::container::small_vector<std::uint32_t, 4> idle;
  for (std::uint32_t g = 0; g < n; ++g) {
    cluster[g] = g;
    group_gives(walk, groups[g].rules, children, gives[g]);
    giving[g] = std::find(gives[g].begin(), gives[g].end(), true) != gives[g].end();
    const bool empty = std::any_of(groups[g].rules.begin(), groups[g].rules.end(),
                                   [&](const rules::RuleEntry* rule) { return !guarded_block(walk, rule).level->described; });
    if (giving[g] || empty) {
      bearing.push_back(g);
      bearing_guards.push_back(guard_ids[g]);
    } else {
      idle.push_back(g);
    }
  }
  // A statement that several groups give rules written alike, or values each of its own, ties
  // none of them (`statement_tie`).
  boost::container::small_vector<Tie, 8> ties(children.size(), Tie::Tie);
  std::string spare;
  for (std::size_t c = 0; c < children.size(); ++c) {
    std::size_t giving_it = 0;
    for (std::uint32_t g = 0; g < n; ++g) giving_it += gives[g][c] ? 1 : 0;
    if (giving_it < 2 || children[c].kind != parser::ChildKind::Entry) continue;
    const parser::Entry& entry = walk.file.entry(children[c]);
    if (const auto text = index::text_view(walk.table, entry.key.exact, spare))
      ties[c] = statement_tie(walk, groups, gives, c, entry, strip_quotes(*text));
  }
  for (std::size_t c = 0; c < children.size(); ++c) {
    std::uint32_t first = static_cast<std::uint32_t>(n);
    for (std::uint32_t g = 0; g < n && ties[c] == Tie::Tie; ++g) {
      if (!gives[g][c]) continue;
      if (first == n) {
        first = root(g);
      } else {
        cluster[root(g)] = first;
        first = root(first);
      }
    }
  }
  // Bearing groups that no statement ties together (two clusters, a cluster and a group of an
  // empty block, or groups that give statements only rules that tie none) read the block in
  // families instead of their combinations.
  std::size_t apart = 0;
  for (const std::uint32_t g : bearing) apart += !giving[g] || root(g) == g;
  if (apart >= 2) {
    boost::container::small_vector<std::uint32_t, 4> roots(n);
    for (std::uint32_t g = 0; g < n; ++g) roots[g] = giving[g] ? root(g) : static_cast<std::uint32_t>(n);
    expand_in_families(walk, plan, condition, children, groups, guard_ids, gives, ties, roots, child);
    return;
  }
  KeyUses& uses = walk.keys->out;
  thread_local std::vector<std::uint32_t> conditions;
  guards::split(uses, condition, bearing_guards, conditions);
  Joined joined;
  Joined::Rules rules;
  boost::container::small_vector<std::uint32_t, 4> first_held;
  for (std::size_t mask = 0; mask < conditions.size(); ++mask) {
    const bool none = mask == 0 && !plan.given;
    rules.assign(plan.plain.begin(), plan.plain.end());
    for (std::size_t b = 0; b < bearing.size(); ++b)
      if ((mask >> b) & 1u)
        for (const rules::RuleEntry* rule : groups[bearing[b]].rules) add_once(rules, rule);
    // Where these rules already describe the block, no idle group changes how it reads.
    if (idle.empty() || (!none && describes(rules))) {
      joined.add(rules, none, conditions[mask]);
      continue;
    }
    // Else the reading splits in two: no idle guard holds (the first, their steps in a chain), or
    // some does, read with the first idle group as the one that holds (each of the alternatives:
    // the first idle guard that holds).
    std::uint32_t rest = conditions[mask];
    first_held.clear();
    for (const std::uint32_t g : idle) {
      first_held.push_back(guards::add_step(uses, rest, guard_ids[g], true));
      rest = guards::add_step(uses, rest, guard_ids[g], false);
    }
    joined.add(rules, none, rest);
    for (const rules::RuleEntry* rule : groups[idle.front()].rules) add_once(rules, rule);
    joined.add(rules, false, guards::any_of(uses, first_held, conditions[mask], first_held.size() + 1));
  }
  joined.emit(walk, plan, condition, child, 0, nullptr);
}

}  // namespace

void read_statement(RuleWalk& walk, const Readings& readings, const parser::Entry& entry, bool marked,
                    const parser::Block* block, std::uint32_t depth, KeyText& read_key,
                    boost::container::small_vector<std::uint32_t, 2>& decisions,
                    boost::container::small_vector<bool, 2>& matched, boost::container::small_vector<bool, 2>& outside) {
  const std::size_t count = readings.size();
  const bool wanted = walk.keys != nullptr || marked;
  std::string loose_spare;
  std::optional<LooseKey> loose;
  decisions.clear();
  for (std::size_t i = 0; i < count; ++i) {
    const Level* level = readings[i].level;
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
        match.guard_templates.clear();
        match.first_guarded = 0;
      }
    }
    decisions.push_back(use);
  }
}

Readings block_readings(RuleWalk& walk, const Readings& readings, const parser::Entry& entry, bool marked,
                        std::uint32_t depth, std::span<const bool> matched, std::span<const bool> outside,
                        std::span<const std::uint32_t> conditions, KeyText& read_key) {
  // The readings of every block partition what always holds.
  constexpr std::uint32_t base = 0;
  const std::size_t count = readings.size();
  boost::container::small_vector<Plan, 4> plans(count);
  for (std::size_t i = 0; i < count; ++i) {
    Plan& plan = plans[i];
    const Level* level = readings[i].level;
    plan.bare_types = bare_value_types(walk, entry, level ? &level->list : nullptr);
    const bool below = asks_below(walk, depth);
    if (matched[i] && !outside[i]) {
      const KeyMatch& match = walk.matches[i];
      plan.given = true;
      for (std::size_t r = 0; r < match.rules.size(); ++r) {
        if (!std::holds_alternative<rules::NodeRule>(match.rules[r]->rule)) continue;
        if (r < match.first_guarded) {
          plan.plain.push_back(match.rules[r]);
        } else {
          plan.guarded.emplace_back(match.rules[r], match.guard_templates[r - match.first_guarded]);
        }
      }
    } else if (level != nullptr && marked && !outside[i]) {
      plan.given = true;
    }
    if ((level == nullptr || !level->described || outside[i]) && depth >= 1 && !below) {
      if (const auto text = read_key()) reopen_call(walk, entry.key.exact, strip_quotes(*text), plan);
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
  const auto* block = std::get_if<parser::Block>(&entry.value);
  const std::span<const parser::ChildRef> children =
      block != nullptr ? walk.file.block(*block) : std::span<const parser::ChildRef>();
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
    expand_plan(walk, plans[i], guard_key, condition, children, child);
  }
  return child;
}

}  // namespace qelvok::info::rule_walk
