#pragma once
// Small text helpers shared by the localisation readers and checks.
#include <cstddef>
#include <string>
#include <string_view>

namespace qelvok::localization::text {

// Whether the byte-or-character at `at` starts a Unicode White_Space character; `length` gets
// its length in bytes.
bool white_space_at(std::string_view text, std::size_t at, std::size_t& length) noexcept;

// The text without Unicode white space at its start, at its end, or at both ends.
std::string_view trim_start(std::string_view text) noexcept;
std::string_view trim_end(std::string_view text) noexcept;
std::string_view trim(std::string_view text) noexcept;

// Number of leading white-space characters (not bytes).
std::size_t leading_white_space_chars(std::string_view text) noexcept;

// Number of characters of a UTF-8 text (an ill-formed byte counts as one).
std::size_t char_count(std::string_view text) noexcept;

// A-Z folded to a-z; nothing else changes.
std::string ascii_lower(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b) noexcept;

// Full Unicode lower-casing, with a copy-free path for ASCII texts without capitals.
std::string full_lower(std::string_view text);
// The same, as a view: the text itself when it is ASCII without capitals, else `scratch` holding
// the lower-cased form (reused by the caller, so a loop over many keys allocates rarely).
std::string_view full_lower(std::string_view text, std::string& scratch);

// The last component of a '/' separated path (empty when the path ends with '/').
std::string_view file_name(std::string_view path) noexcept;

}  // namespace qelvok::localization::text
