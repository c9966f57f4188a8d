/*
 * Keeps the open documents beside tables keyed by the same URI (text hash, line starts, validated
 * mark, graph node) and one running byte total. Open, change and close each work out the share the
 * document holds now, take it off the total and add the new one. Open and change test every limit
 * before they touch a table, which is why a refusal leaves the store as it was. The graph's
 * structure estimate is part of each share, so that a change in it reaches the total.
 */
#include "lsp/documents/document_store.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "analysis/localisation_document.hpp"

namespace qelvok::lsp {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// A sum that would wrap sticks at the maximum, so an overflowing estimate fails the limit checks
// instead of passing as a small number.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) noexcept { return a > kMax - b ? kMax : a + b; }
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) noexcept {
  return (a != 0 && b > kMax / a) ? kMax : a * b;
}
std::uint64_t sub_floor0(std::uint64_t a, std::uint64_t b) noexcept { return a > b ? a - b : 0; }

// Charges the reserved slots, not the used ones: six lines reserve 8 slots and cost 32 bytes.
std::uint64_t line_start_bytes(const LineStarts* starts) {
  return starts == nullptr ? 0 : sat_mul(4, starts->capacity());
}

}  // namespace

SharedLineStarts build_line_starts(std::string_view text) {
  // One more than the newlines, which is exactly the number of pushes below, so the vector never
  // regrows. "a\nb\n" gives 3 starts (0, 2 and 4) in 4 slots; the last one is the empty line after
  // the final newline.
  const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  auto starts = std::make_shared<LineStarts>();
  // Room for 4 entries, doubled whenever full.
  starts->reserve(std::max<std::size_t>(4, std::bit_ceil(lines)));
  starts->push_back(0);
  const char* const begin = text.data();
  const char* p = begin;
  const char* const end = begin + text.size();
  while (p < end) {
    const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    if (nl == nullptr) break;
    p = static_cast<const char*>(nl) + 1;
    starts->push_back(static_cast<std::uint32_t>(p - begin));
  }
  return starts;
}

OpenDocument OpenDocument::opened(SharedText text, std::int32_t version) {
  OpenDocument doc;
  doc.text = std::move(text);
  doc.version = version;
  return doc;
}

// The first call fills both sets; later calls widen names_ever to the union and narrow
// names_always to the intersection. Noting {a, b} and then {b, c} leaves {a, b, c} and {b}. The
// flag, not emptiness, marks the first call, because a file may define no names at first.
void OpenDocument::note_defined_names(const TextSet& names) {
  if (!names_noted) {
    names_ever = names;
    names_always = names;
    names_noted = true;
    return;
  }
  names_ever.insert(names.begin(), names.end());
  boost::unordered::erase_if(names_always, [&names](const std::string& name) { return !names.contains(name); });
}

std::string_view error_text(DocumentStoreError error) noexcept {
  switch (error) {
    case DocumentStoreError::NotOpen: return "the document is not open";
    case DocumentStoreError::OutsideWorkspace: return "the document is outside the workspace folders";
    case DocumentStoreError::DocumentTooLarge: return "the document exceeds the per-document byte limit";
    case DocumentStoreError::TooManyDocuments: return "the open-document count limit was reached";
    case DocumentStoreError::RetainedLimit: return "the retained open-document byte limit was reached";
  }
  return "the document is not open";
}

std::uint64_t DocumentStore::document_bytes_of(const OpenDocument& doc, const LineStarts* starts) const {
  const std::uint64_t text_len = doc.text ? doc.text->size() : 0;
  // The tree can outlive the text it was parsed from, so the longer of the two lengths is charged,
  // not their sum.
  std::uint64_t bytes = std::max(text_len, doc.tree_text_len);
  bytes = sat_add(bytes, doc.localisation ? doc.localisation->size : 0);
  return sat_add(bytes, line_start_bytes(starts));
}

std::uint64_t DocumentStore::document_bytes(std::string_view uri) const {
  const OpenDocument* doc = find(uri);
  if (doc == nullptr) return 0;
  auto it = line_starts.find(uri);
  return document_bytes_of(*doc, it == line_starts.end() ? nullptr : it->second.get());
}

const OpenDocument* DocumentStore::find(std::string_view uri) const {
  auto it = open.find(uri);
  return it == open.end() ? nullptr : &it->second;
}

OpenDocument* DocumentStore::find(std::string_view uri) {
  auto it = open.find(uri);
  return it == open.end() ? nullptr : &it->second;
}

std::optional<OpenDocumentSnapshot> DocumentStore::lookup_open_document(std::string_view uri) const {
  const OpenDocument* doc = find(uri);
  if (doc == nullptr) return std::nullopt;
  auto hash = text_hashes.find(uri);
  if (hash == text_hashes.end()) return std::nullopt;
  return OpenDocumentSnapshot{doc->version, doc->text, hash->second};
}

SharedText DocumentStore::open_document_text(std::string_view uri) const {
  const OpenDocument* doc = find(uri);
  return doc == nullptr ? nullptr : doc->text;
}

SharedLineStarts DocumentStore::cached_line_starts(std::string_view uri, const SharedText& text) const {
  const OpenDocument* doc = find(uri);
  // Compares pointers, not contents: an equal text held in another object gets null.
  if (doc == nullptr || !text || doc->text != text) return nullptr;
  auto it = line_starts.find(uri);
  return it == line_starts.end() ? nullptr : it->second;
}

std::optional<DocumentStoreError> DocumentStore::insert_open_document(std::string uri, OpenDocument doc,
                                                                      std::uint64_t text_hash) {
  const std::uint64_t structure_before = graph.structure_bytes;
  // The structure estimate is counted in the old contribution whether or not the URI is open, so
  // that opening a new document never counts it twice.
  std::uint64_t old = structure_before;
  // A re-open replaces a share already in the total, and it skips the count limit because the
  // number of documents does not grow.
  if (find(uri) != nullptr) {
    old = sat_add(sat_add(document_bytes(uri), graph.node_bytes_of(uri)), structure_before);
  } else if (open.size() >= MAX_OPEN_DOCUMENTS) {
    return DocumentStoreError::TooManyDocuments;
  }
  // A null text becomes an empty one, since the next line dereferences it.
  if (!doc.text) doc.text = std::make_shared<const std::string>();
  SharedLineStarts starts = build_line_starts(*doc.text);
  const std::uint64_t fresh = document_bytes_of(doc, starts.get());
  // The document's node is dropped below, so it adds no node bytes.
  if (fresh > MAX_DOCUMENT_BYTES) return DocumentStoreError::DocumentTooLarge;
  const std::uint64_t contribution = sat_add(fresh, structure_before);
  // The first test keeps the unsigned subtraction from wrapping. With 1000 retained, a structure
  // of 100 and a new document of 300, old is 100 and the sum tested is 900 + 400 = 1300.
  if (retained_bytes < old || sat_add(retained_bytes - old, contribution) > MAX_RETAINED_BYTES) {
    return DocumentStoreError::RetainedLimit;
  }
  // Nothing is refused from here on. The node and the validated mark belong to the replaced
  // document and go with it.
  graph.remove_dependency_node(uri);
  validated.erase(uri);
  line_starts.insert_or_assign(uri, std::move(starts));
  text_hashes.insert_or_assign(uri, text_hash);
  // Comes last because it moves uri, which the lines above still need as a key.
  open.insert_or_assign(std::move(uri), std::move(doc));
  // Reads the structure estimate again, as removing the node may have changed it since the check.
  retained_bytes = sat_add(sat_add(sub_floor0(retained_bytes, old), fresh), graph.structure_bytes);
  return std::nullopt;
}

std::optional<DocumentStoreError> DocumentStore::update_open_document(std::string_view uri,
                                                                      std::int32_t version, SharedText text,
                                                                      std::uint64_t text_hash) {
  OpenDocument* doc = find(uri);
  if (doc == nullptr) return DocumentStoreError::NotOpen;
  if (!text) text = std::make_shared<const std::string>();
  // Unlike an open, a change keeps the graph node, so its bytes count in both the old and the new
  // share, and towards the per-document limit.
  const std::uint64_t node = graph.node_bytes_of(uri);
  const std::uint64_t structure = graph.structure_bytes;
  const std::uint64_t old = sat_add(sat_add(document_bytes(uri), node), structure);
  SharedLineStarts starts = build_line_starts(*text);
  // The localisation parse belongs to the old text and is dropped, so it is not counted.
  std::uint64_t fresh = std::max<std::uint64_t>(text->size(), doc->tree_text_len);
  fresh = sat_add(sat_add(fresh, line_start_bytes(starts.get())), node);
  if (fresh > MAX_DOCUMENT_BYTES) return DocumentStoreError::DocumentTooLarge;
  const std::uint64_t contribution = sat_add(fresh, structure);
  if (retained_bytes < old || sat_add(retained_bytes - old, contribution) > MAX_RETAINED_BYTES) {
    return DocumentStoreError::RetainedLimit;
  }
  doc->version = version;
  doc->text = std::move(text);
  doc->localisation.reset();
  validated.erase(uri);
  // Looks up by view first, so a key string is built only when the entry is missing.
  if (auto it = line_starts.find(uri); it != line_starts.end()) {
    it->second = std::move(starts);
  } else {
    line_starts.emplace(std::string(uri), std::move(starts));
  }
  if (auto it = text_hashes.find(uri); it != text_hashes.end()) {
    it->second = text_hash;
  } else {
    text_hashes.emplace(std::string(uri), text_hash);
  }
  // The graph was not touched, so the contribution that was checked is still exact.
  retained_bytes = sat_add(sub_floor0(retained_bytes, old), contribution);
  return std::nullopt;
}

std::optional<OpenDocument> DocumentStore::remove_open_document(std::string_view uri) {
  auto it = open.find(uri);
  if (it == open.end()) return std::nullopt;
  // Must be computed before anything is erased, because it reads the document, its line starts and
  // its graph node.
  const std::uint64_t old =
      sat_add(sat_add(document_bytes(uri), graph.node_bytes_of(uri)), graph.structure_bytes);
  OpenDocument doc = std::move(it->second);
  // uri is still read after this erase, so it must not be a view of the key stored in this map.
  open.erase(it);
  graph.remove_dependency_node(uri);
  if (auto h = text_hashes.find(uri); h != text_hashes.end()) text_hashes.erase(h);
  if (auto v = validated.find(uri); v != validated.end()) validated.erase(v);
  if (auto l = line_starts.find(uri); l != line_starts.end()) line_starts.erase(l);
  // Only the structure estimate left after the node's removal goes back into the total.
  retained_bytes = sat_add(sub_floor0(retained_bytes, old), graph.structure_bytes);
  return doc;
}

}  // namespace qelvok::lsp
