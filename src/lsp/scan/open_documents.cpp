// Revalidating the documents open in the editor after a scan or a configuration change: each is
// validated from its editor text (never from disk) under one of the two validation permits and
// published only while it is still open at the version that was validated.
#include <mutex>
#include <shared_mutex>
#include <utility>

#include <boost/url/parse.hpp>

#include <fmt/format.h>

#include "lsp/access/paths.hpp"
#include "lsp/core/log_targets.hpp"
#include "lsp/pipeline/document_validation.hpp"
#include "lsp/pipeline/file_index.hpp"
#include "lsp/documents/lines.hpp"
#include "lsp/scan/workspace.hpp"
#include "lsp/core/state.hpp"
#include "lsp/pipeline/validate.hpp"
#include "profiling/log.hpp"
#include "support/hash.hpp"
#include "validation/inline_ignore.hpp"

namespace qelvok::lsp::scan::workspace {

namespace {


// One open document as it stood when the store was locked. Validation works on this copy with the
// lock released, while the editor may already be changing the document; the version goes along so
// that publishing can tell.
struct OpenDocumentSnapshot {
  std::string uri;
  std::int32_t version = 0;
  SharedText text;
  SharedTree tree;  // only when built for the current version
};

// A document whose tree matches its version is validated without parsing again.
validate::DiagnosticList validate_prebuilt(ServerState& state, const OpenDocumentSnapshot& doc, ValidationReason reason) {
  std::string encoding;
  {
    // The encoding is copied out so that the settings lock is not held during validation.
    std::shared_lock lock(state.settings_mutex);
    encoding = state.settings.position_encoding;
  }
  const auto lines = lines::DocumentLines::create(*doc.text, encoding, support::paths::TextSource::Editor);
  auto diagnostics = validate::validate_document_tree(state, doc.uri, doc.tree, lines, true).first;
  validate::apply_inline_ignores(diagnostics, validation::inline_ignore::parse_inline_ignores(*doc.text));
  QELVOK_INFO(kProfileTarget, fmt::format("[validate] ({}) {} diagnostics (prebuilt, no reparse)", reason_name(reason),
                                          diagnostics.size()));
  return diagnostics;
}

}  // namespace

// A URI is filed only if it is no longer excluded, is not yet among the workspace files and names
// a script document. Each lock taken here is let go before `file_open_document` runs.
void file_included_open_documents(ServerState& state, const support::TextSet& uris) {
  {
    std::shared_lock lock(state.rules_mutex);
    if (!state.rule_set) return;  // nothing is filed without rules
  }
  for (const auto& uri : uris) {
    if (server::is_document_excluded(state, uri)) continue;
    {
      std::shared_lock lock(state.workspace_info_mutex);
      if (state.workspace_info.files.contains(uri)) continue;
    }
    if (!paths::is_script_document(uri)) continue;
    validate::file_open_document(state, uri, std::nullopt);
    QELVOK_DEBUG(kServerTarget, "open document filed again: no longer excluded", {"uri", uri});
  }
}

// Handles the documents one after another, in the order of the snapshot. The handle is taken by
// value, which keeps the state alive across the awaits.
rt::Task<void> validate_and_publish_workspace(std::shared_ptr<ServerHandle> handle, ValidationReason reason,
                                              SharedSpan span) {
  ServerState& state = *handle->state;
  std::vector<OpenDocumentSnapshot> documents;
  {
    std::lock_guard lock(state.document_store_mutex);
    for (const auto& [uri, doc] : state.document_store.open) {
      // A tree left from an older version is replaced by null, which sends the document down the
      // parsing branch below.
      documents.push_back({uri, doc.version, doc.text, doc.tree_is_current() ? doc.tree : nullptr});
    }
  }
  for (auto& doc : documents) {
    if (!doc.text) continue;
    const std::uint64_t text_hash = support::fnv1a64(*doc.text);
    // Asked per document and not at the snapshot, since the exclusions may change while earlier
    // documents are awaited. An excluded document loses its filed data and usage map, and an empty
    // list clears what the editor still shows for it.
    if (server::is_document_excluded(state, doc.uri)) {
      validate::withdraw_file(handle, doc.uri);
      {
        std::unique_lock lock(state.usage_maps_mutex);
        state.usage_maps.erase(doc.uri);
      }
      // A string that is not a full URI, such as one without a scheme, gets no notification,
      // though its data is dropped all the same.
      if (boost::urls::parse_uri(doc.uri)) {
        auto clear = validate::publish_diagnostics(handle->client, handle->state, doc.uri, validate::DiagnosticList(),
                                                   doc.version, text_hash, false);
        co_await std::move(clear);
      }
      continue;
    }
    auto acquire = validate::acquire_validation_permit(handle->state);
    // The permit lives until the end of this iteration, so it also covers the publishing. Excluded
    // documents never take one.
    auto permit = co_await std::move(acquire);
    if (!permit) co_return;  // the limiter closed: the server is stopping
    validate::DiagnosticList diagnostics;
    if (doc.tree) {
      // The lambda captures `doc` and `state` by reference, which holds because this frame awaits
      // its end before moving on.
      auto validating =
          rt::block_in_place(entered_in(span, [&state, &doc, reason] { return validate_prebuilt(state, doc, reason); }));
      diagnostics = co_await std::move(validating);
    } else {
      auto validating = parse_and_validate(handle, doc.uri, doc.text, doc.version, reason);
      diagnostics = co_await std::move(validating);
    }
    if (boost::urls::parse_uri(doc.uri)) {
      // Version and hash both come from the snapshot, so they describe the text that was
      // validated, not what the editor holds by now.
      auto send = validate::publish_diagnostics(handle->client, handle->state, doc.uri, std::move(diagnostics),
                                                doc.version, text_hash, false);
      co_await std::move(send);
    }
  }
}

}  // namespace qelvok::lsp::scan::workspace
