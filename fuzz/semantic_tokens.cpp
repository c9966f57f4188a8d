// Semantic tokens of script text, with each fixture rule set (at a path of each type it defines)
// and without rules, in both position encodings: whatever the text, the walk finishes and the
// encoded tokens are ordered by line and start, never overlap, are non-empty, lie inside their
// lines and start on what they mark (an operator token on an operator), and the walk encoded in
// its own array gives the same values.
#include <algorithm>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "analysis/semantic/semantic_tokens.hpp"
#include "fuzz_target.hpp"
#include "golden_runner.hpp"
#include "parser/line_index.hpp"
#include "parser/parser.hpp"
#include "support/line_text.hpp"
#include "support/position_units.hpp"
#include "support/unicode.hpp"

namespace {

namespace sem = qelvok::analysis::semantic;
namespace validation = qelvok::validation;
namespace st = qelvok::string_table;

constexpr const char* kTokenRuleSets[] = {
    "tests/fixtures/validation/engine/rules",
    "tests/fixtures/validation/aliases/rules",
    "tests/fixtures/validation/positions/rules",
    "tests/fixtures/doc_features/rules",
};

std::vector<std::string> token_paths_for(const qelvok::rules::RuleSet& rules) {
  std::set<std::string> out{"fuzz/unclaimed.txt"};
  for (const auto& type : rules.types) {
    for (const auto& folder : type.path_options.paths) {
      if (out.size() >= 4) break;
      out.insert(folder + "/fuzz.txt");
    }
  }
  return {out.begin(), out.end()};
}

// The encoded tokens back in absolute form, checked against the lines of the text.
void check_tokens(std::string_view text, std::span<const std::uint32_t> starts, std::string_view encoding,
                  const std::vector<sem::AbsoluteToken>& walk) {
  const auto encoded = sem::encode_tokens(walk);
  const bool characters = qelvok::support::paths::counts_characters(encoding);
  std::uint32_t line = 0;
  std::uint32_t start = 0;
  bool first = true;
  // The length of the tokens' current line in position units, worked out once per line: a long
  // line holds thousands of tokens.
  std::optional<std::uint32_t> units_line;
  std::uint32_t units = 0;
  std::string_view line_text;
  // The line's characters as (units before it, its byte offset), and the line's end: a column in
  // units is found by binary search, as position_units_to_byte_offset places it (rounded down
  // inside a character), without walking the line again for every token.
  std::vector<std::pair<std::uint32_t, std::size_t>> offsets;
  const auto byte_at = [&](std::uint32_t column) {
    const auto after = std::upper_bound(offsets.begin(), offsets.end(), column,
                                        [](std::uint32_t c, const auto& entry) { return c < entry.first; });
    return after == offsets.begin() ? std::size_t{0} : std::prev(after)->second;
  };
  std::uint32_t end = 0;  // where the token before ends, on its line
  for (const auto& token : encoded) {
    const std::uint32_t next_line = line + token.delta_line;
    const std::uint32_t next_start = token.delta_line == 0 && !first ? start + token.delta_start : token.delta_start;
    qelvok::fuzz::check(first || next_line > line || next_start >= start, "tokens are out of order");
    qelvok::fuzz::check(token.length > 0, "an empty token was encoded");
    qelvok::fuzz::check(next_line < starts.size(), "a token lies past the last line");
    if (units_line != next_line) {
      std::vector<std::vector<char32_t>> chars;
      qelvok::support::paths::push_line_text(text, starts, next_line, chars);
      units = 0;
      for (const char32_t c : chars.front()) units += qelvok::support::paths::position_units_of(c, characters);
      units_line = next_line;
      line_text = qelvok::support::paths::line_at(text, next_line);
      offsets.clear();
      std::uint32_t before = 0;
      for (std::size_t at = 0; at < line_text.size();) {
        const auto c = qelvok::support::unicode::decode_utf8(line_text, at);
        offsets.emplace_back(before, at);
        before += qelvok::support::paths::position_units_of(c.code_point, characters);
        at += c.length;
      }
      offsets.emplace_back(before, line_text.size());
    }
    qelvok::fuzz::check(std::uint64_t{next_start} + token.length <= units, "a token ends beyond its line");
    qelvok::fuzz::check(first || next_line > line || next_start >= end, "tokens overlap");
    // A token starts on what it marks, never on white space or a carriage return, and an
    // operator token covers an operator.
    const std::size_t at = byte_at(next_start);
    const std::size_t stop = byte_at(next_start + token.length);
    qelvok::fuzz::check(at < line_text.size() && !qelvok::support::unicode::is_white_space(
                                                     qelvok::support::unicode::decode_utf8(line_text, at).code_point),
                        "a token starts on white space");
    if (token.token_type == sem::kOperator) {
      const std::string_view op = line_text.substr(at, stop - at);
      qelvok::fuzz::check(op == "=" || op == ">" || op == "<" || op == ">=" || op == "<=" || op == "!=" || op == "==" ||
                              op == "?=",
                          "an operator token covers no operator");
    }
    end = next_start + token.length;
    qelvok::fuzz::check(token.token_type < sem::kTokenTypeCount, "a token type outside the legend");
    line = next_line;
    start = next_start;
    first = false;
  }
}

}  // namespace

QELVOK_FUZZ_TARGET(semantic_tokens) {
  const std::string_view text = qelvok::fuzz::as_text(data);
  std::vector<std::uint32_t> starts;
  for (const std::size_t s : qelvok::parser::fix::line_starts(text)) starts.push_back(static_cast<std::uint32_t>(s));
  for (const char* rules_dir : kTokenRuleSets) {
    validation::testing::GoldenCase c;
    c.rules_dir = rules_dir;
    validation::ValidationInputs inputs = validation::testing::inputs_for(c);
    inputs.strings = st::with_overlay(validation::testing::runner_strings());
    const auto file = qelvok::parser::parse_string(text, inputs.strings);
    for (const std::string& path : token_paths_for(*inputs.rules)) {
      const sem::RuleInputs rule_inputs{inputs, path};
      for (const std::string_view encoding : {"utf-16", "utf-32"}) {
        const auto walk =
            sem::collect_document_tokens(file, inputs.strings, text, starts, encoding, &rule_inputs, std::nullopt);
        check_tokens(text, starts, encoding, walk);
        qelvok::fuzz::check(sem::encoded_document_tokens(file, inputs.strings, text, starts, encoding, &rule_inputs,
                                                         std::nullopt) == sem::flatten(sem::encode_tokens(walk)),
                            "the tokens encoded in place differ from the walk's");
      }
      check_tokens(text, starts, "utf-16",
                   sem::collect_document_tokens(file, inputs.strings, text, starts, "utf-16", &rule_inputs,
                                                sem::LineRange{2, 3}));
    }
    check_tokens(text, starts, "utf-16",
                 sem::collect_document_tokens(file, inputs.strings, text, starts, "utf-16", nullptr, std::nullopt));
  }
}
