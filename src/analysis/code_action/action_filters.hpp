#pragma once
// The filters of the code action request: which action kinds the editor asked for, and which
// diagnostic codes may be offered as "ignore in this workspace".
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qelvok::analysis::code_action {

// Absent `only`: every kind. Otherwise the kind is requested when a listed kind equals it or is
// followed in it by "." ("source" requests "source.fixAll"); byte comparisons.
bool kind_requested(const std::optional<std::vector<std::string>>& only, std::string_view kind);

// Exactly five characters: "QZ" in either case and three ASCII digits.
bool is_ignorable_code(std::string_view code);

// For the codes of the context diagnostics in order (none: no code), the indices of the first
// diagnostic of every distinct ignorable code that `ignored` (compared ignoring ASCII case) does
// not hold yet.
std::vector<std::size_t> ignore_code_firsts(std::span<const std::optional<std::string>> codes,
                                            std::span<const std::string> ignored);

}  // namespace qelvok::analysis::code_action
