/*
 * Finds the places that write an '@' variable and turns them into one workspace edit. The sweep
 * lists the documents, separates open ones from those on disk, searches them in parallel and then
 * compares the open ones with the versions captured at the split. The rename asks the index about
 * the new name first, runs that sweep, and hands the edits to `checked_workspace_edit` with the
 * versions its own caller captured, so changes before and during the sweep are both covered.
 */
#include "lsp/rename/variable_edits.hpp"

#include <mutex>
#include <shared_mutex>

#include "info/workspace_info.hpp"
#include "lsp/core/state.hpp"
#include "lsp/documents/lines.hpp"
#include "lsp/navigation/references.hpp"
#include "lsp/navigation/sweep_task.hpp"
#include "lsp/rename/unread_files.hpp"

namespace qelvok::lsp::rename {

namespace arename = analysis::rename;

// `handle` is held by reference across the suspensions, so the caller must keep it alive until the
// task has finished.
rt::Task<navigation::NavigationResult<VariableSweep>> sweep_variable_places(
    ServerHandle& handle, std::string uri, std::string variable, std::optional<std::vector<std::string>> files) {
  ServerState& state = *handle.state;
  auto listing = [shared = handle.state, uri, files = std::move(files)]() {
    // The request's document goes in first and is skipped when the list names it again: for "b"
    // and the files a, b, c the sweep order is b, a, c.
    std::vector<std::string> all{uri};
    for (auto& file : files ? *files : navigation::script_file_uris(*shared)) {
      if (file != uri) all.push_back(std::move(file));
    }
    return navigation::split_open_documents(*shared, all);
  };
  auto splitting = rt::block_in_place(std::move(listing));
  auto split = co_await std::move(splitting);
  co_await navigation::navigation_test_hold();
  const std::string encoding = navigation::negotiated_position_encoding(state);
  // A document is split into lines only when it may hold the variable at all.
  auto worker = [variable, encoding](std::string_view document, std::string_view text,
                                     support::paths::TextSource source) {
    // Holds one entry or none, so a document without places leaves no trace in the result.
    std::vector<VariableDocumentPlaces> out;
    if (!arename::may_hold_variable(text, variable)) return out;
    const auto lines = lines::DocumentLines::create(text, encoding, source);
    auto places = arename::variable_places(lines.lines, encoding, variable, source);
    if (!places.empty()) out.push_back(VariableDocumentPlaces{std::string(document), std::move(places)});
    return out;
  };
  auto sweeping = navigation::sweep_in_parallel(state, split.open, split.disk, std::move(worker));
  auto swept = co_await std::move(sweeping);
  if (auto* error = std::get_if<navigation::NavigationError>(&swept)) co_return std::move(*error);
  VariableSweep out;
  out.documents = std::get<std::vector<VariableDocumentPlaces>>(std::move(swept));
  // Compared only after the sweep: a check made earlier would miss an edit that arrived while the
  // documents were being searched.
  out.documents_changed = !navigation::documents_unchanged(state, split.captured);
  co_return out;
}

// `versions` is a reference too and is read only after the sweep, so it must outlive the task.
rt::Task<VariableRenameOutcome> rename_scripted_variable(ServerHandle& handle, std::string uri, std::string variable,
                                                         std::string new_name,
                                                         const analysis::rename::DocumentVersions& versions) {
  ServerState& state = *handle.state;
  bool defined = false;
  {
    // The braces release the lock before the first suspension below.
    std::shared_lock lock(state.workspace_info_mutex);
    defined = !info::variable_locations_for(state.workspace_info, new_name).empty();
  }
  if (auto taken = arename::variable_name_taken(defined, variable, new_name)) co_return std::move(*taken);
  auto sweeping = sweep_variable_places(handle, uri, variable);
  auto swept = co_await std::move(sweeping);
  if (auto* error = std::get_if<navigation::NavigationError>(&swept)) co_return arename::RenameError{error->code, error->message};
  auto& found = std::get<VariableSweep>(swept);
  // The places are positions in the text that was swept, so they cannot be applied to a document
  // that has changed since.
  if (found.documents_changed) co_return arename::documents_changed_error();
  std::vector<arename::FileEdits> targets;
  for (auto& document : found.documents) {
    targets.push_back(arename::FileEdits{std::move(document.uri), arename::variable_place_edits(document.places, new_name)});
  }
  // Without places there is nothing to refuse either, so the unread files are not searched.
  if (targets.empty()) co_return std::monostate{};
  // Unread files are searched for the bare name, which inline expressions write too.
  auto checking = checked_workspace_edit(handle, std::move(targets), {variable.substr(1)}, uri, versions, {variable});
  auto built = co_await std::move(checking);
  if (auto* error = std::get_if<arename::RenameError>(&built)) co_return std::move(*error);
  co_return std::get<protocol::RenameWorkspaceEdit>(std::move(built));
}

}  // namespace qelvok::lsp::rename
