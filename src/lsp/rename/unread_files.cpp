#include "lsp/rename/unread_files.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <mutex>

#include "analysis/rename/word_search.hpp"
#include "file_manager/scan_settings.hpp"
#include "lsp/access/paths.hpp"
#include "lsp/core/state.hpp"
#include "lsp/navigation/text_snapshot.hpp"
#include "lsp/rename/edit_guard.hpp"
#include "lsp/rename/uncertain_blocks.hpp"
#include "support/text.hpp"
#include "support/text_decode.hpp"
#include "support/utf16_text.hpp"

namespace qelvok::lsp::rename {

namespace arename = analysis::rename;

UnreadUses search_unread_files(const std::vector<UnreadFile>& files, const access::RootList& roots,
                               const std::vector<std::string>& names) {
  UnreadUses out;
  if (names.empty()) return out;
  const arename::WordSearch search(names);
  access::ReadAuthorizer authorizer(roots);
  for (const auto& [uri, reason] : files) {
    const auto path = authorizer.authorize(uri);
    if (!path) continue;
    auto read = access::read_raw_capped(*path, access::kReadCap);
    std::optional<std::size_t> found;
    switch (read.kind) {
      case access::RawRead::Kind::NotFound:
        break;
      case access::RawRead::Kind::Bytes:
        // UTF-16 text holds no name's bytes as such: it is searched in its UTF-8 form.
        found = support::is_utf16_text(read.bytes) ? search.first_found(support::utf16_to_utf8(read.bytes))
                                                            : search.first_found(read.bytes);
        break;
      case access::RawRead::Kind::OverCap:
      case access::RawRead::Kind::Failed:
        found = 0;
        break;
    }
    if (!found) continue;
    out.reasons |= 1u << static_cast<unsigned>(reason);
    if (++out.files == 1) {
      out.first_uri = uri;
      out.first_name = names[*found];
    }
  }
  return out;
}

arename::RenameError unread_files_error(const UnreadUses& uses) {
  static constexpr std::array<std::pair<UnreadReason, std::string_view>, 4> kWhy = {{
      {UnreadReason::OverCap, "over 2 MiB"},
      {UnreadReason::OverBudget, "past its file-count budget"},
      {UnreadReason::Unreadable, "unreadable when scanned"},
      {UnreadReason::Utf16, "UTF-16 text"},
  }};
  std::string why;
  for (const auto& [reason, text] : kWhy) {
    if ((uses.reasons & (1u << static_cast<unsigned>(reason))) == 0) continue;
    if (!why.empty()) why += " or ";
    why += text;
  }
  return arename::cancelled_error(std::to_string(uses.files) + " script file(s) the scan left unread (" + why +
                                  ") may use '" + uses.first_name + "', the first " + uses.first_uri +
                                  "; open them to include them in the rename.");
}

arename::RenameError unrecorded_files_error(std::string_view name) {
  return arename::cancelled_error("the scan left more than " + std::to_string(file_manager::kMaxOverBudgetPaths) +
                                  " script files unread past its file-count budget; any of them may use '" +
                                  std::string(name) + "'.");
}

rt::Task<std::optional<arename::RenameError>> unread_files_refusal(ServerHandle& handle,
                                                                   std::vector<std::string> names,
                                                                   std::vector<std::string> shown) {
  ServerState& state = *handle.state;
  std::vector<UnreadFile> files;
  bool more = false;
  {
    std::lock_guard lock(state.unread_scripts_mutex);
    files.reserve(state.unread_scripts.size());
    for (const auto& [uri, reason] : state.unread_scripts) files.push_back(UnreadFile{uri, reason});
    more = state.unread_scripts_more;
  }
  if ((files.empty() && !more) || names.empty()) co_return std::nullopt;
  {
    std::lock_guard lock(state.document_store_mutex);
    std::erase_if(files, [&state](const UnreadFile& file) { return state.document_store.find(file.uri) != nullptr; });
  }
  std::sort(files.begin(), files.end(), [](const UnreadFile& a, const UnreadFile& b) { return a.uri < b.uri; });
  UnreadUses uses;
  if (!files.empty()) {
    auto roots = navigation::read_roots(state);
    if (roots) {
      try {
        auto searching =
            rt::spawn_blocking([files = std::move(files), roots = std::move(roots), names]() {
              return search_unread_files(files, *roots, names);
            });
        uses = co_await std::move(searching);
      } catch (const std::exception&) {
        co_return arename::cancelled_error("the script files the scan left unread could not be searched");
      }
    }
  }
  // The names as the user knows them (a variable's with its '@').
  const auto shown_name = [&](const std::string& name) -> std::string {
    const auto found = std::find(names.begin(), names.end(), name);
    const auto at = static_cast<std::size_t>(found - names.begin());
    return found != names.end() && at < shown.size() ? shown[at] : name;
  };
  if (uses.files != 0) {
    uses.first_name = shown_name(uses.first_name);
    co_return unread_files_error(uses);
  }
  if (more) co_return unrecorded_files_error(shown_name(names.front()));
  co_return std::nullopt;
}

rt::Task<std::variant<protocol::RenameWorkspaceEdit, arename::RenameError>> checked_workspace_edit(
    ServerHandle& handle, std::vector<arename::FileEdits> targets, std::vector<std::string> old_names,
    std::string request_uri, arename::DocumentVersions captured, std::vector<std::string> shown_names,
    std::vector<std::string> checked_names) {
  if (!checked_names.empty() && shown_names.empty()) {
    std::erase_if(old_names, [&](const std::string& name) {
      return std::any_of(checked_names.begin(), checked_names.end(),
                         [&](const std::string& checked) { return support::ascii_iequals(checked, name); });
    });
  }
  if (!old_names.empty()) {
    auto uncertain = uncertain_blocks_refusal(handle, old_names, shown_names);
    if (auto refused = co_await std::move(uncertain)) co_return std::move(*refused);
    auto unread = unread_files_refusal(handle, std::move(old_names), std::move(shown_names));
    if (auto refused = co_await std::move(unread)) co_return std::move(*refused);
  }
  // No answer edits one range twice, whatever produced the edits.
  auto merged = arename::merge_rename_edits(std::move(targets));
  if (auto* refused = std::get_if<arename::RenameError>(&merged)) co_return std::move(*refused);
  targets = std::get<std::vector<arename::FileEdits>>(std::move(merged));
  if (auto refused = check_edit_targets(*handle.state, targets, request_uri)) co_return std::move(*refused);
  co_return build_workspace_edit(*handle.state, std::move(targets), captured);
}

}  // namespace qelvok::lsp::rename
