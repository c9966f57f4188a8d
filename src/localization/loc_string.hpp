#pragma once
// The mini-language inside localisation values: references `$key$` (optionally `$key|format$`)
// and commands in square brackets, either a bare name or a chain of '.'-separated segments with
// optional arguments, optionally followed by a format suffix after a top-level '|'.
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "localization/model.hpp"

namespace qelvok::localization::loc_string {

// One piece of a value. Text, references and simple commands borrow from the value.
struct TextToken {
  std::string_view text;
  friend bool operator==(const TextToken&, const TextToken&) = default;
};
struct RefToken {
  std::string_view key;  // never empty
  friend bool operator==(const RefToken&, const RefToken&) = default;
};
struct CommandToken {
  std::string_view text;  // the bracket content up to its first '|'
  friend bool operator==(const CommandToken&, const CommandToken&) = default;
};
using LocToken = std::variant<TextToken, RefToken, CommandToken, CommandChain>;

// Cuts a value into its pieces, in order. Never fails: an incomplete reference or an unclosed
// '[' is plain text, and a command whose chain cannot be parsed is a simple command. Linear in
// the length of the value.
std::vector<LocToken> parse_value(std::string_view text);

// Appends the references, simple commands and chains of a value to an entry's lists.
void collect_value(std::string_view text, LocalisationEntry& entry, bool keep_commands = true);

// A chain such as `Root.GetName` or `GetDateText(Root.GetAge, 'x')`; none on an unclosed '('
// or on an argument whose nested chain fails.
std::optional<CommandChain> parse_command_chain(std::string_view text);

// One argument: a single-quoted literal, the trimmed text, or a nested chain when it holds '.'.
std::optional<CommandArg> parse_command_arg(std::string_view text);

// The key character set of references and keys: ASCII letters, digits, '-', '.' and '_'.
constexpr bool is_key_char(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

}  // namespace qelvok::localization::loc_string
