#pragma once
// The index extraction of an open document's tree made ahead of its validation, while the pause
// after a change runs: the validation of that very tree files it instead of extracting again. One
// entry, for the document edited last; taking it empties it. The operations live beside the
// indexing of open documents (index_update.cpp).
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/index_update.hpp"
#include "lsp/documents/document_store.hpp"

namespace qelvok::lsp {

struct ExtractionAhead {
  struct Entry {
    std::string uri;
    SharedTree tree;
    // The root-relative path the extraction was made for.
    std::string relative;
    analysis::FileCollection collection;
  };
  std::mutex mutex;
  std::optional<Entry> entry;
};

namespace validate {

// Keeps an extraction; returns the entry it replaced, for the caller to free outside its locks.
[[nodiscard]] std::optional<ExtractionAhead::Entry> keep_extraction_ahead(ExtractionAhead& ahead, std::string uri,
                                                                         SharedTree tree, std::string relative,
                                                                         analysis::FileCollection collection);

// The extraction made of exactly `tree` for `uri` at `relative`, taken out; none otherwise.
std::optional<analysis::FileCollection> take_extraction_ahead(ExtractionAhead& ahead, std::string_view uri,
                                                              const parser::ParsedFile& tree,
                                                              std::string_view relative);

// Drops the entry of `uri` (the document closed or moved).
void forget_extraction_ahead(ExtractionAhead& ahead, std::string_view uri);

}  // namespace validate

}  // namespace qelvok::lsp
