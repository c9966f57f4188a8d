#pragma once
// Annotated fixtures: positions written inside a test text instead of hand-counted numbers.
// "$0" marks the cursor; "[[" and "]]" enclose an expected range. The markers are removed from
// the text; positions are 0-based lines and columns in characters of the cleaned text.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qelvok::testsupport {

struct TextPosition {
  std::uint32_t line = 0;
  std::uint32_t column = 0;  // characters
  friend bool operator==(const TextPosition&, const TextPosition&) = default;
};

struct TextRange {
  TextPosition start;
  TextPosition end;
  friend bool operator==(const TextRange&, const TextRange&) = default;
};

using MarkedPoint = TextPosition;
using MarkedRange = TextRange;

struct Annotated {
  std::string text;
  TextPosition cursor;               // the first "$0"
  bool has_cursor = false;
  std::vector<TextPosition> points;  // every "$0", in text order
  std::vector<TextRange> ranges;     // in the order their "[[" appear

  const TextPosition& point(std::size_t i = 0) const { return points.at(i); }
  const TextRange& range(std::size_t i = 0) const { return ranges.at(i); }
};

inline Annotated annotate(std::string_view marked) {
  Annotated out;
  TextPosition at;
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < marked.size();) {
    if (marked.substr(i, 2) == "$0") {
      if (!out.has_cursor) out.cursor = at;
      out.has_cursor = true;
      out.points.push_back(at);
      i += 2;
    } else if (marked.substr(i, 2) == "[[") {
      open.push_back(out.ranges.size());
      out.ranges.push_back(TextRange{at, at});
      i += 2;
    } else if (marked.substr(i, 2) == "]]" && !open.empty()) {
      out.ranges[open.back()].end = at;
      open.pop_back();
      i += 2;
    } else {
      const unsigned char c = static_cast<unsigned char>(marked[i]);
      out.text.push_back(marked[i]);
      if (c == '\n') {
        ++at.line;
        at.column = 0;
      } else if ((c & 0xC0) != 0x80) {
        ++at.column;
      }
      ++i;
    }
  }
  if (!open.empty()) throw std::invalid_argument("annotated fixture: unclosed [[");
  return out;
}

// The cursor form: a text with one cursor marker ("$0" unless another is named) becomes the text
// without it and the marker's line and column (characters before it on its line). Only the cursor
// marker is read; "[[" and "]]" stay in the text.
struct AnnotatedText {
  std::string text;
  std::uint32_t line = 0;       // 0-based
  std::uint32_t character = 0;  // characters of the line before the marker
  bool found = false;           // the marker was there
};

inline AnnotatedText annotated(std::string_view source, std::string_view marker = "$0") {
  AnnotatedText out;
  const std::size_t at = source.find(marker);
  if (at == std::string_view::npos) {
    out.text = std::string(source);
    return out;
  }
  out.found = true;
  out.text = std::string(source.substr(0, at)) + std::string(source.substr(at + marker.size()));
  for (const char c : source.substr(0, at)) {
    if (c == '\n') {
      ++out.line;
      out.character = 0;
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++out.character;
    }
  }
  return out;
}

}  // namespace qelvok::testsupport
