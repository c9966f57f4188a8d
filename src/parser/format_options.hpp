#pragma once
// The formatter's settings, part of the editor's settings ("formattingMaxLineWidth",
// "formattingIndentSize", "formattingIndentStyle", "formattingTrimTrailingWhitespace",
// "formattingInsertFinalNewline"). Copied by value.
#include <algorithm>
#include <cstdint>

namespace qelvok::parser {

enum class IndentStyle : std::uint8_t { Spaces = 0, Tab = 1 };

inline constexpr std::uint32_t kMinIndentSize = 1;
inline constexpr std::uint32_t kMaxIndentSize = 16;

// 0 becomes 1 and anything above 16 becomes 16.
constexpr std::uint32_t clamp_indent_size(std::uint32_t size) noexcept {
  return std::clamp(size, kMinIndentSize, kMaxIndentSize);
}

struct FormatOptions {
  // Width limit for blocks of plain values, in columns (a tab moves to the next tab stop).
  std::uint64_t max_line_width = 120;
  // Spaces of one indentation step, and the tab width for column counting; 1 to 16.
  std::uint32_t indent_size = 4;
  IndentStyle indent_style = IndentStyle::Spaces;
  // On unless the editor settings turn it off (the settings default it to on).
  bool trim_trailing_whitespace = true;
  bool insert_final_newline = true;

  friend bool operator==(const FormatOptions&, const FormatOptions&) = default;
};

}  // namespace qelvok::parser
