// The colour swatches of a script document and the presentation of a picked colour, and hover on
// a parameter reference in a localisation file, through the binary with the rules of
// tests/fixtures/doc_features/rules and UTF-16 positions.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>

#include "mod_session.hpp"
#include "server_process.hpp"

// Helpers are in a namespace of this file's own: the folder is compiled in unity batches.
namespace {
namespace colours_loc_hover_e2e {

namespace fs = std::filesystem;
namespace json = boost::json;
using qelvok::testsupport::ServerOptions;
using qelvok::testsupport::ServerProcess;

struct Workspace : qelvok::testsupport::ModWorkspace {
  explicit Workspace(const std::string& name) : ModWorkspace("qelvok-colours-", name) {}
  void write(const std::string& relative, const std::string& text) const {
    fs::create_directories((root / relative).parent_path());
    std::ofstream(root / relative, std::ios::binary) << text;
  }
};

ServerOptions options() {
  ServerOptions o;
  o.unset_env = {"QELVOK_PROFILE", "QELVOK_REQUEST_PANIC_ONCE", "QELVOK_LOG"};
  return o;
}

json::value ask(ServerProcess& server, std::string_view method, json::value params) {
  const auto id = server.request(method, std::move(params));
  const auto answer = server.wait_response(id);
  EXPECT_TRUE(answer && answer->result() != nullptr) << method;
  return answer && answer->result() ? *answer->result() : json::value("no answer");
}

json::object range(std::uint32_t l0, std::uint32_t c0, std::uint32_t l1, std::uint32_t c1) {
  return json::object{{"start", json::object{{"line", l0}, {"character", c0}}},
                      {"end", json::object{{"line", l1}, {"character", c1}}}};
}

// The swatch's range counts the astral character before it as two UTF-16 units; a picked colour
// is written back in the notation the block has.
TEST(ColoursAndLocHover, SwatchesInUtf16AndThePickedColoursPresentation) {
  Workspace ws("swatch");
  const std::string text = "t = { label = \"\xF0\x9F\x98\x80\" color = { 255 0 0 } }\n";
  ws.write("common/things/t.txt", text);
  ServerProcess server(options());
  qelvok::testsupport::start_with_rules(server, ws, "../doc_features/rules");
  const std::string uri = ws.uri("common/things/t.txt");
  qelvok::testsupport::open_document(server, uri, 1, text);

  const auto colours = ask(server, "textDocument/documentColor", json::object{{"textDocument", json::object{{"uri", uri}}}});
  EXPECT_EQ(colours, json::parse(R"([{"range": {"start": {"line": 0, "character": 27}, "end": {"line": 0, "character": 38}},
                                      "color": {"red": 1.0, "green": 0.0, "blue": 0.0, "alpha": 1.0}}])"))
      << json::serialize(colours);

  const auto presentations = ask(
      server, "textDocument/colorPresentation",
      json::object{{"textDocument", json::object{{"uri", uri}}},
                   {"color", json::object{{"red", 0.0}, {"green", 1.0}, {"blue", 0.0}, {"alpha", 1.0}}},
                   {"range", range(0, 27, 0, 38)}});
  EXPECT_EQ(presentations, json::parse(R"([{"label": "{ 0 255 0 }",
                                            "textEdit": {"range": {"start": {"line": 0, "character": 27},
                                                                   "end": {"line": 0, "character": 38}},
                                                         "newText": "{ 0 255 0 }"}}])"))
      << json::serialize(presentations);
  // Components beyond a float's range are clamped like any other out of 0..1.
  const auto clamped = ask(
      server, "textDocument/colorPresentation",
      json::parse(R"({"textDocument": {"uri": ")" + uri + R"("},
                      "color": {"red": 1e300, "green": -1e300, "blue": 3.5e38, "alpha": 1.0},
                      "range": {"start": {"line": 0, "character": 27}, "end": {"line": 0, "character": 38}}})"));
  ASSERT_TRUE(clamped.is_array() && !clamped.as_array().empty()) << json::serialize(clamped);
  EXPECT_EQ(clamped.as_array()[0].at("label"), "{ 255 0 255 }") << json::serialize(clamped);
  // A localisation file has no swatches.
  EXPECT_EQ(ask(server, "textDocument/documentColor",
                json::object{{"textDocument", json::object{{"uri", ws.uri("localisation/english/x_l_english.yml")}}}}),
            json::array());
  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0) << server.stderr_text();
}

// Hover on "$other$" in an open localisation file shows the referenced key's text, with the
// reference's range in UTF-16 units.
TEST(ColoursAndLocHover, HoverOnAParameterReferenceInALocalisationFile) {
  Workspace ws("lochover");
  const std::string text =
      "\xEF\xBB\xBFl_english:\n t_name:0 \"\xF0\x9F\x98\x80 $other$\"\n other:0 \"Other text\"\n";
  ws.write("localisation/english/t_l_english.yml", text);
  ServerProcess server(options());
  qelvok::testsupport::start_with_rules(server, ws, "../doc_features/rules");
  const std::string uri = ws.uri("localisation/english/t_l_english.yml");
  qelvok::testsupport::open_document(server, uri, 1, text, "yaml");
  const auto hover = ask(server, "textDocument/hover",
                         json::object{{"textDocument", json::object{{"uri", uri}}},
                                      {"position", json::object{{"line", 1}, {"character", 16}}}});
  EXPECT_EQ(hover, json::parse(R"({"contents": {"kind": "markdown", "value": "**Localisation key** `other`\n- English: Other text"},
                                   "range": {"start": {"line": 1, "character": 14}, "end": {"line": 1, "character": 21}}})"))
      << json::serialize(hover);
  EXPECT_EQ(ask(server, "textDocument/hover",
                json::object{{"textDocument", json::object{{"uri", uri}}},
                             {"position", json::object{{"line", 2}, {"character", 2}}}}),
            nullptr);
  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0) << server.stderr_text();
}

}  // namespace colours_loc_hover_e2e
}  // namespace
