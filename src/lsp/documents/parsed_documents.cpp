/*
 * Finds or makes the syntax tree of an open document. parsed_document tries the document's own
 * tree, then the single-entry cache, and otherwise parses the text snapshot it took under the
 * store's lock. That lock is released before the parse, so the document may change meanwhile;
 * store_parsed_document therefore checks it again before it replaces the cache entry.
 */
#include "lsp/documents/parsed_documents.hpp"

#include "parser/parser.hpp"
#include "string_table/string_table.hpp"

namespace qelvok::lsp::server {
namespace {

// Two missing texts are equal, and a missing one equals nothing else. Bytes are compared only
// between distinct snapshots of the same length, so a different length or a shared snapshot is
// settled without a scan.
bool same_text(const SharedText& a, const SharedText& b) {
  if (!a || !b) return a == b;
  return a->size() == b->size() && (a == b || *a == *b);
}

}  // namespace

SharedTree cached_parse_lookup(LastParseCache& cache, std::string_view uri, std::int32_t version,
                               const SharedText& text) {
  std::lock_guard lock(cache.mutex);
  if (!cache.entry) return nullptr;
  const LastParseEntry& e = *cache.entry;
  if (e.uri != uri || e.version != version || !same_text(e.text, text)) return nullptr;
  return e.tree;
}

SharedTree tree_of_current_text(ParsedDocumentSources sources, std::string_view uri, const SharedText& text) {
  if (!text) return nullptr;
  std::int32_t version = 0;
  {
    std::lock_guard lock(sources.store_mutex);
    const OpenDocument* doc = sources.store.find(uri);
    // Compares the snapshot pointers, not the bytes: an equal text held in another snapshot does
    // not count as current here, unlike in the cache lookup.
    if (doc == nullptr || doc->text != text) return nullptr;
    if (doc->tree_is_current() && doc->tree_text_len == text->size()) return doc->tree;
    version = doc->version;
  }
  return cached_parse_lookup(sources.last_parse, uri, version, text);
}

void store_parsed_document(std::mutex& store_mutex, const DocumentStore& store, LastParseCache& cache,
                           std::string_view uri, std::int32_t version, const SharedText& text,
                           SharedTree tree) {
  // Held until the entry is in place, so an edit made under this lock cannot come between the
  // check and the replacement.
  std::lock_guard store_lock(store_mutex);
  const OpenDocument* doc = store.find(uri);
  if (doc == nullptr || doc->version != version || !same_text(doc->text, text)) return;
  // Keeps the document's own snapshot instead of the caller's possibly separate copy, so a later
  // lookup with it matches by pointer.
  LastParseEntry entry{std::string(uri), doc->text, std::move(tree), version};
  std::optional<LastParseEntry> previous;
  {
    std::lock_guard cache_lock(cache.mutex);
    previous = std::exchange(cache.entry, std::move(entry));
  }
  // `previous` (and the tree it may be the last holder of) is released after the cache lock.
}

rt::Task<std::pair<SharedTree, TreeSource>> parsed_document(ParsedDocumentSources sources, std::string uri,
                                                            bool accept_stale) {
  SharedText text;
  std::int32_t version = 0;
  {
    std::lock_guard lock(sources.store_mutex);
    const OpenDocument* doc = sources.store.find(uri);
    if (doc == nullptr) co_return std::pair{SharedTree{}, TreeSource::NotOpen};
    if (doc->tree && (doc->tree_is_current() || accept_stale)) {
      co_return std::pair{doc->tree, doc->tree_is_current() ? TreeSource::Current : TreeSource::Stale};
    }
    text = doc->text;
    version = doc->version;
  }
  if (auto cached = cached_parse_lookup(sources.last_parse, uri, version, text)) {
    co_return std::pair{std::move(cached), TreeSource::Fresh};
  }
  // Named, not a temporary inside the co_await expression (GCC 12 may destroy those twice). The
  // work owns what it reads: it runs to its end even when the awaiting task is aborted.
  auto parsed = std::make_shared<SharedTree>();
  auto parse = [parsed, text, overlay = string_table::with_overlay(sources.strings)]() {
    *parsed = std::make_shared<const parser::ParsedFile>(parser::parse_string(text ? *text : std::string(), overlay));
  };
  co_await rt::block_in_place(std::move(parse));
  // If the document was edited or closed during the parse, the cache entry stays as it was, and
  // the caller still receives this tree of the text that was read.
  store_parsed_document(sources.store_mutex, sources.store, sources.last_parse, uri, version, text, *parsed);
  co_return std::pair{std::move(*parsed), TreeSource::Fresh};
}

}  // namespace qelvok::lsp::server
