/*
 * Rewrites a RuleSet in place in four passes: value-scope markers, single alias references, colour
 * and country-tag markers, then ignore markers. post_process runs them in that order and returns
 * the report of single alias references that the second pass could not expand. Rule lists are
 * shared between parents, so the passes find lists by address; the three marker passes each use a
 * ListRewriter that maps an old list to its replacement, and walk only into lists that a visitor
 * function reports as holding something to rewrite. The alias pass first expands the definitions
 * against each other, then inlines them into the root rules, aliases and single aliases.
 */
#include "rules/post_process.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <numeric>
#include <optional>

#include <boost/unordered/unordered_flat_map.hpp>

#include "profiling/log.hpp"

namespace qelvok::rules {

namespace {

constexpr std::string_view kPostProcessTarget = "qelvok_rules::post_process";
constexpr std::uint32_t kMaxChainDepth = kSingleAliasChainLimit - 1;  // depths 0 to 9

using Visitor = std::function<bool(const RuleEntry&)>;

// The seen set of one pass, with the lists it names kept alive so no address is reused.
struct SeenLists {
  RuleListSeenSet seen;
  std::vector<RuleList> kept;

  // True when the walk below `list` stopped at an entry the visitor answered true for.
  bool dirty(const RuleList& list, const Visitor& visitor) {
    return collect_rule_lists(list, visitor, seen, kept);
  }
};

// The state of one rewriting pass (value-scope markers, markers, ignore markers). A rewritten
// list depends only on its own content, so a list shared by many parents is rewritten once and
// every parent gets the same new list; the old list is kept alive so its address is not reused.
struct ListRewriter {
  SeenLists seen;
  boost::unordered_flat_map<const void*, std::pair<RuleList, RuleList>> done;  // old -> (old, new)

  // Replaces `list` by its rewritten form when it was rewritten before.
  bool reuse(RuleList& list) {
    // The lookup is by address, not by content, so two equal lists held separately are each
    // rewritten.
    auto it = done.find(list.identity());
    if (it == done.end()) return false;
    list = it->second.second;
    return true;
  }
  // Records `fresh` as the rewritten form of `list` and puts it in place.
  void replace(RuleList& list, const void* old_identity, std::vector<RuleEntry> fresh) {
    RuleList rewritten(std::move(fresh));
    // This has to come before the assignment below: `list` still refers to the old list here, and
    // the copy in the map keeps that list alive once the parents let go of it.
    done.emplace(old_identity, std::make_pair(list, rewritten));
    list = std::move(rewritten);
  }
};

// The entries of a list for building its replacement: moved out when the caller holds the
// only reference (the list is replaced right after), copied when another holder shares it.
std::vector<RuleEntry> take_entries(RuleList& list) {
  if (list.use_count() == 1) return std::move(unique_rule_list(list));
  return std::vector<RuleEntry>(list.begin(), list.end());
}

// The container entries, in pass order: root rules, aliases, single aliases.
template <class F>
void for_each_container(RuleSet& rules, F&& f) {
  for (RootRule& root : rules.root_rules) f(root.entry);
  for (AliasDef& alias : rules.aliases) f(alias.entry);
  for (SingleAliasDef& alias : rules.single_aliases) f(alias.entry);
}

// ---------------------------------------------------------------------------------------------
// Pass 1: value-scope markers.

bool is_value_scope_marker(const Field& field) {
  return std::holds_alternative<ValueScopeMarkerField>(field);
}

// The new field is built in full from the marker before the assignment destroys the marker it was
// read from.
void rewrite_field(Field& field) {
  if (const auto* marker = std::get_if<ValueScopeMarkerField>(&field)) {
    field = ValueScopeField{marker->is_int, marker->min, marker->max};
  }
}

// This must test the same fields that rewrite_value_scope_markers changes. A field missing here
// would let a list count as having no markers, and the rewrite would never reach it.
bool visitor1(const RuleEntry& entry) {
  const Rule& rule = entry.rule;
  if (const auto* node = std::get_if<NodeRule>(&rule)) return is_value_scope_marker(node->left);
  if (const auto* leaf = std::get_if<LeafRule>(&rule)) {
    return is_value_scope_marker(leaf->left) || is_value_scope_marker(leaf->right);
  }
  if (const auto* value = std::get_if<LeafValueRule>(&rule)) {
    return is_value_scope_marker(value->right);
  }
  return false;
}

void rewrite_value_scope_markers(RuleEntry& entry, ListRewriter& rw);

// reuse is asked first, so a second parent of a rewritten list gets the replacement without
// another walk. A list with no marker below it keeps its identity and stays shared.
void rewrite_value_scope_list(RuleList& list, ListRewriter& rw) {
  static const Visitor visitor = visitor1;
  if (rw.reuse(list) || !rw.seen.dirty(list, visitor)) return;
  // Taken before the entries are moved or copied out, because the other parents still hold this
  // address and will look it up in `done`.
  const void* old_identity = list.identity();
  std::vector<RuleEntry> entries = take_entries(list);
  for (RuleEntry& child : entries) rewrite_value_scope_markers(child, rw);
  rw.replace(list, old_identity, std::move(entries));
}

// The entry's own fields are rewritten without asking the visitor, which covers container entries
// that are in no list. The child list then goes through the shared-list path.
void rewrite_value_scope_markers(RuleEntry& entry, ListRewriter& rw) {
  Rule& rule = entry.rule;
  if (auto* node = std::get_if<NodeRule>(&rule)) {
    rewrite_field(node->left);
  } else if (auto* leaf = std::get_if<LeafRule>(&rule)) {
    rewrite_field(leaf->left);
    rewrite_field(leaf->right);
  } else if (auto* value = std::get_if<LeafValueRule>(&rule)) {
    rewrite_field(value->right);
  }
  if (RuleList* list = child_list(rule)) rewrite_value_scope_list(*list, rw);
}

// ---------------------------------------------------------------------------------------------
// Pass 2: single aliases.

enum class VisitState : std::uint8_t { Unvisited, InProgress, Done };

// Only the right side of a leaf counts as a reference. The pointer leads into entry.rule, so it is
// invalid once that rule is replaced.
const SingleAliasField* single_alias_reference(const RuleEntry& entry) {
  const auto* leaf = std::get_if<LeafRule>(&entry.rule);
  return leaf ? std::get_if<SingleAliasField>(&leaf->right) : nullptr;
}

bool visitor2(const RuleEntry& entry) { return single_alias_reference(entry) != nullptr; }

// Expands definitions depth first. bodies, visit_state and node_counts are parallel arrays indexed
// by definition, and index_of leads from a name to that index. A body is used for inlining only
// when its state is Done, so what is copied has already been through expansion itself.
struct SingleAliasExpander {
  // An element is empty only while its own expansion has the body moved out; the state is
  // InProgress during that time, so resolve_single_alias returns before reading it.
  std::vector<std::optional<RuleEntry>> bodies;
  TextMap<std::size_t> index_of;
  std::vector<VisitState> visit_state;
  std::vector<std::uint64_t> node_counts;
  // Stays at the full amount for the report lines, while budget_left is what counts down over the
  // pre-pass and the final pass together.
  std::uint64_t node_budget = kSingleAliasNodeBudget;
  std::uint64_t budget_left = kSingleAliasNodeBudget;
  SeenLists seen_lists;
  std::map<std::pair<std::string, UnexpandedReason>, std::uint64_t> unexpanded;

  void record(std::string_view name, UnexpandedReason reason) {
    ++unexpanded[{std::string(name), reason}];
  }

  // Gives the expanded body for `name` and charges its node count to the budget. A name without a
  // definition gives nothing and is not recorded, so it does not appear in the report. The other
  // failures are counted by name and reason, and the caller leaves the reference as it was.
  std::optional<RuleEntry> resolve_single_alias(std::string_view name) {
    auto it = index_of.find(name);
    if (it == index_of.end()) return std::nullopt;
    const std::size_t i = it->second;
    switch (visit_state[i]) {
      case VisitState::Unvisited:
        record(name, UnexpandedReason::ChainLimit);
        return std::nullopt;
      case VisitState::InProgress:
        record(name, UnexpandedReason::Cycle);
        return std::nullopt;
      case VisitState::Done:
        break;
    }
    // With 100 nodes left and a body of 40, two copies succeed and leave 20; the third is recorded
    // as NodeBudget. A different body of 20 nodes or fewer would still fit afterwards.
    if (budget_left < node_counts[i] || !bodies[i]) {
      record(name, UnexpandedReason::NodeBudget);
      return std::nullopt;
    }
    budget_left -= node_counts[i];
    return *bodies[i];  // a copy shares the body's child lists
  }

  // The rule that replaces a reference `left = single_alias_right[..]` by the body `x`; none when
  // the body is of another kind.
  static std::optional<Rule> inlined(const Field& left, const RuleEntry& x) {
    // The reference's left field is kept and only the body's right-hand content is taken. The
    // body's own left field and options are dropped, since callers replace the rule and not the
    // entry's options.
    if (const auto* node = std::get_if<NodeRule>(&x.rule)) return Rule(NodeRule{left, node->rules});
    if (const auto* leaf = std::get_if<LeafRule>(&x.rule)) return Rule(LeafRule{left, leaf->right});
    return std::nullopt;
  }

  // Handles three cases: the entry is itself a reference, its list holds references directly, or
  // they lie deeper. Replaced entries are not descended into, because their body went through the
  // pre-pass before it became Done.
  void inline_single_aliases(RuleEntry& entry) {
    static const Visitor visitor = visitor2;
    if (const SingleAliasField* ref = single_alias_reference(entry)) {
      const std::string name = ref->name;
      if (auto x = resolve_single_alias(name)) {
        const Field left = std::get<LeafRule>(entry.rule).left;
        if (auto rule = inlined(left, *x)) entry.rule = std::move(*rule);
      }
      return;
    }
    RuleList* list = child_list(entry.rule);
    if (list == nullptr) return;
    if (!seen_lists.dirty(*list, visitor)) return;
    const bool direct = std::any_of(list->begin(), list->end(), [](const RuleEntry& c) {
      return single_alias_reference(c) != nullptr;
    });
    if (direct) {
      // A new list of the entries in order; they are moved out when this holder is the only
      // one (the old list is released right after), copied otherwise.
      std::vector<RuleEntry> fresh = take_entries(*list);
      for (RuleEntry& c : fresh) {
        if (const SingleAliasField* ref = single_alias_reference(c)) {
          if (auto x = resolve_single_alias(ref->name)) {
            if (auto rule = inlined(std::get<LeafRule>(c.rule).left, *x)) c.rule = std::move(*rule);
          }
        } else if (child_list(c.rule) != nullptr) {
          inline_single_aliases(c);
        }
      }
      *list = RuleList(std::move(fresh));
      return;
    }
    // No entry of this list is a reference, so the list keeps its entries and only what lies below
    // them changes.
    for (RuleEntry& child : unique_rule_list(*list)) inline_single_aliases(child);
  }

  // Expands the definitions that this one refers to before its own body is touched, so that their
  // finished bodies can be copied in. A definition reached too deep is left Unvisited, and the
  // loop in expand_single_aliases starts it again at depth 0.
  void expand_single_alias(std::size_t i, std::uint32_t depth) {
    // In a chain of eleven definitions started at its head, the tenth runs at depth 9 and the
    // eleventh is refused at depth 10. The tenth then finds it Unvisited, records ChainLimit and
    // keeps the reference.
    if (depth > kMaxChainDepth || visit_state[i] != VisitState::Unvisited) return;
    // Set before the recursion so that cycles end. If a refers to b and b to a, the inner call for
    // a returns at once, and b records Cycle and keeps its reference to a.
    visit_state[i] = VisitState::InProgress;
    for (const std::string& name : referenced_single_aliases(*bodies[i])) {
      if (auto it = index_of.find(std::string_view(name)); it != index_of.end()) {
        expand_single_alias(it->second, depth + 1);
      }
    }
    RuleEntry body = std::move(*bodies[i]);
    bodies[i].reset();
    inline_single_aliases(body);
    // Counted after inlining, so the price of a copy includes what was nested into it. A node
    // whose one child refers to a node with four plain leaves counts 2 before and 6 after.
    node_counts[i] = node_count(body);
    bodies[i] = std::move(body);
    visit_state[i] = VisitState::Done;
  }
};

std::vector<std::pair<std::string, std::string>> expand_single_aliases(RuleSet& rules) {
  SingleAliasExpander ex;
  std::vector<SingleAliasDef> defs = std::move(rules.single_aliases);
  rules.single_aliases.clear();
  const std::size_t n = defs.size();
  ex.bodies.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // try_emplace keeps the first index for a repeated name. Later definitions of that name are
    // still expanded, but references resolve to the first.
    ex.index_of.try_emplace(defs[i].name, i);
    ex.bodies.emplace_back(defs[i].entry);
  }
  ex.visit_state.assign(n, VisitState::Unvisited);
  ex.node_counts.assign(n, 0);

  // Pre-pass: every body is expanded after the single aliases it refers to.
  for (std::size_t i = 0; i < n; ++i) ex.expand_single_alias(i, 0);

  // The definitions take their expanded bodies back.
  for (std::size_t i = 0; i < n; ++i) defs[i].entry = *ex.bodies[i];
  // Put back before the final pass, because for_each_container visits the single aliases too. The
  // bodies in `ex` are copied and not moved, since that pass still resolves against them.
  rules.single_aliases = std::move(defs);

  // Final pass over every container.
  for_each_container(rules, [&](RuleEntry& entry) { ex.inline_single_aliases(entry); });

  std::vector<std::pair<std::string, std::string>> report;
  report.reserve(ex.unexpanded.size());
  for (const auto& [key, count] : ex.unexpanded) {
    report.push_back(single_alias_report_line(key.first, key.second, count, ex.node_budget));
  }
  // Orders the report by the text of its lines; the map is ordered by name and then by the enum
  // value of the reason.
  std::stable_sort(report.begin(), report.end());
  if (!report.empty()) {
    profiling::warn(kPostProcessTarget, "single_alias expansion left references unexpanded",
                    {{"count", static_cast<std::uint64_t>(report.size())}});
  }
  return report;
}

// ---------------------------------------------------------------------------------------------
// Pass 3: colour and country-tag markers.

bool is_marker(const Field& field, MarkerKind kind) {
  const auto* marker = std::get_if<MarkerField>(&field);
  return marker != nullptr && marker->kind == kind;
}

// Decides both whether a list is walked and, in expand_markers, whether its own entries need
// replacing. Any marker on the right of a leaf counts, but on the left only IrCountryTag does.
bool visitor3(const RuleEntry& entry) {
  if (const auto* node = std::get_if<NodeRule>(&entry.rule)) {
    return is_marker(node->left, MarkerKind::IrCountryTag);
  }
  if (const auto* leaf = std::get_if<LeafRule>(&entry.rule)) {
    return std::holds_alternative<MarkerField>(leaf->right) ||
           is_marker(leaf->left, MarkerKind::IrCountryTag);
  }
  return false;
}

// Whether expand_marker_entry makes two entries of this one.
bool expands_to_two(const RuleEntry& entry) {
  // The tests have to follow the same order as expand_marker_entry. If this said one where that
  // function makes two, the in-place branch of expand_markers would keep the first entry and lose
  // the second.
  if (const auto* node = std::get_if<NodeRule>(&entry.rule)) {
    return is_marker(node->left, MarkerKind::IrCountryTag);
  }
  if (const auto* leaf = std::get_if<LeafRule>(&entry.rule)) {
    if (is_marker(leaf->right, MarkerKind::IrCountryTag)) return true;
    if (std::holds_alternative<MarkerField>(leaf->right)) return false;
    return is_marker(leaf->left, MarkerKind::IrCountryTag);
  }
  return false;
}

Field country_tags_field() { return ValueField{ValueType(vt::Enum{"country_tags"})}; }
Field dynamic_country_tag_field() { return VariableGetField{"dynamic_country_tag"}; }

void expand_markers(RuleList& list, ListRewriter& rw);

// Appends the one or two entries that stand for `e` to `out`.
void expand_marker_entry(RuleEntry e, ListRewriter& rw, std::vector<RuleEntry>& out) {
  if (auto* node = std::get_if<NodeRule>(&e.rule)) {
    if (is_marker(node->left, MarkerKind::IrCountryTag)) {
      RuleList l1 = node->rules;
      RuleList l2 = node->rules;
      // Both copies have the same identity. Expanding l1 records its replacement, and l2 then
      // picks it up through reuse, so the two new entries share one list. If nothing below needs a
      // change, both keep the original.
      expand_markers(l1, rw);
      expand_markers(l2, rw);
      out.push_back(RuleEntry{NodeRule{country_tags_field(), std::move(l1)}, e.options});
      out.push_back(RuleEntry{NodeRule{dynamic_country_tag_field(), std::move(l2)}, e.options});
      return;
    }
  } else if (auto* leaf = std::get_if<LeafRule>(&e.rule)) {
    if (is_marker(leaf->right, MarkerKind::IrCountryTag)) {
      out.push_back(RuleEntry{LeafRule{leaf->left, country_tags_field()}, e.options});
      out.push_back(RuleEntry{LeafRule{leaf->left, dynamic_country_tag_field()}, e.options});
      return;
    }
    if (is_marker(leaf->right, MarkerKind::ColourField)) {
      // The marker becomes a node holding a single value rule with min and max 3, so a field `c`
      // is now a block of exactly three numbers from -256 to 256. The entry's own options stay on
      // the outer node.
      Options element;
      element.min = 3;
      element.max = 3;
      element.strict_min = true;
      element.leafvalue = true;
      std::vector<RuleEntry> inner;
      inner.push_back(RuleEntry{
          LeafValueRule{ValueField{ValueType(vt::Float{-256.0, 256.0})}}, std::move(element)});
      out.push_back(RuleEntry{NodeRule{leaf->left, RuleList(std::move(inner))}, e.options});
      return;
    }
    if (is_marker(leaf->left, MarkerKind::IrCountryTag) &&
        !std::holds_alternative<MarkerField>(leaf->right)) {
      out.push_back(RuleEntry{LeafRule{country_tags_field(), leaf->right}, e.options});
      out.push_back(RuleEntry{LeafRule{dynamic_country_tag_field(), leaf->right}, e.options});
      return;
    }
  }
  // Reached by entries that were not replaced above; their own fields stay as they are, and only
  // the list below is expanded.
  if (RuleList* list = child_list(e.rule)) expand_markers(*list, rw);
  out.push_back(std::move(e));
}

void expand_markers(RuleList& list, ListRewriter& rw) {
  static const Visitor visitor = visitor3;
  if (rw.reuse(list) || !rw.seen.dirty(list, visitor)) return;
  const void* old_identity = list.identity();
  const bool direct = std::any_of(list.begin(), list.end(), visitor3);
  std::vector<RuleEntry> entries = take_entries(list);
  if (direct) {
    // Each entry gives at least one, so a total equal to the size means exactly one for each. Four
    // entries with one country-tag leaf give 5 and need a new array; four with only a colour leaf
    // give 4 and are replaced in place.
    const std::size_t produced = std::accumulate(
        entries.begin(), entries.end(), std::size_t{0},
        [](std::size_t n, const RuleEntry& e) { return n + (expands_to_two(e) ? 2 : 1); });
    if (produced == entries.size()) {
      // One entry for each: replaced in place, so the array is reused.
      std::vector<RuleEntry> one;
      one.reserve(1);
      for (RuleEntry& entry : entries) {
        one.clear();
        expand_marker_entry(std::move(entry), rw, one);
        entry = std::move(one.front());
      }
      rw.replace(list, old_identity, std::move(entries));
      return;
    }
    std::vector<RuleEntry> fresh;
    fresh.reserve(produced);
    for (RuleEntry& entry : entries) expand_marker_entry(std::move(entry), rw, fresh);
    rw.replace(list, old_identity, std::move(fresh));
    return;
  }
  for (RuleEntry& child : entries) {
    if (RuleList* inner = child_list(child.rule)) expand_markers(*inner, rw);
  }
  rw.replace(list, old_identity, std::move(entries));
}

// ---------------------------------------------------------------------------------------------
// Pass 4: ignore markers.

bool visitor4(const RuleEntry& entry) {
  const auto* leaf = std::get_if<LeafRule>(&entry.rule);
  return leaf != nullptr && std::holds_alternative<IgnoreMarkerField>(leaf->right);
}

// Looks only at the entries of the child list, not at `entry` itself. A leaf with the marker on
// its right becomes a node whose left is the old left field wrapped in IgnoreField, and all such
// nodes share the one `empty` list.
void rewrite_ignore_markers(RuleEntry& entry, ListRewriter& rw, const RuleList& empty) {
  static const Visitor visitor = visitor4;
  RuleList* list = child_list(entry.rule);
  if (list == nullptr || rw.reuse(*list) || !rw.seen.dirty(*list, visitor)) return;
  const void* old_identity = list->identity();
  std::vector<RuleEntry> entries = take_entries(*list);
  for (RuleEntry& c : entries) {
    if (visitor4(c)) {
      Field left = std::get<LeafRule>(c.rule).left;
      c.rule = NodeRule{IgnoreField{Box<Field>(std::move(left))}, empty};
    } else if (child_list(c.rule) != nullptr) {
      rewrite_ignore_markers(c, rw, empty);
    }
  }
  rw.replace(*list, old_identity, std::move(entries));
}

}  // namespace

// Counts the entry and everything below it as a tree: a list shared by two parents is counted
// twice, which matches what the alias budget charges for.
std::uint64_t node_count(const RuleEntry& entry) {
  std::uint64_t count = 1;
  if (const RuleList* list = child_list(entry.rule)) {
    for (const RuleEntry& child : *list) {
      const std::uint64_t c = node_count(child);
      // Adds without wrapping: if the room left up to the maximum is smaller than `c`, the count
      // stays at the maximum. A wrapped, small count would let a huge body pass the budget check.
      count = c > std::numeric_limits<std::uint64_t>::max() - count
                  ? std::numeric_limits<std::uint64_t>::max()
                  : count + c;
    }
  }
  return count;
}

// The entry itself is included and repeated names are kept; expand_single_alias returns at once
// for a repeat. The names are copies, so they outlive changes to the bodies.
std::vector<std::string> referenced_single_aliases(const RuleEntry& entry) {
  std::vector<std::string> names;
  // Depth first over an explicit stack (children pushed in reverse keep document order).
  std::vector<const RuleEntry*> stack{&entry};
  while (!stack.empty()) {
    const RuleEntry* e = stack.back();
    stack.pop_back();
    if (const SingleAliasField* ref = single_alias_reference(*e)) names.push_back(ref->name);
    if (const RuleList* list = child_list(e->rule)) {
      // The test comes before the decrement, so an empty list pushes nothing and the unsigned
      // index does not wrap. Children a, b, c are pushed as c, b, a, and a is taken first.
      for (std::size_t i = list->size(); i-- > 0;) stack.push_back(&(*list)[i]);
    }
  }
  return names;
}

std::vector<std::pair<std::string, std::string>> post_process(RuleSet& rules) {
  profiling::Span span(profiling::Level::Info, kPostProcessTarget, "post_process");
  auto entered = span.enter();

  {
    // Each marker pass has its own rewriter, because `done` holds the results of one kind of
    // rewrite and would give the wrong list to another pass.
    ListRewriter rw;
    for_each_container(rules, [&](RuleEntry& entry) { rewrite_value_scope_markers(entry, rw); });
  }

  // Has to run before the two passes below. They skip the top entry of a definition, so a body
  // that is a leaf with a marker on its right is expanded only once it has been inlined into a
  // list.
  auto report = expand_single_aliases(rules);

  {
    ListRewriter rw;
    for_each_container(rules, [&](RuleEntry& entry) {
      // Only the child list is expanded, since a container holds a single entry and has no place
      // for the two that a country-tag marker can produce.
      if (RuleList* list = child_list(entry.rule)) expand_markers(*list, rw);
    });
  }
  {
    ListRewriter rw;
    const RuleList empty(std::vector<RuleEntry>{});
    for_each_container(rules, [&](RuleEntry& entry) { rewrite_ignore_markers(entry, rw, empty); });
  }
  return report;
}

}  // namespace qelvok::rules
