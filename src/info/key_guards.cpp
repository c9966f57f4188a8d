// Key guards: the conditions of a file's readings, their answers and the merging of decisions;
// the key uses a walk decides.
#include "info/key_guards.hpp"

#include <algorithm>
#include <utility>

#include <boost/container/small_vector.hpp>

namespace qelvok::info {

// Memoises one answer per pair: -1 is asked through `answers_.ask` once and overwritten with 0 or
// 1. With no `ask` function the pair is stored as 0. An evaluator built without pairs has an empty
// `known`, so the range check answers false.
bool GuardEvaluator::pair_holds(std::uint32_t pair) {
  if (pair >= answers_.known.size()) return false;
  std::int8_t& known = answers_.known[pair];
  if (known < 0) known = answers_.ask && answers_.ask(pair) ? 1 : 0;
  return known == 1;
}

// Guard g owns the half-open range starts[g] to starts[g + 1]: with starts {0, 2, 3}, guard 0
// tests pairs 0 and 1, guard 1 tests pair 2. A guard with an empty range does not hold. The sum is
// taken in size_t so that the largest 32-bit index cannot wrap past the check.
bool GuardEvaluator::guard_pairs_hold(std::uint32_t guard) {
  if (guard + std::size_t{1} >= pairs_->starts.size()) return false;
  const std::uint32_t end = std::min<std::uint32_t>(pairs_->starts[guard + 1], static_cast<std::uint32_t>(pairs_->pairs.size()));
  // Stops at the first pair that holds, so later pairs may stay unasked.
  for (std::uint32_t i = pairs_->starts[guard]; i < end; ++i)
    if (pair_holds(pairs_->pairs[i])) return true;
  return false;
}

bool GuardEvaluator::guard_holds(std::uint32_t guard) {
  if (guard >= guards_.guards.size()) return false;
  // Must come before the key test: an evaluator built from pairs has a null `index_`. Its answers
  // are already kept per pair, so `guard_state_` stays unused.
  if (pairs_ != nullptr) return guard_pairs_hold(guard);  // reads only
  if (guard_state_.empty()) guard_state_.assign(guards_.guards.size(), -1);
  std::int8_t& state = guard_state_[guard];
  if (state < 0) {
    const KeyGuard& found = guards_.guards[guard];
    state = references::key_names_instance(found.key, found.templates, templates_, *index_) ? 1 : 0;
  }
  return state == 1;
}

// Conditions are 1-based and their states are kept, so an evaluator must not outlive a change of
// its index. With a call step on guard 0, a no-call step on guard 0 and an Either of 1 and 2, a
// guard that holds gives the states 1, 0, 1.
bool GuardEvaluator::holds(std::uint32_t condition) {
  if (condition == 0) return true;
  // A condition still carrying `kNamesInstance` would fail here, which is why callers mask the bit
  // off first.
  if (condition > guards_.conditions.size()) return false;
  // Every condition refers only to earlier ones: they are worked out in order, once each.
  const auto state = [&](std::uint32_t c) { return c == 0 || (c <= condition_state_.size() && condition_state_[c - 1]); };
  // Filling upwards instead of recursing keeps long chains of alternatives off the stack, at the
  // price of also working out earlier conditions that this one may not need.
  while (condition_state_.size() < condition) {
    const std::uint32_t c = static_cast<std::uint32_t>(condition_state_.size()) + 1;
    const GuardCondition& step = guards_.conditions[c - 1];
    bool holds = false;
    // A condition referring to itself or to a later one has no state to read yet, so it counts as
    // not holding.
    if (step.parent < c && step.other < c) {
      if (step.kind == GuardCondition::Kind::Either) {
        holds = state(step.parent) || state(step.other);
      } else if (step.kind == GuardCondition::Kind::Both) {
        holds = state(step.parent) && state(step.other);
      } else {
        // The guard is asked only where the parent holds; a step with `call` false holds where the
        // guard does not.
        holds = state(step.parent) && guard_holds(step.guard) == step.call;
      }
    }
    // Pushed even when false, since the position in the vector is the condition's number less one.
    condition_state_.push_back(holds);
  }
  return condition_state_[condition - 1];
}

// A condition of 0x80000003 asks condition 3 first, then whether the reference's name is an
// instance. With the bit alone the rest is 0, which holds, so the name decides.
bool FileConditions::reference_holds(const FileReference& ref) {
  if (!evaluator_.holds(ref.condition & ~kNamesInstance)) return false;
  return (ref.condition & kNamesInstance) == 0 || index_.has_instance_ci(ref.type.view(), ref.name);
}

bool FileConditions::reference_holds_at(std::size_t reference) {
  if (reference >= guards_.references.size()) return false;
  const FileReference& ref = guards_.references[reference];
  // Without the bit, or without a pair for this reference, the answer comes from the condition
  // and, if needed, the index itself.
  if (pairs_ == nullptr || (ref.condition & kNamesInstance) == 0 || reference >= pairs_->references.size())
    return reference_holds(ref);
  if (!evaluator_.holds(ref.condition & ~kNamesInstance)) return false;
  return evaluator_.pair_holds(pairs_->references[reference]);
}

// Binary search, so `token_conditions` must stay ascending by token; a token not listed gives 0,
// the condition that holds always.
std::uint32_t FileGuards::token_condition(std::uint64_t token) const noexcept {
  const auto found = std::lower_bound(token_conditions.begin(), token_conditions.end(), token,
                                      [](const auto& pair, std::uint64_t t) { return pair.first < t; });
  return found != token_conditions.end() && found->first == token ? found->second : 0;
}

bool KeyUses::may_use(std::uint32_t entry) const noexcept {
  if (entry >= of_entry.size()) return false;
  if (of_entry[entry] < kChoices) return of_entry[entry] != kNone;
  for (const Choice& choice : choices_of(entry))
    if (choice.use != kNone) return true;
  return false;
}

// `kNone` is turned away by the lower bound before the subtraction could wrap, and values from
// `kChoices` up are no sets. A use of 4 reads sets[2], which must be ascending for the binary
// search.
bool KeyUses::use_allows(std::uint32_t use, std::size_t tmpl) const noexcept {
  if (use == kAny) return true;
  if (use < kSets || use >= kChoices || use - kSets >= sets.size()) return false;
  const auto& set = sets[use - kSets];
  return std::binary_search(set.begin(), set.end(), static_cast<std::uint32_t>(tmpl));
}

// The run starts at the entry's value less `kChoices` and lasts while the choices carry the same
// entry, so an entry's choices must be pushed without another's between them.
std::span<const KeyUses::Choice> KeyUses::choices_of(std::uint32_t entry) const noexcept {
  if (entry >= of_entry.size() || of_entry[entry] < kChoices) return {};
  const std::size_t first = of_entry[entry] - kChoices;
  std::size_t end = first;
  while (end < choices.size() && choices[end].entry == entry) ++end;
  return std::span(choices).subspan(std::min(first, end), end - std::min(first, end));
}

// Answers false for an entry decided under conditions; those decisions are read through
// `choices_of`.
bool KeyUses::allows(std::uint32_t entry, std::size_t tmpl) const noexcept {
  return entry < of_entry.size() && use_allows(of_entry[entry], tmpl);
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

// The ids held here point into `KeyUses::guards`, which this leaves alone: clear both together, or
// a later lookup returns ids of guards that are gone. `spare` needs no clearing, as `add_guard`
// assigns it afresh.
void GuardLookup::clear() {
  // Past a large file the tables are let go, so that small files do not clear large ones.
  if (guards.bucket_count() > (1u << 13)) support::TextMap<std::uint32_t>().swap(guards);
  if (steps.bucket_count() > (1u << 13)) decltype(steps)().swap(steps);
  if (alternatives.bucket_count() > (1u << 13)) decltype(alternatives)().swap(alternatives);
  if (meets.bucket_count() > (1u << 13)) decltype(meets)().swap(meets);
  guards.clear();
  steps.clear();
  alternatives.clear();
  meets.clear();
}

// Equality is by key text and the raw bytes of the template list, so the same templates in another
// order would make a second guard; hence the ascending order. The returned id is 0-based, unlike a
// condition's.
std::uint32_t guards::add_guard(KeyUses& uses, std::string_view key, std::span<const std::uint32_t> templates) {
  GuardLookup& lookup = uses.lookup;
  lookup.spare.assign(key);
  lookup.spare.push_back('\0');
  lookup.spare.append(reinterpret_cast<const char*>(templates.data()), templates.size_bytes());
  if (const auto found = lookup.guards.find(std::string_view(lookup.spare)); found != lookup.guards.end())
    return found->second;
  KeyGuards& guards = uses.guards;
  guards.guards.push_back(KeyGuard{std::string(key), boost::container::small_vector<std::uint32_t, 2>(templates.begin(), templates.end())});
  const auto id = static_cast<std::uint32_t>(guards.guards.size() - 1);
  lookup.guards.emplace(lookup.spare, id);
  return id;
}

namespace {

// The step of `parent` by a guard, made in the slot of its (parent, guard) pair where it is not yet.
std::uint32_t make_step(KeyUses& uses, std::uint32_t& slot, std::uint32_t parent, std::uint32_t guard, bool call) {
  if (slot != 0) return slot;
  uses.guards.conditions.push_back(
      GuardCondition{.kind = GuardCondition::Kind::Step, .call = call, .parent = parent, .guard = guard});
  // The size after the push is the 1-based number of the new condition, which leaves 0 free to
  // mean "not made yet" in a slot.
  slot = static_cast<std::uint32_t>(uses.guards.conditions.size());
  return slot;
}

// The reference points into a flat map, so it holds only until the next insertion into `steps`.
std::array<std::uint32_t, 2>& step_slots(KeyUses& uses, std::uint32_t parent, std::uint32_t guard) {
  const std::uint64_t key = (std::uint64_t{parent} << 32) | guard;
  return uses.lookup.steps.try_emplace(key, std::array<std::uint32_t, 2>{0, 0}).first->second;
}

}  // namespace

std::uint32_t guards::add_step(KeyUses& uses, std::uint32_t parent, std::uint32_t guard, bool call) {
  return make_step(uses, step_slots(uses, parent, guard)[call ? 1 : 0], parent, guard, call);
}

// Folds from the left: members {3, 5, 6} make Either(3, 5), say 9, then Either(9, 6). Pairs are
// looked up in order, so the same members in another order may make new conditions. A single
// member is returned as it is.
std::uint32_t guards::any_of(KeyUses& uses, std::span<const std::uint32_t> members, std::uint32_t base,
                             std::size_t total) {
  if (members.empty()) return base;
  // The members are distinct readings of one partition, so having all of them is the same as
  // `base` and needs no condition.
  if (members.size() == total) return base;
  std::uint32_t out = members.front();
  for (std::size_t i = 1; i < members.size(); ++i) {
    const std::uint64_t key = (std::uint64_t{out} << 32) | members[i];
    const auto [slot, added] = uses.lookup.alternatives.try_emplace(key, 0);
    if (added) {
      uses.guards.conditions.push_back(
          GuardCondition{.kind = GuardCondition::Kind::Either, .parent = out, .other = members[i]});
      slot->second = static_cast<std::uint32_t>(uses.guards.conditions.size());
    }
    out = slot->second;
  }
  return out;
}

std::uint32_t guards::both(KeyUses& uses, std::uint32_t a, std::uint32_t b) {
  if (a == 0 || a == b) return b;
  if (b == 0) return a;
  // Ordering the two lets both(7, 4) and both(4, 7) share one condition.
  if (a > b) std::swap(a, b);
  const std::uint64_t key = (std::uint64_t{a} << 32) | b;
  const auto [slot, added] = uses.lookup.meets.try_emplace(key, 0);
  if (added) {
    uses.guards.conditions.push_back(GuardCondition{.kind = GuardCondition::Kind::Both, .parent = a, .other = b});
    slot->second = static_cast<std::uint32_t>(uses.guards.conditions.size());
  }
  return slot->second;
}

// With two guards, out starts as {base}; guard 0 makes readings 0 and 1, then guard 1 splits these
// into 0 and 2, and 1 and 3. Reading 2 so holds where guard 1 reads as a call and guard 0 does
// not. No guards give {base} alone.
void guards::split(KeyUses& uses, std::uint32_t base, std::span<const std::uint32_t> key_guards,
                   std::vector<std::uint32_t>& out) {
  if (key_guards.size() > kMaxSplit) {
    out.clear();
    return;
  }
  out.assign(std::size_t{1} << key_guards.size(), 0);
  out[0] = base;
  for (std::size_t g = 0; g < key_guards.size(); ++g) {
    // Bit g of the reading's index says whether guard g reads as a call; the readings split so far
    // fill the lower half.
    const std::size_t size = std::size_t{1} << g;
    for (std::size_t mask = 0; mask < size; ++mask) {
      // Copied before `out[mask]` is overwritten, because both steps hang on the same parent.
      // `make_step` inserts nothing into `steps`, so `slots` stays valid for both calls.
      const std::uint32_t parent = out[mask];
      std::array<std::uint32_t, 2>& slots = step_slots(uses, parent, key_guards[g]);
      out[mask] = make_step(uses, slots[0], parent, key_guards[g], false);
      out[mask | size] = make_step(uses, slots[1], parent, key_guards[g], true);
    }
  }
}

// `conditions` must be as long as `decisions`. For decisions {kAny, kNone, kAny, kSets} under
// conditions 1 to 4, the choices are kAny under Either(1, 3) and kSets under 4.
void guards::decide_in_readings(KeyUses& uses, std::uint32_t entry, std::span<const std::uint32_t> conditions,
                                std::span<const std::uint32_t> decisions, std::uint32_t base) {
  if (entry >= uses.of_entry.size() || decisions.empty()) return;
  const bool alike = std::all_of(decisions.begin(), decisions.end(), [&](std::uint32_t d) { return d == decisions.front(); });
  // A use shared by all readings still depends on a nonzero base, so it is kept as a choice below;
  // `kNone` needs no condition under any base.
  if (alike && (base == 0 || decisions.front() == KeyUses::kNone)) {
    uses.of_entry[entry] = decisions.front();
    return;
  }
  uses.of_entry[entry] = KeyUses::kChoices;
  if (alike) {
    uses.choices.push_back(KeyUses::Choice{entry, base, decisions.front()});
    return;
  }
  // Only the decisions that let a template make the key are kept: where none holds, the key is no
  // use, so the readings that decide so need no condition of their own.
  boost::container::small_vector<bool, 8> done(decisions.size(), false);
  boost::container::small_vector<std::uint32_t, 8> members;
  bool any = false;
  for (std::size_t i = 0; i < decisions.size(); ++i) {
    if (done[i] || decisions[i] == KeyUses::kNone) continue;
    members.clear();
    // Starting at i is enough: earlier readings with this decision would have marked reading i as
    // done.
    for (std::size_t j = i; j < decisions.size(); ++j) {
      if (done[j] || decisions[j] != decisions[i]) continue;
      done[j] = true;
      members.push_back(conditions[j]);
    }
    any = true;
    uses.choices.push_back(KeyUses::Choice{entry, any_of(uses, members, base, decisions.size()), decisions[i]});
  }
  if (!any) uses.of_entry[entry] = KeyUses::kNone;
}

}  // namespace qelvok::info
