#pragma once
// The closed users of names an open document starts or stops defining. Each version of an open
// document filed in the indexes is compared with what the document's file defined before it: the
// names one defines and the other does not are noted. Once an open document's validation settles
// (after the pause of an edit), the noted names are handed to one task that validates the closed
// files using them again from their disk texts and publishes their findings, so a closed caller
// of an effect the buffer now defines loses its finding, and one of an effect it no longer
// defines gets one, without waiting for the document to close.
//
// The users of an instance name are read from the workspace info's records, at a cost in
// proportion to them: the files whose rule-walk or name-template references name it, whose keys a
// name template may make of it, or whose key guards test it. No record lists the readers of a
// variable, so changed variable names go to the next watched batch, whose word search finds them
// (as the names a close drops do). Nothing is noted while the defined names stay the same, and
// nothing before the workspace is indexed (the scan validates every closed file then).
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/text_map.hpp"

namespace qelvok::info {
struct WorkspaceInfo;
struct DerivedIndex;
}  // namespace qelvok::info

namespace qelvok::lsp {

struct ServerHandle;
struct ServerState;

namespace validate {

// What a script file defines that other files may use, ASCII-lower-cased: its type instances'
// names and its variables. Empty for a file the workspace info does not hold. Called under a
// workspace-info lock.
struct DefinedNames {
  support::TextSet instances;
  support::TextSet variables;
  friend bool operator==(const DefinedNames&, const DefinedNames&) = default;
};
DefinedNames file_defined_names(const info::WorkspaceInfo& info, std::string_view uri);

// Notes the names that one of `before` and `after` defines and the other does not; nothing when
// they are the same or the workspace is not indexed yet. Takes only the noted names' lock.
void note_definition_changes(ServerState& state, const DefinedNames& before, const DefinedNames& after);

// The files the workspace info records as using one of the instance `names` (lower-cased): their
// rule-walk and name-template reference sites, the keys a name template of `derived` may make of a
// name, and the key guards testing one; sorted, each once. Called under a workspace-info lock.
std::vector<std::string> recorded_name_users(const info::WorkspaceInfo& info, const info::DerivedIndex* derived,
                                             const support::TextSet& names);

// An open document's validation settled: the noted instance names go to the task that validates
// their closed users again (started unless it runs), the noted variable names to the next watched
// batch.
void revalidate_noted_name_users(const std::shared_ptr<ServerHandle>& handle);

}  // namespace validate

}  // namespace qelvok::lsp
