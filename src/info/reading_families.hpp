#pragma once
// The readings of a block whose key name templates may make a call, in a walk that records
// (readings.cpp asks for them): the groups of the templates' rules, what each gives the block's
// statements, how the groups that give one statement rules decide it, and the families of
// readings those make. Internal to the walk, as rule_walk.hpp is.
//
// Each family's readings cover the condition the block is read under, and they partition it, but
// for two kinds of tier whose readings overlap: groups that each give a statement a value of its
// own (`TierReading::EachWhereItHolds`), read once under each of them where it holds (each makes
// the key no use and gives its value its type, so what they find together is what the open walk
// finds where several hold), and more groups than are combined (`kMaxCombined`), read likewise,
// which makes the block uncertain. The family's other readings partition what those leave.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "index/shared_text.hpp"
#include "info/key_guards.hpp"
#include "info/rule_walk.hpp"
#include "parser/tree.hpp"
#include "rules/model.hpp"

namespace qelvok::info::rule_walk {

// How one reading goes on into a statement's block: the block rules its key matched (`given`: a
// level is given, which may hold no rule), those given only by name templates with the template
// each stands for, those that hold only under a guard the walk already made (`inherited`: the
// blocks the templates of an enclosing key give the statement, each under that key's guard), and
// the types of the block's values without keys. Readings whose plans are equal read the block
// alike, so it is read once for them.
struct Plan {
  // Made for every block statement: its members initialise themselves, with no zeroing first.
  Plan() {}
  bool given = false;
  boost::container::small_vector<const rules::RuleEntry*, 2> plain;
  boost::container::small_vector<std::pair<const rules::RuleEntry*, std::uint32_t>, 2> guarded;
  boost::container::small_vector<std::pair<const rules::RuleEntry*, std::uint32_t>, 2> inherited;
  std::vector<SharedText> bare_types;
};

bool same_plan(const Plan& a, const Plan& b);

// Rules of a plan's guarded rules that read a block alike, decided by one guard over the templates
// that give them (or by the guard they were inherited under, `templates` then empty).
struct Group {
  boost::container::small_vector<const rules::RuleEntry*, 2> rules;
  boost::container::small_vector<std::uint32_t, 2> templates;
  // Whether some rule of the group describes a block (holds a rule), and whether some rule's block
  // holds no rule at all: worked out once the group is made.
  bool describing = false;
  bool empty = false;
};

// The groups a key's block was last split in, with their guards, and the guarded rules of the plan
// they were made from (`RuleWalk::key_groups`). Once kept it is not changed: the blocks that use it
// share it.
struct KeyGroups {
  boost::container::small_vector<std::pair<const rules::RuleEntry*, std::uint32_t>, 2> guarded;
  boost::container::small_vector<Group, 4> groups;
  boost::container::small_vector<std::uint32_t, 4> guard_ids;
};

// How the groups of one tier decide a statement they give rules. A statement's givers fall in two
// tiers: where one gives its key literal rules and another patterns, the literal rules win, so the
// groups of patterns count only where none of the literal ones holds.
enum class TierReading : std::uint8_t {
  // In every combination of its groups: 2^k - 1 readings, bounded by `kMaxCombined`.
  EveryCombination,
  // Their rules for its key are written alike: wherever any holds it reads as under the first
  // that holds, one reading per group.
  AsFirstHolding,
  // Each gives its value a rule of its own (no block, no template, no type another gives) and the
  // plain rules give it none: read once under each group where it holds, whichever others do.
  // These readings overlap.
  EachWhereItHolds,
  // Each gives it a block (no template) and the plain rules give it nothing: one reading where any
  // holds, whose level matches its key in each group's block apart and reads its block with each
  // one's rules under that group's guard (`Level::guarded_blocks`), so the block's own statements
  // are read in families again.
  BlocksUnderGuards,
};

// The groups that give one statement rules, and how: those of `first` (the literal ones, or all
// where the tiers do not split) before those of `second`, which count only where none of `first`
// holds. A statement no group gives a rule has both empty.
struct StatementTie {
  boost::container::small_vector<std::uint32_t, 4> first;
  boost::container::small_vector<std::uint32_t, 2> second;
  TierReading first_reads = TierReading::EveryCombination;
  TierReading second_reads = TierReading::EveryCombination;
  friend bool operator==(const StatementTie&, const StatementTie&) = default;
};

// Beyond this many groups, combining them costs more than any rules file should make a block cost:
// the combined path never takes more, and a tier of more groups that only their combinations
// decide is read under each group alone instead, which finds what any combination finds (and
// may find more); its block is listed as uncertain (`KeyUses::uncertain`, so that a rename of a
// name it holds is refused) and the log names the key and the rules file of its templates' types.
constexpr std::size_t kMaxCombined = guards::kMaxSplit;

// The tables of one block that a plan's guarded rules split: its groups with their guards, the
// level each group's rules give the block, which statements each gives a rule, which groups bear
// on the block, and how each statement's givers decide it.
struct BlockGroups {
  const parser::Entry* entry = nullptr;  // the statement whose block it is
  std::span<const parser::ChildRef> children;
  // The groups and their guards: those kept for the block's key (`RuleWalk::key_groups`, which
  // keeps them while the block is read), or made for this block alone (`made`).
  std::span<const Group> groups;
  std::span<const std::uint32_t> guard_ids;
  KeyGroups made;
  // The level of each group's block (the walk's, or one of `own_levels`).
  boost::container::small_vector<const Level*, 4> levels;
  std::vector<std::unique_ptr<const Level>> own_levels;
  // By group, then by statement: whether the group's rules give it a rule.
  std::vector<std::vector<bool>> gives;
  // Per group: it gives some statement a rule (where `combined_fewer`: or that is not told, as it
  // reads the block alike); its rules describe a block (hold a rule).
  boost::container::small_vector<bool, 4> giving;
  boost::container::small_vector<bool, 4> describing;
  // The groups that bear on the block (a rule of theirs describes nothing, or they give a
  // statement a rule), and the idle others: each of those holds a rule and gives none of the
  // block's statements one, so any of them read beside the bearing groups reads the block as all
  // of them do.
  boost::container::small_vector<std::uint32_t, 4> bearing;
  boost::container::small_vector<std::uint32_t, 4> idle;
  // The families of the statements: one per distinct tie (`ties`), and a statement's family by its
  // place among the children (0 for a comment, else its tie's place in `ties` + 1).
  boost::container::small_vector<StatementTie, 2> ties;
  std::vector<std::uint32_t> family_of;
  // The block is known to read in fewer combinations than families (one group over statements):
  // the levels, the per-statement tables and the families are left unmade.
  bool combined_fewer = false;
};

// Builds the tables of the block of `entry` (its statements `children`) that `plan`'s guarded and
// inherited rules split, the guards of `key` made for its template groups; those the families
// alone read are left unmade where `combined_fewer`.
void make_block_groups(RuleWalk& walk, const Plan& plan, std::string_view key, const parser::Entry& entry,
                       std::span<const parser::ChildRef> children, BlockGroups& out);

// The readings of a block of statements (`children`) that a plan of guarded rules making one group
// (their blocks hold equal rules) and no inherited ones goes on into, appended to `child` under
// `condition`: read as the combinations of that group read it (two readings, under the guard's two
// steps, or one where the group changes nothing), without the tables of `BlockGroups`. False,
// with nothing made: the plan or the block is not of that kind.
bool read_one_group(RuleWalk& walk, Plan& plan, std::string_view key, string_table::StringId key_id,
                    std::span<const parser::ChildRef> children, std::uint32_t condition, Readings& child);

// The readings the families of the block would make (an upper bound), to weigh against reading
// every combination of the bearing groups.
std::size_t family_readings(const BlockGroups& block);

// The block read in families: one per distinct tie of its statements, each read only by its
// statements (`Reading::family`), appended to `child` under `condition`.
void read_in_families(RuleWalk& walk, const Plan& plan, const BlockGroups& block, std::uint32_t condition,
                      Readings& child);

// Whether a block rule's block describes its block (holds a rule, subtypes looked into).
bool describes(std::span<const rules::RuleEntry* const> matched);

// The readings of a block that a plan's guarded rules split, made before those that read with the
// same rules are joined: each added under a condition of one partition of `whole` (none: the
// readings joined are not known to make up one condition, and are joined by alternatives alone).
class Joined {
 public:
  using Rules = boost::container::small_vector<const rules::RuleEntry*, 8>;
  void add(const Rules& rules, bool none, std::uint32_t holds);
  // Appends the joined readings to `child`, each under the either-condition of its members, and
  // starts over.
  void emit(RuleWalk& walk, const Plan& plan, std::optional<std::uint32_t> whole, Readings& child, std::uint32_t family,
            const std::shared_ptr<const std::vector<std::uint32_t>>& families);

 private:
  boost::container::small_vector<Rules, 4> read_with_;
  boost::container::small_vector<bool, 4> undescribed_;
  boost::container::small_vector<boost::container::small_vector<std::uint32_t, 4>, 4> members_;
  std::size_t made_ = 0;
};

template <typename List, typename Item>
void add_once(List& list, Item item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

}  // namespace qelvok::info::rule_walk
