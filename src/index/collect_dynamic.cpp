// Dynamic values of one file: complex-enum values and scripted effect parameters.
#include <algorithm>

#include "index/collect.hpp"
#include "index/dynamic_values.hpp"
#include "index/path_match.hpp"

namespace qelvok::index::dynamic_values {

namespace {

// The exact text, one pair of enclosing quotes removed; none when the id does not resolve.
std::optional<std::string> stripped_text(const string_table::StringTable& table, string_table::StringId id) {
  // The text "a" in quotes becomes a, while a lone quote character is too short to be a pair. Two
  // quotes alone give an empty text that is present, which differs from the missing result of an
  // unresolved id.
  auto text = string_table::resolve(table, id);
  if (text && text->size() > 1 && text->front() == '"' && text->back() == '"') *text = text->substr(1, text->size() - 2);
  return text;
}

// Value kinds other than tokens and quoted texts, blocks among them, have no id, and callers use
// that to skip them or to go down into the block.
std::optional<string_table::StringId> text_id(const parser::Value& value) {
  if (const auto* token = std::get_if<parser::Token>(&value)) return token->text.exact;
  if (const auto* quoted = std::get_if<parser::Quoted>(&value)) return quoted->text.exact;
  return std::nullopt;
}

void push(std::vector<std::string>& out, std::optional<std::string> text) {
  if (text) out.push_back(std::move(*text));
}

// Walks the name tree and the script side by side. The tree nodes form the outer loop and each one
// scans all the children, so values come out by node first and by file order within a node. A tree
// that holds no entries adds nothing and ends the descent.
void walk_name_tree(const rules::ComplexEnumNameTree& tree, std::span<const parser::ChildRef> children,
                    const parser::ParsedFile& file, const string_table::StringTable& table,
                    std::vector<std::string>& out) {
  const auto* entries = std::get_if<rules::name_tree::Entries>(&tree);
  if (entries == nullptr) return;
  for (const rules::NameTreeEntry& node : entries->entries) {
    if (const auto* inner = std::get_if<rules::name_tree::Node>(&node)) {
      for (const parser::ChildRef& ref : children) {
        if (ref.kind != parser::ChildKind::Entry) continue;
        const parser::Entry& entry = file.entry(ref);
        const auto* block = std::get_if<parser::Block>(&entry.value);
        if (block == nullptr) continue;
        // The block's own key is the enum value here. The block's contents are not walked for this
        // node.
        if (inner->key == "enum_name") {
          push(out, stripped_text(table, entry.key.exact));
        } else if (inner->key == "scalar" || interned_eq_ignore_case(table, entry.key.exact, inner->key) == 1) {
          // Reached when the node is "scalar", which accepts any key, or when the key equals the
          // node's key. Both then go one level down in the tree and in the script together.
          walk_name_tree(inner->children, file.block(*block), file, table, out);
        }
      }
    } else if (const auto* leaf = std::get_if<rules::name_tree::Leaf>(&node)) {
      for (const parser::ChildRef& ref : children) {
        if (ref.kind != parser::ChildKind::Entry) continue;
        const parser::Entry& entry = file.entry(ref);
        if (std::holds_alternative<parser::Block>(entry.value)) continue;
        // A name leaf takes the value: a leaf "tag" reads "x" from tag = x, and a leaf "scalar"
        // reads the value under any key.
        if (leaf->is_name) {
          if (leaf->key != "scalar" && interned_eq_ignore_case(table, entry.key.exact, leaf->key) != 1) continue;
          if (const auto id = text_id(entry.value)) push(out, stripped_text(table, *id));
        } else if (leaf->key == "enum_name") {
          // Here the key is taken instead and the value is ignored, so x = 1 gives "x".
          push(out, stripped_text(table, entry.key.exact));
        }
      }
    } else {
      // The remaining kind of node takes the bare values of the list: { a b } gives "a" and "b".
      // Bare blocks have no text id and drop out.
      for (const parser::ChildRef& ref : children) {
        if (ref.kind != parser::ChildKind::BareValue) continue;
        if (const auto id = text_id(file.bare_value(ref).value)) push(out, stripped_text(table, *id));
      }
    }
  }
}

// The callback's result carries no meaning, so it is discarded; an id without text simply adds no
// names.
void scan_text(const string_table::StringTable& table, string_table::StringId id, std::vector<std::string>& out) {
  (void)string_table::with_text(table, id, [&](std::string_view text) {
    extract_params(text, out);
    return true;
  });
}

void collect_params(std::span<const parser::ChildRef> children, const parser::ParsedFile& file,
                    const string_table::StringTable& table, std::vector<std::string>& out) {
  for (const parser::ChildRef& ref : children) {
    const parser::Value* value = nullptr;
    if (ref.kind == parser::ChildKind::Entry) {
      const parser::Entry& entry = file.entry(ref);
      // Keys are scanned as well as values, since a parameter can be part of a key, as in
      // $TAG$_flag = yes.
      scan_text(table, entry.key.exact, out);
      value = &entry.value;
    } else if (ref.kind == parser::ChildKind::BareValue) {
      value = &file.bare_value(ref).value;
    } else {
      continue;
    }
    if (const auto id = text_id(*value)) {
      scan_text(table, *id, out);
    } else if (const auto* block = std::get_if<parser::Block>(value)) {
      collect_params(file.block(*block), file, table, out);
    }
  }
}

}  // namespace

void extract_params(std::string_view text, std::vector<std::string>& out) {
  std::size_t from = 0;
  // Dollar signs are paired from left to right, and one left without a partner ends this pass.
  while (true) {
    const auto open = text.find('$', from);
    if (open == std::string_view::npos) break;
    const auto close = text.find('$', open + 1);
    if (close == std::string_view::npos) break;
    std::string_view param = text.substr(open + 1, close - open - 1);
    // The default is cut at the first bar, so $N|5$ gives "N" and $|5$ gives nothing.
    if (const auto bar = param.find('|'); bar != std::string_view::npos) param = param.substr(0, bar);
    if (!param.empty()) out.emplace_back(param);
    // Continuing behind the closing sign keeps it from opening the next pair: $A$b$C$ gives "A"
    // and "C", not "b".
    from = close + 1;
  }
  // The second pass starts over from the front, so block names follow all dollar names of the
  // text. From "[[!ALT] $V$ ]" come first "V" and then "ALT".
  from = 0;
  while (true) {
    const auto open = text.find("[[", from);
    if (open == std::string_view::npos) break;
    const auto close = text.find(']', open + 2);
    if (close == std::string_view::npos) break;
    std::string_view name = text.substr(open + 2, close - open - 2);
    if (!name.empty() && name.front() == '!') name.remove_prefix(1);
    if (!name.empty()) out.emplace_back(name);
    from = close + 1;
  }
}

type_index::FileValues collect_file_dynamic_values(const rules::RuleSet& rules, const parser::ParsedFile& file,
                                                   std::string_view path, const string_table::StringTable& table) {
  type_index::FileValues map;
  const path_match::NormalizedPath normalized = path_match::normalize(path);
  for (const rules::ComplexEnumDef& def : rules.complex_enums) {
    if (!path_match::type_matches(def.path_options, normalized)) continue;
    std::vector<std::string> values;
    // From the root, the tree is applied to the top-level entries themselves. Otherwise it is
    // applied to the contents of each top-level block in turn, and the keys of those blocks are
    // ignored.
    if (def.start_from_root) {
      walk_name_tree(def.name_tree, file.children, file, table, values);
    } else {
      for (const parser::ChildRef& ref : file.children) {
        if (ref.kind != parser::ChildKind::Entry) continue;
        const parser::Entry& entry = file.entry(ref);
        if (const auto* block = std::get_if<parser::Block>(&entry.value))
          walk_name_tree(def.name_tree, file.block(*block), file, table, values);
      }
    }
    // Leaves before the map is indexed, so an enum without values gets no key. Enums sharing a
    // name extend one list, and repeated values stay.
    if (values.empty()) continue;
    auto& list = map[def.name];
    for (std::string& v : values) list.push_back(std::move(v));
  }
  if (rules.supplies_scripted_effect_params) {
    std::string folded(path);
    for (char& c : folded) c = (c == '\\') ? '/' : ascii_lower(c);
    if (path_match::contains_segment(folded, "common/scripted_effects") ||
        path_match::contains_segment(folded, "common/scripted_triggers")) {
      std::vector<std::string> names;
      collect_params(file.children, file, table, names);
      // Sorting must come first because std::unique removes only neighbouring repeats.
      std::sort(names.begin(), names.end());
      names.erase(std::unique(names.begin(), names.end()), names.end());
      if (!names.empty()) map["scripted_effect_params"] = std::move(names);
    }
  }
  return map;
}

}  // namespace qelvok::index::dynamic_values
