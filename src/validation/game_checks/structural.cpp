#include "validation/game_checks/structural.hpp"

#include <algorithm>
#include <variant>

#include <fmt/format.h>

#include "validation/game_checks/trigger_only.hpp"

namespace qelvok::validation::per_game::structural {

namespace p = parser;
namespace st = string_table;

namespace {

constexpr CodeRecord kQz238{"QZ238", "An else/else_if is missing a preceding if"};
constexpr CodeRecord kQz121{"QZ121", "This 'if' trigger contains no effects"};
constexpr CodeRecord kQz281{"QZ281", "This 'limit' contains no triggers"};
constexpr CodeRecord kQz251{"QZ251", "This {} is unnecessary"};
constexpr CodeRecord kQz107{"QZ107",
                            "Event is missing mean_time_to_happen, is_triggered_only, fire_only_once, or "
                            "trigger={always=no}. Performance concern: event may fire every tick."};
constexpr std::string_view kQz223Default =
    "Do not use NOT with multiple children, replace this with either NOR or NAND to avoid ambiguity";
constexpr std::string_view kQz223Hoi4 =
    "NOT with multiple children acts as NOR (true only if every child is false). Make intent explicit: NOT = { OR "
    "= { ... } } for NOR, or NOT = { AND = { ... } } for NAND.";

bool is_block(const p::Entry& entry) noexcept { return std::holds_alternative<p::Block>(entry.value); }

// One walk over a file.
struct Walk {
  const p::ParsedFile& file;
  const st::StringTable& strings;
  const SharedPath& path;
  const StructuralKeywords& words;
  const trigger_only::TriggerOnly& tests;
  std::string qz223_message;
  Diagnostics& main;
  Diagnostics deferred;

  const p::Entry* block_entry(p::ChildRef child) const {
    if (child.kind != p::ChildKind::Entry) return nullptr;
    const p::Entry& entry = file.entry(child);
    return is_block(entry) ? &entry : nullptr;
  }

  bool keyed(p::ChildRef child, st::StringId word) const {
    return child.kind == p::ChildKind::Entry && file.entry(child).key.folded == word;
  }

  // An else or else_if whose chain no if opened: one finding per block at most.
  void check_else_chain(const p::Entry& owner, std::span<const p::ChildRef> children) {
    const st::StringId key = owner.key.folded;
    bool open = key == words.if_ || key == words.else_if;
    for (const p::ChildRef child : children) {
      const p::Entry* entry = block_entry(child);
      if (entry == nullptr) continue;
      const st::StringId k = entry->key.folded;
      if (k == words.if_) {
        open = true;
      } else if (k == words.else_ || k == words.else_if) {
        if (!open) {
          ValidationDiagnostic found = ctx::make_diagnostic(path, kQz238.code, Severity::Error,
                                                          error_codes::code_message(kQz238), owner.start,
                                                          common::key_end(strings, owner));
          found = with_related(std::move(found),
                               fmt::format("this {} has no preceding if", common::text_of(strings, k)),
                               entry->start, common::key_end(strings, *entry));
          deferred.push_back(std::move(found));
          return;
        }
        if (k == words.else_) open = false;
      }
    }
  }

  // Every child other than comments is a `limit` block (true for none).
  bool only_limits(std::span<const p::ChildRef> children) const {
    for (const p::ChildRef child : children) {
      if (child.kind == p::ChildKind::Comment) continue;
      const p::Entry* limit = block_entry(child);
      if (limit == nullptr || limit->key.folded != words.limit) return false;
    }
    return true;
  }

  bool only_comments(std::span<const p::ChildRef> children) const {
    return std::all_of(children.begin(), children.end(),
                       [](p::ChildRef child) { return child.kind == p::ChildKind::Comment; });
  }

  // Holds only limits that hold only tests: the branch does nothing whichever way it goes.
  bool does_nothing(std::span<const p::ChildRef> children) const {
    if (!only_limits(children)) return false;
    return std::all_of(children.begin(), children.end(), [this](p::ChildRef child) {
      return child.kind == p::ChildKind::Comment || tests.only_tests(file.block(file.entry(child).value));
    });
  }

  // Whether an else or else_if follows the child at `index` in the game's reading: past comments
  // and statements that are not blocks, the next block, or any else or else_if entry.
  bool else_after(std::span<const p::ChildRef> siblings, std::size_t index) const {
    for (std::size_t i = index + 1; i < siblings.size(); ++i) {
      if (keyed(siblings[i], words.else_) || keyed(siblings[i], words.else_if)) return true;
      if (block_entry(siblings[i]) != nullptr) return false;
    }
    return false;
  }

  // Whether an `if` or `else_if` comes before the child at `index` in the game's reading: past
  // comments and statements that are not blocks.
  bool branch_before(std::span<const p::ChildRef> siblings, std::size_t index) const {
    for (std::size_t i = index; i > 0; --i) {
      const p::Entry* entry = block_entry(siblings[i - 1]);
      if (entry != nullptr) return entry->key.folded == words.if_ || entry->key.folded == words.else_if;
    }
    return false;
  }

  // The removal offered for a branch of an `if` chain that holds nothing but limits: the
  // children `first`..`last`; a fix-all may apply it unless `cursor_only`. The removals of a
  // block come as one per child, or none at all where no branch offers one.
  struct BranchRemoval {
    bool offered = false;
    bool cursor_only = true;
    std::size_t first = 0;
    std::size_t last = 0;
  };

  // The removals offered for the `if` chains among `children`. A chain is an `if` (or an
  // else_if no `if` opened) and every `else_if` after it with only comments between; one that
  // ends in an `else` offers none, as a branch removed before the else would hand its cases to
  // the else. A branch is removed with every branch after it, when they all hold only limits;
  // the branches at the chain's end that do nothing are one removal, which every one of them
  // offers, so that a fix-all takes them in one pass or keeps them (the branch before them may
  // act, and stays). Removing a chain an else or else_if still follows would leave that one
  // without its if, and an else_if that a statement parts from its if is left to the cursor, as
  // its if would become the next fix-all's work.
  std::vector<BranchRemoval> branch_removals(std::span<const p::ChildRef> children) const {
    std::vector<BranchRemoval> out;  // empty where no branch holds only limits
    std::vector<std::size_t> chain;
    for (std::size_t i = 0; i < children.size(); ++i) {
      const p::Entry* head = block_entry(children[i]);
      if (head == nullptr || (head->key.folded != words.if_ && head->key.folded != words.else_if)) continue;
      chain.assign(1, i);
      bool closed_by_else = false;
      for (std::size_t j = i + 1; j < children.size(); ++j) {
        if (children[j].kind == p::ChildKind::Comment) continue;
        const bool branch = keyed(children[j], words.else_if);
        if (branch && block_entry(children[j]) != nullptr) {
          chain.push_back(j);
          continue;
        }
        closed_by_else = branch || keyed(children[j], words.else_);
        break;
      }
      const std::size_t last = chain.back();
      const bool parted =
          else_after(children, last) || (head->key.folded == words.else_if && branch_before(children, i));
      i = last;
      if (closed_by_else) continue;
      std::size_t hollow = chain.size();
      while (hollow > 0 && only_limits(file.block(file.entry(children[chain[hollow - 1]]).value))) --hollow;
      std::size_t idle = chain.size();
      while (idle > hollow && does_nothing(file.block(file.entry(children[chain[idle - 1]]).value))) --idle;
      if (hollow < chain.size() && out.empty()) out.resize(children.size());
      for (std::size_t k = hollow; k < chain.size(); ++k) {
        BranchRemoval& removal = out[chain[k]];
        removal.offered = true;
        removal.first = chain[std::min(k, idle)];
        removal.last = last;
        removal.cursor_only = k < idle || parted;
      }
    }
    return out;
  }

  // Whether the removals a fix-all may make among the children of a block keyed `owner` would
  // leave that block a finding it did not have: an `if` or `else_if` holding only limits, or an
  // empty `limit`. Those removals are then left to the cursor, as the block would be the next
  // fix-all's work.
  bool removals_hollow_owner(std::span<const p::ChildRef> children, st::StringId owner,
                             const std::vector<BranchRemoval>& removals) const {
    const bool if_owner = owner == words.if_ || owner == words.else_if;
    if (!if_owner && owner != words.limit) return false;
    if (if_owner ? only_limits(children) : only_comments(children)) return false;
    std::vector<bool> removed(removals.size(), false);
    for (const BranchRemoval& removal : removals) {
      if (!removal.offered || removal.cursor_only) continue;
      for (std::size_t k = removal.first; k <= removal.last; ++k) removed[k] = true;
    }
    for (std::size_t i = 0; i < children.size(); ++i) {
      if (children[i].kind == p::ChildKind::Comment || (i < removed.size() && removed[i])) continue;
      const p::Entry* entry = block_entry(children[i]);
      if (entry == nullptr || entry->key.folded != words.limit) return false;
      if (!if_owner && !only_comments(file.block(entry->value))) return false;
    }
    return true;
  }

  void walk(std::span<const p::ChildRef> children, LogicContext logic, st::StringId owner) {
    const std::vector<BranchRemoval> removals = branch_removals(children);
    const bool owner_hollowed = removals_hollow_owner(children, owner, removals);
    for (std::size_t i = 0; i < children.size(); ++i) {
      const p::Entry* entry = block_entry(children[i]);
      if (entry == nullptr) continue;
      const st::StringId key = entry->key.folded;
      const std::span<const p::ChildRef> inner = file.block(entry->value);

      if (key != words.limit && key != words.modifier) check_else_chain(*entry, inner);

      const bool logic_key = key == words.not_ || key == words.and_ || key == words.or_ || key == words.nor;
      if (logic_key) {
        bool has_value = false;
        for (const p::ChildRef child : inner) has_value = has_value || keyed(child, words.value);
        if (has_value) {
          walk(inner, LogicContext::Other, key);
          continue;
        }
      }

      if (key == words.not_) {
        std::size_t counted = 0;
        for (const p::ChildRef child : inner) counted += child.kind != p::ChildKind::Comment ? 1 : 0;
        if (counted >= 2)
          main.push_back(ctx::make_diagnostic(path, "QZ223", Severity::Information, qz223_message, entry->start,
                                            common::columns_after(entry->start, 3)));
      }

      // The limits of an `if` run when it is reached: where they may act (a `set_temp_variable`,
      // a statement the rules do not know), the removal is the quick fix at the cursor only.
      if ((key == words.if_ || key == words.else_if) && only_limits(inner)) {
        const Position end = ctx::entry_end(*entry);
        ValidationDiagnostic found = ctx::make_diagnostic(path, kQz121.code, Severity::Warning,
                                                        error_codes::code_message(kQz121), entry->start, end);
        if (i < removals.size() && removals[i].offered) {
          const BranchRemoval& removal = removals[i];
          found.fix = replace_fix(std::string(i18n::ui_text(i18n::UiTextKey::ActionRemoveEmptyIf)), "",
                                  file.entry(children[removal.first]).start,
                                  ctx::entry_end(file.entry(children[removal.last])));
          found.fix->cursor_only = owner_hollowed || removal.cursor_only;
        }
        main.push_back(std::move(found));
      }

      if (key == words.limit) {
        if (only_comments(inner)) {
          const Position end = ctx::entry_end(*entry);
          ValidationDiagnostic found = ctx::make_diagnostic(path, kQz281.code, Severity::Warning,
                                                          error_codes::code_message(kQz281), entry->start, end);
          found.fix = replace_fix(std::string(i18n::ui_text(i18n::UiTextKey::ActionRemoveEmptyLimit)), "",
                                  entry->start, end);
          // Removing a limit leaves the other statements of an `if` in place; it can only empty a
          // `limit` that holds it.
          found.fix->cursor_only = owner_hollowed && owner == words.limit;
          main.push_back(std::move(found));
        }
      }

      if (key == words.and_ && logic == LogicContext::And) {
        main.push_back(ctx::make_diagnostic(path, kQz251.code, Severity::Warning,
                                          error_codes::code_message(kQz251, {"AND"}), entry->start,
                                          common::columns_after(entry->start, 3)));
      } else if (key == words.or_ && logic == LogicContext::Or) {
        main.push_back(ctx::make_diagnostic(path, kQz251.code, Severity::Warning,
                                          error_codes::code_message(kQz251, {"OR"}), entry->start,
                                          common::columns_after(entry->start, 2)));
      }

      LogicContext next = LogicContext::And;
      if (key == words.or_ || key == words.nor)
        next = LogicContext::Or;
      else if (key == words.not_ || key == words.count_triggers)
        next = LogicContext::Other;
      walk(inner, next, key);
    }
  }

  // trigger = { always = no }: the event is evaluated only when something fires it.
  bool has_never_trigger(std::span<const p::ChildRef> children) const {
    for (const p::ChildRef child : children) {
      const p::Entry* trigger = block_entry(child);
      if (trigger == nullptr || trigger->key.folded != words.trigger) continue;
      for (const p::ChildRef inner : file.block(trigger->value)) {
        if (!common::entry_key_is(inner, file, strings, "always")) continue;
        const p::Value& value = file.entry(inner).value;
        if (const auto* flag = std::get_if<p::Bool>(&value); flag != nullptr && !flag->value) return true;
        st::StringId text = 0;
        if (const auto* token = std::get_if<p::Token>(&value)) text = token->text.exact;
        else if (const auto* quoted = std::get_if<p::Quoted>(&value)) text = quoted->text.exact;
        else continue;
        if (st::with_text(strings, text, [](std::string_view t) { return common::ascii_iequals(t, "no"); })
                .value_or(false))
          return true;
      }
    }
    return false;
  }

  void check_events() {
    if (path == nullptr || !common::in_events_folder(*path)) return;
    for (const p::ChildRef child : file.children) {
      const p::Entry* event = block_entry(child);
      if (event == nullptr) continue;
      const bool event_key = st::with_text(strings, event->key.folded, [](std::string_view t) {
                               return t == "event" || t.ends_with("_event");
                             }).value_or(false);
      if (!event_key) continue;
      const std::span<const p::ChildRef> inner = file.block(event->value);
      bool guarded = false;
      for (const p::ChildRef c : inner) {
        guarded = guarded || keyed(c, words.mean_time_to_happen) || keyed(c, words.is_triggered_only) ||
                  keyed(c, words.fire_only_once) || keyed(c, words.base);
      }
      if (guarded || has_never_trigger(inner)) continue;
      main.push_back(ctx::make_diagnostic(path, kQz107.code, Severity::Information, error_codes::code_message(kQz107),
                                        event->start, common::key_end(strings, *event)));
    }
  }
};

}  // namespace

StructuralKeywords intern_keywords(const st::StringTable& strings) {
  const auto id = [&strings](std::string_view word) { return st::intern_with_overlay(strings, word).folded; };
  StructuralKeywords words;
  words.not_ = id("not");
  words.if_ = id("if");
  words.else_if = id("else_if");
  words.else_ = id("else");
  words.and_ = id("and");
  words.or_ = id("or");
  words.nor = id("nor");
  words.limit = id("limit");
  words.modifier = id("modifier");
  words.count_triggers = id("count_triggers");
  words.value = id("value");
  words.mean_time_to_happen = id("mean_time_to_happen");
  words.is_triggered_only = id("is_triggered_only");
  words.fire_only_once = id("fire_only_once");
  words.base = id("base");
  words.trigger = id("trigger");
  return words;
}

void check_file(const p::ParsedFile& file, const st::StringTable& strings, const SharedPath& path,
                game::GameId game, const rules::RuleSet* rules, const index::type_index::TypeIndex* index,
                Diagnostics& out) {
  std::string qz223;
  if (game == game::GameId::Hoi4)
    qz223 = error_codes::localized_message("QZ223.hoi4").value_or(kQz223Hoi4);
  else
    qz223 = error_codes::localized_message("QZ223").value_or(kQz223Default);
  const StructuralKeywords words = intern_keywords(strings);
  const trigger_only::TriggerOnly tests(file, strings, rules, index);
  Walk walk{file, strings, path, words, tests, std::move(qz223), out, {}};
  walk.walk(file.children, LogicContext::And, 0);
  walk.check_events();
  for (ValidationDiagnostic& found : walk.deferred) out.push_back(std::move(found));
}

}  // namespace qelvok::validation::per_game::structural
