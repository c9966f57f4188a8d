#pragma once
// Alias and single-alias definitions: the key grammar of alias[CATEGORY:NAME] and
// single_alias[NAME], the check that reports malformed alias keys, and the report line about
// single aliases left unexpanded.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parser/tree.hpp"
#include "string_table/string_table.hpp"

namespace qelvok::rules {

// The text inside PREFIX[...]: non-empty and bracket-balanced; none otherwise.
std::optional<std::string_view> parse_bracket_key(std::string_view key, std::string_view prefix);

// alias[CATEGORY:NAME], split at the first ':'; both parts non-empty.
std::optional<std::pair<std::string_view, std::string_view>> parse_alias_key(std::string_view key);

// single_alias[NAME].
std::optional<std::string_view> parse_single_alias_key(std::string_view key);

// True for the keys the converter sends to the alias readers: "alias", or "alias" followed by
// '[' or ']' (and the same for "single_alias").
bool is_alias_key(std::string_view key);
bool is_single_alias_key(std::string_view key);

// One malformed top-level alias key: the message and the entry's start position.
struct AliasKeyFinding {
  std::string message;
  std::uint32_t line = 0;
  std::uint16_t column = 0;
  friend bool operator==(const AliasKeyFinding&, const AliasKeyFinding&) = default;
};

// Every top-level alias or single_alias key that its grammar refuses, in document order:
// "Malformed alias directive `{key}`; expected `{form}` with nonempty names".
std::vector<AliasKeyFinding> check_alias_keys(const parser::ParsedFile& file,
                                              const string_table::StringTable& table);

// Why references to a single alias were left unexpanded.
enum class UnexpandedReason : std::uint8_t { Cycle, ChainLimit, NodeBudget };

inline constexpr std::uint32_t kSingleAliasChainLimit = 10;

// (name, "single_alias[{name}] {reason}; {count} reference(s) left unexpanded").
std::pair<std::string, std::string> single_alias_report_line(std::string_view name,
                                                             UnexpandedReason reason,
                                                             std::uint64_t count,
                                                             std::uint64_t node_budget);

}  // namespace qelvok::rules
