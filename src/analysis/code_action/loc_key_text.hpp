#pragma once
// The localisation stub text shared by the create-localisation-key action and the
// missing-localisation stubs, and the text edits that put one entry into a localisation file.
#include <cstdint>
#include <string>
#include <string_view>

namespace qelvok::analysis::code_action {

// " {key}:0 \"TODO\"" (no line ending).
std::string loc_entry(std::string_view key);
// "\uFEFFl_{language}:\n{entry}\n": a new or blank file filled by the action.
std::string loc_file_header(std::string_view language, std::string_view key);
// "l_{language}:\n" (no byte order mark): the stubs' header.
std::string loc_stub_header(std::string_view language);
// "qelvok_generated_l_{language}.yml".
std::string generated_file_name(std::string_view language);

// Every character U+FEFF or white space; the empty text is blank.
bool is_blank_text(std::string_view text);

// An insertion at (line, character in position units).
struct TextInsertion {
  std::uint32_t line = 0;
  std::uint32_t character = 0;
  std::string text;
};

// The entry inserted after the 0-based `line` of `text`, in the text's line ending ("\r\n" when
// it holds one anywhere): at the start of the next line when there is one (or the text ends with a
// line feed after that line); otherwise appended to the end of that line, so a last line without
// a line ending keeps it that way.
TextInsertion insertion_after_line(std::string_view text, std::uint32_t line, std::string_view entry,
                                   std::string_view encoding);

// Where a blank text ends: (number of lines, 0) when it ends with a line feed, else the end of
// its last line; (0, 0) for the empty text.
TextInsertion blank_text_end(std::string_view text, std::string_view encoding);

}  // namespace qelvok::analysis::code_action
