/*
 * Backs the legend with two constant arrays of static storage, so the spans `legend()` hands out
 * stay valid for the whole run.
 */
#include "lsp/doc_features/semantic_legend.hpp"

#include <array>

#include "analysis/semantic/semantic_tokens.hpp"

namespace qelvok::lsp::semantic {
namespace {

constexpr std::array<std::string_view, 11> kTokenTypes{
    "comment", "property",   "operator", "number",    "string",   "keyword",
    "type",    "enumMember", "variable", "namespace", "function",
};
constexpr std::array<std::string_view, 1> kTokenModifiers{"declaration"};
// The walk numbers its token types by this list.
static_assert(kTokenTypes.size() == analysis::semantic::kTokenTypeCount);
// Equal lengths alone would not reveal reordered names, so this also pins one index to its name.
static_assert(kTokenTypes[analysis::semantic::kFunction] == "function");

}  // namespace

Legend legend() noexcept { return Legend{kTokenTypes, kTokenModifiers}; }

}  // namespace qelvok::lsp::semantic
