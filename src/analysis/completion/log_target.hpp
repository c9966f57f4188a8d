#pragma once
// The log target of the completion builders.
#include <string_view>

namespace qelvok::analysis::completion::builders {

inline constexpr std::string_view kTarget = "qelvok_lsp::completion::builders";

}  // namespace qelvok::analysis::completion::builders
