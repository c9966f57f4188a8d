#pragma once
// The two halves of filing and retracting one file: what goes into the type index, and the rest
// of the workspace info. They touch disjoint parts of the record, so a batch of files can run
// the type-index halves on one thread beside the rest on another, each half in file order, and
// end with the record that filing one file after the other makes.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "info/workspace_info.hpp"

namespace qelvok::info {

// The names a file's record gives the type index's variable set (every kind but "@"), in order.
std::vector<std::string> type_variable_names(const FileInfo& record);

// Files the update's type-index part (values, names, instances, records, variables); takes
// those fields of the update and nothing else.
void integrate_file_types(index::type_index::TypeIndex& types, std::string_view file, FileInfoUpdate& update,
                          bool record_file, std::span<const std::string> variable_names);
// Files the rest: definitions, counters, variables, references, template inputs and the record
// itself (moved out of the update; its path is copied). Outside a deferred batch it refreshes the
// file's template references, which reads the type index: the type-index half must have run.
void integrate_file_rest(WorkspaceInfo& info, FileInfoUpdate& update);

// Retracts the file from the type index, with the variable names its record gave.
void remove_file_types(index::type_index::TypeIndex& types, std::string_view file,
                       std::span<const std::string> variable_names);
// Retracts the rest; nothing happens for a file `files` does not hold.
// With `keep_key_guards`, the file's key guards stay for the integration that follows, which
// replaces them (a file filed again with the same guarded names keeps its places in the lists).
void remove_file_rest(WorkspaceInfo& info, std::string_view file, bool keep_key_guards = false);

}  // namespace qelvok::info
