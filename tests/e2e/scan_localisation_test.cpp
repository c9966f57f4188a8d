// The workspace scan checks the localisation keys that script fields use, as an open does: a
// closed file that names a key no localisation file defines gets QZ100 from the scan.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mod_session.hpp"
#include "server_process.hpp"

// Helpers are in a namespace of this file's own: the folder is compiled in unity batches.
namespace {
namespace scan_localisation_e2e {

namespace fs = std::filesystem;
namespace json = boost::json;
using qelvok::testsupport::Message;
using qelvok::testsupport::ServerOptions;
using qelvok::testsupport::ServerProcess;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The messages of a publication's diagnostics with the given code.
std::vector<std::string> messages_with_code(const Message& m, std::string_view code) {
  std::vector<std::string> out;
  for (const auto& d : m.params()->at("diagnostics").as_array()) {
    const auto* c = d.as_object().if_contains("code");
    if (c != nullptr && c->as_string() == code) out.emplace_back(d.at("message").as_string());
  }
  return out;
}

TEST(ScanLocalisation, AClosedFileGetsTheUndefinedKeyFindingAnOpenGives) {
  qelvok::testsupport::ModWorkspace ws("qelvok-scan-loc-", "undefined_key");
  const std::string event_text = "ev_a = {\n    desc = undefined_key\n}\nev_b = {\n    desc = defined_key\n}\n";
  write(ws.root / "events/a.txt", event_text);
  write(ws.root / "localisation/english/mod_l_english.yml", "l_english:\n defined_key:0 \"Text\"\n");
  ServerOptions options;
  options.unset_env = {"QELVOK_PROFILE"};
  ServerProcess server(options);
  const std::string uri = ws.uri("events/a.txt");
  qelvok::testsupport::start_with_rules(server, ws, "loc_field_rules",
                                        json::object{{"workspaceWideDiagnostics", true}});

  const auto scanned = qelvok::testsupport::published(server, uri);
  ASSERT_TRUE(scanned);
  const auto from_scan = messages_with_code(*scanned, "QZ100");
  ASSERT_EQ(from_scan.size(), 1u) << json::serialize(scanned->json);
  EXPECT_NE(from_scan[0].find("undefined_key"), std::string::npos) << from_scan[0];

  qelvok::testsupport::open_document(server, uri, 1, event_text);
  const auto opened = qelvok::testsupport::published(server, uri);
  ASSERT_TRUE(opened);
  EXPECT_EQ(messages_with_code(*opened, "QZ100"), from_scan);
}

}  // namespace scan_localisation_e2e
}  // namespace
