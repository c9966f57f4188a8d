/*
 * Copies names and values out of already parsed section children into plain definition structs.
 * Each reader walks the section's child references, passes over those that are not entries,
 * resolves key text through the string table and appends to a vector the caller owns. Nested
 * settings go through child_value for a single text and child_list for a list, so a missing
 * setting becomes nullopt or an empty list, not an error. Nothing is kept between calls.
 */
#include "rules/scopes_links.hpp"

namespace qelvok::rules {

namespace {

using parser::ChildKind;
using parser::ParsedFile;
using string_table::StringTable;


}  // namespace

// Returns a view into the caller's characters, so the text behind it must outlive the result; the
// readers below keep the key in a named local for that reason. A text made up of quotes alone
// comes back empty.
std::string_view strip_quotes_at_ends(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

std::vector<std::string> list_items(const parser::Entry& entry, const ParsedFile& file,
                                    const StringTable& table) {
  std::vector<std::string> out;
  if (!is_block(entry.value)) return out;
  for (const parser::ChildRef ref : file.block(entry.value)) {
    std::string item;
    if (ref.kind == ChildKind::Entry) {
      item = key_text(file.entry(ref), table);
    } else if (ref.kind == ChildKind::BareValue) {
      item = value_text(file.bare_value(ref).value, table);
    } else {
      continue;
    }
    if (!item.empty()) out.push_back(std::move(item));
  }
  return out;
}

std::optional<std::string> child_value(Children children, std::string_view name,
                                       const ParsedFile& file, const StringTable& table) {
  for (const parser::ChildRef ref : children) {
    if (ref.kind != ChildKind::Entry) continue;
    const parser::Entry& e = file.entry(ref);
    // A block with the right key does not end the search: with `prefix = { }` followed by `prefix
    // = x` the result is "x".
    if (is_block(e.value) || key_text(e, table) != name) continue;
    return value_text(e.value, table);
  }
  return std::nullopt;
}

std::vector<std::string> child_list(Children children, std::string_view name,
                                    const ParsedFile& file, const StringTable& table) {
  for (const parser::ChildRef ref : children) {
    if (ref.kind != ChildKind::Entry) continue;
    const parser::Entry& e = file.entry(ref);
    // The first entry with this key decides the result. If its value is not a block the list is
    // empty, even when a later entry of the same name holds a block.
    if (key_text(e, table) == name) return list_items(e, file, table);
  }
  return {};
}

void read_scopes(Children section, const ParsedFile& file, const StringTable& table,
                 std::vector<ScopeDef>& scopes) {
  for (const parser::ChildRef ref : section) {
    if (ref.kind != ChildKind::Entry) continue;
    const parser::Entry& e = file.entry(ref);
    if (!is_block(e.value)) continue;
    const std::string key = key_text(e, table);
    const std::string_view name = strip_quotes_at_ends(key);
    // Tested after the quotes are gone, so a key of nothing but quotes is dropped as well.
    if (name.empty()) continue;
    const Children children = file.block(e.value);
    scopes.push_back(ScopeDef{std::string(name), child_list(children, "aliases", file, table),
                              child_list(children, "is_subscope_of", file, table)});
  }
}

void read_links(Children section, const ParsedFile& file, const StringTable& table,
                std::vector<LinkDef>& links, std::vector<std::string>& link_names) {
  for (const parser::ChildRef ref : section) {
    if (ref.kind != ChildKind::Entry) continue;
    const parser::Entry& e = file.entry(ref);
    const std::string key = key_text(e, table);
    if (!is_block(e.value)) {
      // A link written without a block adds its lowercased name but no LinkDef, so link_names can
      // grow longer than links.
      if (!key.empty()) link_names.push_back(ascii_lower(key));
      continue;
    }
    const std::string_view name = strip_quotes_at_ends(key);
    if (name.empty()) continue;
    const Children children = file.block(e.value);
    LinkDef link;
    link.name = std::string(name);
    link.prefix = child_value(children, "prefix", file, table);
    // The name list gets the lowercased form, while the LinkDef keeps the case as written.
    link_names.push_back(ascii_lower(link.name));
    link.output_scope = child_value(children, "output_scope", file, table);
    link.input_scopes = child_list(children, "input_scopes", file, table);
    // `input_scopes = x` is not a block, so child_list gives nothing and the value is read again
    // as a single text, becoming a list of one. An empty block also lands here, but child_value
    // passes over blocks.
    if (link.input_scopes.empty()) {
      if (auto single = child_value(children, "input_scopes", file, table)) {
        link.input_scopes.push_back(std::move(*single));
      }
    }
    const auto from_data = child_value(children, "from_data", file, table);
    // A missing from_data and every text other than "yes", in whatever letter case, give false.
    link.from_data = from_data && ascii_lower(*from_data) == "yes";
    // data_source may be repeated. child_value would stop at the first one, so this loop gathers
    // them all in document order.
    for (const parser::ChildRef c : children) {
      if (c.kind != ChildKind::Entry) continue;
      const parser::Entry& ce = file.entry(c);
      if (is_block(ce.value) || key_text(ce, table) != "data_source") continue;
      link.data_source.push_back(value_text(ce.value, table));
    }
    links.push_back(std::move(link));
  }
}

void read_modifiers(Children section, const ParsedFile& file, const StringTable& table,
                    std::vector<ModifierDef>& modifiers) {
  for (const parser::ChildRef ref : section) {
    if (ref.kind != ChildKind::Entry) continue;
    const parser::Entry& e = file.entry(ref);
    std::string key = key_text(e, table);
    if (key.empty()) continue;
    modifiers.push_back(ModifierDef{std::move(key), value_text(e.value, table)});
  }
}

void read_modifier_categories(
    Children section, const ParsedFile& file, const StringTable& table,
    std::vector<std::pair<std::string, std::vector<std::string>>>& categories) {
  for (const parser::ChildRef ref : section) {
    if (ref.kind != ChildKind::Entry) continue;
    const parser::Entry& e = file.entry(ref);
    if (!is_block(e.value)) continue;
    std::string key = key_text(e, table);
    if (key.empty()) continue;
    // Repeated category names are each appended; nothing is merged here.
    categories.emplace_back(std::move(key),
                            child_list(file.block(e.value), "supported_scopes", file, table));
  }
}

void read_localisation_commands(Children section, const ParsedFile& file,
                                const StringTable& table, std::vector<std::string>& commands) {
  for (const parser::ChildRef ref : section) {
    if (ref.kind != ChildKind::Entry) continue;
    const std::string key = key_text(file.entry(ref), table);
    // White space goes first, because quotes are removed at the very ends only: a blank outside a
    // quote would otherwise shield it.
    const std::string_view name = strip_quotes_at_ends(trim_white_space(key));
    if (name.empty()) continue;
    // Skips names wrapped in angle brackets, such as `<name>`. front() and back() need the empty
    // test above.
    if (name.front() == '<' && name.back() == '>') continue;
    commands.push_back(ascii_lower(name));
  }
}

}  // namespace qelvok::rules
