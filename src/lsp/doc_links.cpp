/*
 * Builds the link to an error code's section: the documentation page, '#', and the code with ASCII
 * capitals lowered.
 */
#include "lsp/doc_links.hpp"

namespace qelvok::lsp::error_codes {

std::string documentation_url(std::string_view code) {
  std::string url;
  url.reserve(kDocumentationPage.size() + 1 + code.size());
  url.append(kDocumentationPage);
  url.push_back('#');
  for (const char c : code) url.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  return url;
}

}  // namespace qelvok::lsp::error_codes
