#pragma once
// What one parsed script file contributes to the workspace info and its type index, and filing
// it. The type instances (with the subtype memberships, link records and archetype records the
// validation driver's hook adds) are collected without touching the index; filing extracts the
// rest of the file's information (names, variables, event targets, dynamic values, value-set
// members, rule-walk reference sites and name-template inputs) through the workspace info and
// integrates it. Also the export set, fingerprints and reference list of an indexed file.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "analysis/names.hpp"
#include "analysis/reference_record.hpp"
#include "index/collect.hpp"
#include "info/workspace_info.hpp"
#include "parser/tree.hpp"
#include "rules/rule_set.hpp"
#include "string_table/string_table.hpp"

namespace qelvok::analysis {

// What one file contributes, collected without touching the indexes: its type instances and,
// when extracted beforehand, the rest of its information (which then holds the instances).
struct FileCollection {
  index::collect::FileTypeCollection types;
  std::optional<info::FileInfoUpdate> extracted;
};

// Collects the file's instances for every type whose path options accept `relative_path`.
FileCollection collect_file(const rules::RuleSet& rules, const parser::ParsedFile& tree, std::string_view relative_path,
                            const string_table::StringTable& strings);

// The instances and the whole extraction of the file under `uri`, against the workspace info's
// derived index (`info::derived_index`, taken under its read lock); runs on any thread, so the
// files of a scan are extracted in parallel and only filed under the write lock.
FileCollection extract_file(std::shared_ptr<const info::DerivedIndex> derived, const rules::RuleSet& rules,
                            const parser::ParsedFile& tree, std::string_view uri, std::string_view relative_path,
                            const string_table::StringTable& strings);

// Files the file's information with `collection` under `uri` in the workspace info and its type
// index (copy on write): the extraction made beforehand when it was made for `uri` against the
// info's current derived index, else one made now. The file's earlier contributions must have
// been removed first (`info::remove_file`). With `uncounted` its instances do not count for the
// uniqueness check.
void integrate_file(info::WorkspaceInfo& info, std::string_view uri, const parser::ParsedFile& tree,
                    std::string_view relative_path, const rules::RuleSet& rules,
                    const string_table::StringTable& strings, FileCollection collection, bool uncounted);

// The case-insensitive hashes of the names the file exports: its variables, its event targets
// and its type instances; empty for a file the workspace info does not hold.
NameHashSet file_exports(const info::WorkspaceInfo& info, std::string_view uri);

// The digest of the file's reference sites (both reference maps) and of its definitions in the
// type index (type, name, line, column): what its code lenses show.
std::uint64_t reference_fingerprint(const info::WorkspaceInfo& info, std::string_view uri);

// The reference sites located in the file: rule-walk sites, then name-template sites.
std::vector<ReferenceRecord> references_in_file(const info::WorkspaceInfo& info, std::string_view uri);

// The references of a document's current tree, computed against the rules (rule walk, then name
// templates) without changing the workspace info: what the open-document graph records.
std::vector<ReferenceRecord> document_references(const info::WorkspaceInfo& info, std::string_view uri,
                                                 const parser::ParsedFile& tree, const string_table::StringTable& strings,
                                                 const rules::RuleSet& rules, std::string_view relative);

}  // namespace qelvok::analysis
