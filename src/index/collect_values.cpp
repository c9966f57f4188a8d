// Value-set members and the variables of variable-writing effects and triggers (collect_values),
// and the variables that the rules of matching types mark (collect_variables).
#include <algorithm>

#include <boost/container/small_vector.hpp>

#include "index/collect.hpp"
#include "index/collect_keys.hpp"
#include "index/dynamic_values.hpp"
#include "index/path_match.hpp"

namespace qelvok::index {

namespace {

using collect::VariableItem;

// Collects values in two separate walks. collect_values goes down the script by key alone: known
// writer keys lead to variable items, to value-set members, or to both. collect_variables instead
// follows the rules of the matching types in step with the script, carrying a set of cursors, each
// a rule list with the path that led to it. Its finds are sorted by that path at the end and then
// grouped by kind. The last functions derive from the rules which effects and triggers write
// variables, in the lower-cased form that collect_values looks up.
std::string key_text(const parser::Entry& entry, const string_table::StringTable& table) {
  return string_table::resolve(table, entry.key.exact).value_or(std::string());
}

// Blocks are the main kind this keeps out, as their contents are handled by the callers
// separately.
bool is_text_value(const parser::Value& value) {
  const auto tag = parser::value_tag(value);
  return tag == parser::ValueTag::Token || tag == parser::ValueTag::Quoted;
}

bool is_one_of(std::string_view key, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words)
    if (ascii_iequals(key, w)) return true;
  return false;
}

// State of one collect_values call, passed by reference through the recursion. It borrows
// everything, including the result being filled. The two length masks are built once up front so
// that most keys can be turned down without a set lookup.
struct ValuesWalk {
  const parser::ParsedFile& file;
  const rules::RuleSet& rules;
  const string_table::StringTable& table;
  const support::TextSet* writers;  // null when no variable-writer set takes part
  collect::CollectedValues& out;
  collect::KeyLengths writer_lengths;     // of `writers`
  collect::KeyLengths value_set_lengths;  // of the rule set's value-set writers
};

// Handles two ways of writing. In { var = x value = 5 } a key announces the name, giving item "x"
// with value "5". In { x = 5 } the key itself is the name, which gives the same item.
void variable_items(ValuesWalk& walk, const parser::Entry& entry, std::span<const parser::ChildRef> block) {
  // Looked up once for the whole block and shared by each item the first loop records, wherever
  // the amount stands among the children.
  const auto amount = variables::first_amount_text(block, walk.file, walk.table);
  bool found = false;
  for (const parser::ChildRef& ref : block) {
    if (ref.kind != parser::ChildKind::Entry) continue;
    const parser::Entry& child = walk.file.entry(ref);
    if (!is_one_of(key_text(child, walk.table), {"variable", "array", "var"})) continue;
    // Set before the value is examined, so a naming key with empty text still rules out the second
    // way of writing.
    found = true;
    std::string value = type_index::value_to_string(child.value, walk.table);
    if (value.empty()) continue;
    walk.out.items.push_back(VariableItem{std::move(value), std::string("variable"), amount,
                                          child.start, child.after});
  }
  (void)entry;
  if (found) return;
  // Reached only when no naming key was seen. Each entry left after the excluded argument words
  // counts as a variable of its own: { a = 1 b = 2 } gives two items.
  for (const parser::ChildRef& ref : block) {
    if (ref.kind != parser::ChildKind::Entry) continue;
    const parser::Entry& child = walk.file.entry(ref);
    std::string key = key_text(child, walk.table);
    if (is_one_of(key, {"var", "which", "value", "amount", "tooltip", "variable"})) continue;
    std::string value = type_index::value_to_string(child.value, walk.table);
    std::optional<std::string> given;
    // Empty value text is stored as no value, so a reader of the item needs to test only for
    // presence.
    if (!value.empty()) given = std::move(value);
    walk.out.items.push_back(VariableItem{std::move(key), std::string("variable"), std::move(given),
                                          child.start, child.after});
  }
}

// Goes depth first through entries with two interests: the variable writers, which apply at every
// depth reached, and the value-set members, which apply only while `members` is true. Bare values
// and comments are not visited.
void walk_values(ValuesWalk& walk, std::span<const parser::ChildRef> children, bool members) {
  // Passed to text_view as its buffer on each round, so treat the key view as valid only until the
  // next round.
  std::string spare;
  for (const parser::ChildRef& ref : children) {
    if (ref.kind != parser::ChildKind::Entry) continue;
    const parser::Entry& entry = walk.file.entry(ref);
    const std::string_view key = text_view(walk.table, entry.key.exact, spare).value_or(std::string_view());
    const auto* block = std::get_if<parser::Block>(&entry.value);
    const std::span<const parser::ChildRef> inner = block ? walk.file.block(*block) : std::span<const parser::ChildRef>();
    // The null test must come before the set is dereferenced. The length test comes before the
    // lookup because it is cheaper and never turns down a key the set holds.
    if (walk.writers != nullptr && block != nullptr && walk.writer_lengths.may_hold(key) &&
        collect::contains_lowercased(*walk.writers, key))
      variable_items(walk, entry, inner);

    // Stays null for a key that writes no value set, and the descent test at the end of the round
    // relies on that.
    const std::string* value_set = nullptr;
    if (members && walk.value_set_lengths.may_hold(key)) {
      value_set = dynamic_values::leaf_writer_value_set(walk.rules, key);
      // The set "variable" is kept out of the members; for such a key this whole part is skipped.
      if (value_set != nullptr && *value_set != "variable") {
        if (is_text_value(entry.value)) {
          collect::add_value_set_member(walk.out.members, *value_set,
                                        type_index::value_to_string(entry.value, walk.table));
        } else if (block != nullptr) {
          const auto* fields = dynamic_values::block_writer_fields(walk.rules, key);
          // With a field list, each text child is matched against the listed fields, and several
          // children can each add a member, possibly to different sets.
          if (fields != nullptr && !fields->empty()) {
            for (const parser::ChildRef& c : inner) {
              if (c.kind != parser::ChildKind::Entry) continue;
              const parser::Entry& child = walk.file.entry(c);
              if (!is_text_value(child.value)) continue;
              const std::string child_key = key_text(child, walk.table);
              for (const rules::ValueSetWrite& pair : *fields) {
                if (!ascii_iequals(pair.key, child_key)) continue;
                // A field bound to "variable" adds nothing but still ends the search for this
                // child, so a later pair with the same key is not tried.
                if (pair.value_set != "variable")
                  collect::add_value_set_member(walk.out.members, pair.value_set,
                                                type_index::value_to_string(child.value, walk.table));
                break;
              }
            }
          } else {
            // Without a field list, only the first text child with a naming key counts: { flag = a
            // name = b } records "a" and stops.
            for (const parser::ChildRef& c : inner) {
              if (c.kind != parser::ChildKind::Entry) continue;
              const parser::Entry& child = walk.file.entry(c);
              if (!is_text_value(child.value) || !collect::is_variable_name_key(key_text(child, walk.table))) continue;
              collect::add_value_set_member(walk.out.members, *value_set,
                                            type_index::value_to_string(child.value, walk.table));
              break;
            }
          }
        }
      }
    }
    if (block != nullptr) {
      // Below a writer of "variable", member collection is switched off, and since the flag is
      // handed down it stays off for the whole subtree. Variable writers are still looked for
      // there.
      const bool down = members && !(value_set != nullptr && *value_set == "variable");
      // When neither interest remains, the subtree is not entered at all.
      if (walk.writers != nullptr || down) walk_values(walk, inner, down);
    }
  }
}

// ---- collect_variables

using RulePath = boost::container::small_vector<std::uint32_t, 8>;

// One position in the rules: the list that applies to the current block, and the steps taken to
// get there. The list is borrowed from the rule set, which must outlive the walk.
struct RuleCursor {
  const rules::RuleList* rules = nullptr;
  RulePath path;
};

// A find together with its sort key. The path is needed only until collect_variables has sorted
// the finds.
struct PathItem {
  VariableItem item;
  RulePath path;
};

struct VariableWalk {
  const parser::ParsedFile& file;
  const string_table::StringTable& table;
  std::vector<PathItem>& out;
};

// Adds one level to a copy: first the child's index in its block, then the index of the rule that
// matched it. The caller's path stays as it is because other children and rules extend it too.
RulePath extend(const RulePath& path, std::uint32_t a, std::uint32_t b) {
  RulePath next = path;
  next.push_back(a);
  next.push_back(b);
  return next;
}

// Matches each child against the lists of all cursors at once. Finds are therefore pushed child by
// child across cursors, and the order promised to callers comes only from the later sort.
void walk_rule_variables(VariableWalk& walk, std::span<const parser::ChildRef> children,
                         const std::vector<RuleCursor>& cursors) {
  // The outer level says whether the search has run, the inner one whether it found anything. A
  // list without an amount is thus searched only once.
  std::optional<std::optional<std::string>> amount;  // computed once per list, on first need
  for (std::uint32_t c = 0; c < children.size(); ++c) {
    const parser::ChildRef ref = children[c];
    if (ref.kind == parser::ChildKind::Comment) continue;
    if (ref.kind == parser::ChildKind::BareValue) {
      const parser::BareValue& bare = walk.file.bare_value(ref);
      // A block standing without a key is neither recorded nor entered.
      if (std::holds_alternative<parser::Block>(bare.value)) continue;
      const std::string text = type_index::value_to_string(bare.value, walk.table);
      if (text.empty()) continue;
      for (const RuleCursor& cursor : cursors) {
        for (std::uint32_t r = 0; r < cursor.rules->size(); ++r) {
          // Each value rule of this kind that marks a value set records the text, so one bare
          // value can produce several items.
          const auto* leaf = std::get_if<rules::LeafValueRule>(&(*cursor.rules)[r].rule);
          if (leaf == nullptr) continue;
          const auto* set = std::get_if<rules::VariableSetField>(&leaf->right);
          if (set == nullptr) continue;
          walk.out.push_back({VariableItem{text, set->name, std::nullopt, bare.start, bare.end},
                              extend(cursor.path, c, r)});
        }
      }
      continue;
    }
    const parser::Entry& entry = walk.file.entry(ref);
    const std::optional<std::string> key = string_table::resolve(walk.table, entry.key.exact);
    if (const auto* block = std::get_if<parser::Block>(&entry.value)) {
      // Gathers the rule lists that continue inside this block, over all cursors, so the block is
      // walked once with all of them instead of once per rule.
      std::vector<RuleCursor> descents;
      for (const RuleCursor& cursor : cursors) {
        for (std::uint32_t r = 0; r < cursor.rules->size(); ++r) {
          const auto* node = std::get_if<rules::NodeRule>(&(*cursor.rules)[r].rule);
          if (node == nullptr) continue;
          // A rule with a fixed key is followed only when the key agrees, ignoring ASCII case.
          if (const auto* specific = std::get_if<rules::SpecificField>(&node->left)) {
            if (key && ascii_iequals(specific->text, *key))
              descents.push_back(RuleCursor{&node->rules, extend(cursor.path, c, r)});
          } else if (const auto* set = std::get_if<rules::VariableSetField>(&node->left)) {
            // The key itself is the marked text here. It is recorded without a value, and this
            // rule is not followed into the block.
            if (key && !key->empty())
              walk.out.push_back({VariableItem{*key, set->name, std::nullopt, entry.start, entry.after},
                                  extend(cursor.path, c, r)});
          } else {
            // For other kinds of left field the key is not checked, so the block is entered under
            // this rule whatever its key.
            descents.push_back(RuleCursor{&node->rules, extend(cursor.path, c, r)});
          }
        }
      }
      if (!descents.empty()) walk_rule_variables(walk, walk.file.block(*block), descents);
      continue;
    }
    if (!key) continue;
    // Describes a leaf rule that fits the entry. When value_named is true, the script's value is
    // the variable name and the amount comes from a sibling entry; otherwise the key is the name
    // and the value belongs to it.
    struct Match {
      const std::string* value_set;
      bool value_named;
      RulePath path;
    };
    // Matches are gathered first so that the value text is built only when at least one rule fits.
    std::vector<Match> matches;
    for (const RuleCursor& cursor : cursors) {
      for (std::uint32_t r = 0; r < cursor.rules->size(); ++r) {
        const auto* leaf = std::get_if<rules::LeafRule>(&(*cursor.rules)[r].rule);
        if (leaf == nullptr) continue;
        if (const auto* specific = std::get_if<rules::SpecificField>(&leaf->left)) {
          const auto* set = std::get_if<rules::VariableSetField>(&leaf->right);
          // Takes a rule such as var = value_set[variable]. Against { var = x add = 2 } it yields
          // "x" with value "2".
          if (set != nullptr && ascii_iequals(specific->text, *key))
            matches.push_back({&set->name, true, extend(cursor.path, c, r)});
        } else if (const auto* set = std::get_if<rules::VariableSetField>(&leaf->left)) {
          // A marked left side fits any key, and the right side is not consulted. The entry x = 5
          // yields "x" with value "5".
          matches.push_back({&set->name, false, extend(cursor.path, c, r)});
        }
      }
    }
    if (matches.empty()) continue;
    const std::string value = type_index::value_to_string(entry.value, walk.table);
    for (Match& match : matches) {
      if (match.value_named) {
        if (value.empty()) continue;
        // The search covers the siblings of this entry, not its own value, and the result serves
        // every later match in the same list.
        if (!amount) amount = variables::first_amount_text(children, walk.file, walk.table);
        walk.out.push_back({VariableItem{value, *match.value_set, *amount, entry.start, entry.after},
                            std::move(match.path)});
      } else {
        std::optional<std::string> given;
        if (!value.empty()) given = value;
        walk.out.push_back({VariableItem{*key, *match.value_set, std::move(given), entry.start, entry.after},
                            std::move(match.path)});
      }
    }
  }
}

// The set names are compared exactly, so other value sets do not count as writing a variable.
bool field_writes_variable(const rules::Field& field) {
  const auto* set = std::get_if<rules::VariableSetField>(&field);
  return set != nullptr && (set->name == "variable" || set->name == "array");
}

// Calls rule_writes_variable for each rule, which in turn calls this for nested lists; the first
// hit ends the search.
bool list_writes_variable(const rules::RuleList& list) {
  for (const rules::RuleEntry& entry : list)
    if (variables::rule_writes_variable(entry.rule)) return true;
  return false;
}

}  // namespace

void collect::add_value_set_member(type_index::FileValues& members, std::string_view value_set,
                                   std::string_view text) {
  // Quotes must go before the cut at "@". In the other order the quoted text "x@FRA" would lose
  // its closing quote with the tail and keep the opening one.
  if (!text.empty() && text.front() == '"' && text.size() > 1 && text.back() == '"')
    text = text.substr(1, text.size() - 2);
  if (const auto at = text.find('@'); at != std::string_view::npos) text = text.substr(0, at);
  // A text such as "@FRA" is empty after the cut. Returning before the map is indexed keeps it
  // from creating an empty list.
  if (text.empty()) return;
  members[std::string(value_set)].emplace_back(text);
}

collect::CollectedValues collect::collect_values(const parser::ParsedFile& file, const rules::RuleSet& rules,
                                                 const string_table::StringTable& table,
                                                 const support::TextSet* variable_writers) {
  CollectedValues out;
  const bool members = !rules.value_set_writers.empty();
  // An empty writer set is treated like none at all, so the rest of the walk needs only the null
  // test.
  const support::TextSet* writers = (variable_writers != nullptr && !variable_writers->empty()) ? variable_writers : nullptr;
  if (!members && writers == nullptr) return out;
  // The walk holds a reference to `out`, which is filled in place and returned afterwards. A
  // default length mask admits no key.
  ValuesWalk walk{file, rules, table, writers, out, writers != nullptr ? KeyLengths(*writers) : KeyLengths(),
                  KeyLengths(rules.value_set_writers)};
  walk_values(walk, file.children, members);
  return out;
}

std::optional<std::string> variables::first_amount_text(std::span<const parser::ChildRef> children,
                                                        const parser::ParsedFile& file,
                                                        const string_table::StringTable& table) {
  for (const parser::ChildRef& ref : children) {
    if (ref.kind != parser::ChildKind::Entry) continue;
    const parser::Entry& child = file.entry(ref);
    if (!is_one_of(key_text(child, table), {"add", "amount", "value"})) continue;
    std::string text = type_index::value_to_string(child.value, table);
    if (!text.empty()) return text;
  }
  return std::nullopt;
}

support::TextMap<std::vector<VariableItem>> variables::collect_variables(const rules::RuleSet& rules,
                                                                        const parser::ParsedFile& file,
                                                                        std::string_view path,
                                                                        const string_table::StringTable& table,
                                                                        std::vector<VariableItem> scripted) {
  support::TextMap<std::vector<VariableItem>> map;
  // Stored before the early return below, so the caller's own variables come back even when no
  // type matches the path.
  if (!scripted.empty()) map.emplace("@", std::move(scripted));
  const path_match::NormalizedPath normalized = path_match::normalize(path);
  std::vector<RuleCursor> cursors;
  for (const rules::TypeDefinition& type : rules.types) {
    if (!path_match::type_matches(type, normalized)) continue;
    const auto positions = rules.root_rule_indices.find(type.name);
    if (positions == rules.root_rule_indices.end()) continue;
    // The positions are indices into root_rules. One out of range is skipped, as is a root rule of
    // another kind or one that is not a node.
    for (std::size_t p : positions->second) {
      if (p >= rules.root_rules.size()) continue;
      const rules::RootRule& root = rules.root_rules[p];
      if (root.kind != rules::RootRuleKind::TypeRule) continue;
      const auto* node = std::get_if<rules::NodeRule>(&root.entry.rule);
      if (node == nullptr) continue;
      RuleCursor cursor{&node->rules, {}};
      // The first path step is the cursor's running number. It makes the root rule the leading
      // sort criterion, ahead of the position in the file.
      cursor.path.push_back(static_cast<std::uint32_t>(cursors.size()));
      cursors.push_back(std::move(cursor));
    }
  }
  if (cursors.empty()) return map;
  std::vector<PathItem> collected;
  VariableWalk walk{file, table, collected};
  for (std::uint32_t t = 0; t < file.children.size(); ++t) {
    const parser::ChildRef ref = file.children[t];
    if (ref.kind != parser::ChildKind::Entry) continue;
    const parser::Entry& entry = file.entry(ref);
    const auto* block = std::get_if<parser::Block>(&entry.value);
    if (block == nullptr) continue;
    // Each top-level block gets its own copies with the block's index as second path step. The
    // originals stay one step long for the next block. The block's key is not compared with the
    // rule.
    std::vector<RuleCursor> copies = cursors;
    for (RuleCursor& copy : copies) copy.path.push_back(t);
    walk_rule_variables(walk, file.block(*block), copies);
  }
  // The walk finds items block by block, and the sort regroups them by root rule. With two rules
  // and two blocks, paths starting (0,0), (1,0), (0,1), (1,1) end up as (0,0), (0,1), (1,0),
  // (1,1).
  std::stable_sort(collected.begin(), collected.end(), [](const PathItem& a, const PathItem& b) {
    return std::lexicographical_compare(a.path.begin(), a.path.end(), b.path.begin(), b.path.end());
  });
  for (PathItem& item : collected) {
    // Copied before the next statement moves the item, because the kind is part of that item.
    const std::string kind = item.item.kind.value_or(std::string());
    map[kind].push_back(std::move(item.item));
  }
  return map;
}

bool variables::rule_writes_variable(const rules::Rule& rule) {
  if (const auto* node = std::get_if<rules::NodeRule>(&rule)) {
    // The node's own key field is enough for a yes; only otherwise are its nested rules searched.
    if (field_writes_variable(node->left)) return true;
    return list_writes_variable(node->rules);
  }
  // A leaf can mark the variable on either side, as the key or as the value.
  if (const auto* leaf = std::get_if<rules::LeafRule>(&rule))
    return field_writes_variable(leaf->left) || field_writes_variable(leaf->right);
  if (const auto* value = std::get_if<rules::LeafValueRule>(&rule)) return field_writes_variable(value->right);
  if (const auto* clause = std::get_if<rules::ValueClauseRule>(&rule)) return list_writes_variable(clause->rules);
  if (const auto* subtype = std::get_if<rules::SubtypeRule>(&rule)) return list_writes_variable(subtype->rules);
  return false;
}

support::TextSet variables::variable_value_sets(const rules::RuleSet& rules) {
  support::TextSet set;
  for (const rules::AliasDef& alias : rules.aliases) {
    // Only the first colon separates, so "effect:a:b" has the category "effect" and the name
    // "a:b". An alias key without a colon is skipped.
    const auto colon = alias.key.find(':');
    if (colon == std::string::npos) continue;
    const std::string_view category = std::string_view(alias.key).substr(0, colon);
    if (category != "effect" && category != "trigger") continue;
    // Several aliases can share a name, and one of them writing a variable is enough to include
    // it. The name is lower-cased because collect_values looks keys up in that form:
    // "effect:Set_X" is stored as "set_x".
    if (rule_writes_variable(alias.entry.rule)) set.insert(ascii_lower(std::string_view(alias.key).substr(colon + 1)));
  }
  return set;
}

}  // namespace qelvok::index
