/*
 * Turns a merged rule set into one that can be queried quickly, and answers lookups against the
 * result. The build step joins enums first, because the later per-enum flags are aligned with the
 * joined list, and it empties the alias maps before filing the aliases, since filing only appends.
 * The lookups take the rule set by const reference, and several scan the written definitions when
 * the derived member they want is empty. Many derived members hold positions into the definition
 * vectors, so a change to those vectors calls for another build. Rule lists can be shared between
 * parents, so the searches through nested rules carry a set of list identities.
 */
#include "rules/rule_set.hpp"

#include <algorithm>

#include "rules/directives.hpp"

namespace qelvok::rules {

namespace {

// Looks a probe up in a lower-cased set, lower-casing a copy only when it has to.
bool folded_contains(const TextSet& set, std::string_view probe) {
  // A probe without capitals is looked up as it stands, which avoids copying it. Both paths rely
  // on the members having been lower-cased on insertion; a member stored with a capital could not
  // be found here.
  if (!support::has_ascii_upper(probe)) return set.contains(probe);
  return set.contains(ascii_lower(probe));
}

// Path: '\' becomes '/', '/' trimmed from both ends, ASCII lower-cased.
std::string normalise_path(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  std::size_t start = out.find_first_not_of('/');
  // An empty path, or one made only of slashes, gives an empty result; leaving here also keeps
  // npos out of the length calculation below.
  if (start == std::string::npos) return {};
  std::size_t end = out.find_last_not_of('/');
  return ascii_lower(std::string_view(out).substr(start, end - start + 1));
}

// Rebuilds the folded copies and leaves the written options alone. Clearing and resetting first
// lets build run again without doubling the paths or keeping a copy whose source is gone. The
// normalised list has one entry per written path, in the same order, even where the entry is
// empty.
void derive_path_options(PathOptions& options) {
  options.normalised_paths.clear();
  for (const std::string& path : options.paths) {
    options.normalised_paths.push_back(normalise_path(path));
  }
  options.path_file_folded.reset();
  if (options.path_file) options.path_file_folded = ascii_lower(*options.path_file);
  options.path_extension_folded.reset();
  if (options.path_extension) {
    // Just one leading dot is dropped, so .TXT and txt both give txt, while ..txt gives .txt. An
    // extension written as a single dot stays present but empty, which differs from an absent one.
    std::string_view ext = *options.path_extension;
    if (!ext.empty() && ext.front() == '.') ext.remove_prefix(1);
    options.path_extension_folded = ascii_lower(ext);
  }
}

// True just for a value field that refers to the enum under exactly this spelling. A literal key
// with the same text is another kind of field and does not count.
bool is_scripted_effect_params(const Field& field) {
  const auto* value = std::get_if<ValueField>(&field);
  if (value == nullptr) return false;
  const auto* e = std::get_if<vt::Enum>(&value->value);
  return e != nullptr && e->name == "scripted_effect_params";
}

// Step 1: join the enums that share a name; the first written form of a value wins.
void join_enums(RuleSet& rules) {
  // These two vectors grow in step, so one position from the index map serves both the written
  // values and their folded set.
  std::vector<EnumDef> joined;
  std::vector<TextSet> folded;
  TextMap<std::size_t> indices;
  for (EnumDef& def : rules.enums) {
    // The map copies the name, which is why it can be moved out of the definition afterwards. The
    // position is the size before the push. For a name already known, the stored position stays
    // and the later definition contributes values only; its description is dropped.
    auto [it, inserted] = indices.try_emplace(def.name, joined.size());
    if (inserted) {
      EnumDef fresh;
      fresh.name = std::move(def.name);
      fresh.description = std::move(def.description);
      joined.push_back(std::move(fresh));
      folded.emplace_back();
    }
    EnumDef& target = joined[it->second];
    TextSet& set = folded[it->second];
    for (std::string& value : def.values) {
      // The folded set decides what is a duplicate, while the list keeps the written form. If one
      // definition holds Red and a later one holds red and BLUE, the list ends as Red, BLUE and
      // the set holds red and blue.
      if (set.insert(ascii_lower(value)).second) target.values.push_back(std::move(value));
    }
  }
  rules.enums = std::move(joined);
  rules.enum_folded_values = std::move(folded);
  rules.enum_indices = std::move(indices);
}

// Step 4: the alias indexes.
void index_aliases(RuleSet& rules) {
  static constexpr std::string_view kPreTrigger = "_pre_trigger";
  for (std::size_t i = 0; i < rules.aliases.size(); ++i) {
    // The key is split at its first colon, so further colons belong to the name. A key without a
    // colon enters none of the indexes built here.
    std::string_view key = rules.aliases[i].key;
    std::size_t colon = key.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view category = key.substr(0, colon);
    std::string_view name = key.substr(colon + 1);

    // With the key foo_pre_trigger:Bar, the name bar is recorded under foo. The alias then carries
    // on through the rest of the loop and is also indexed under its full category.
    if (category.size() >= kPreTrigger.size() && category.ends_with(kPreTrigger)) {
      std::string base = ascii_lower(category.substr(0, category.size() - kPreTrigger.size()));
      rules.pre_trigger_names[base].insert(ascii_lower(name));
    }

    auto& by_name = rules.alias_name_index[std::string(category)];
    by_name[std::string(name)].push_back(i);
    // An alias with capitals is filed a second time under its lower-cased spelling, so
    // Trigger:Is_X is listed under Trigger and Is_X and again under trigger and is_x. The test
    // ensures the two places differ; without it a lower-case alias would be listed twice in the
    // same place.
    if (support::has_ascii_upper(category) || support::has_ascii_upper(name)) {
      rules.alias_name_index[ascii_lower(category)][ascii_lower(name)].push_back(i);
    }

    AliasCategory& cat = rules.alias_categories[std::string(category)];
    // Categories keep their written case here, unlike the extra lower-cased entries of the name
    // index. If a category has several aliases named scope_field, the position of the last one
    // remains.
    if (name == "scope_field") {
      cat.has_scope_field = true;
      cat.scope_field_alias = i;
    } else if (auto tmpl = parse_key_template(name, i)) {
      // A name whose hole is never closed yields no template and so falls through to the plain
      // aliases.
      cat.templates.push_back(std::move(*tmpl));
    } else {
      cat.plain_aliases.push_back(i);
    }
  }
  // Step 5: templates by first byte of their prefix.
  for (auto& [name, cat] : rules.alias_categories) {
    cat.any_key_templates.clear();
    cat.first_byte_templates.clear();
    // Positions are appended in ascending order, and alias_key_candidates depends on that to merge
    // the two lists. Each template lands in exactly one of them, so the merge meets no duplicates.
    for (std::size_t t = 0; t < cat.templates.size(); ++t) {
      const std::string& prefix = cat.templates[t].prefix;
      if (prefix.empty()) {
        cat.any_key_templates.push_back(t);
      } else {
        cat.first_byte_templates[static_cast<std::uint8_t>(prefix.front())].push_back(t);
      }
    }
  }
}

}  // namespace

bool build(RuleSet& rules) {
  // 1. Enums.
  join_enums(rules);

  // 2, 3. Alias maps and value-set writers.
  rules.alias_name_index.clear();
  rules.alias_categories.clear();
  rules.pre_trigger_names.clear();
  auto [writers, params] = collect_value_set_writers(rules);
  rules.value_set_writers = std::move(writers);
  rules.value_set_write_params = std::move(params);

  // 4, 5. Aliases.
  index_aliases(rules);

  // 6. Path options.
  for (TypeDefinition& type : rules.types) derive_path_options(type.path_options);
  for (ComplexEnumDef& def : rules.complex_enums) derive_path_options(def.path_options);

  // 7. Types: the first definition of a name.
  rules.type_indices.clear();
  // A later type with the same name stays in the vector, but this map keeps pointing at the first.
  for (std::size_t i = 0; i < rules.types.size(); ++i) {
    rules.type_indices.try_emplace(rules.types[i].name, i);
  }

  // 8. Enums with a value beginning with '@'.
  rules.enum_at_flags.assign(rules.enums.size(), false);
  for (std::size_t i = 0; i < rules.enums.size(); ++i) {
    const auto& values = rules.enums[i].values;
    rules.enum_at_flags[i] = std::any_of(values.begin(), values.end(), [](const std::string& v) {
      return !v.empty() && v.front() == '@';
    });
  }

  // 9. Folded value sets.
  rules.folded_value_sets.clear();
  for (const auto& [name, values] : rules.value_sets) {
    // A value set without values still gets an empty folded set; value_set_contains treats that as
    // having no values, not as a failed match.
    TextSet& set = rules.folded_value_sets[name];
    for (const std::string& value : values) set.insert(ascii_lower(value));
  }

  // 10. Variable names.
  rules.variable_names.clear();
  if (auto it = rules.value_sets.find(std::string_view("variable")); it != rules.value_sets.end()) {
    for (const std::string& value : it->second) {
      std::string_view v = value;
      // Without an '@' the search gives npos and the whole value is kept. Count@ROOT is stored as
      // count.
      v = v.substr(0, v.find('@'));
      rules.variable_names.insert(ascii_lower(v));
    }
  }

  // 11. Root rules.
  rules.root_rule_first.clear();
  rules.root_rule_indices.clear();
  rules.type_reference_keys.clear();
  for (std::size_t r = 0; r < rules.root_rules.size(); ++r) {
    const RootRule& root = rules.root_rules[r];
    // The skipped rules still count in r, so the stored numbers index root_rules directly. A key
    // found at positions 2 and 5 has 2 as its first and both in its list.
    if (root.kind != RootRuleKind::TypeRule) continue;
    rules.root_rule_first.try_emplace(root.key, r);
    rules.root_rule_indices[root.key].push_back(r);
  }

  // 12. Type references.
  rules.type_reference_keys = type_reference_keys_of(rules);

  // 13. Key trees of the subtypes that select by their rules.
  rules.subtype_key_trees.clear();
  rules.subtype_key_trees.reserve(rules.types.size());
  for (const TypeDefinition& type : rules.types) {
    auto& trees = rules.subtype_key_trees.emplace_back();
    trees.reserve(type.subtypes.size());
    for (const SubtypeDefinition& subtype : type.subtypes) {
      // Subtypes with a key filter or a key field get an empty tree as a placeholder. Leaving them
      // out would shift the trees after them, and a tree is found by the subtype's position in its
      // type.
      if (subtype.type_key_filter.empty() && !subtype.type_key_field) {
        trees.push_back(build_key_tree(subtype.rules.data(), subtype.rules.size()));
      } else {
        trees.emplace_back();
      }
    }
  }

  // 14. Key indexes of the long rule lists.
  rules.rule_key_indexes.clear();
  {
    // One set spans all the loops, so a list reachable both from an alias and from a root rule is
    // recognised the second time.
    RuleListSeenSet seen;
    for (const AliasDef& alias : rules.aliases) {
      index_long_rule_lists(alias.entry, rules.rule_key_indexes, seen);
    }
    for (const SingleAliasDef& alias : rules.single_aliases) {
      index_long_rule_lists(alias.entry, rules.rule_key_indexes, seen);
    }
    for (const TypeDefinition& type : rules.types) {
      for (const SubtypeDefinition& subtype : type.subtypes) {
        for (const RuleEntry& entry : subtype.rules) {
          index_long_rule_lists(entry, rules.rule_key_indexes, seen);
        }
      }
    }
    for (const RootRule& root : rules.root_rules) {
      index_long_rule_lists(root.entry, rules.rule_key_indexes, seen);
    }
  }

  // 15. Whether the type index must supply scripted_effect_params itself.
  bool supplies = false;
  // An enum or complex enum of this name settles the answer as false, and the search through the
  // rules is skipped. The enum lookup uses the index map, so the join must have run.
  const bool defined =
      rules.enum_indices.contains(std::string_view("scripted_effect_params")) ||
      std::any_of(rules.complex_enums.begin(), rules.complex_enums.end(),
                  [](const ComplexEnumDef& def) { return def.name == "scripted_effect_params"; });
  if (!defined) {
    supplies =
        std::any_of(rules.aliases.begin(), rules.aliases.end(),
                    [](const AliasDef& a) { return uses_scripted_effect_params(a.entry); }) ||
        std::any_of(rules.single_aliases.begin(), rules.single_aliases.end(),
                    [](const SingleAliasDef& a) { return uses_scripted_effect_params(a.entry); }) ||
        std::any_of(rules.root_rules.begin(), rules.root_rules.end(),
                    [](const RootRule& r) { return uses_scripted_effect_params(r.entry); });
  }
  rules.supplies_scripted_effect_params = supplies;
  return supplies;
}

void for_each_rule_below(const RuleEntry& container, RuleListSeenSet& seen,
                         const std::function<void(const RuleEntry& rule, bool direct)>& visit) {
  const RuleList* own = child_list(container.rule);
  if (own == nullptr || own->empty()) return;
  // The container's own list is marked, yet its rules are visited even if it was marked before. A
  // list first met deep below one container may be the direct block of another, and the visitor
  // has to learn of that direct place.
  const bool read_before = !seen.insert(own->identity()).second;
  for (const RuleEntry& rule : *own) visit(rule, true);
  if (read_before) return;
  // Lists still to read, the next on top; each is marked when it is put here, so it comes once.
  std::vector<const RuleList*> pending;
  const auto push_below = [&](const RuleList& list) {
    // Walking backwards puts the first rule's list on top of the stack. For rules A and B that
    // both have blocks, everything not yet read below A is visited before the block of B.
    for (const RuleEntry* rule = list.end(); rule != list.begin();) {
      --rule;
      const RuleList* below = child_list(rule->rule);
      if (below != nullptr && !below->empty() && seen.insert(below->identity()).second) pending.push_back(below);
    }
  };
  push_below(*own);
  while (!pending.empty()) {
    const RuleList* list = pending.back();
    pending.pop_back();
    for (const RuleEntry& rule : *list) visit(rule, false);
    push_below(*list);
  }
}

TextMap<std::vector<TypeReferenceKey>> type_reference_keys_of(const RuleSet& rules) {
  TextMap<std::vector<TypeReferenceKey>> keys;
  // Files the literal keys of one container whose value is a simple type reference. Rules of other
  // shapes are passed over here, though the walk still goes into their child lists.
  const auto file_from = [&](const RuleEntry& container, const std::optional<std::string>& owner, RuleListSeenSet& seen) {
    for_each_rule_below(container, seen, [&](const RuleEntry& rule, bool direct) {
      const auto* leaf = std::get_if<LeafRule>(&rule.rule);
      if (leaf == nullptr) return;
      const auto* key = std::get_if<SpecificField>(&leaf->left);
      const auto* type = std::get_if<TypeField>(&leaf->right);
      if (key == nullptr || type == nullptr) return;
      const auto* simple = std::get_if<type_ref::Simple>(&type->type);
      if (simple == nullptr) return;
      std::vector<TypeReferenceKey>& list = keys[ascii_lower(key->text)];
      // Type and owner together identify an entry, so one key can have several entries, such as
      // the same type under two owners.
      const auto known = std::find_if(list.begin(), list.end(), [&](const TypeReferenceKey& k) {
        return k.type_name == simple->name && k.owner == owner;
      });
      if (known != list.end()) {
        // One direct occurrence is enough to clear the flag for good, whatever the order: nested
        // then direct gives true and then false, and direct then nested stays false.
        known->nested = known->nested && !direct;
      } else {
        list.push_back(TypeReferenceKey{simple->name, owner, !direct});
      }
    });
  };
  // A list is read once per owner: the root rules of one type share their reads, and so do the
  // aliases and single aliases, which have none.
  TextMap<RuleListSeenSet> seen_by_owner;
  // The sets are kept apart by owner because a list shared by two types must yield an entry for
  // each. Root rules that are not type rules have no owner and share the set under the empty key.
  for (const RootRule& root : rules.root_rules) {
    std::optional<std::string> owner;
    if (root.kind == RootRuleKind::TypeRule) owner = root.key;
    file_from(root.entry, owner, seen_by_owner[owner.value_or("")]);
  }
  RuleListSeenSet ownerless;
  for (const AliasDef& alias : rules.aliases) file_from(alias.entry, std::nullopt, ownerless);
  for (const SingleAliasDef& alias : rules.single_aliases) file_from(alias.entry, std::nullopt, ownerless);
  return keys;
}

std::optional<KeyTemplate> parse_key_template(std::string_view name, std::size_t alias_index) {
  KeyTemplate tmpl;
  tmpl.alias_index = alias_index;
  // An angle bracket is tried before the named openers and decides the outcome alone. The name
  // add_<building>_cost gives prefix add_, name building and suffix _cost; a '<' with no '>' after
  // it gives no template, even if a bracketed hole is also present.
  if (std::size_t open = name.find('<'); open != std::string_view::npos) {
    std::size_t close = name.find('>', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    tmpl.prefix = name.substr(0, open);
    tmpl.name = name.substr(open + 1, close - open - 1);
    tmpl.suffix = name.substr(close + 1);
    tmpl.kind = 0;
    return tmpl;
  }
  struct Opener {
    std::string_view text;
    std::uint8_t kind;
  };
  static constexpr Opener kOpeners[] = {
      {"value_set[", 2}, {"complex_enum[", 1}, {"value[", 2}, {"enum[", 1}};
  const Opener* best = nullptr;
  std::size_t best_start = 0;
  std::size_t best_close = 0;
  // The leftmost opener wins. In complex_enum[x] the text enum[ is also found, at 8, but
  // complex_enum[ starts at 0, so the prefix is empty and not complex_. An opener without a
  // closing bracket after it rejects the whole name.
  for (const Opener& opener : kOpeners) {
    std::size_t start = name.find(opener.text);
    if (start == std::string_view::npos) continue;
    std::size_t close = name.find(']', start + opener.text.size());
    if (close == std::string_view::npos) return std::nullopt;
    if (best == nullptr || start < best_start) {
      best = &opener;
      best_start = start;
      best_close = close;
    }
  }
  if (best == nullptr) return std::nullopt;
  // For has_enum[colour]_x the opener starts at 4, the inner name at 9 and the bracket closes at
  // 15, giving has_, colour and _x.
  const std::size_t inner = best_start + best->text.size();
  tmpl.prefix = name.substr(0, best_start);
  tmpl.name = name.substr(inner, best_close - inner);
  tmpl.suffix = name.substr(best_close + 1);
  tmpl.kind = best->kind;
  return tmpl;
}

KeyTree build_key_tree(const RuleEntry* entries, std::size_t count) {
  KeyTree tree;
  // Groups are few per list; a map from key to group position keeps long lists linear.
  TextMap<std::size_t> positions;
  // Only node and leaf rules with a literal key are grouped; the others are skipped but keep their
  // positions, so p still indexes the original list. A leaf a, a node b and a node a give group a
  // with leaf 0 and node 2, then group b with node 1.
  for (std::size_t p = 0; p < count; ++p) {
    const Rule& rule = entries[p].rule;
    const Field* left = nullptr;
    bool is_node = false;
    if (const auto* node = std::get_if<NodeRule>(&rule)) {
      left = &node->left;
      is_node = true;
    } else if (const auto* leaf = std::get_if<LeafRule>(&rule)) {
      left = &leaf->left;
    }
    if (left == nullptr) continue;
    const auto* key = std::get_if<SpecificField>(left);
    if (key == nullptr) continue;
    auto [it, inserted] = positions.try_emplace(key->text, tree.size());
    if (inserted) tree.push_back(RuleKeyGroup{key->text, {}, {}, {}});
    RuleKeyGroup& group = tree[it->second];
    (is_node ? group.node_rules : group.leaf_rules).push_back(p);
  }
  // Subtrees are built once the grouping is complete, one for each node rule in order. That keeps
  // children[i] matched to node_rules[i], also when a key has several node rules.
  for (RuleKeyGroup& group : tree) {
    group.children.reserve(group.node_rules.size());
    for (std::size_t p : group.node_rules) {
      group.children.push_back(build_key_tree(std::get<NodeRule>(entries[p].rule).rules));
    }
  }
  return tree;
}

KeyTree build_key_tree(const RuleList& list) { return build_key_tree(list.begin(), list.size()); }

std::optional<NamedDefinition> find_definition(const RuleSet& rules, std::uint8_t kind, std::string_view name) {
  // The kind is compared as well because a type and an enum may share a name. The scan follows
  // load order, and a file number outside the list gives an empty path while the rest of the site
  // is still returned.
  for (const DefinitionRecord& site : rules.definition_sites) {
    if (site.kind != kind || site.name != name) continue;
    std::string file = site.file < rules.definition_files.size() ? rules.definition_files[site.file] : std::string();
    return NamedDefinition{site.name, std::move(file), site.line, site.column, site.kind};
  }
  return std::nullopt;
}

bool enum_contains(const RuleSet& rules, std::size_t enum_index, std::string_view value) {
  // The fallback compares the written values directly, so the answer is also available before
  // build has filled the folded sets. An index outside the enums makes at() throw there.
  if (enum_index < rules.enum_folded_values.size()) {
    return folded_contains(rules.enum_folded_values[enum_index], value);
  }
  const auto& values = rules.enums.at(enum_index).values;
  return std::any_of(values.begin(), values.end(),
                     [&](const std::string& v) { return support::ascii_iequals(v, value); });
}

bool enum_has_at_value(const RuleSet& rules, std::size_t enum_index) {
  if (enum_index < rules.enum_at_flags.size()) return rules.enum_at_flags[enum_index];
  const auto& values = rules.enums.at(enum_index).values;
  return std::any_of(values.begin(), values.end(),
                     [](const std::string& v) { return !v.empty() && v.front() == '@'; });
}

int value_set_contains(const RuleSet& rules, std::string_view value_set, std::string_view value) {
  // A missing or empty folded set is not yet an answer: the written values are checked next, and
  // only if those are missing or empty too is the result 2. Callers must therefore not read the
  // result as a plain yes or no.
  if (auto it = rules.folded_value_sets.find(value_set);
      it != rules.folded_value_sets.end() && !it->second.empty()) {
    return folded_contains(it->second, value) ? 1 : 0;
  }
  auto it = rules.value_sets.find(value_set);
  if (it == rules.value_sets.end() || it->second.empty()) return 2;
  return std::any_of(it->second.begin(), it->second.end(),
                     [&](const std::string& v) { return support::ascii_iequals(v, value); })
             ? 1
             : 0;
}

bool is_known_variable(const RuleSet& rules, std::string_view name) {
  // An empty name set leads to the slower scan below, which cuts each value at '@' just as build
  // does, so both routes accept the same names.
  if (!rules.variable_names.empty()) {
    if (!support::has_ascii_upper(name)) return rules.variable_names.contains(name);
    // Lower-cased into a buffer owned by the calling thread and reused between calls.
    thread_local std::string buffer;
    buffer.assign(name);
    support::ascii_lower_in_place(buffer);
    return rules.variable_names.contains(std::string_view(buffer));
  }
  auto it = rules.value_sets.find(std::string_view("variable"));
  if (it == rules.value_sets.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(), [&](const std::string& v) {
    std::string_view cut = v;
    return support::ascii_iequals(cut.substr(0, cut.find('@')), name);
  });
}

// A candidate has been matched on its first byte at most; the rest of the prefix, the hole and the
// suffix are left to the caller. The returned pointers refer into the category's templates and
// hold only while that vector is unchanged.
KeyTemplateCandidates alias_key_candidates(const AliasCategory& category, std::string_view key) {
  KeyTemplateCandidates out;
  const std::vector<std::size_t>* by_byte = nullptr;
  if (!key.empty() && !category.first_byte_templates.empty()) {
    auto it = category.first_byte_templates.find(static_cast<std::uint8_t>(key.front()));
    if (it != category.first_byte_templates.end()) by_byte = &it->second;
  }
  const auto& any = category.any_key_templates;
  std::size_t a = 0;
  std::size_t b = 0;
  const std::size_t b_size = by_byte ? by_byte->size() : 0;
  out.reserve(any.size() + b_size);
  // Merges two ascending lists: positions 0 and 3 without a prefix and 1 and 4 for the byte come
  // out as 0, 1, 3, 4. An empty key has no first byte, so it gets only the templates without a
  // prefix.
  while (a < any.size() || b < b_size) {
    std::size_t next;
    if (b >= b_size || (a < any.size() && any[a] < (*by_byte)[b])) {
      next = any[a++];
    } else {
      next = (*by_byte)[b++];
    }
    out.push_back(&category.templates[next]);
  }
  return out;
}

std::pair<TextMap<std::string>, TextMap<std::vector<ValueSetWrite>>> collect_value_set_writers(
    const RuleSet& rules) {
  TextMap<std::string> writers;
  TextMap<std::vector<ValueSetWrite>> params;
  for (const AliasDef& alias : rules.aliases) {
    std::string_view key = alias.key;
    std::size_t colon = key.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view category = key.substr(0, colon);
    // The category must match in this exact case, while the name is folded. A trigger and an
    // effect with the same name therefore share one entry.
    if (category != "trigger" && category != "effect") continue;
    std::string name = ascii_lower(key.substr(colon + 1));
    // The first alias of a name that writes a value set decides the writer. The write parameters
    // behave differently: those of later aliases with the same name are appended.
    if (auto set = first_written_value_set(alias.entry)) writers.try_emplace(name, std::move(*set));
    std::vector<ValueSetWrite> writes;
    collect_value_set_writes(alias.entry, writes);
    if (!writes.empty()) {
      auto& list = params[name];
      list.insert(list.end(), std::make_move_iterator(writes.begin()),
                  std::make_move_iterator(writes.end()));
    }
  }
  return {std::move(writers), std::move(params)};
}

namespace {

// Lists already searched without a hit are skipped, so shared lists are searched once.
bool uses_params(const RuleEntry& entry, RuleListSeenSet& clean) {
  const Rule& rule = entry.rule;
  if (const auto* node = std::get_if<NodeRule>(&rule)) {
    if (is_scripted_effect_params(node->left)) return true;
  } else if (const auto* leaf = std::get_if<LeafRule>(&rule)) {
    if (is_scripted_effect_params(leaf->left) || is_scripted_effect_params(leaf->right)) {
      return true;
    }
  } else if (const auto* value = std::get_if<LeafValueRule>(&rule)) {
    if (is_scripted_effect_params(value->right)) return true;
  }
  const RuleList* list = child_list(rule);
  // Only lists searched to the end without a hit are in the set, so skipping one cannot hide a
  // use. A hit returns up through all the callers at once, before the lists on the way are marked.
  if (list == nullptr || list->empty() || clean.contains(list->identity())) return false;
  for (const RuleEntry& child : *list) {
    if (uses_params(child, clean)) return true;
  }
  clean.insert(list->identity());
  return false;
}

}  // namespace

bool uses_scripted_effect_params(const RuleEntry& entry) {
  // The set starts empty on each call, so lists shared between separate entries are searched again
  // for each entry.
  RuleListSeenSet clean;
  return uses_params(entry, clean);
}

}  // namespace qelvok::rules
