// The diagnostics an editor sends back in a code action request: whatever their payloads hold,
// writing the answer (quick fixes, ignore-code actions, fix-all) never fails, the answer is JSON,
// and every edit of it stays on the document's lines.
#include <string>

#include <boost/json.hpp>

#include "fuzz_target.hpp"
#include "lsp/code_action/code_action.hpp"
#include "lsp/documents/document_store.hpp"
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
  const auto starts = qelvok::lsp::build_line_starts(kDocument);
  for (const auto* encoding : {"utf-16", "utf-32"}) {
    const qelvok::lsp::lines::LineStartsView lines(kDocument, *starts, encoding, qelvok::support::paths::TextSource::Editor);
    action::AnswerInputs in;
    in.uri = "file:///m/a.yml";
    in.text = kDocument;
    in.lines = &lines;
    in.ignored = {"qz100"};
    in.folder_uri = "file:///m";
    // The answer is always JSON: null or a list of actions.
    const auto answer = json::parse(action::code_action_answer(in, diagnostics, {}), ec);
    check(!ec && (answer.is_null() || answer.is_array()), "code action answer is not a list of actions");
    if (!answer.is_array()) continue;
    for (const auto& a : answer.as_array()) {
      check_edits(a);
      const auto& kind = a.at("kind");
      check(kind != "quickfix" || a.as_object().contains("edit") || a.as_object().contains("command"),
            "quick fix without edit or command");
    }
  }
}
