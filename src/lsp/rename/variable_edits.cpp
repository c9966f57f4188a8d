#include "lsp/rename/variable_edits.hpp"

#include <optional>

#include "lsp/core/state.hpp"
#include "lsp/documents/lines.hpp"
#include "lsp/navigation/references.hpp"
#include "lsp/navigation/sweep_task.hpp"
#include "lsp/navigation/text_snapshot.hpp"
#include "lsp/rename/edit_guard.hpp"
#include "lsp/rename/unread_files.hpp"
#include "support/text_map.hpp"

namespace qelvok::lsp::rename {

namespace arename = analysis::rename;

rt::Task<VariableRenameOutcome> rename_scripted_variable(ServerHandle& handle, std::string uri, std::string variable,
                                                         std::string new_name,
                                                         const analysis::rename::DocumentVersions& versions) {
  ServerState& state = *handle.state;
  auto listing = [shared = handle.state, uri]() {
    std::vector<std::string> files{uri};
    for (auto& file : navigation::script_file_uris(*shared)) {
      if (file != uri) files.push_back(std::move(file));
    }
    return navigation::split_open_documents(*shared, files);
  };
  auto splitting = rt::block_in_place(std::move(listing));
  auto split = co_await std::move(splitting);
  co_await navigation::navigation_test_hold();
  const std::string encoding = navigation::negotiated_position_encoding(state);
  // A document is split into lines only when it holds the variable's text at all.
  auto worker = [variable, new_name, encoding](std::string_view document, std::string_view text) {
    std::vector<FileEdits> out;
    if (text.find(variable) == std::string_view::npos) return out;
    const auto lines = lines::DocumentLines::create(text, encoding);
    auto edits = arename::variable_occurrence_edits(lines.lines, encoding, variable, new_name);
    if (!edits.empty()) out.push_back(FileEdits{std::string(document), std::move(edits)});
    return out;
  };
  auto sweeping = navigation::sweep_in_parallel(state, split.open, split.disk, std::move(worker));
  auto swept = co_await std::move(sweeping);
  if (auto* error = std::get_if<navigation::NavigationError>(&swept)) co_return RenameError{error->code, error->message};
  if (!navigation::documents_unchanged(state, split.captured)) co_return arename::documents_changed_error();
  auto targets = std::get<std::vector<FileEdits>>(std::move(swept));
  if (targets.empty()) co_return std::monostate{};
  auto checking = checked_workspace_edit(handle, std::move(targets), {variable.substr(1)}, uri, versions);
  auto built = co_await std::move(checking);
  if (auto* error = std::get_if<RenameError>(&built)) co_return std::move(*error);
  co_return std::get<protocol::RenameWorkspaceEdit>(std::move(built));
}

}  // namespace qelvok::lsp::rename
