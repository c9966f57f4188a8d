// The line-start view answers what the split document lines answer: which lines exist, their
// texts and the position units of every column, on texts with CR LF, lone CRs, empty lines,
// multi-byte characters and no final newline.
#include <gtest/gtest.h>

#include "lsp/documents/document_store.hpp"
#include "lsp/documents/line_starts_view.hpp"
#include "lsp/documents/lines.hpp"

namespace {

namespace lsp = qelvok::lsp;

TEST(LineStartsView, AgreesWithTheSplitLines) {
  const std::string texts[] = {"",
                               "\n",
                               "a",
                               "a\r",
                               "a\r\n",
                               "a\r\nb\r\n\r\n",
                               "\r\r\nx\ry\n",
                               "one\n\ntwo",
                               "\xF0\x9F\x98\x80" "ab\n\xC3\xA9t\xC3\xA9\r\n\t z",
                               "\xEF\xBB\xBF" "k = \xF0\x9F\x98\x80\nv"};
  using qelvok::support::paths::TextSource;
  for (const auto& text : texts) {
    for (const char* encoding : {"utf-16", "utf-32", "utf-8"}) {
      for (const TextSource source : {TextSource::Editor, TextSource::Disk}) {
        const auto split = lsp::lines::DocumentLines::create(text, encoding, source);
        const auto starts = lsp::build_line_starts(text);
        const lsp::lines::LineStartsView view(text, *starts, encoding, source);
        for (std::uint32_t line = 0; line < split.lines.size() + 3; ++line) {
          ASSERT_EQ(view.has_line(line), split.has_line(line)) << text << " line " << line;
          ASSERT_EQ(view.line_text(line), split.line_text(line)) << text << " line " << line;
          for (std::uint32_t column = 0; column < 8; ++column) {
            ASSERT_EQ(view.to_position_units(line, column), split.to_position_units(line, column))
                << text << " " << encoding << " " << line << ":" << column;
            ASSERT_EQ(view.end_to_position_units(line, column), split.end_to_position_units(line, column))
                << text << " " << encoding << " " << line << ":" << column;
          }
        }
      }
    }
  }
}

TEST(LineStartsView, AgreesWithTheSplitLinesOnLongLines) {
  // Long lines keep their offsets in the split lines; the view decodes them each time.
  std::string mixed;
  for (int i = 0; i < 120; ++i) mixed += i % 7 == 0 ? "\xF0\x9F\x98\x80" : i % 5 == 0 ? "\xC3\xA9" : "ab";
  std::string lone_crs;  // carriage returns inside a long line: single, doubled, next to a pair
  for (int i = 0; i < 120; ++i) lone_crs += i % 3 == 0 ? "\r\xF0\x9F\x98\x80" : i % 4 == 0 ? "\xC3\xA9\r\r" : "ab";
  const std::string texts[] = {std::string(400, 'a') + "\n" + mixed + "\n" + mixed, mixed + "\r\nx",
                               "\r" + lone_crs + "\r\n" + lone_crs + "\r"};
  for (const auto& text : texts) {
    for (const char* encoding : {"utf-16", "utf-32"}) {
      const auto split = lsp::lines::DocumentLines::create(text, encoding, qelvok::support::paths::TextSource::Editor);
      const auto starts = lsp::build_line_starts(text);
      const lsp::lines::LineStartsView view(text, *starts, encoding, qelvok::support::paths::TextSource::Editor);
      for (std::uint32_t line = 0; line < split.lines.size() + 1; ++line) {
        for (std::uint32_t column = 0; column < 420; ++column) {
          ASSERT_EQ(view.to_position_units(line, column), split.to_position_units(line, column))
              << encoding << " " << line << ":" << column;
          ASSERT_EQ(view.end_to_position_units(line, column), split.end_to_position_units(line, column))
              << encoding << " " << line << ":" << column;
        }
      }
    }
  }
}

// A range converts its start as a start and its end as an end: one that ends where a lone
// carriage return stands ends before it; an empty one stays empty at its start's place.
TEST(LineStartsView, RangesEndBeforeALoneCarriageReturn) {
  const std::string text = "day = mondy\rname = x\n\rb\n";
  const auto starts = lsp::build_line_starts(text);
  for (const char* encoding : {"utf-16", "utf-32"}) {
    const auto split = lsp::lines::DocumentLines::create(text, encoding, qelvok::support::paths::TextSource::Editor);
    const lsp::lines::LineStartsView view(text, *starts, encoding, qelvok::support::paths::TextSource::Editor);
    struct Case {
      std::uint32_t start_line, start_column, end_line, end_column;
      lsp::protocol::Range range;
    };
    const Case cases[] = {
        {0, 6, 0, 11, {{0, 6}, {0, 11}}},   // mondy, not its carriage return
        {0, 11, 0, 15, {{0, 12}, {0, 16}}},  // name, after it
        {0, 11, 0, 11, {{0, 12}, {0, 12}}},  // empty: both at the start's place
        {0, 6, 1, 0, {{0, 6}, {1, 0}}},      // to the next line's start, before its carriage return
        {1, 0, 1, 1, {{1, 1}, {1, 2}}},
        {1, 0, 1, 0, {{1, 1}, {1, 1}}},
    };
    for (const Case& c : cases) {
      EXPECT_EQ(split.to_range(c.start_line, c.start_column, c.end_line, c.end_column), c.range)
          << encoding << " " << c.start_line << ":" << c.start_column << "-" << c.end_line << ":" << c.end_column;
      EXPECT_EQ(view.to_range(c.start_line, c.start_column, c.end_line, c.end_column), c.range)
          << encoding << " " << c.start_line << ":" << c.start_column << "-" << c.end_line << ":" << c.end_column;
    }
  }
}

}  // namespace
