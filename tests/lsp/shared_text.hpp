#pragma once

#include <memory>
#include <string>
#include <utility>

#include "lsp/documents/document_store.hpp"

namespace qelvok::lsp::testing {

// A document text as the store shares it.
inline SharedText text_of(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

}  // namespace qelvok::lsp::testing
