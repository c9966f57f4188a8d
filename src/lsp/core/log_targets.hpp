#pragma once

// Log targets shared by several server sources (a directive such as "qelvok_lsp::validate=trace"
// selects them).

#include <string_view>

namespace qelvok::lsp {

inline constexpr std::string_view kServerTarget = "qelvok_lsp::server";
inline constexpr std::string_view kValidateTarget = "qelvok_lsp::validate";
inline constexpr std::string_view kConfigTarget = "qelvok_lsp::config";
inline constexpr std::string_view kProfileTarget = "qelvok::profile";

}  // namespace qelvok::lsp
