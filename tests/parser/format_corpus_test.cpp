// Formatting every script file of the real mod under ../shared/corpus: the result re-parses to
// the same keys, operators, values and comments, and formatting it again changes nothing; or the
// file is refused with a formatter refusal.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "parser/formatter.hpp"
#include "parser/parser.hpp"
#include "../testsupport/golden.hpp"

namespace qelvok::parser {
namespace {

namespace fs = std::filesystem;

using testsupport::read_file;

// Takes the extension with its dot and by value, since it is lowered in place: ".TXT" matches,
// while a file without an extension gives an empty string and does not. The lambda's unsigned char
// keeps bytes above 0x7F from reaching tolower as negative values, which would be undefined.
bool is_script_extension(std::string ext) {
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".txt" || ext == ".gui" || ext == ".gfx" || ext == ".sfx" || ext == ".asset" ||
         ext == ".map" || ext == ".mod";
}

// The tree in source order as a flat list of texts: keys, operators, values (scalar texts by
// their exact ids, which one table makes comparable), block brackets, colour kinds and comments.
class Flattener {
 public:
  // Keeps only a reference, so the parsed file must outlive the Flattener.
  explicit Flattener(const ParsedFile& file) : file_(file) {}

  // Moves the list out, so each Flattener is good for one call.
  std::vector<std::string> run() {
    walk(file_.children);
    return std::move(out_);
  }

 private:
  // Recurses through value(), which calls back here for a block's children. For "a = { 1 }" the
  // list is a key, an operator, an opening bracket with its colour, "int 1" and a closing bracket.
  void walk(std::span<const ChildRef> children) {
    for (const ChildRef& ref : children) {
      switch (ref.kind) {
        case ChildKind::Entry: {
          const Entry& e = file_.entry(ref);
          out_.push_back("key " + std::to_string(e.key.exact));
          out_.push_back("op " + std::string(operator_spelling(e.op)));
          value(e.value, e.colour);
          break;
        }
        case ChildKind::BareValue: {
          const BareValue& b = file_.bare_value(ref);
          value(b.value, b.colour);
          break;
        }
        case ChildKind::Comment: {
          std::string_view text = file_.comment_text_of(file_.comment(ref));
          // The default options trim trailing whitespace, so a comment may legitimately lose it;
          // without this the two lists would differ. Spacing inside the comment still counts.
          while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
            text.remove_suffix(1);
          }
          out_.push_back("comment " + std::string(text));
          break;
        }
      }
    }
  }

  // The prefix keeps kinds apart, so a quoted text that lost its quotes shows up as a difference
  // even if its id is the same. The colour is recorded for blocks only.
  void value(const Value& v, std::uint8_t colour) {
    switch (value_tag(v)) {
      case ValueTag::Token: out_.push_back("token " + std::to_string(std::get<Token>(v).text.exact)); break;
      case ValueTag::Quoted: out_.push_back("quoted " + std::to_string(std::get<Quoted>(v).text.exact)); break;
      case ValueTag::Float: out_.push_back("float " + std::to_string(std::get<Float>(v).value)); break;
      case ValueTag::Int: out_.push_back("int " + std::to_string(std::get<Int>(v).value)); break;
      case ValueTag::Bool: out_.push_back(std::get<Bool>(v).value ? "yes" : "no"); break;
      case ValueTag::Block:
        // The bracket pair makes nesting visible: "{ { 1 } 2 }" and "{ { 1 2 } }" would otherwise
        // flatten alike.
        out_.push_back("{ colour " + std::to_string(colour));
        walk(file_.block(v));
        out_.push_back("}");
        break;
    }
  }

  const ParsedFile& file_;
  std::vector<std::string> out_;
};

TEST(FormatCorpus, FormattingKeepsEveryTokenAndIsIdempotent) {
  const fs::path corpus = fs::path(QELVOK_SOURCE_DIR) / ".." / "shared" / "corpus";
  // A missing corpus skips the test, but a folder present without script files fails it below.
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;

  std::vector<fs::path> files;
  for (const auto& item : fs::recursive_directory_iterator(corpus)) {
    if (item.is_regular_file() && is_script_extension(item.path().extension().string())) {
      files.push_back(item.path());
    }
  }
  // Directory iteration has no specified order; sorting keeps the printed report stable between
  // runs.
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());

  const string_table::StringTable table = string_table::new_table();
  const FormatOptions options;
  std::size_t formatted = 0;
  std::size_t refused = 0;
  for (const fs::path& path : files) {
    const std::string text = read_file(path);
    FormatTextResult result = format::format_text(text, table, options);
    // A refusal is acceptable only with one of these two messages; any other text fails the test,
    // and the loop still goes on.
    if (const auto* failure = std::get_if<ParseFailure>(&result)) {
      const std::string display = display_parse_failure(*failure);
      EXPECT_TRUE(display == "parse errors" || display.rfind("unclosed quote on line ", 0) == 0) << display;
      std::cout << "refused " << path.filename().string() << ": " << display << "\n";
      ++refused;
      continue;
    }
    ++formatted;
    const std::string& out = std::get<std::string>(result);
    // rfind from position 0 is a prefix test; a leading byte-order mark is cut off as its 3 bytes.
    const std::string_view body =
        std::string_view(text).substr(text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0);
    const std::string_view out_body =
        std::string_view(out).substr(out.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0);
    const ParsedFile before = parse_string(body, table);
    const ParsedFile after = parse_string(out_body, table);
    EXPECT_TRUE(after.errors.empty()) << path;
    EXPECT_EQ(Flattener(before).run(), Flattener(after).run()) << path;

    // The whole output goes in again, byte-order mark included. A refusal here ends the test at
    // once, since there would be no string to compare.
    FormatTextResult again = format::format_text(out, table, options);
    ASSERT_TRUE(std::holds_alternative<std::string>(again)) << path;
    EXPECT_EQ(std::get<std::string>(again), out) << "not idempotent: " << path;
  }
  std::cout << "formatted " << formatted << " files, refused " << refused << "\n";
  // Without this, a formatter that refused every file would pass.
  EXPECT_GT(formatted, 0u);
}

}  // namespace
}  // namespace qelvok::parser
