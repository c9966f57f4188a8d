#pragma once
// Annotated fixtures: a text with a cursor marker ("$0" by default) becomes the text without the
// marker and the marker's place, as a 0-based line and a column counted in characters (the
// "utf-32" position units).
#include <cstdint>
#include <string>
#include <string_view>

namespace qelvok::testsupport {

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
  const std::string_view before = source.substr(0, at);
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (before[i] == '\n') {
      ++out.line;
      line_start = i + 1;
    }
  }
  for (std::size_t i = line_start; i < before.size(); ++i)
    if ((static_cast<unsigned char>(before[i]) & 0xC0) != 0x80) ++out.character;
  return out;
}

}  // namespace qelvok::testsupport
