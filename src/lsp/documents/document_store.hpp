#pragma once
// The open-document store: every document the editor has opened, with its current text
// snapshot, version and text hash, the caches that belong to one text (syntax tree, localisation
// parse, line starts), the validated marks and the open-document dependency graph. It keeps a
// running estimate of the bytes all of this retains and refuses an open or change that would take
// it past its limits: 128 documents, 32 MiB per document, 128 MiB in all.
//
// The store has no lock of its own: it lives in the server state behind the store lock, and
// every operation below runs with that lock held. Texts, trees and tables are shared snapshots,
// so a reader copies a handle under the lock and uses it after releasing it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lsp/pipeline/dependency_graph.hpp"
#include "support/text_map.hpp"

namespace qelvok::parser {
struct ParsedFile;
}

namespace qelvok::analysis::loc {
struct DocumentCache;
}

namespace qelvok::lsp {

// Maps and sets keyed by text, accepting std::string_view lookups.
using support::TextEqual;
using support::TextHash;
template <class V>
using TextMap = support::TextMap<V>;
using TextSet = support::TextSet;

using SharedText = std::shared_ptr<const std::string>;
using SharedTree = std::shared_ptr<const parser::ParsedFile>;

// Byte offsets at which the lines of a text begin: 0, then one past every '\n'. Built with room
// for 4 entries, doubling when full, so its capacity is a power of two of at least 4.
using LineStarts = std::vector<std::uint32_t>;
using SharedLineStarts = std::shared_ptr<const LineStarts>;
SharedLineStarts build_line_starts(std::string_view text);

// The parsed localisation document kept for an open document: its files, the keys they
// reference, the bytes it is charged and the version it was built for
// (analysis/localisation_document.hpp).
using LocalisationDocumentCache = analysis::loc::DocumentCache;

struct OpenDocument {
  // The version `tree` was parsed from; none while no tree is stored.
  std::optional<std::int32_t> tree_version;
  // The current text. Two snapshots are "the same" only when they are the same object.
  SharedText text;
  // The tree last stored for this document; kept across changes, so it may be older than `text`.
  SharedTree tree;
  // Length of the text `tree` was parsed from (0 when none).
  std::uint64_t tree_text_len = 0;
  std::shared_ptr<const LocalisationDocumentCache> localisation;
  std::int32_t version = 0;
  // The names the file defined (as other files use them, lower-cased) in the indexes at any time
  // since it was opened, and those it defined at every such time: first its records at the open,
  // which the closed files were last validated against, then those of each version of its text
  // filed. A closed file validated meanwhile saw one of them; the close hands the names some of
  // them defined and the state after it does not, or the other way round, to the closed users.
  TextSet names_ever;
  TextSet names_always;
  bool names_noted = false;

  // A fresh document as the editor opened it: no tree, no caches.
  static OpenDocument opened(SharedText text, std::int32_t version);
  // Adds the names the indexes now hold for the file to the two sets.
  void note_defined_names(const TextSet& names);
  // The tree belongs to the current version.
  bool tree_is_current() const noexcept { return tree && tree_version && *tree_version == version; }
};

enum class DocumentStoreError : std::uint8_t {
  NotOpen = 0,
  OutsideWorkspace = 1,
  DocumentTooLarge = 2,
  TooManyDocuments = 3,
  RetainedLimit = 4,
};
// The display text callers put into their messages and log events.
std::string_view error_text(DocumentStoreError error) noexcept;

// What a reader of an open document needs, copied out under the store lock.
struct OpenDocumentSnapshot {
  std::int32_t version = 0;
  SharedText text;
  std::uint64_t text_hash = 0;
};

class DocumentStore {
 public:
  static constexpr std::size_t MAX_OPEN_DOCUMENTS = 128;
  static constexpr std::uint64_t MAX_DOCUMENT_BYTES = 0x2000000;   // 32 MiB
  static constexpr std::uint64_t MAX_RETAINED_BYTES = 0x8000000;   // 128 MiB

  // Present only when the URI is open and has a text hash.
  std::optional<OpenDocumentSnapshot> lookup_open_document(std::string_view uri) const;
  SharedText open_document_text(std::string_view uri) const;
  // The line starts of the URI's current text, only when `text` is that very snapshot.
  SharedLineStarts cached_line_starts(std::string_view uri, const SharedText& text) const;

  // Opens (or re-opens) a document. Refused with DocumentTooLarge, TooManyDocuments or
  // RetainedLimit; a refusal changes nothing.
  std::optional<DocumentStoreError> insert_open_document(std::string uri, OpenDocument doc,
                                                         std::uint64_t text_hash);
  // Replaces an open document's text and version; its tree is kept (and so becomes stale), its
  // localisation parse is dropped. Refused with NotOpen, DocumentTooLarge or RetainedLimit.
  std::optional<DocumentStoreError> update_open_document(std::string_view uri, std::int32_t version,
                                                         SharedText text, std::uint64_t text_hash);
  // Takes the document out with its text, tree and caches.
  std::optional<OpenDocument> remove_open_document(std::string_view uri);

  // The bytes one open document is charged: its text (or the text its tree was parsed from, if
  // longer), its localisation parse and 4 bytes per line-start slot. 0 when not open.
  std::uint64_t document_bytes(std::string_view uri) const;

  const OpenDocument* find(std::string_view uri) const;
  OpenDocument* find(std::string_view uri);
  std::size_t size() const noexcept { return open.size(); }
  bool empty() const noexcept { return open.empty(); }

  // Fields, in the order the store keeps them.
  TextMap<OpenDocument> open;
  TextMap<std::uint64_t> text_hashes;
  TextSet validated;
  DependencyGraph graph;
  TextMap<SharedLineStarts> line_starts;
  std::uint64_t retained_bytes = 0;

 private:
  std::uint64_t document_bytes_of(const OpenDocument& doc, const LineStarts* starts) const;
};

}  // namespace qelvok::lsp
