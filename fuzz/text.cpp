// Text helpers over outside text: decoding file bytes (UTF-16 text, with or without a mark, told
// and read as UTF-8 included; ASCII text saved as UTF-16 without a mark always told), line texts,
// position units and the parser's line index, and an editor's ranged change applied to the text.
// Decoded text is valid UTF-8 (valid input unchanged); byte offsets stay
// inside their line and on character boundaries, and grow with the column; a parser column
// lands on the same byte through the line index and through position units, and a range ending
// at a column ends right after the character before it (before any carriage return there).
#include "fuzz_target.hpp"
#include "lsp/documents/content_changes.hpp"
#include "parser/line_index.hpp"
#include "support/line_text.hpp"
#include "support/position_units.hpp"
#include "support/text_decode.hpp"
#include "support/unicode.hpp"
#include "support/utf16_text.hpp"

namespace {

namespace support = qelvok::support;
using qelvok::fuzz::check;

bool is_boundary(std::string_view text, std::size_t at) {
  return at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 ||
         !support::is_valid_utf8(text);
}

}  // namespace

QELVOK_FUZZ_TARGET(text) {
  qelvok::fuzz::Reader in(data);
  const std::string_view encoding = (in.byte() & 1) ? "utf-32" : "utf-16";
  const std::uint32_t line = in.byte() % 8;
  const std::uint32_t a = in.byte() % 64;
  const std::uint32_t b = in.byte() % 64;
  const std::string_view bytes = in.rest();

  auto [text, found] = support::decode_text(std::string(bytes));
  check(support::is_valid_utf8(text), "decoded text is not valid UTF-8");
  if (support::is_valid_utf8(bytes)) check(text == bytes, "valid UTF-8 changed in decoding");
  (void)found;
  // UTF-16 text is read as UTF-8 only for searching: whatever the bytes, the result is valid
  // UTF-8, and bytes that hold no UTF-16 text (with a mark or without) give nothing. A mark is
  // always UTF-16 text; bytes without a NUL and without a mark never are.
  const std::string from_utf16 = support::utf16_to_utf8(bytes);
  check(support::is_valid_utf8(from_utf16), "UTF-16 text read as invalid UTF-8");
  const auto utf16 = support::utf16_start(bytes);
  if (!utf16) check(from_utf16.empty(), "text that holds no UTF-16 text was read as UTF-16");
  if (support::begins_with_utf16_mark(bytes)) check(utf16 && utf16->offset == 2, "a UTF-16 mark was not told");
  if (!support::begins_with_utf16_mark(bytes) && bytes.find('\0') == std::string_view::npos) {
    check(!utf16, "text without a NUL byte or a mark was told as UTF-16");
  }
  if (utf16) check(utf16->offset <= bytes.size(), "UTF-16 text begins past the bytes");
  // The bytes made printable ASCII (a line break for any other byte), saved as UTF-16 without a
  // mark, are told in their byte order, also under a comment line in Cyrillic.
  if (!bytes.empty()) {
    static constexpr char16_t kCyrillicComment[] = u"# \u041f\u0440\u0438\u0432\u0435\u0442 \u043c\u0438\u0440\n";
    for (const bool little : {true, false}) {
      for (const bool commented : {false, true}) {
        std::string saved;
        const auto put = [&saved, little](char16_t unit) {
          const char high = static_cast<char>(unit >> 8);
          const char low = static_cast<char>(unit & 0xFF);
          saved += little ? std::string{low, high} : std::string{high, low};
        };
        if (commented)
          for (const char16_t unit : std::u16string_view(kCyrillicComment)) put(unit);
        for (const char c : bytes) put(c >= 0x20 && c < 0x7F ? static_cast<char16_t>(c) : u'\n');
        const auto told = support::utf16_start(saved);
        check(told && told->little_endian == little && told->offset == 0, "UTF-16 text without a mark was not told");
      }
    }
  }

  const std::string_view one = support::paths::line_at(text, line);
  check(one.find('\n') == std::string_view::npos, "a line holds a line feed");
  const std::size_t lo = support::paths::position_units_to_byte_offset(one, std::min(a, b), encoding);
  const std::size_t hi = support::paths::position_units_to_byte_offset(one, std::max(a, b), encoding);
  check(lo <= hi && hi <= one.size(), "line offsets out of order or past the line");
  check(is_boundary(one, lo) && is_boundary(one, hi), "a line offset splits a character");
  (void)support::paths::chars_to_position_units(one, a, encoding);
  check(support::paths::line_prefix_at(text, line, a, encoding).size() <= one.size(), "a prefix longer than its line");
  const auto slice = support::paths::line_slice(text, line, a, b, encoding);
  check(!slice.invalid || slice.text.empty(), "an invalid slice holds text");
  (void)support::paths::key_before_operator(text, line, a, encoding);
  if (auto ref = support::paths::parameter_reference_at(one, a, encoding)) {
    check(ref->start < ref->end, "an empty parameter reference");
  }
  check(support::paths::strip_trailing_comment(one).size() <= one.size(), "stripping a comment grew the line");
  if (support::paths::holds_parameter_reference(one)) check(one.find('$') != std::string_view::npos, "a parameter reference without a '$'");

  qelvok::parser::LineIndex index(text, qelvok::parser::fix::line_starts(text));
  const std::size_t x = index.offset_at(line + 1, static_cast<std::uint16_t>(std::min(a, b)));
  const std::size_t y = index.offset_at(line + 1, static_cast<std::uint16_t>(std::max(a, b)));
  check(x <= y && y <= text.size(), "line index offsets out of order or past the text");

  // One rule for lines and columns: a parser column the line holds lands on the same byte through
  // the parser's line index and through the editor's position units.
  const auto starts = qelvok::parser::fix::line_starts(text);
  if (line < starts.size() && starts[line] < text.size()) {
    for (const std::uint32_t column : {a, b}) {
      if (column > support::paths::column_count(one)) continue;
      const std::uint32_t units = support::paths::columns_to_position_units(one, column, encoding);
      check(support::paths::position_units_to_column(one, units, encoding) == column,
            "a column does not come back from its position units");
      check(starts[line] + support::paths::position_units_to_byte_offset(one, units, encoding) ==
                index.offset_at(line + 1, static_cast<std::uint16_t>(column)),
            "the line index and the position units place a column apart");
      const std::uint32_t end = support::paths::column_end_to_position_units(one, column, encoding);
      std::size_t after_previous = 0;
      if (column > 0) {
        const std::size_t previous = index.offset_at(line + 1, static_cast<std::uint16_t>(column - 1)) - starts[line];
        after_previous = previous + support::unicode::decode_utf8(one, previous).length;
      }
      check(end <= units, "a range's end at a column lies past a start there");
      check(support::paths::position_units_to_byte_offset(one, end, encoding) == after_previous,
            "a range's end at a column is not right after the character before it");
    }
  }

  // A ranged change anywhere, its range in either order, keeps the text whole: valid UTF-8, no
  // more than the inserted text added, and the same result both ways round.
  namespace protocol = qelvok::lsp::protocol;
  const protocol::RangedChange forward{protocol::Range{{line, a}, {line + (b & 1), b}}, "\xC3\xA9\n"};
  const protocol::RangedChange backward{protocol::Range{forward.range.end, forward.range.start}, forward.text};
  std::string changed = text;
  qelvok::lsp::apply_ranged_changes(changed, std::span(&forward, 1), encoding);
  check(support::is_valid_utf8(changed), "a ranged change split a character");
  check(changed.size() <= text.size() + forward.text.size(), "a ranged change added more than its text");
  std::string reversed = text;
  qelvok::lsp::apply_ranged_changes(reversed, std::span(&backward, 1), encoding);
  check(reversed == changed, "a reversed range changed other text");
}
