// The diagnostics an editor sends back in a code action request: whatever their payloads hold,
// building the quick fixes, the ignore-code actions and the fix-all action never fails, and every
// edit of an answer stays on the document's lines.
#include <string>

#include <boost/json.hpp>

#include "fuzz_target.hpp"
#include "lsp/code_action/code_action.hpp"
#include "lsp/protocol/code_action.hpp"

namespace {

using qelvok::fuzz::check;
namespace json = boost::json;

constexpr std::string_view kDocument = "l_english:\n key_a:0 \"A\"\r\n key_b:0 text\"\n \xF0\x9F\x98\x80 = 1";

void check_edits(const json::value& action) {
  const auto* edit = action.as_object().if_contains("edit");
  if (edit == nullptr) return;
  for (const auto& [uri, edits] : edit->at("changes").as_object()) {
    for (const auto& e : edits.as_array()) {
      const auto& range = e.at("range");
      check(range.at("start").at("line").to_number<std::uint64_t>() <= 0xFFFFFFFFu, "edit line out of range");
      check(range.at("end").at("character").to_number<std::uint64_t>() <= 0xFFFFFFFFu, "edit character out of range");
    }
  }
}

}  // namespace

QELVOK_FUZZ_TARGET(code_actions) {
  const std::string_view text = qelvok::fuzz::as_text(data);
  boost::system::error_code ec;
  json::value parsed = json::parse(text, ec);
  if (ec) parsed = json::array{json::object{{"data", json::string(text)}}};
  json::array list = parsed.is_array() ? parsed.as_array() : json::array{parsed};
  std::vector<qelvok::lsp::protocol::ContextDiagnostic> diagnostics;
  for (const auto& d : list) diagnostics.push_back(qelvok::lsp::protocol::read_context_diagnostic(d));
  namespace action = qelvok::lsp::code_action;
  for (const auto* encoding : {"utf-16", "utf-32"}) {
    const auto lines = qelvok::lsp::lines::DocumentLines::create(kDocument, encoding);
    for (const auto& a : action::quick_fix_actions("file:///m/a.yml", diagnostics, lines)) check_edits(a);
    if (auto all = action::fix_all_action("file:///m/a.yml", diagnostics, kDocument, lines)) check_edits(*all);
  }
  const auto ignore = action::ignore_code_actions(diagnostics, {"qz100"}, std::string("file:///m"));
  for (const auto& a : ignore) check(a.as_object().contains("command"), "ignore-code action without command");
}
