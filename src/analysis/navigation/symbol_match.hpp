#pragma once
// How a symbol name matches a workspace-symbol query.
#include <cstdint>
#include <optional>
#include <string_view>

namespace qelvok::analysis::navigation {

// 0 the name equals the query ignoring case, 1 it begins with it, 2 the query occurs elsewhere
// (and every name for an empty query). `query` is already lower-cased (full Unicode lower-casing).
// ASCII names are compared with ASCII folding and no allocation; other names are lower-cased.
std::optional<std::uint8_t> match_symbol_name(std::string_view name, std::string_view query);

}  // namespace qelvok::analysis::navigation
