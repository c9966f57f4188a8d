// The code action answer written as JSON text: byte for byte the golden answers (the actions as
// values, every object's keys sorted, serialised) on a fixture of quick fixes, overlapping fixes,
// ignored and mixed-case codes, payloads that cannot be read, positions on multi-byte characters,
// CR LF lines and lines past the end; the kind filters keep their part of it.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "../testsupport/golden.hpp"
#include "lsp/code_action/code_action.hpp"
#include "lsp/documents/document_store.hpp"

namespace {

namespace json = boost::json;
namespace lsp = qelvok::lsp;
using qelvok::testsupport::compare_golden;
using qelvok::testsupport::read_file;

const std::string kFixtures = "tests/fixtures/code_action/";

struct AnswerFixture {
  std::string text;
  json::array diagnostics;
  json::array created;
};

AnswerFixture load_answer_fixture() {
  const auto parsed = json::parse(read_file(kFixtures + "answer_cases.json"));
  return {std::string(parsed.at("text").as_string()), parsed.at("diagnostics").as_array(),
          parsed.at("created").as_array()};
}

std::string answer_of(const AnswerFixture& fx, const std::string& encoding, bool quick_fixes, bool fix_all) {
  const auto starts = lsp::build_line_starts(fx.text);
  const lsp::lines::LineStartsView lines(fx.text, *starts, encoding, qelvok::support::paths::TextSource::Editor);
  lsp::code_action::AnswerInputs in;
  in.uri = "file:///m/a b.txt";
  in.text = fx.text;
  in.lines = &lines;
  in.quick_fixes = quick_fixes;
  in.fix_all = fix_all;
  in.ignored = {"QZ300"};
  in.folder_uri = "file:///m";
  std::vector<lsp::protocol::ContextDiagnostic> diagnostics;
  for (const auto& d : fx.diagnostics) diagnostics.push_back(lsp::protocol::read_context_diagnostic(d));
  std::vector<json::value> created(fx.created.begin(), fx.created.end());
  return lsp::code_action::code_action_answer(in, diagnostics, created);
}

TEST(CodeActionAnswer, TheTextIsTheGoldenAnswerInEveryEncoding) {
  const auto fx = load_answer_fixture();
  for (const std::string encoding : {"utf-16", "utf-32"}) {
    const auto answer = answer_of(fx, encoding, true, true);
    EXPECT_EQ(compare_golden(kFixtures + "answer_" + encoding + ".golden.json", answer), "") << encoding;
  }
}

TEST(CodeActionAnswer, KindFiltersKeepTheirActionsAndNothingIsNull) {
  const auto fx = load_answer_fixture();
  const auto all = json::parse(answer_of(fx, "utf-16", true, true)).as_array();
  ASSERT_GE(all.size(), 2u);
  // Quick fixes alone: everything but the trailing fix-all; the fix-all alone: that one.
  json::array quick(all.begin(), all.end() - 1);
  EXPECT_EQ(json::parse(answer_of(fx, "utf-16", true, false)), quick);
  EXPECT_EQ(json::parse(answer_of(fx, "utf-16", false, true)), json::array{all.back()});
  EXPECT_EQ(answer_of(fx, "utf-16", false, false), "null");
  EXPECT_EQ(answer_of(AnswerFixture{fx.text, {}, {}}, "utf-16", true, true), "null");
}

}  // namespace
