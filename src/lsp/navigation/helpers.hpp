#pragma once
// Small line scanners of navigation, by character column (a column counts Unicode scalar values
// of the line; an ill-formed UTF-8 byte counts as one character).
//
// Only the helpers other features need so far are here.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "lsp/protocol/basic.hpp"

namespace qelvok::lsp::navigation::helpers {

// The column of the first whole-word occurrence of `word` at or after `start`. Scanning from
// `start`, a double quote toggles a quoted state and a '#' outside quotes ends the search (the
// rest is a comment); occurrences inside quotes count. An occurrence is whole when neither
// neighbour is an identifier character (a Unicode letter or digit, '.' or '_').
std::optional<std::uint32_t> find_word_in_line(std::string_view line, std::string_view word, std::uint32_t start);

// The column just after the first '=' at or after `start` that lies outside double quotes (a
// double quote after an odd number of backslashes does not toggle quoting).
std::optional<std::uint32_t> find_unquoted_equals(std::string_view line, std::uint32_t start);

// Drops every location whose URI and start equal those of an earlier one (the end is not
// compared), keeping the first of each and the order.
void dedup_locations(std::vector<protocol::Location>& locations);

}  // namespace qelvok::lsp::navigation::helpers
