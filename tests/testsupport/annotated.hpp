#pragma once
// Annotated fixtures: positions written into a fixture's text as markers instead of hand-counted
// numbers. "$0" marks a point (the cursor) and "[[" ... "]]" a range; markers are removed from the
// text and their places recorded as 0-based lines and columns in characters of the clean text.
// Header-only, so that unit tests of any folder can use it.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qelvok::testsupport {

struct MarkedPoint {
  std::uint32_t line = 0;
  std::uint32_t column = 0;  // characters
  friend bool operator==(const MarkedPoint&, const MarkedPoint&) = default;
};

struct MarkedRange {
  MarkedPoint start;
  MarkedPoint end;
  friend bool operator==(const MarkedRange&, const MarkedRange&) = default;
};

struct Annotated {
  std::string text;                 // without markers
  std::vector<MarkedPoint> points;  // "$0", in text order
  std::vector<MarkedRange> ranges;  // "[[...]]", by opening marker in text order

  const MarkedPoint& point(std::size_t i = 0) const { return points.at(i); }
  const MarkedRange& range(std::size_t i = 0) const { return ranges.at(i); }
};

inline Annotated annotate(std::string_view marked) {
  Annotated out;
  MarkedPoint at;
  std::vector<std::size_t> open;  // indices into out.ranges still waiting for "]]"
  for (std::size_t i = 0; i < marked.size();) {
    const std::string_view rest = marked.substr(i);
    if (rest.starts_with("$0")) {
      out.points.push_back(at);
      i += 2;
    } else if (rest.starts_with("[[")) {
      open.push_back(out.ranges.size());
      out.ranges.push_back(MarkedRange{at, at});
      i += 2;
    } else if (rest.starts_with("]]") && !open.empty()) {
      out.ranges[open.back()].end = at;
      open.pop_back();
      i += 2;
    } else {
      const unsigned char c = static_cast<unsigned char>(marked[i]);
      out.text.push_back(marked[i]);
      ++i;
      if (c == '\n') {
        ++at.line;
        at.column = 0;
      } else if ((c & 0xC0) != 0x80) {
        ++at.column;  // a character starts here
      }
    }
  }
  if (!open.empty()) throw std::invalid_argument("annotated fixture: unclosed [[");
  return out;
}

}  // namespace qelvok::testsupport
