#pragma once
// The values of a script document that the rules declare as file paths or icons, with the
// relative path each names: the candidates of document links. A rules-guided walk; the caller
// holds the locks behind the validation inputs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parser/tree.hpp"
#include "rules/model.hpp"
#include "validation/entry.hpp"

namespace qelvok::analysis::links {

// At most this many candidates of a document become links.
inline constexpr std::size_t kMaxLinkCandidates = 200;

struct LinkCandidate {
  std::string value_text;  // the value as written, quotes included
  std::string target;      // the relative path the rule makes of it
  std::uint32_t line = 0;    // the statement's key: 1-based line
  std::uint16_t column = 0;  // and character column
  friend bool operator==(const LinkCandidate&, const LinkCandidate&) = default;
};

// Every candidate of the file, in document order (the caller keeps the first 200).
std::vector<LinkCandidate> collect_link_candidates(const parser::ParsedFile& file,
                                                   const validation::ValidationInputs& inputs,
                                                   std::string_view path);

// The target a file-path or icon rule makes of a value's text (quotes removed, trimmed); none for
// another rule, an empty text or one holding '$', '[' or '<'.
std::optional<std::string> link_target(const rules::Rule& rule, std::string_view text);

}  // namespace qelvok::analysis::links
