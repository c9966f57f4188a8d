#include "lsp/rename/unread_files.hpp"

#include <algorithm>
#include <mutex>

#include "analysis/rename/word_search.hpp"
#include "lsp/access/paths.hpp"
#include "lsp/core/state.hpp"
#include "lsp/navigation/text_snapshot.hpp"
#include "lsp/rename/edit_guard.hpp"

namespace qelvok::lsp::rename {

namespace arename = analysis::rename;

UnreadUses search_unread_files(const std::vector<std::string>& uris, const access::RootList& roots,
                               const std::vector<std::string>& names) {
  UnreadUses out;
  if (names.empty()) return out;
  const arename::WordSearch search(names);
  access::ReadAuthorizer authorizer(roots);
  for (const std::string& uri : uris) {
    const auto path = authorizer.authorize(uri);
    if (!path) continue;
    auto read = access::read_raw_capped(*path, access::kReadCap);
    std::optional<std::size_t> found;
    switch (read.kind) {
      case access::RawRead::Kind::NotFound:
        break;
      case access::RawRead::Kind::Bytes:
        found = search.first_found(read.bytes);
        break;
      case access::RawRead::Kind::OverCap:
      case access::RawRead::Kind::Failed:
        found = 0;
        break;
    }
    if (!found) continue;
    if (++out.files == 1) {
      out.first_uri = uri;
      out.first_name = names[*found];
    }
  }
  return out;
}

arename::RenameError unread_files_error(const UnreadUses& uses) {
  return arename::cancelled_error(std::to_string(uses.files) + " script file(s) the scan left unread (over 2 MiB) may use '" +
                                  uses.first_name + "', the first " + uses.first_uri +
                                  "; open them to include them in the rename.");
}

rt::Task<std::optional<arename::RenameError>> unread_files_refusal(ServerHandle& handle,
                                                                   std::vector<std::string> names,
                                                                   std::vector<std::string> shown) {
  ServerState& state = *handle.state;
  std::vector<std::string> uris;
  {
    std::lock_guard lock(state.unread_scripts_mutex);
    uris.assign(state.unread_scripts.begin(), state.unread_scripts.end());
  }
  if (uris.empty() || names.empty()) co_return std::nullopt;
  {
    std::lock_guard lock(state.document_store_mutex);
    std::erase_if(uris, [&state](const std::string& uri) { return state.document_store.find(uri) != nullptr; });
  }
  if (uris.empty()) co_return std::nullopt;
  std::sort(uris.begin(), uris.end());
  auto roots = navigation::read_roots(state);
  if (!roots) co_return std::nullopt;
  std::optional<UnreadUses> uses;
  try {
    auto searching = rt::spawn_blocking([uris = std::move(uris), roots = std::move(roots), names]() {
      return search_unread_files(uris, *roots, names);
    });
    uses = co_await std::move(searching);
  } catch (const std::exception&) {
    co_return arename::cancelled_error("the script files the scan left unread could not be searched");
  }
  if (uses->files == 0) co_return std::nullopt;
  if (const auto found = std::find(names.begin(), names.end(), uses->first_name);
      found != names.end() && static_cast<std::size_t>(found - names.begin()) < shown.size()) {
    uses->first_name = shown[static_cast<std::size_t>(found - names.begin())];
  }
  co_return unread_files_error(*uses);
}

rt::Task<std::variant<protocol::RenameWorkspaceEdit, arename::RenameError>> checked_workspace_edit(
    ServerHandle& handle, std::vector<arename::FileEdits> targets, std::vector<std::string> old_names,
    std::string request_uri, arename::DocumentVersions captured, std::vector<std::string> shown_names) {
  auto unread = unread_files_refusal(handle, std::move(old_names), std::move(shown_names));
  if (auto refused = co_await std::move(unread)) co_return std::move(*refused);
  // No answer edits one range twice, whatever produced the edits.
  auto merged = arename::merge_rename_edits(std::move(targets));
  if (auto* refused = std::get_if<arename::RenameError>(&merged)) co_return std::move(*refused);
  targets = std::get<std::vector<arename::FileEdits>>(std::move(merged));
  if (auto refused = check_edit_targets(*handle.state, targets, request_uri)) co_return std::move(*refused);
  co_return build_workspace_edit(*handle.state, std::move(targets), captured);
}

}  // namespace qelvok::lsp::rename
