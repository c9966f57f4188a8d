#pragma once
// Comment directives of rules files: a comment line beginning with exactly two '#' is a
// directive "## key = value"; three or more '#' is documentation. The lines standing before an
// entry (its comment group) become the entry's `Options`.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rules/model.hpp"
#include "support/text.hpp"

namespace qelvok::rules {

// One comment group: the trimmed comment texts standing before one entry, in document order.
using CommentLines = std::vector<std::string>;

bool is_directive_line(std::string_view line);
bool is_documentation_line(std::string_view line);

// The text with a trailing comment (a '#' outside quotes, after white space) removed.
std::string value_before_comment(std::string_view text);

// The value of the last directive line with that key; empty text when its value is empty.
std::optional<std::string> find_directive(const CommentLines& lines, std::string_view key);

// True when some directive line is the name alone, or the name followed by '=' or white space.
bool has_flag_directive(const CommentLines& lines, std::string_view name);

// The documentation lines, stripped of their '#'s and trimmed, joined by line feeds.
std::optional<std::string> documentation_text(const CommentLines& lines);

std::optional<ReplaceScopes> parse_replace_scopes(const CommentLines& lines);

Options parse_options(const CommentLines& lines, bool comparison);

// The check run over every comment of a rules file: a message for a malformed "severity" or
// "cardinality" value, nothing otherwise.
std::optional<std::string> check_directive_line(std::string_view comment_text);

// Helpers shared by the rules-file readers.
using support::trim_white_space;
// Removes one pair of surrounding double quotes from a text longer than one character.
std::string_view strip_one_quote_pair(std::string_view text);
using support::ascii_lower;
// Splits at runs of Unicode White_Space, dropping empty pieces.
std::vector<std::string_view> split_white_space(std::string_view text);
// An optionally signed decimal within the signed 32-bit range, nothing else.
std::optional<std::int32_t> parse_i32(std::string_view text);
// A 64-bit float: optional sign, digits with optional fraction and exponent, or the words
// inf, infinity and nan in any letter case; nothing else. Overflow reads as an infinity.
std::optional<double> parse_f64(std::string_view text);

}  // namespace qelvok::rules
