#pragma once
// The sections of a rules file that declare the scope vocabulary: "scopes", "links",
// "modifiers", "modifier_categories" and "localisation_commands"; and the small lookups over a
// definition's children that their readers share.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rules/convert.hpp"
#include "rules/model.hpp"

namespace qelvok::rules {

// The items of an entry's block value: entries give their key text, bare values their value
// text; comments nothing; empty texts skipped. A value that is not a block gives no items.
std::vector<std::string> list_items(const parser::Entry& entry, const parser::ParsedFile& file,
                                    const string_table::StringTable& table);

// The value text of the first child entry keyed exactly `name` whose value is not a block.
std::optional<std::string> child_value(Children children, std::string_view name,
                                       const parser::ParsedFile& file,
                                       const string_table::StringTable& table);

// `list_items` of the first child entry keyed exactly `name`, whatever its value.
std::vector<std::string> child_list(Children children, std::string_view name,
                                    const parser::ParsedFile& file,
                                    const string_table::StringTable& table);

// The section readers append to these outputs in document order; the converter puts them into
// the rule set's members (names into sets, categories into a map where a later name wins).
void read_scopes(Children section, const parser::ParsedFile& file,
                 const string_table::StringTable& table, std::vector<ScopeDef>& scopes);
void read_links(Children section, const parser::ParsedFile& file,
                const string_table::StringTable& table, std::vector<LinkDef>& links,
                std::vector<std::string>& link_names);
void read_modifiers(Children section, const parser::ParsedFile& file,
                    const string_table::StringTable& table, std::vector<ModifierDef>& modifiers);
void read_modifier_categories(
    Children section, const parser::ParsedFile& file, const string_table::StringTable& table,
    std::vector<std::pair<std::string, std::vector<std::string>>>& categories);
void read_localisation_commands(Children section, const parser::ParsedFile& file,
                                const string_table::StringTable& table,
                                std::vector<std::string>& commands);

// The key with every double-quote character at either end removed.
std::string_view strip_quotes_at_ends(std::string_view text);

}  // namespace qelvok::rules
