#pragma once
// Line texts of a document and the small text helpers that request handlers use around a
// position: slices of a line in position units, the key before an operator, a "$NAME$" parameter
// reference, a line without its comment, and workspace-relative path texts.
//
// A document's lines are split at line feeds; a line excludes its line feed and one carriage
// return directly before it (a carriage return ending the last line without a line feed stays).
// Lines count from 0; a text ending with a line feed has no empty line after it, and a line past
// the last one is the empty text.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <vector>

namespace qelvok::support::paths {

// Every line of the text, as slices of it, in order.
std::vector<std::string_view> split_lines(std::string_view text);

// The number of characters of a text (an ill-formed UTF-8 byte counts as one).
std::uint32_t char_count(std::string_view text) noexcept;

// Appends line `index` of `text` (without its line ending) as Unicode scalar values; an index past
// the table appends an empty line. `line_starts` holds each line's starting byte offset. A byte
// that does not start a well-formed UTF-8 sequence becomes U+FFFD.
void push_line_text(std::string_view text, std::span<const std::uint32_t> line_starts,
                    std::size_t index, std::vector<std::vector<char32_t>>& lines);

// The text of line `line` (a slice of `text`).
std::string_view line_at(std::string_view text, std::uint32_t line) noexcept;

// The line's text from its start up to `column` (position units); empty for a missing line.
std::string_view line_prefix_at(std::string_view text, std::uint32_t line, std::uint32_t column,
                                std::string_view encoding) noexcept;

struct TextPosition {
  std::uint32_t line = 0;
  std::uint32_t character = 0;  // position units
  bool operator==(const TextPosition&) const = default;
};

// A position moved into the document: a line past the last one becomes the document's end (the
// empty line after a final line feed, else the end of the last line), a character past the end
// of its line becomes that end.
TextPosition clamp_to_document(std::string_view text, std::uint32_t line, std::uint32_t character,
                               std::string_view encoding) noexcept;

// The character a request that reads the token under the cursor (hover, definition) looks at: one
// at or past the end of its line stands on the line's last character that is not white space, so
// it meets the line's last token; elsewhere, and on a blank or missing line, it is unchanged.
std::uint32_t on_last_token(std::string_view text, std::uint32_t line, std::uint32_t character,
                            std::string_view encoding) noexcept;

// The character a request that reads the token under the cursor (hover, definition, references,
// rename) looks at, or none when the cursor names nothing. Tokens are the line's text but white
// space and its comment (from a '#' outside double quotes to the line's end); a string between
// double quotes is one token, white space and '#' included. At or past the end of its line the
// cursor stands on the line's last token (none on a line without one); elsewhere it stays where
// it is when a token's character lies on either side of it, and names nothing otherwise (white
// space between statements, a comment, a missing line).
std::optional<std::uint32_t> token_at_cursor(std::string_view text, std::uint32_t line, std::uint32_t character,
                                             std::string_view encoding) noexcept;

// The parser column where a token-reading request looks for the token `token_at_cursor` finds
// (none where that names nothing). A carriage return inside a line takes no column, so the tokens
// on either side of one meet at one column, where the earlier one would answer; a cursor right
// after such a carriage return stands on the later token, and gets the column after that token's
// first character, which lies on that token (at its end when it is one character long) and past
// the earlier one.
std::optional<std::uint32_t> token_column_at_cursor(std::string_view text, std::uint32_t line, std::uint32_t character,
                                                    std::string_view encoding) noexcept;

struct LineSlice {
  std::string text;
  bool invalid = false;  // end lies before start
};

// Bytes of line `line` between two columns (position units). Columns past the line clamp to its
// end; an end before the start gives the empty text with `invalid` set.
LineSlice line_slice(std::string_view text, std::uint32_t line, std::uint32_t start,
                     std::uint32_t end, std::string_view encoding);

// The key written before an operator ending the line's text up to the column (completion in rules
// files): "a = { b >=" gives "a", "foo = {" gives none.
std::optional<std::string> key_before_operator(std::string_view text, std::uint32_t line,
                                               std::uint32_t column, std::string_view encoding);

struct ParameterReference {
  std::string name;
  std::uint32_t start = 0;  // column of the opening '$'
  std::uint32_t end = 0;    // column just after the closing '$'
  bool operator==(const ParameterReference&) const = default;
};

// The "$NAME$" or "$NAME|default$" reference around `column` (position units) of a line.
std::optional<ParameterReference> parameter_reference_at(std::string_view line,
                                                         std::uint32_t column,
                                                         std::string_view encoding);

// Whether the text holds a parameter reference: two '$' in a row (no '$' between them) around a
// name of ASCII letters, digits, '.' and '_', followed by an optional "|default" ("$NAME$",
// "pre_$NAME|x$"). A lone '$' or "$$" is none. A scripted effect or trigger writes its parameters
// so, and the game puts the caller's values in their place.
bool holds_parameter_reference(std::string_view text) noexcept;

// The line without its '#' comment (untrimmed). With a double quote on the line, only a '#' after
// the last double quote starts the comment.
std::string_view strip_trailing_comment(std::string_view line) noexcept;

// The text with every '\' turned into '/'.
std::string forward_slashes(std::string text);

// Turns a URI (or path) text into a path text. The language-server edge passes its file-URI
// conversion; `uri_to_path_text_fallback` is used when none is given.
using UriToPathFn = std::string (*)(std::string_view);

// The lenient fallback conversion: a text longer than 6 bytes beginning with "file://" loses
// those 7 bytes; any other text is kept. It does not decode percent escapes.
std::string uri_to_path_text_fallback(std::string_view uri);

// The root key of a workspace folder: its path text with '/' separators and no trailing '/'.
std::shared_ptr<const std::string> root_key(std::string_view uri,
                                            UriToPathFn to_path = uri_to_path_text_fallback);

// The path text of a URI or path, relative to the root key when the path lies below that root
// (whole path components are compared: the root /w/mod does not contain /w/mod2/x.txt); otherwise
// the whole path text, with '/' separators.
std::string root_relative_text(std::string_view uri_or_path,
                               std::optional<std::string_view> root_key,
                               UriToPathFn to_path = uri_to_path_text_fallback);

}  // namespace qelvok::support::paths
