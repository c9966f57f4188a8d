#pragma once
// Key guards: how a file recorded without the type index keeps the decisions that depend on which
// instances exist. A block whose key only a type's name template makes a call is read in readings
// under conditions of the templates whose instance the key may name (their combinations, or
// families of readings that grow with the templates); every decision below it is kept under the
// condition of the readings it holds in, and the conditions are resolved against the index of the
// moment. Here too: the key uses a walk decides (`KeyUses`) and what a recorded file
// keeps under its guards (`FileGuards`). The walk depends on the guards, never the other way.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "index/type_index.hpp"
#include "info/file_reference.hpp"
#include "info/name_template.hpp"
#include "support/text_map.hpp"

namespace qelvok::info {

// A key that a name template may make a call: the key, without one pair of enclosing quotes, and
// the template (an index into the name templates; the walk gives each guard one). A file may keep
// hundreds of thousands of guards, nearly all of one or two templates: those are held in place.
struct KeyGuard {
  std::string key;
  boost::container::small_vector<std::uint32_t, 2> templates;  // ascending
  friend bool operator==(const KeyGuard&, const KeyGuard&) = default;
};

// A reference's condition carrying this bit holds only where, beside the condition of the other
// bits, the reference's own name names an instance of its type (ASCII case ignored): a value the
// rules type only where it names one (a block they leave undescribed), recorded by a walk that
// records. The name and type are the reference's, so such a value costs no guard of its own.
constexpr std::uint32_t kNamesInstance = std::uint32_t{1} << 31;
// Condition `c` (1-based; 0 always holds): `conditions[c - 1]`. A step holds when its parent does
// and its guard's key names an instance through one of its templates (`call`) or through none. An
// alternative (kind Either) holds when its parent or `other` holds; a meet (kind Both) when its
// parent and `other` hold. A condition refers only to conditions made before it.
struct GuardCondition {
  enum class Kind : std::uint8_t { Step, Either, Both };
  Kind kind = Kind::Step;
  bool call = false;  // a step's
  std::uint32_t parent = 0;
  std::uint32_t guard = 0;  // a step's
  std::uint32_t other = 0;  // an alternative's
  friend bool operator==(const GuardCondition&, const GuardCondition&) = default;
};
struct KeyGuards {
  std::vector<KeyGuard> guards;
  std::vector<GuardCondition> conditions;
  bool empty() const noexcept { return guards.empty(); }
  friend bool operator==(const KeyGuards&, const KeyGuards&) = default;
};

// A file's guards by the (type, lower-cased name) pairs they test, as a recorded file keeps them:
// guard g names an instance where one of pairs[starts[g]] … pairs[starts[g + 1] - 1] does (indices
// into the file's list of distinct pairs). A guard's pairs are those of its templates that fit its
// key, so they answer as the guard does; a reference whose condition carries `kNamesInstance` has
// the pair of its type and its name.
struct GuardPairs {
  std::vector<std::uint32_t> starts;  // one per guard, then the end
  std::vector<std::uint32_t> pairs;
  std::vector<std::uint32_t> references;  // one per reference of the guards (unused without the bit)
};

// Whether each of a file's pairs names an instance, as far as known (-1: not yet, else 0 or 1), and
// how to learn the answer of a pair not yet known (by its index in the file's list).
struct PairAnswers {
  std::vector<std::int8_t> known;
  std::function<bool(std::uint32_t)> ask;
};

// Answers the conditions of one file's guards against one index, each guard and each condition
// worked out at most once: every question about one file against one index goes to one evaluator.
// It tests each guard's key through its templates, or, given the guards' pairs, answers each pair
// once.
class GuardEvaluator {
 public:
  GuardEvaluator(const KeyGuards& guards, std::span<const NameTemplate> templates,
                 const index::type_index::TypeIndex& index)
      : guards_(guards), templates_(templates), index_(&index) {}
  GuardEvaluator(const KeyGuards& guards, const GuardPairs& pairs, PairAnswers answers)
      : guards_(guards), pairs_(&pairs), answers_(std::move(answers)) {}
  bool holds(std::uint32_t condition);
  // Whether the file's pair `pair` names an instance (false without the guards' pairs).
  bool pair_holds(std::uint32_t pair);

 private:
  bool guard_holds(std::uint32_t guard);
  bool guard_pairs_hold(std::uint32_t guard);
  const KeyGuards& guards_;
  std::span<const NameTemplate> templates_;
  const index::type_index::TypeIndex* index_ = nullptr;
  const GuardPairs* pairs_ = nullptr;
  PairAnswers answers_;
  std::vector<std::int8_t> guard_state_;  // -1 unknown, else 0 or 1
  std::vector<bool> condition_state_;     // the conditions worked out so far, in order
};

// What the walk that makes one file's guards has made so far: a guard per (key, templates) and a
// condition per step or alternative, each made once however often the walk meets it. Equal
// guards and equal steps hold alike, so a key met in many blocks of a file (`position`, `limit`)
// costs one guard, and the blocks read under one condition share its steps.
struct GuardLookup {
  support::TextMap<std::uint32_t> guards;  // key + '\0' + its templates → guard
  // By (parent, guard): its step where the key reads as no call, and where it reads as one (0: not
  // made yet).
  boost::unordered_flat_map<std::uint64_t, std::array<std::uint32_t, 2>> steps;
  boost::unordered_flat_map<std::uint64_t, std::uint32_t> alternatives;
  boost::unordered_flat_map<std::uint64_t, std::uint32_t> meets;
  std::string spare;
  void clear();
};

// A block some of whose statements the walk that records could not read in every combination of
// the templates that give them rules (more than the readings allow): each was read under each
// template alone, so what the block uses through those templates is uncertain, and a rename of a
// name it holds is refused. The block's key (quotes removed, the key whose templates combine),
// the statement's source bytes and its range.
struct UncertainBlock {
  std::string key;
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
  Range range;
  friend bool operator==(const UncertainBlock&, const UncertainBlock&) = default;
};

// What the rules make of each key of one file as a use through a name template: per entry of
// the file (by its index in the entry list), the name templates that may make its key from an
// instance's name. A key in a block the rules describe may be made only by the templates of the
// rules that match it there (an alias of a category whose key is a template of a type, a field
// whose left side is a type); a key the rules give a literal field, a parameter or nothing is no
// use. A key in a block no rules describe (a file of no type, the top level of a type's file, a
// block the rules leave undescribed) may be made by any template, unless it is a rule keyword (a
// category's literal alias key).
// A walk given the type index decides each guarded block at once; a walk that records (an
// extraction) reads it once per combination of its templates (`KeyGuards`): the entries below it
// that the readings decide differently are decided under conditions (`choices`).
struct KeyUses {
  static constexpr std::uint32_t kNone = 0;  // no template makes the key a use
  static constexpr std::uint32_t kAny = 1;   // the rules do not describe the key's block
  static constexpr std::uint32_t kSets = 2;
  // kChoices + the index of the entry's first choice: the entry is decided under conditions.
  static constexpr std::uint32_t kChoices = 0x80000000u;
  std::vector<std::uint32_t> of_entry;       // kNone, kAny, kSets + an index into `sets`, or kChoices + …
  std::vector<std::vector<std::uint32_t>> sets;  // template indices, ascending
  // One decision of an entry under a condition of `guards`; an entry's choices are adjacent.
  struct Choice {
    std::uint32_t entry = 0;
    std::uint32_t condition = 0;
    std::uint32_t use = kNone;  // kNone, kAny or kSets + …
  };
  std::vector<Choice> choices;
  KeyGuards guards;
  std::vector<UncertainBlock> uncertain;
  GuardLookup lookup;  // the walk's own: what it has made of `guards`

  // Whether some template may make the entry's key (under some condition).
  bool may_use(std::uint32_t entry) const noexcept;
  // Whether template `tmpl` (an index into the templates the walk was given) may make it, where
  // it is decided without condition.
  bool allows(std::uint32_t entry, std::size_t tmpl) const noexcept;
  // Whether the decision `use` lets template `tmpl` make a key.
  bool use_allows(std::uint32_t use, std::size_t tmpl) const noexcept;
  // The entry's decisions under conditions (none where it is decided without one).
  std::span<const Choice> choices_of(std::uint32_t entry) const noexcept;
};

// What one recorded file holds under key guards: the guards, the conditions of its name tokens
// (token index → condition, ascending by token; tokens not listed hold always) and the rule-walk
// references that hold only under a condition.
struct FileGuards {
  KeyGuards guards;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> token_conditions;
  std::vector<FileReference> references;
  std::vector<UncertainBlock> uncertain;
  bool empty() const noexcept { return guards.empty() && references.empty(); }
  // The token's condition (0: always).
  std::uint32_t token_condition(std::uint64_t token) const noexcept;
};

// One file's guards with the one evaluator that answers every question about them against one
// index, however many tokens and references of the file are asked.
class FileConditions {
 public:
  FileConditions(const FileGuards& guards, std::span<const NameTemplate> templates,
                 const index::type_index::TypeIndex& index)
      : guards_(guards), index_(index), evaluator_(guards.guards, templates, index) {}
  // By the guards' pairs and their answers.
  FileConditions(const FileGuards& guards, const GuardPairs& pairs, PairAnswers answers,
                 const index::type_index::TypeIndex& index)
      : guards_(guards), index_(index), pairs_(&pairs), evaluator_(guards.guards, pairs, std::move(answers)) {}
  const FileGuards& guards() const noexcept { return guards_; }
  bool holds(std::uint32_t condition) { return evaluator_.holds(condition); }
  // Whether a reference of the guards holds: its condition, and its name naming an instance of
  // its type where the condition carries `kNamesInstance`.
  bool reference_holds(const FileReference& ref);
  // The same for the guards' reference of that index, by its pair's answer where it has one.
  bool reference_holds_at(std::size_t reference);
  bool token_holds(std::uint64_t token) { return evaluator_.holds(guards_.token_condition(token)); }

 private:
  const FileGuards& guards_;
  const index::type_index::TypeIndex& index_;
  const GuardPairs* pairs_ = nullptr;
  GuardEvaluator evaluator_;
};

namespace references {

// Whether the key (quotes removed) names an instance of a type through one of the name templates
// (indices into `templates`), ASCII case ignored.
bool key_names_instance(std::string_view key, std::span<const std::uint32_t> template_indices,
                        std::span<const NameTemplate> templates, const index::type_index::TypeIndex& index);

}  // namespace references

namespace guards {

// The walk's side of the guards: the conditions it reads blocks under, and how the decisions of
// one statement in several readings are kept. The readings of a statement cover the condition its
// block is read under (its base): one holds wherever the base does, exactly one but where a family
// of readings overlaps (rule_walk.hpp, `Reading`).

// The guard of `key` through `templates` (ascending), and the step of `parent` by a guard: made at
// the first request, the same one after.
std::uint32_t add_guard(KeyUses& uses, std::string_view key, std::span<const std::uint32_t> templates);
std::uint32_t add_step(KeyUses& uses, std::uint32_t parent, std::uint32_t guard, bool call);
// The condition that holds where any of `members` (readings of one partition of `base`, `total` of
// them in all) holds: `base` when they are all of it.
std::uint32_t any_of(KeyUses& uses, std::span<const std::uint32_t> members, std::uint32_t base, std::size_t total);
// The condition that holds where both `a` and `b` hold.
std::uint32_t both(KeyUses& uses, std::uint32_t a, std::uint32_t b);
// The most guards a split combines: the walk never reads a block in more combinations than
// 2^kMaxSplit (reading_families.hpp: past that, a block's statements are read in a way that gives
// no wrong answer, and the block is listed as uncertain).
constexpr std::size_t kMaxSplit = 8;
// The 2^n readings of `base` split by the guards (n at most kMaxSplit; more are not split and
// leave `out` empty): reading `mask` holds where the key names an instance through the guards of
// the bits set in `mask` and through no other.
void split(KeyUses& uses, std::uint32_t base, std::span<const std::uint32_t> key_guards,
           std::vector<std::uint32_t>& out);

// One entry's key decided in each reading (`conditions[i]`, `uses[i]`): at once under `base` when
// alike in all, else one choice per distinct decision that lets a template make the key, under the
// condition of its readings (where no such choice holds, the key is no use).
void decide_in_readings(KeyUses& uses, std::uint32_t entry, std::span<const std::uint32_t> conditions,
                        std::span<const std::uint32_t> decisions, std::uint32_t base);

}  // namespace guards

}  // namespace qelvok::info
