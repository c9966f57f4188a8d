/*
 * Hands out the semantic token names as one Legend built over two constant arrays.
 */
#include "lsp/features/semantic_legend.hpp"

#include <array>

namespace qelvok::lsp::semantic {
namespace {

// Protocol tokens name their type by index into this list, so its order matters: 0 is "comment",
// 10 is "function".
constexpr std::array<std::string_view, 11> kTokenTypes{
    "comment", "property",   "operator", "number",    "string",   "keyword",
    "type",    "enumMember", "variable", "namespace", "function",
};
constexpr std::array<std::string_view, 1> kTokenModifiers{"declaration"};

}  // namespace

Legend legend() noexcept { return Legend{kTokenTypes, kTokenModifiers}; }

}  // namespace qelvok::lsp::semantic
