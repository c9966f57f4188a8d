/*
 * Turns parsed enum and complex enum entries into definitions that own their text. Both readers
 * take the description from the comment group or else the name, and return early with the lists
 * empty when the entry's value is not a block. A complex enum gets no values here: its name block
 * goes to a recursive reader that builds a tree of nodes, leaves and bare names, and its path keys
 * fill the path options. Unknown keys are passed over without a finding.
 */
#include "rules/enums.hpp"

#include "rules/types.hpp"

namespace qelvok::rules {

namespace {

using parser::ChildKind;
using parser::ParsedFile;
using string_table::StringTable;


// An engaged result wins even when its text is empty; the name stands in for nullopt alone.
std::string description_of(const CommentLines& group, std::string_view name) {
  if (auto doc = documentation_text(group)) return std::move(*doc);
  return std::string(name);
}

// The stored text of a bare token or quoted string (quotes kept), else none.
std::optional<std::string> stored_text(const parser::Value& v, const StringTable& table) {
  if (const auto* t = std::get_if<parser::Token>(&v)) return id_text(table, t->text.exact);
  if (const auto* q = std::get_if<parser::Quoted>(&v)) return id_text(table, q->text.exact);
  return std::nullopt;
}

}  // namespace

EnumDef read_enum(std::string_view name, const parser::Entry& entry, const CommentLines& group,
                  const ParsedFile& file, const StringTable& table) {
  EnumDef def;
  def.name = std::string(name);
  def.description = description_of(group, name);
  if (!is_block(entry.value)) return def;
  for (const parser::ChildRef ref : file.block(entry.value)) {
    std::string value;
    if (ref.kind == ChildKind::Entry) {
      value = key_text(file.entry(ref), table);
    } else if (ref.kind == ChildKind::BareValue) {
      value = value_text(file.bare_value(ref).value, table);
    } else {
      continue;
    }
    // Empty texts are dropped, while duplicates stay and document order is kept.
    if (!value.empty()) def.values.push_back(std::move(value));
  }
  return def;
}

ComplexEnumDef read_complex_enum(std::string_view name, const parser::Entry& entry,
                                 const CommentLines& group, const ParsedFile& file,
                                 const StringTable& table) {
  ComplexEnumDef def;
  def.name = std::string(name);
  def.description = description_of(group, name);
  if (!is_block(entry.value)) return def;
  for (const parser::ChildRef ref : file.block(entry.value)) {
    if (ref.kind != ChildKind::Entry) continue;
    const parser::Entry& e = file.entry(ref);
    const std::string key = key_text(e, table);
    if (key == "name") {
      if (is_block(e.value)) {
        // A second name block replaces the tree of the first, whereas every path entry adds to the
        // list.
        def.name_tree = name_tree::Entries{read_name_tree(file.block(e.value), file, table)};
      }
    } else if (key == "path") {
      def.path_options.paths.push_back(path_value(value_text(e.value, table)));
    } else if (key == "path_file") {
      // When repeated, the last path_file wins, and path_extension follows the same rule.
      def.path_options.path_file = value_text(e.value, table);
    } else if (key == "path_extension") {
      def.path_options.path_extension = value_text(e.value, table);
    } else if (key == "path_strict") {
      // A later "no" does not reset an earlier "yes".
      if (value_text(e.value, table) == "yes") def.path_options.path_strict = true;
    } else if (key == "start_from_root") {
      if (value_text(e.value, table) == "yes") def.start_from_root = true;
    }
  }
  return def;
}

std::vector<NameTreeEntry> read_name_tree(Children children, const ParsedFile& file,
                                          const StringTable& table) {
  std::vector<NameTreeEntry> out;
  for (const parser::ChildRef ref : children) {
    if (ref.kind == ChildKind::Entry) {
      const parser::Entry& e = file.entry(ref);
      std::string key = key_text(e, table);
      if (is_block(e.value)) {
        out.emplace_back(name_tree::Node{
            std::move(key), name_tree::Entries{read_name_tree(file.block(e.value), file, table)}});
      } else {
        const std::string v = value_text(e.value, table);
        // The leaf is kept whatever its value, and the flag records the match: `a = this` gives
        // true, `a = other` gives false.
        out.emplace_back(name_tree::Leaf{std::move(key), v == "this" || v == "enum_name"});
      }
    } else if (ref.kind == ChildKind::BareValue) {
      const auto text = stored_text(file.bare_value(ref).value, table);
      // The comparison sees the quotes of a quoted string, so a bare this adds an entry and "this"
      // in quotes does not.
      if (text && (*text == "this" || *text == "enum_name")) out.emplace_back(name_tree::BareName{});
    }
  }
  return out;
}

}  // namespace qelvok::rules
