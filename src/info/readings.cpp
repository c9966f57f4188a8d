// The readings of a block: each statement's key read in every reading, and the readings of a
// statement's block, made from each reading's plan (readings of equal plans read it once): one
// reading, the combinations of the guards that bear on the block, or its families
// (reading_families.cpp), whichever are fewer.
#include <algorithm>

#include "info/key_guards.hpp"
#include "info/reading_families.hpp"
#include "info/rule_walk.hpp"

namespace qelvok::info::rule_walk {

bool same_types(std::span<const SharedText> a, std::span<const SharedText> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const SharedText& x, const SharedText& y) { return x.view() == y.view(); });
}

namespace {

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

void clear_match(KeyMatch& match) {
  match.rules.clear();
  match.templates.clear();
  match.guard_templates.clear();
  match.first_guarded = 0;
}

// The plan of a statement read with a level that keeps several groups' blocks under their guards
// (`Level::guarded_blocks`): its key matched in each block apart, the block rules each gives it
// inherited under that group's guard. Their blocks type its values without keys alike.
void guarded_plan(RuleWalk& walk, const Level& level, const parser::Entry& entry, std::string_view key, Plan& plan) {
  plan.given = true;
  KeyMatch match;
  for (const auto& [guard, block] : level.guarded_blocks) {
    if (!recall_match(walk.memo, *block, entry.key.exact, match)) {
      match_key(walk, *block, key, match);
      remember_match(walk.memo, *block, entry.key.exact, match);
    }
    for (const rules::RuleEntry* rule : match.rules)
      if (std::holds_alternative<rules::NodeRule>(rule->rule)) plan.inherited.emplace_back(rule, guard);
  }
  plan.bare_types = bare_value_types(walk, entry, &level.guarded_blocks.front().second->list);
}

// A reading per combination of the guards of the groups that bear on the block (bit b of its
// index: bearing group b's guard holds), so the block reads with exactly the rules the open walk
// would take; the idle groups (which give no statement a rule) add at most one reading beside each
// combination, under the guard steps of each. Combinations that read with the same rules are one
// reading.
void read_in_combinations(RuleWalk& walk, const Plan& plan, const BlockGroups& block, std::uint32_t condition,
                          Readings& child) {
  KeyUses& uses = walk.keys->out;
  boost::container::small_vector<std::uint32_t, 4> bearing_guards;
  for (const std::uint32_t g : block.bearing) bearing_guards.push_back(block.guard_ids[g]);
  thread_local std::vector<std::uint32_t> conditions;
  guards::split(uses, condition, bearing_guards, conditions);
  Joined joined;
  Joined::Rules rules;
  boost::container::small_vector<std::uint32_t, 4> first_held;
  for (std::size_t mask = 0; mask < conditions.size(); ++mask) {
    const bool none = mask == 0 && !plan.given;
    rules.assign(plan.plain.begin(), plan.plain.end());
    for (std::size_t b = 0; b < block.bearing.size(); ++b)
      if ((mask >> b) & 1u)
        for (const rules::RuleEntry* rule : block.groups[block.bearing[b]].rules) add_once(rules, rule);
    // Where these rules already describe the block, no idle group changes how it reads.
    if (block.idle.empty() || (!none && describes(rules))) {
      joined.add(rules, none, conditions[mask]);
      continue;
    }
    // Else the reading splits in two: no idle guard holds (the first, their steps in a chain), or
    // some does, read with the first idle group as the one that holds (each of the alternatives:
    // the first idle guard that holds).
    std::uint32_t rest = conditions[mask];
    first_held.clear();
    for (const std::uint32_t g : block.idle) {
      first_held.push_back(guards::add_step(uses, rest, block.guard_ids[g], true));
      rest = guards::add_step(uses, rest, block.guard_ids[g], false);
    }
    joined.add(rules, none, rest);
    for (const rules::RuleEntry* rule : block.groups[block.idle.front()].rules) add_once(rules, rule);
    joined.add(rules, false, guards::any_of(uses, first_held, conditions[mask], first_held.size() + 1));
  }
  joined.emit(walk, plan, condition, child, 0, nullptr);
}

// The readings of a block (its statements `children`) that `plan` goes on into, under
// `condition`, appended to `child`. A plan of no guarded rules reads it once. Else the block is
// read in the combinations of the guards that bear on it, or in families (`read_in_families`),
// whichever makes fewer readings: the families grow with the templates that fit the key, not with
// their combinations, wherever the groups give the statements rules a tier can decide without
// combining them (each template's own fields, rules written alike, a catch-all beside literal
// fields, a block of each template's own). A plan read by one reading gives it its value types.
void expand_plan(RuleWalk& walk, Plan& plan, std::string_view key, const parser::Entry& entry, std::uint32_t condition,
                 std::span<const parser::ChildRef> children, Readings& child) {
  if (plan.guarded.empty() && plan.inherited.empty()) {
    Reading& reading = child.emplace_back();
    reading.condition = condition;
    if (plan.given) block_level(walk, plan.plain, reading);
    reading.bare_types = std::move(plan.bare_types);
    return;
  }
  if (read_one_group(walk, plan, key, entry.key.exact, children, condition, child)) return;
  BlockGroups block;
  make_block_groups(walk, plan, key, entry, children, block);
  const std::size_t combinations = block.bearing.size() > kMaxCombined
                                       ? ~std::size_t{0}
                                       : (std::size_t{1} << block.bearing.size()) * (block.idle.empty() ? 1 : 2);
  if (!block.combined_fewer && family_readings(block) < combinations) {
    read_in_families(walk, plan, block, condition, child);
    return;
  }
  read_in_combinations(walk, plan, block, condition, child);
}
}  // namespace

void read_statement(RuleWalk& walk, const Readings& readings, const parser::Entry& entry, bool marked,
                    const parser::Block* block, std::uint32_t depth, KeyText& read_key,
                    ReadingIds& decisions, ReadingFlags& matched, ReadingFlags& outside) {
  const std::size_t count = readings.size();
  const bool wanted = walk.keys != nullptr || marked;
  std::string loose_spare;
  std::optional<LooseKey> loose;
  decisions.clear();
  for (std::size_t i = 0; i < count; ++i) {
    const Level* level = readings[i].level;
    const bool described = level != nullptr && level->described;
    KeyMatch& match = walk.matches[i];
    if (level != nullptr && !level->guarded_blocks.empty()) {
      // Groups give the statement blocks alone: no use, and its block is planned from each one's.
      clear_match(match);
      matched[i] = wanted && read_key().has_value();
      outside[i] = false;
      decisions.push_back(KeyUses::kNone);
      continue;
    }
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
        clear_match(match);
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
    if (level != nullptr && !level->guarded_blocks.empty()) {
      if (matched[i]) guarded_plan(walk, *level, entry, strip_quotes(*read_key()), plan);
      continue;
    }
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
    if (plan.given && plan.plain.empty() && plan.guarded.empty() && plan.inherited.empty() && !below)
      plan.given = false;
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
  ReadingFlags done(count, false);
  ReadingIds members;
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
    expand_plan(walk, plans[i], guard_key, entry, condition, children, child);
  }
  return child;
}

}  // namespace qelvok::info::rule_walk
