/*
 * Builds a type definition from two sources: the directives in the comment group above the entry,
 * then the entries inside its block, which are read second and so replace single-valued settings
 * from the directives. Subtypes are read as they are met, while the localisation and modifiers
 * blocks are only remembered during that pass. Afterwards each remembered block is read twice,
 * once for the type's own items and once for its subtype blocks, whose items are added to the
 * subtypes already collected by name.
 */
#include "rules/types.hpp"

#include "support/unicode.hpp"

namespace qelvok::rules {

namespace {

namespace uc = qelvok::support::unicode;
using parser::ChildKind;
using parser::ParsedFile;
using string_table::StringTable;


// NAME of subtype[NAME] (longer than 8 characters, ending with ']').
std::optional<std::string_view> subtype_key_name(std::string_view key) {
  // For "subtype[x]" the size is 10, so substr(8, 1) gives "x"; "subtype[]" gives an empty name.
  // The result is a view into key, so the key string must stay alive while the name is used.
  if (key.size() > 8 && key.starts_with("subtype[") && key.back() == ']') {
    return key.substr(8, key.size() - 9);
  }
  return std::nullopt;
}

// Absent or empty: no items; braced: the brace list; otherwise the one value.
std::vector<std::string> list_directive(const CommentLines& lines, std::string_view key) {
  const auto v = find_directive(lines, key);
  if (!v || v->empty()) return {};
  // The size test stops a single brace from counting as both ends of a list. "{ a b }" gives two
  // items, while "a b" without braces stays one item.
  if (v->size() >= 2 && v->front() == '{' && v->back() == '}') return parse_brace_list(*v);
  return {*v};
}

// A directive present with an empty value counts as absent here, so the subtype fields filled
// through this are either unset or hold text.
std::optional<std::string> non_empty_directive(const CommentLines& lines, std::string_view key) {
  auto v = find_directive(lines, key);
  if (v && v->empty()) return std::nullopt;
  return v;
}

// The match is exact and case-sensitive; an absent directive and any other value both read as
// false.
bool yes_directive(const CommentLines& lines, std::string_view key) {
  const auto v = find_directive(lines, key);
  return v && *v == "yes";
}

// Called once per skip_root_key entry, with list carrying what earlier entries left. A block
// appends one item per non-empty bare value. A scalar other than "any" is stored as Specific when
// the list is empty, and otherwise folds the list into a single Multiple: entries a, b, c give
// Specific a, then Multiple {a, b}, then Multiple {a, b, c}.
void read_skip_root_key(const parser::Entry& e, const ParsedFile& file, const StringTable& table,
                        std::vector<SkipRootKey>& list) {
  if (is_block(e.value)) {
    for (const parser::ChildRef ref : file.block(e.value)) {
      if (ref.kind != ChildKind::BareValue) continue;
      std::string text = value_text(file.bare_value(ref).value, table);
      if (text.empty()) continue;
      if (text == "any") {
        list.emplace_back(skip_root_key::Any{});
      } else {
        list.emplace_back(skip_root_key::Specific{std::move(text)});
      }
    }
    return;
  }
  std::string text = value_text(e.value, table);
  if (text == "any") {
    list.emplace_back(skip_root_key::Any{});
    return;
  }
  if (list.empty()) {
    list.emplace_back(skip_root_key::Specific{std::move(text)});
    return;
  }
  skip_root_key::Multiple merged;
  // Once a Multiple stands at the front its negation is kept, so the operators of later scalars no
  // longer matter. Before that, the operator of the entry causing the merge decides.
  if (const auto* first = std::get_if<skip_root_key::Multiple>(&list.front())) {
    merged.negated = first->negated;
  } else {
    merged.negated = e.op != parser::Operator::Equals;
  }
  for (const SkipRootKey& k : list) {
    if (const auto* s = std::get_if<skip_root_key::Specific>(&k)) {
      merged.keys.push_back(s->key);
    } else if (const auto* m = std::get_if<skip_root_key::Multiple>(&k)) {
      merged.keys.insert(merged.keys.end(), m->keys.begin(), m->keys.end());
    }
  }
  merged.keys.push_back(std::move(text));
  // The merged item already holds the earlier keys, so the old items must go or those keys would
  // be listed twice.
  list.clear();
  list.emplace_back(std::move(merged));
}

SubtypeDefinition read_subtype(std::string_view name, const parser::Entry& e,
                               const CommentLines& group, const ParsedFile& file,
                               const StringTable& table) {
  SubtypeDefinition s;
  s.name = std::string(name);
  s.display_name = non_empty_directive(group, "display_name");
  s.abbreviation = non_empty_directive(group, "abbreviation");
  s.push_scope = non_empty_directive(group, "push_scope");
  s.starts_with = non_empty_directive(group, "starts_with");
  if (auto filter = read_type_key_filter(group)) s.type_key_filter = std::move(filter->keys);
  s.only_if_not = list_directive(group, "only_if_not");
  if (is_block(e.value)) {
    // type_key_field is a setting of the subtype, so it is taken out before conversion; left in,
    // it would be converted along with the rules.
    auto [children, key_field] = subtype_children(file.block(e.value), file, table);
    s.type_key_field = std::move(key_field);
    s.rules = convert_children(children, file, table);
  }
  return s;
}

std::optional<std::string> first_documentation_line(const CommentLines& lines) {
  for (const std::string& line : lines) {
    if (!is_documentation_line(line)) continue;
    // Takes off the whole run of leading '#', whatever its length, then the white space around the
    // text. Only the first documentation line is used, even if it turns out to be empty.
    std::string_view text = line;
    while (!text.empty() && text.front() == '#') text.remove_prefix(1);
    return std::string(trim_white_space(text));
  }
  return std::nullopt;
}

}  // namespace

std::optional<TypeKeyFilter> read_type_key_filter(const CommentLines& lines) {
  static constexpr std::string_view kKey = "type_key_filter";
  // Walking backwards makes the last usable directive win. A line that fails one of the tests is
  // passed over, so an earlier well-formed one can still be found.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (!is_directive_line(*it)) continue;
    std::string_view body = trim_white_space(std::string_view(*it).substr(2));
    if (!body.starts_with(kKey)) continue;
    body.remove_prefix(kKey.size());
    while (!body.empty()) {
      const auto d = uc::decode_utf8(body, 0);
      if (!uc::is_white_space(d.code_point)) break;
      body.remove_prefix(d.length);
    }
    TypeKeyFilter filter;
    if (body.starts_with("<>")) {
      filter.negated = true;
      body.remove_prefix(2);
    } else if (body.starts_with("=")) {
      body.remove_prefix(1);
    } else {
      // Reached when no accepted operator follows the name, which also turns away longer names
      // that merely begin with type_key_filter.
      continue;
    }
    const std::string value = value_before_comment(trim_white_space(body));
    if (value.empty()) {
      // An empty value yields one empty key, whereas "{}" yields a filter with no keys at all.
      filter.keys.emplace_back();
    } else if (value.size() >= 2 && value.front() == '{' && value.back() == '}') {
      filter.keys = parse_brace_list(value);
    } else {
      filter.keys.push_back(value);
    }
    return filter;
  }
  return std::nullopt;
}

std::vector<std::string> parse_brace_list(std::string_view text) {
  while (!text.empty() && (text.front() == '{' || text.front() == '}')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '{' || text.back() == '}')) text.remove_suffix(1);
  std::vector<std::string> out;
  for (std::string_view piece : split_white_space(text)) out.emplace_back(piece);
  return out;
}

std::pair<std::vector<parser::ChildRef>, std::optional<std::string>> subtype_children(
    Children children, const ParsedFile& file, const StringTable& table) {
  std::vector<parser::ChildRef> kept;
  std::optional<std::string> key_field;
  for (const parser::ChildRef ref : children) {
    if (ref.kind == ChildKind::Entry) {
      const parser::Entry& e = file.entry(ref);
      if (key_text(e, table) == "type_key_field") {
        // Later type_key_field entries are dropped from the children as well, but they do not
        // change the value.
        if (!key_field) key_field = value_text(e.value, table);
        continue;
      }
    }
    kept.push_back(ref);
  }
  return {std::move(kept), std::move(key_field)};
}

std::vector<TypeLocalisation> read_type_localisation(Children children, const ParsedFile& file,
                                                     const StringTable& table) {
  std::vector<TypeLocalisation> out;
  // The groups are looked up by child index, so the loop must run over all children and skip
  // unwanted ones rather than count entries separately.
  const std::vector<CommentLines> groups = comment_groups(children, file);
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (children[i].kind != ChildKind::Entry) continue;
    const parser::Entry& e = file.entry(children[i]);
    std::string key = key_text(e, table);
    // Subtype blocks stand among the plain entries; read_type_definition reads their contents in a
    // separate pass.
    if (key.starts_with("subtype[")) continue;
    std::string v = value_text(e.value, table);
    TypeLocalisation loc;
    loc.key = std::move(key);
    // The first '$' splits the value into what goes before and after it: "$_desc" gives an empty
    // prefix and the suffix "_desc". A further '$' stays in the suffix. Without any '$' the value
    // is a complete key.
    if (const std::size_t dollar = v.find('$'); dollar != std::string::npos) {
      loc.prefix = v.substr(0, dollar);
      loc.suffix = v.substr(dollar + 1);
    } else {
      loc.explicit_key = std::move(v);
    }
    loc.required = has_flag_directive(groups[i], "required");
    loc.optional = has_flag_directive(groups[i], "optional");
    loc.primary = has_flag_directive(groups[i], "primary");
    loc.replace_scopes = parse_replace_scopes(groups[i]);
    out.push_back(std::move(loc));
  }
  return out;
}

std::vector<TypeModifier> read_type_modifiers(Children children, const ParsedFile& file,
                                              const StringTable& table) {
  std::vector<TypeModifier> out;
  const std::vector<CommentLines> groups = comment_groups(children, file);
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (children[i].kind != ChildKind::Entry) continue;
    const parser::Entry& e = file.entry(children[i]);
    const std::string key = key_text(e, table);
    if (key.starts_with("subtype[")) continue;
    // A key may be written in quotes; without stripping them, the quote marks would end up in the
    // prefix and suffix. The view points into key, which therefore has to outlive it.
    const std::string_view k = strip_one_quote_pair(key);
    const std::string v = value_text(e.value, table);
    TypeModifier m;
    m.explicit_ = has_flag_directive(groups[i], "explicit");
    m.description = first_documentation_line(groups[i]);
    // The '$' may stand on either side, and the other side is then the category. Both "$_cost" = x
    // and x = "_cost$" are templates of category x, the first with suffix "_cost", the second with
    // prefix "_cost". The key is tested first, so a '$' in the value is left alone when both have
    // one. With no '$' the key is the category and the value is not stored.
    if (const std::size_t dollar = k.find('$'); dollar != std::string_view::npos) {
      m.prefix = std::string(k.substr(0, dollar));
      m.suffix = std::string(k.substr(dollar + 1));
      m.category = v;
      m.templated = true;
    } else if (const std::size_t vd = v.find('$'); vd != std::string::npos) {
      m.prefix = v.substr(0, vd);
      m.suffix = v.substr(vd + 1);
      m.category = key;
      m.templated = true;
    } else {
      m.category = key;
    }
    out.push_back(std::move(m));
  }
  return out;
}

std::string path_value(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  // Runs after the slashes are unified, so "game\events" also becomes "events". Only a leading
  // "game/" is removed, not one further inside the path.
  if (out.starts_with("game/")) out.erase(0, 5);
  return out;
}

TypeDefinition read_type_definition(std::string_view name, const parser::Entry& entry,
                                    const CommentLines& group, const ParsedFile& file,
                                    const StringTable& table) {
  TypeDefinition t;
  t.name = std::string(name);
  // Directives are read before the block so that its entries can override them: "unique = no" in
  // the block clears a "yes" from the comment group. An entry whose value is not a block still
  // returns with these settings.
  t.type_key_filter = read_type_key_filter(group);
  t.graph_related_types = list_directive(group, "graph_related_types");
  t.unique = yes_directive(group, "unique");
  t.type_per_file = yes_directive(group, "type_per_file");
  t.path_options.path_strict = yes_directive(group, "path_strict");
  t.should_be_used = yes_directive(group, "should_be_used");
  if (const auto v = find_directive(group, "severity")) t.severity_is_warning = *v == "warning";
  t.starts_with = find_directive(group, "starts_with");

  if (!is_block(entry.value)) return t;
  const Children body = file.block(entry.value);
  const std::vector<CommentLines> groups = comment_groups(body, file);
  // Only the block is remembered, so if a type has several localisation or modifiers blocks the
  // last one is used. Entries such as path and the subtypes add up instead.
  std::optional<Children> localisation;
  std::optional<Children> modifiers;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i].kind != ChildKind::Entry) continue;
    const parser::Entry& e = file.entry(body[i]);
    const std::string key = key_text(e, table);
    if (key.empty()) continue;
    if (key == "skip_root_key") {
      read_skip_root_key(e, file, table, t.skip_root_key);
    } else if (key == "localisation") {
      if (is_block(e.value)) localisation = file.block(e.value);
    } else if (key == "modifiers") {
      if (is_block(e.value)) modifiers = file.block(e.value);
    } else if (const auto sub = subtype_key_name(key)) {
      t.subtypes.push_back(read_subtype(*sub, e, groups[i], file, table));
    } else {
      const auto value = [&] { return value_text(e.value, table); };
      if (key == "path") {
        t.path_options.paths.push_back(path_value(value()));
      } else if (key == "path_file") {
        t.path_options.path_file = value();
      } else if (key == "path_extension") {
        t.path_options.path_extension = value();
      } else if (key == "path_strict") {
        t.path_options.path_strict = value() == "yes";
      } else if (key == "name_field") {
        t.name_field = value();
      } else if (key == "starts_with") {
        t.starts_with = value();
      } else if (key == "type_key_prefix") {
        t.type_key_prefix = value();
      } else if (key == "type_per_file") {
        t.type_per_file = value() == "yes";
      } else if (key == "unique") {
        t.unique = value() == "yes";
      } else if (key == "should_be_used") {
        t.should_be_used = value() == "yes";
      } else if (key == "severity") {
        t.severity_is_warning = value() == "warning";
      }
    }
  }

  // Subtype-specific blocks are matched after the whole body, so later subtypes are found.
  const auto add_to_subtypes = [&](Children block, auto read, auto member) {
    for (const parser::ChildRef ref : block) {
      if (ref.kind != ChildKind::Entry) continue;
      const parser::Entry& e = file.entry(ref);
      if (!is_block(e.value)) continue;
      const std::string key = key_text(e, table);
      const auto sub = subtype_key_name(key);
      // Plain entries are left out here because the read functions have already turned them into
      // items of the type itself. A block naming an unknown subtype adds nothing.
      if (!sub) continue;
      for (SubtypeDefinition& s : t.subtypes) {
        if (s.name != *sub) continue;
        auto items = read(file.block(e.value), file, table);
        // The member pointer lets one lambda fill either the localisation or the modifiers list.
        // Items are appended, so several blocks for the same subtype add up.
        auto& target = s.*member;
        target.insert(target.end(), std::make_move_iterator(items.begin()),
                      std::make_move_iterator(items.end()));
        // When two subtypes share a name, the first one receives the items.
        break;
      }
    }
  };
  if (localisation) {
    t.localisation = read_type_localisation(*localisation, file, table);
    add_to_subtypes(*localisation, read_type_localisation, &SubtypeDefinition::localisation);
  }
  if (modifiers) {
    t.modifiers = read_type_modifiers(*modifiers, file, table);
    add_to_subtypes(*modifiers, read_type_modifiers, &SubtypeDefinition::modifiers);
  }
  return t;
}

}  // namespace qelvok::rules
