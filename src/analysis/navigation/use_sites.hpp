#pragma once
// The places in parsed script files where one entity (a rules type and an instance name) is
// used: a statement whose value spells the name (ASCII case ignored) where the rule walk records
// a reference to the entity (a value use), and a statement whose key one of the type's name
// templates makes from the name where the rule walk lets that template make it (a key use: the
// rules at the key match it through the type, or they describe nothing there; the closed files'
// records read keys the same way). Each use is located at the name's own characters.
//
// Positions are those of the tree: 1-based lines, columns in characters.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "info/references.hpp"
#include "info/workspace_info.hpp"

namespace qelvok::parser {
struct ParsedFile;
}
namespace qelvok::rules {
struct RuleSet;
}
namespace qelvok::string_table {
struct StringTable;
}

namespace qelvok::analysis::navigation {

// A file named by text with a recorded range whose start is a site's position.
struct SiteRecord {
  std::string file;
  info::Range range;
  friend bool operator==(const SiteRecord&, const SiteRecord&) = default;
};

// The starts of definitions standing in one file (of any type and name).
struct FileDefinitionStarts {
  std::string file;
  std::vector<parser::Position> starts;
};

struct UseSite {
  std::shared_ptr<const std::string> file;
  info::Range range;       // the whole statement
  info::Range name_range;  // the name's own characters: in the value, or in the key after a template's prefix
};

// The use sites of (type, name) in the files, file by file in order, within a file in walk order
// (parents before children, a value use before a key use of the same statement). A key use at
// one of the entity's `definitions` or at one of the `other_definitions` is left out. `root`
// makes the workspace-relative path the rule walk needs; `derived` gives its key index, name
// templates and rule keywords; a block whose key only a name template makes a call is one where
// the key names an instance `types` knows.
using UseSiteFiles = std::vector<std::pair<std::string, std::shared_ptr<const parser::ParsedFile>>>;

std::vector<UseSite> collect_use_sites(std::string_view type_name, std::string_view instance_name,
                                       const UseSiteFiles& files, const rules::RuleSet& rules,
                                       const info::DerivedIndex& derived, std::optional<std::string_view> root,
                                       const string_table::StringTable& strings,
                                       std::span<const SiteRecord> definitions,
                                       std::span<const FileDefinitionStarts> other_definitions,
                                       const index::type_index::TypeIndex* types);

// The entity of which the token at `at` (1-based line, character column, the token's ends
// included) is a use, by the walk's own tests: on a key, an instance `types` knows (ASCII case
// ignored) from whose name a name template of its type makes the key (inside the quotes of a
// quoted key), where the rule walk lets that template make it, unless the file defines an
// instance at that key; on a value (of a statement, or without key), the reference the rule walk
// records there to the name it spells. `derived` holds the rules' key index, name templates and
// keywords.
struct UsedEntity {
  std::string type_name;  // the type key, without a subtype
  std::string name;       // as written, without quotes
  friend bool operator==(const UsedEntity&, const UsedEntity&) = default;
};
std::optional<UsedEntity> entity_use_at(const parser::ParsedFile& file, std::string_view path,
                                        const rules::RuleSet& rules, const string_table::StringTable& strings,
                                        const info::DerivedIndex& derived,
                                        const index::type_index::TypeIndex& types, parser::Position at);

}  // namespace qelvok::analysis::navigation
