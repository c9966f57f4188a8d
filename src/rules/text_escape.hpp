#pragma once
// Quoting and escaping of texts in the rule model's text form.
#include <string>
#include <string_view>

namespace qelvok::rules {

// Appends the text in double quotes: '"' and '\' are escaped with a backslash; tab, carriage
// return, line feed and NUL become \t \r \n \0; other control or non-printable characters,
// and a grapheme-extending character at the very start, become \u{hex}. Bytes that are not
// valid UTF-8 are written as the replacement character's escape \u{fffd}.
void write_quoted_text(std::string& out, std::string_view text);

// Printable: every character except the separators and the "other" categories (the space is
// printable).
bool is_printable(char32_t c) noexcept;

}  // namespace qelvok::rules
