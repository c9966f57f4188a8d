#pragma once
// What follows a change of the keys a localisation document defines: the other open localisation
// documents that reference a changed key are checked again and published, and the open script
// documents that refer to a changed key, or to an entity whose required name template produces
// it, are revalidated.
#include <memory>
#include <string>
#include <vector>

#include "lsp/documents/document_store.hpp"
#include "lsp/core/span_scope.hpp"
#include "lsp/core/state_parts.hpp"
#include "index/shared_text.hpp"
#include "runtime/runtime.hpp"
#include "support/text_map.hpp"

namespace qelvok::lsp {

struct ServerHandle;

namespace validate {

// Runs after `keys` changed their definition: re-checks the affected open localisation
// documents, then revalidates the open dependents of the affected names. `origin` (the document
// whose keys changed; empty for a closed file) is never revalidated here. The revalidations run
// inside `span` when given.
rt::Task<void> follow_up_localisation_keys(std::shared_ptr<ServerHandle> handle, std::string origin, TextSet keys,
                                           SharedSpan span = nullptr);

// The same, where also `retracted` (lower-cased) joined or left the keys the index holds while no
// source defines them: the open script documents that refer to one of them, or to an entity whose
// required name template produces one, are revalidated in the same sweep. The localisation
// documents read the index itself and are checked for `keys` only.
rt::Task<void> follow_up_localisation_keys(std::shared_ptr<ServerHandle> handle, std::string origin, TextSet keys,
                                           std::vector<index::SharedText> retracted, SharedSpan span = nullptr);

// With workspace-wide diagnostics on, the closed script files that use one of `keys` are checked
// again against the new key set and published, on a task of their own (it waits for validation
// permits, which the caller may hold). Keys handed over while that task runs are taken by it
// when it is done, so a burst of edits costs one search of the closed files at a time.
void revalidate_closed_key_users(const std::shared_ptr<ServerHandle>& handle, const TextSet& keys);

// Re-checks and publishes every open localisation document other than `origin` whose cached
// parse references one of `changed` (or whose cache is missing or stale), reusing a current
// cache and offering a fresh one to the store otherwise. One document at a time.
rt::Task<void> revalidate_open_localisation_documents(std::shared_ptr<ServerHandle> handle, std::string origin,
                                                      TextSet changed,
                                                      std::shared_ptr<const ValidationSnapshot> snapshot,
                                                      std::shared_ptr<const support::TextSet> names);

}  // namespace validate

}  // namespace qelvok::lsp
