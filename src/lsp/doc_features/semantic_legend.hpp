#pragma once
// The semantic-token legend the server announces: token types and modifiers in the order the
// token encoder numbers them (a token's type is its index in `token_types`; modifier i is bit i).
#include <span>
#include <string_view>

namespace qelvok::lsp::semantic {

struct Legend {
  std::span<const std::string_view> token_types;
  std::span<const std::string_view> token_modifiers;
};

Legend legend() noexcept;

}  // namespace qelvok::lsp::semantic
