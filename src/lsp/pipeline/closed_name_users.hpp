#pragma once
// The closed users of names an open document starts or stops defining. Each version of an open
// document filed in the indexes is compared with what the document's file defined before it: the
// names one defines and the other does not are noted. Once an open document's validation settles
// (after the pause of an edit), the noted names are handed to one task that validates the closed
// files using them again from their disk texts and publishes their findings, so a closed caller
// of an effect the buffer now defines loses its finding, and one of an effect it no longer
// defines gets one, without waiting for the document to close.
//
// The users of an instance name are read from the workspace info's records (`info/name_users`),
// at a cost in proportion to them. No record lists the readers of a variable, so changed variable
// names go to the next watched batch, whose word search finds them (as the names a close drops
// do). Nothing is noted while the defined names stay the same, and nothing before the workspace
// is indexed (the scan validates every closed file then).
#include <memory>

#include "info/name_users.hpp"

namespace qelvok::lsp {

struct ServerHandle;
struct ServerState;

namespace validate {

// Notes the names that one of `before` and `after` defines and the other does not; nothing when
// they are the same or the workspace is not indexed yet. Takes only the noted names' lock.
// `before` and `after` are what the document's file defined before and after a version was filed
// (`info::file_defined_names`, read under the workspace-info lock).
void note_definition_changes(ServerState& state, const info::DefinedNames& before, const info::DefinedNames& after);

// An open document's validation settled: the noted instance names go to the task that validates
// their closed users again (started unless it runs), the noted variable names to the next watched
// batch.
void revalidate_noted_name_users(const std::shared_ptr<ServerHandle>& handle);

}  // namespace validate

}  // namespace qelvok::lsp
