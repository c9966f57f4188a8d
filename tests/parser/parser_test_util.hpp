/*
 * Turns a parsed file into one line of text, so that a test can compare a whole tree with a single
 * string. The walk starts at the top-level children; a block value leads back into its own child
 * list, so the two rendering functions recurse as deep as the blocks nest. Text comes from the
 * string table passed in, which has to be the one the file's ids belong to.
 */
#pragma once
// Renders a tree compactly for table-driven tests:
//   Entry      key[op]value        e.g. a[=]I1, a[>=]T(b), a[?=]F1.5
//   values     T(word) Q("q") F1.5 I7 B1 B0, blocks {..} with rgb/hsv/hsv360 prefix
//   bare value the value alone; comment: C(#text)
#include <charconv>
#include <string>

#include "parser/parser.hpp"

namespace qelvok::parser::testing {

inline std::string text_of(const string_table::StringTable& t, InternedText id) {
  // An id that the table cannot resolve shows up as <?> in the result, so the comparison fails
  // visibly.
  return string_table::resolve(t, id.exact).value_or("<?>");
}

// Declared ahead because it and render_value call each other.
inline std::string render_children(const ParsedFile& f, const string_table::StringTable& t,
                                   std::span<const ChildRef> list);

inline std::string render_value(const ParsedFile& f, const string_table::StringTable& t, const Value& v,
                                std::uint8_t colour) {
  switch (value_tag(v)) {
    case ValueTag::Token: return "T(" + text_of(t, std::get<Token>(v).text) + ")";
    case ValueTag::Quoted: return "Q(" + text_of(t, std::get<Quoted>(v).text) + ")";
    case ValueTag::Float: {
      char buf[64];
      // Without a precision, to_chars gives the shortest text that reads back as the same value,
      // whatever the locale. It writes no terminator, so the string is built up to r.ptr.
      auto r = std::to_chars(buf, buf + sizeof buf, std::get<Float>(v).value);
      return "F" + std::string(buf, r.ptr);
    }
    case ValueTag::Int: return "I" + std::to_string(std::get<Int>(v).value);
    case ValueTag::Bool: return std::get<Bool>(v).value ? "B1" : "B0";
    case ValueTag::Block: {
      // Colour is looked at only for blocks; on another kind of value it leaves no trace in the
      // output.
      std::string prefix = colour == kColourRgb ? "rgb" : colour == kColourHsv ? "hsv" : colour == kColourHsv360 ? "hsv360" : "";
      std::string inner = render_children(f, t, f.block(v));
      return prefix + "{" + inner + "}";
    }
  }
  return "?";
}

inline std::string render_children(const ParsedFile& f, const string_table::StringTable& t,
                                   std::span<const ChildRef> list) {
  std::string out;
  for (const ChildRef& ref : list) {
    if (!out.empty()) out += ' ';
    switch (ref.kind) {
      case ChildKind::Entry: {
        const Entry& e = f.entry(ref);
        out += text_of(t, e.key) + "[" + std::string(operator_spelling(e.op)) + "]" + render_value(f, t, e.value, e.colour);
        break;
      }
      case ChildKind::BareValue: {
        const BareValue& b = f.bare_value(ref);
        out += render_value(f, t, b.value, b.colour);
        break;
      }
      case ChildKind::Comment:
        out += "C(" + std::string(f.comment_text_of(f.comment(ref))) + ")";
        break;
    }
  }
  return out;
}

inline std::string render(const ParsedFile& f, const string_table::StringTable& t) {
  return render_children(f, t, f.children);
}

}  // namespace qelvok::parser::testing
