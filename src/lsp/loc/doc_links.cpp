/*
 * Builds a code's documentation link in one reserved string; lower-casing ASCII byte by byte keeps
 * the length, so the reservation is exact.
 */
#include "lsp/loc/doc_links.hpp"
#include "support/text.hpp"

namespace qelvok::lsp::error_codes {

std::string documentation_url(std::string_view code) {
  std::string url;
  url.reserve(kDocumentationPage.size() + 1 + code.size());
  url.append(kDocumentationPage);
  url.push_back('#');
  for (const char c : code) url.push_back(support::ascii_lower(c));
  return url;
}

}  // namespace qelvok::lsp::error_codes
