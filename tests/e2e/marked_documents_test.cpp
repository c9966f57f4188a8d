// Open documents whose text begins with U+FEFF. The editor's buffer holds the mark as its first
// character and counts it, so every position the server answers on such a document, and every
// edit it returns, is counted with the mark: applied to the text the editor sent, an edit gives
// the right text, and prepareRename names the range the rename replaces.
#include <map>
#include <string>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "edits.hpp"
#include "mod_session.hpp"
#include "server_process.hpp"

namespace qelvok::testsupport {
namespace marked_documents_e2e {

namespace json = boost::json;

const std::string kMark = "\xEF\xBB\xBF";

// The edits of one document in a rename's answer ("changes"), or an empty list.
json::array changes_of(const json::value& answer, const std::string& uri) {
  if (!answer.is_object() || !answer.as_object().contains("changes")) return {};
  const auto& changes = answer.at("changes").as_object();
  return changes.contains(uri) ? changes.at(uri).as_array() : json::array{};
}

json::value formatting(ServerProcess& server, const std::string& uri, std::optional<json::value> range) {
  json::object params{{"textDocument", json::object{{"uri", uri}}},
                      {"options", json::object{{"tabSize", 4}, {"insertSpaces", true}}}};
  if (range) params["range"] = *range;
  return request_answer(server, range ? "textDocument/rangeFormatting" : "textDocument/formatting", std::move(params));
}

// An open effect whose text begins with the mark, used from an open event: the rename from the
// use, from the definition and prepareRename agree on the name's range counted with the mark, and
// the edits applied to the editor's texts keep the mark in front of the new name. Highlight,
// definition, hover and the outline answer at the name as the editor counts it.
TEST(MarkedDocuments, AnOpenEffectIsRenamedAndNavigatedWithItsMarkCounted) {
  ModWorkspace ws("qelvok-marked-", "effect");
  const std::string effect = kMark + "bom_effect = {\n    add_gold = 1\n}\n";
  const std::string event = "first_event = {\n    call = bom_effect\n}\n";
  write_text_file(ws.root / "common/scripted_effects/e.txt", effect);
  write_text_file(ws.root / "events/a.txt", event);
  const auto e = ws.uri("common/scripted_effects/e.txt");
  const auto a = ws.uri("events/a.txt");
  ServerProcess server;
  start_with_rules(server, ws, "../navigation/rules");
  open_document(server, e, 1, effect);
  open_document(server, a, 1, event);
  ASSERT_TRUE(published(server, e));
  ASSERT_TRUE(published(server, a));
  const Place name{e, 0, 1, 11};

  const auto prepared = request_answer(server, "textDocument/prepareRename", position_params(e, 0, 1));
  ASSERT_TRUE(prepared.is_object() && prepared.as_object().contains("start")) << prepared;
  EXPECT_EQ(place_of(e, prepared), name);
  for (const auto& [uri, line, character] : {std::tuple{a, 1u, 14u}, std::tuple{e, 0u, 1u}, std::tuple{e, 0u, 6u}}) {
    const auto answer = request_answer(server, "textDocument/rename", rename_params(uri, line, character, "zz_new"));
    const auto edits = changes_of(answer, e);
    ASSERT_EQ(edits.size(), 1u) << uri << " " << character << ": " << answer;
    EXPECT_EQ(place_of(e, edits.at(0).at("range")), name) << answer;
    EXPECT_EQ(apply_edits(effect, edits), kMark + "zz_new = {\n    add_gold = 1\n}\n") << answer;
    EXPECT_EQ(apply_edits(event, changes_of(answer, a)), "first_event = {\n    call = zz_new\n}\n") << answer;
  }

  EXPECT_EQ(places(request_answer(server, "textDocument/definition", position_params(a, 1, 14))),
            std::vector<Place>{name});
  EXPECT_EQ(places(request_answer(server, "textDocument/definition", position_params(e, 0, 1))),
            std::vector<Place>{name});
  const auto highlights = request_answer(server, "textDocument/documentHighlight", position_params(e, 0, 1));
  ASSERT_TRUE(highlights.is_array() && highlights.as_array().size() == 1u) << highlights;
  EXPECT_EQ(place_of(e, highlights.at(0).at("range")), name);
  const auto hover = request_answer(server, "textDocument/hover", position_params(e, 0, 1));
  EXPECT_TRUE(hover.is_object() && hover.as_object().contains("contents")) << hover;
  const auto outline = request_answer(server, "textDocument/documentSymbol",
                                      json::object{{"textDocument", json::object{{"uri", e}}}});
  ASSERT_TRUE(outline.is_array() && !outline.as_array().empty()) << outline;
  const auto& symbol = outline.at(0).as_object();
  const auto& where = symbol.contains("selectionRange") ? symbol.at("selectionRange") : symbol.at("location").at("range");
  EXPECT_EQ(place_of(e, where), name) << outline;

  // On the mark itself no name is under the cursor: nothing to rename, nothing edited.
  EXPECT_TRUE(request_answer(server, "textDocument/prepareRename", position_params(e, 0, 0)).is_null());
  EXPECT_TRUE(request_answer(server, "textDocument/rename", rename_params(e, 0, 0, "zz_new")).is_null());
}

// A scripted variable defined on the first line of an open document that begins with the mark:
// prepareRename and the rename agree, and the edits applied give the new name after the mark.
TEST(MarkedDocuments, AnOpenVariableIsRenamedWithItsMarkCounted) {
  ModWorkspace ws("qelvok-marked-", "variable");
  const std::string text = kMark + "@gv = 1\nx = @gv\n";
  write_text_file(ws.root / "events/v.txt", text);
  const auto v = ws.uri("events/v.txt");
  ServerProcess server;
  start_with_rules(server, ws, "../navigation/rules");
  open_document(server, v, 1, text);
  ASSERT_TRUE(published(server, v));
  const auto prepared = request_answer(server, "textDocument/prepareRename", position_params(v, 0, 1));
  ASSERT_TRUE(prepared.is_object() && prepared.as_object().contains("start")) << prepared;
  EXPECT_EQ(place_of(v, prepared), (Place{v, 0, 1, 4}));
  for (const auto& [line, character] : {std::pair{0u, 2u}, std::pair{1u, 5u}}) {
    const auto answer = request_answer(server, "textDocument/rename", rename_params(v, line, character, "@newv"));
    const auto edits = changes_of(answer, v);
    ASSERT_EQ(edits.size(), 2u) << answer;
    EXPECT_EQ(apply_edits(text, edits), kMark + "@newv = 1\nx = @newv\n") << answer;
  }
  const auto highlights = request_answer(server, "textDocument/documentHighlight", position_params(v, 1, 5));
  ASSERT_TRUE(highlights.is_array() && highlights.as_array().size() == 2u) << highlights;
  EXPECT_EQ(place_of(v, highlights.at(0).at("range")), (Place{v, 0, 1, 4})) << highlights;
  EXPECT_EQ(places(request_answer(server, "textDocument/definition", position_params(v, 1, 5))),
            std::vector<Place>{(Place{v, 0, 1, 4})});
}

// Formatting an open document that begins with the mark: a range inside the statement, a range
// over the whole text and the whole document all give, applied to the editor's text, the
// formatted statement after the mark, once.
TEST(MarkedDocuments, FormattingAnOpenDocumentKeepsItsMarkAndRewritesTheStatementOnce) {
  ModWorkspace ws("qelvok-marked-", "format");
  const std::string text = kMark + "ev_c = {  }  ";
  const auto f = ws.uri("events/f.txt");
  ServerProcess server;
  start_with_rules(server, ws, "../navigation/rules");
  open_document(server, f, 1, text);
  ASSERT_TRUE(published(server, f));
  const struct {
    const char* what;
    std::optional<json::value> range;
    std::string expected;
  } cases[] = {
      {"a range inside the statement", line_range(0, 1, 5), kMark + "ev_c = { }  "},
      {"a range over the whole text", line_range(0, 0, 14), kMark + "ev_c = { }\n"},
      {"the whole document", std::nullopt, kMark + "ev_c = { }\n"},
  };
  for (const auto& c : cases) {
    const auto edits = formatting(server, f, c.range);
    ASSERT_TRUE(edits.is_array()) << c.what << ": " << edits;
    EXPECT_EQ(apply_edits(text, edits.as_array()), c.expected) << c.what << ": " << edits;
  }
}

}  // namespace marked_documents_e2e
}  // namespace qelvok::testsupport
