#pragma once
// Key guards: how a file recorded without the type index keeps the decisions that depend on which
// instances exist. A block whose key only a type's name template makes a call is read once per
// combination of the templates whose instance the key may name; every decision below it is kept
// under the condition of the readings it holds in, and the conditions are resolved against the
// index of the moment.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "index/type_index.hpp"
#include "support/text_map.hpp"

namespace qelvok::info {

struct NameTemplate;
struct KeyUses;

// A key that a name template may make a call: the key, without one pair of enclosing quotes, and
// the template (an index into the name templates; the walk gives each guard one).
struct KeyGuard {
  std::string key;
  std::vector<std::uint32_t> templates;  // ascending
  friend bool operator==(const KeyGuard&, const KeyGuard&) = default;
};
// Condition `c` (1-based; 0 always holds): `conditions[c - 1]`. A step holds when its parent does
// and its guard's key names an instance through one of its templates (`call`) or through none. An
// alternative (`guard` is kEither) holds when its parent or `other` holds. A condition refers only
// to conditions made before it.
struct GuardCondition {
  static constexpr std::uint32_t kEither = ~std::uint32_t{0};
  std::uint32_t parent = 0;
  std::uint32_t guard = 0;
  bool call = false;
  std::uint32_t other = 0;
  friend bool operator==(const GuardCondition&, const GuardCondition&) = default;
};
struct KeyGuards {
  std::vector<KeyGuard> guards;
  std::vector<GuardCondition> conditions;
  bool empty() const noexcept { return guards.empty(); }
  friend bool operator==(const KeyGuards&, const KeyGuards&) = default;
};

// Answers the conditions of one file's guards against one index, each guard and each condition
// worked out at most once: every question about one file against one index goes to one evaluator.
class GuardEvaluator {
 public:
  GuardEvaluator(const KeyGuards& guards, std::span<const NameTemplate> templates,
                 const index::type_index::TypeIndex& index)
      : guards_(guards), templates_(templates), index_(index) {}
  bool holds(std::uint32_t condition);

 private:
  bool guard_holds(std::uint32_t guard);
  const KeyGuards& guards_;
  std::span<const NameTemplate> templates_;
  const index::type_index::TypeIndex& index_;
  std::vector<std::int8_t> guard_state_;  // -1 unknown, else 0 or 1
  std::vector<bool> condition_state_;     // the conditions worked out so far, in order
};

// What the walk that makes one file's guards has made so far: a guard per (key, template) and a
// condition per step or alternative, each made once however often the walk meets it. Equal
// guards and equal steps hold alike, so a key met in many blocks of a file (`position`, `limit`)
// costs one guard, and the blocks read under one condition share its steps.
struct GuardLookup {
  support::TextMap<std::uint32_t> guards;  // key + '\0' + its templates → guard
  boost::unordered_flat_map<std::uint64_t, std::uint32_t> steps;
  boost::unordered_flat_map<std::uint64_t, std::uint32_t> alternatives;
  std::string spare;
  void clear();
};

namespace guards {

// The walk's side of the guards: the conditions it reads blocks under, and how the decisions of
// one statement in several readings are kept. The readings of a block partition the condition the
// block is read under (its base): exactly one holds wherever the base does.

// The guard of `key` through `templates` (ascending), and the step of `parent` by a guard: made at
// the first request, the same one after.
std::uint32_t add_guard(KeyUses& uses, std::string_view key, std::span<const std::uint32_t> templates);
std::uint32_t add_step(KeyUses& uses, std::uint32_t parent, std::uint32_t guard, bool call);
// The condition that holds where any of `members` (readings of one partition of `base`, `total` of
// them in all) holds: `base` when they are all of it.
std::uint32_t any_of(KeyUses& uses, std::span<const std::uint32_t> members, std::uint32_t base, std::size_t total);
// The 2^n readings of `base` split by the guards (one per template): reading `mask` holds where the
// key names an instance through the guards of the bits set in `mask` and through no other.
void split(KeyUses& uses, std::uint32_t base, std::span<const std::uint32_t> key_guards,
           std::vector<std::uint32_t>& out);

// One entry's key decided in each reading (`conditions[i]`, `uses[i]`): at once under `base` when
// alike in all, else one choice per distinct decision that lets a template make the key, under the
// condition of its readings (where no such choice holds, the key is no use).
void decide_in_readings(KeyUses& uses, std::uint32_t entry, std::span<const std::uint32_t> conditions,
                        std::span<const std::uint32_t> decisions, std::uint32_t base);

}  // namespace guards

}  // namespace qelvok::info
