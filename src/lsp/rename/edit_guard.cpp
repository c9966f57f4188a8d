/*
 * Brackets a rename between two looks at the document store. capture_document_versions records the
 * open documents and the edit counter, and build_workspace_edit later compares that record with
 * the store before it turns the internal ranges into protocol edits. Each of the two holds
 * document_store_mutex throughout, so it sees one consistent store. check_edit_targets takes only
 * the settings lock, briefly. The capture has to come before the texts are read, or a change made
 * in between would go unnoticed.
 */
#include "lsp/rename/edit_guard.hpp"

#include <mutex>
#include <shared_mutex>
#include <string>

#include <boost/url/parse.hpp>

#include "lsp/access/access.hpp"
#include "lsp/core/state.hpp"

namespace qelvok::lsp::rename {

using analysis::rename::OpenState;

namespace {

// The store's current state of a URI; the caller holds the store lock.
std::optional<OpenState> current_state(const ServerState& state, std::string_view uri) {
  const OpenDocument* document = state.document_store.find(uri);
  if (!document) return std::nullopt;
  OpenState out{document->version, std::nullopt};
  // A document without a stored hash keeps an empty generation, so its state is then told by the
  // version alone.
  if (const auto hash = state.document_store.text_hashes.find(uri); hash != state.document_store.text_hashes.end()) {
    out.generation = hash->second;
  }
  return out;
}

protocol::TextEdit to_protocol(const analysis::rename::RenameEdit& edit) {
  const auto& r = edit.range;
  return protocol::TextEdit{{{r.start_line, r.start_character}, {r.end_line, r.end_character}}, edit.new_text};
}

}  // namespace

DocumentVersions capture_document_versions(ServerState& state) {
  std::lock_guard lock(state.document_store_mutex);
  DocumentVersions out;
  out.edit_counter = state.edit_generation.load();
  out.versions.reserve(state.document_store.open.size());
  for (const auto& [uri, document] : state.document_store.open) {
    if (auto now = current_state(state, uri)) out.versions.emplace(uri, *now);
  }
  return out;
}

std::optional<RenameError> check_edit_targets(ServerState& state, const std::vector<FileEdits>& targets,
                                              std::string_view request_uri) {
  // The shortcut needs a single target spelled exactly like the request's URI. The same document
  // among several targets is checked like the others.
  if (targets.size() == 1 && targets.front().uri == request_uri) return std::nullopt;
  if (targets.empty()) return std::nullopt;
  SharedPathList roots;
  {
    // Only the root list is taken under the lock, so the access checks below run without holding
    // up a settings change.
    std::shared_lock lock(state.settings_mutex);
    roots = state.settings.roots.edit_roots;
  }
  for (const auto& target : targets) {
    const auto authorised = access::authorize_edit_uri(target.uri, *roots);
    if (const auto* refusal = std::get_if<access::EditTargetRefusal>(&authorised)) {
      return RenameError{analysis::rename::kRequestFailed,
                         "Rename cancelled: '" + target.uri + "' " + std::string(access::refusal_text(*refusal)) +
                             "; qelvok only edits files in the workspace folders."};
    }
  }
  return std::nullopt;
}

std::variant<protocol::RenameWorkspaceEdit, RenameError> build_workspace_edit(ServerState& state,
                                                                        std::vector<FileEdits> targets,
                                                                        const DocumentVersions& captured) {
  std::lock_guard lock(state.document_store_mutex);
  // All targets are compared before anything is built, so one changed document refuses the whole
  // edit.
  for (const auto& target : targets) {
    if (!analysis::rename::document_unchanged(captured, target.uri, current_state(state, target.uri))) {
      return analysis::rename::documents_changed_error();
    }
  }
  // Refuses even when no target changed: a counter captured at 7 and now at 8 ends the rename.
  if (state.edit_generation.load() != captured.edit_counter) return analysis::rename::documents_changed_error();
  protocol::RenameWorkspaceEdit edit;
  edit.versioned = state.workspace_edit_document_changes.load();
  for (auto& target : targets) {
    const auto parsed = boost::urls::parse_uri(target.uri);
    if (!parsed) continue;
    protocol::TextDocumentEdit document;
    document.uri = std::string(parsed->buffer());
    // A target that was not open at the capture has no captured version, and document.version
    // keeps its default.
    if (const auto version = captured.captured(target.uri)) document.version = version->version;
    document.edits.reserve(target.edits.size());
    for (const auto& e : target.edits) document.edits.push_back(to_protocol(e));
    edit.documents.push_back(std::move(document));
  }
  return edit;
}

}  // namespace qelvok::lsp::rename
