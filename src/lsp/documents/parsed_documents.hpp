#pragma once
// Syntax trees of open documents on demand: the tree cached in the open document when it belongs
// to the current version, else the one in the single-entry last-parse cache when that matches
// the current text, else a fresh parse left in the cache for the next request. Validation looks
// up and fills the same cache, so a request after an edit usually finds validation's tree.
//
// Lock order: the document store's lock before the last-parse cache's; no lock is held while a
// text is parsed.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lsp/documents/document_store.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::string_table {
struct StringTable;
}

namespace qelvok::lsp {

enum class TreeSource : std::uint8_t {
  Current = 0,  // the open document's own tree, current
  Stale = 1,    // the open document's own tree, older than the text (only when accepted)
  Fresh = 2,    // from the last-parse cache, or parsed now
  NotOpen = 255,
};

// One parsed text kept for the next request. An entry matches (uri, version, text) when the URI
// texts and versions are equal and the texts have the same length and are the same snapshot or
// equal bytes.
struct LastParseEntry {
  std::string uri;
  SharedText text;
  SharedTree tree;
  std::int32_t version = 0;
};

struct LastParseCache {
  std::mutex mutex;
  std::optional<LastParseEntry> entry;
};

// The parts of the server state these operations read and write.
struct ParsedDocumentSources {
  std::mutex& store_mutex;
  DocumentStore& store;
  LastParseCache& last_parse;
  const string_table::StringTable& strings;
};

namespace server {

// The tree of an open document and where it came from; none with NotOpen when the URI is not
// open. With `accept_stale` an older tree of the document itself is good enough. A parse runs in
// place on the calling worker thread (its other tasks move on) with a private string overlay.
rt::Task<std::pair<SharedTree, TreeSource>> parsed_document(ParsedDocumentSources sources,
                                                            std::string uri, bool accept_stale);

// The tree of `text` when it is still the open document's current text and a tree of it is at
// hand (the document's own, current, or the last-parse cache's); none otherwise. Never parses.
SharedTree tree_of_current_text(ParsedDocumentSources sources, std::string_view uri, const SharedText& text);

// The cached tree when the entry matches (uri, version, text).
SharedTree cached_parse_lookup(LastParseCache& cache, std::string_view uri, std::int32_t version,
                               const SharedText& text);

// Replaces the cache entry, but only while `uri` is still open at this version and text.
void store_parsed_document(std::mutex& store_mutex, const DocumentStore& store, LastParseCache& cache,
                           std::string_view uri, std::int32_t version, const SharedText& text,
                           SharedTree tree);

}  // namespace server

}  // namespace qelvok::lsp
