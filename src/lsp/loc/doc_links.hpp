#pragma once
// The documentation link that every coded diagnostic carries.
#include <string>
#include <string_view>

namespace qelvok::lsp::error_codes {

// The page that documents the diagnostic codes; its anchors are the lower-cased codes.
inline constexpr std::string_view kDocumentationPage = "https://qelvok.dev/docs/diagnostics";

// The page address, "#" and the code with ASCII letters lower-cased ("QZ223.hoi4" gives
// "...#qz223.hoi4"); other bytes are copied unchanged.
std::string documentation_url(std::string_view code);

}  // namespace qelvok::lsp::error_codes
