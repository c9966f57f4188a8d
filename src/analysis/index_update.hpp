#pragma once
// What one parsed script file contributes to the workspace indexes, and filing it: the type
// instances of the rules types whose paths accept the file, the subtype memberships and link
// records the validation driver's hook adds, the names the file exports and their fingerprints.
//
// Stand-in for the workspace-info extraction (per-file information, reference maps, name
// templates, dynamic values, variables): until it lands, only type instances, subtype
// memberships and subtype link records are collected and filed; a file's reference sites are
// not computed, so its reference list is empty.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/names.hpp"
#include "analysis/reference_record.hpp"
#include "index/type_index.hpp"
#include "info/workspace_info.hpp"
#include "parser/tree.hpp"
#include "rules/rule_set.hpp"
#include "string_table/string_table.hpp"
#include "validation/subtype_matching.hpp"

namespace qelvok::analysis {

// The contributions of one file, collected without touching the indexes.
struct FileCollection {
  index::type_index::TypeCollection instances;
  validation::subtype::SubtypeCollection subtypes;
};

// Collects the file's instances for every type whose path options accept `relative_path`.
FileCollection collect_file(const rules::RuleSet& rules, const parser::ParsedFile& tree, std::string_view relative_path,
                            const string_table::StringTable& strings);

// Files a collection under `uri` in the workspace info and its type index (copy on write). The
// file's earlier contributions must have been removed first (`info::remove_file`). With
// `uncounted` its instances do not count for the uniqueness check.
void integrate_file(info::WorkspaceInfo& info, std::string_view uri, FileCollection collection, bool uncounted);

// The case-insensitive hashes of the names the file exports; empty for a file the workspace
// info does not hold.
NameHashSet file_exports(const info::WorkspaceInfo& info, std::string_view uri);

// A digest of the file's definitions in the type index (type, name, line, column), independent
// of their order; 0 for a file without definitions.
std::uint64_t reference_fingerprint(const info::WorkspaceInfo& info, std::string_view uri);

// The references of a document as the open-document graph records them. Empty until reference
// sites are computed by the workspace info.
std::vector<ReferenceRecord> references_in_file(const info::WorkspaceInfo& info, std::string_view uri);

}  // namespace qelvok::analysis
