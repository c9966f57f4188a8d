#pragma once
// Annotated fixture texts: "[[" and "]]" mark ranges and "^" (alone before a character) marks a
// point; the markers are removed from the text. Positions are 1-based lines and 0-based columns
// counted in characters (UTF-8 continuation bytes do not count).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qelvok::testsupport {

struct AnnotatedPos {
  std::uint32_t line = 1;
  std::uint16_t column = 0;
};

struct AnnotatedRange {
  AnnotatedPos start;
  AnnotatedPos end;
};

struct Annotated {
  std::string text;
  std::vector<AnnotatedRange> ranges;  // in the order their "[[" appear
  std::vector<AnnotatedPos> points;

  static Annotated parse(std::string_view source) {
    Annotated out;
    AnnotatedPos pos;
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < source.size();) {
      if (source.substr(i, 2) == "[[") {
        open.push_back(out.ranges.size());
        out.ranges.push_back(AnnotatedRange{pos, pos});
        i += 2;
      } else if (source.substr(i, 2) == "]]" && !open.empty()) {
        out.ranges[open.back()].end = pos;
        open.pop_back();
        i += 2;
      } else if (source[i] == '^') {
        out.points.push_back(pos);
        ++i;
      } else {
        const char c = source[i++];
        out.text.push_back(c);
        if (c == '\n') {
          ++pos.line;
          pos.column = 0;
        } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
          ++pos.column;
        }
      }
    }
    return out;
  }
};

}  // namespace qelvok::testsupport
