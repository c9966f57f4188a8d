#pragma once
// The JSON text of a semantic-tokens answer, written directly: a large document has hundreds of
// thousands of token values, and making each a JSON value first costs more than the answer itself.
// The bytes are those of the `SemanticTokens` value serialised: {"resultId":"…","data":[…]} with
// "resultId" omitted when absent.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qelvok::lsp::protocol {

std::string semantic_tokens_json(const std::optional<std::string_view>& result_id,
                                 std::span<const std::uint32_t> data);

}  // namespace qelvok::lsp::protocol
