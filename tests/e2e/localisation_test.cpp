// Open localisation documents seen from an editor: checked as the user types, and the keys they
// define reaching the other open documents, through the real binary.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include "mod_session.hpp"
#include "server_process.hpp"

// Helpers are in a namespace of this file's own: the folder is compiled in unity batches.
namespace {
namespace localisation_e2e {

namespace fs = std::filesystem;
namespace json = boost::json;
using qelvok::testsupport::Message;
using qelvok::testsupport::ServerOptions;
using qelvok::testsupport::ServerProcess;
using qelvok::testsupport::codes;
using qelvok::testsupport::publications;
using qelvok::testsupport::published;

struct Workspace : qelvok::testsupport::ModWorkspace {
  explicit Workspace(const std::string& name) : ModWorkspace("qelvok-loc-", name) {}
};

ServerOptions options() {
  ServerOptions o;
  o.unset_env = {"QELVOK_PROFILE", "QELVOK_REQUEST_PANIC_ONCE", "QELVOK_VALIDATE_PANIC_ONCE"};
  o.set_env = {{"QELVOK_LOG", "qelvok_lsp=debug,info"}};
  return o;
}

// Rules whose events require a "$_desc" localisation key.
void start(ServerProcess& server, const Workspace& ws) {
  qelvok::testsupport::start_with_rules(server, ws, "described_rules");
}

void open(ServerProcess& server, const std::string& uri, std::int64_t version, std::string text) {
  qelvok::testsupport::open_document(server, uri, version, std::move(text), "yaml");
}

void change(ServerProcess& server, const std::string& uri, std::int64_t version, std::string text) {
  qelvok::testsupport::change_document(server, uri, version, std::move(text));
}

TEST(LocalisationDocuments, AnOpenDocumentIsCheckedAsTheUserTypes) {
  Workspace ws("typing");
  ServerProcess server(options());
  start(server, ws);
  const std::string a = ws.uri("localisation/english/a_l_english.yml");
  open(server, a, 1, "l_english:\n key_a:0 \"$missing_ref$\"\n key_b:0 text\"\n");
  const auto first = published(server, a);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->params()->at("version"), 1);
  ASSERT_EQ(codes(*first), (std::vector<std::string>{"QZ225", "QZ268"})) << json::serialize(first->json);
  const auto& unquoted = first->params()->at("diagnostics").as_array()[1].as_object();
  EXPECT_EQ(unquoted.at("range").at("start"), (json::object{{"line", 2}, {"character", 0}}));
  const auto& edit = unquoted.at("data").at("qelvokFix").at("edits").as_array().at(0);
  EXPECT_EQ(edit.at("replacement"), "\"text\"");
  EXPECT_EQ(edit.at("startCol"), 9);
  EXPECT_EQ(edit.at("endCol"), 14);

  // The user fixes both lines: the next version is clean. An inline ignore silences a code.
  change(server, a, 2, "l_english:\n key_a:0 \"fine\"\n # qelvok-ignore QZ268\n key_b:0 text\"\n");
  const auto second = published(server, a);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->params()->at("version"), 2);
  EXPECT_EQ(second->params()->at("diagnostics"), json::array()) << json::serialize(second->json);

  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0) << server.stderr_text();
}

TEST(LocalisationDocuments, ChangedKeysReachTheOpenDocumentsThatReferenceThem) {
  Workspace ws("keys");
  ServerProcess server(options());
  start(server, ws);
  const std::string plain = ws.uri("localisation/english/plain_l_english.yml");
  const std::string user = ws.uri("localisation/english/user_l_english.yml");
  const std::string owner = ws.uri("localisation/english/owner_l_english.yml");
  open(server, plain, 1, "l_english:\n plain:0 \"p\"\n");
  ASSERT_TRUE(published(server, plain));
  open(server, user, 1, "l_english:\n uses:0 \"$defined_elsewhere$\"\n");
  const auto missing = published(server, user);
  ASSERT_TRUE(missing);
  EXPECT_EQ(codes(*missing), std::vector<std::string>{"QZ225"});

  // The owner defines the key: the user is checked again before the owner is published.
  open(server, owner, 1, "l_english:\n defined_elsewhere:0 \"x\"\n");
  const auto found = published(server, user);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->params()->at("version"), 1);
  EXPECT_EQ(found->params()->at("diagnostics"), json::array());
  ASSERT_TRUE(published(server, owner));

  // The same keys with another value change nothing for the others.
  change(server, owner, 2, "l_english:\n defined_elsewhere:0 \"y\"\n");
  ASSERT_TRUE(published(server, owner));
  EXPECT_EQ(publications(server, user), 2u);

  // Renaming the key takes it away again.
  change(server, owner, 3, "l_english:\n renamed:0 \"y\"\n");
  const auto lost = published(server, user);
  ASSERT_TRUE(lost);
  EXPECT_EQ(codes(*lost), std::vector<std::string>{"QZ225"});
  ASSERT_TRUE(published(server, owner));

  // A document that references none of the changed keys was never checked again.
  EXPECT_EQ(publications(server, plain), 1u);
  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0);
}

TEST(LocalisationDocuments, ADescriptionKeyRevalidatesTheEntityThatRequiresIt) {
  Workspace ws("entity");
  // Some localisation on disk: required keys are checked only once an index is loaded.
  fs::create_directories(ws.root / "localisation/english");
  std::ofstream(ws.root / "localisation/english/other_l_english.yml", std::ios::binary)
      << "\xEF\xBB\xBFl_english:\n other_key:0 \"Other\"\n";
  ServerProcess server(options());
  start(server, ws);
  const std::string script = ws.uri("events/a.txt");
  const std::string loc = ws.uri("localisation/english/events_l_english.yml");
  open(server, script, 1, "ev_a = { }\n");
  const auto missing = published(server, script);
  ASSERT_TRUE(missing);
  EXPECT_EQ(codes(*missing), std::vector<std::string>{"QZ100"}) << json::serialize(missing->json);

  // The event type requires "$_desc": a new key "ev_a_desc" concerns the entity ev_a, whose
  // script is validated again before the localisation document is published.
  open(server, loc, 1, "l_english:\n ev_a_desc:0 \"About ev_a\"\n");
  const auto again = published(server, script);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->params()->at("version"), 1);
  EXPECT_EQ(again->params()->at("diagnostics"), json::array()) << json::serialize(again->json);
  ASSERT_TRUE(published(server, loc));

  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0);
}

// The user types while the check of an earlier version is still running on the pool: the newer
// edit aborts the earlier task, whose pool job runs on to its end on what it owns, and the newer
// version is published (a job reading the aborted task's text would stop the sanitizer build).
TEST(LocalisationDocuments, AnEditWhileTheEarlierCheckRunsIsPublishedAlone) {
  Workspace ws("superseded");
  const fs::path hold = ws.root / "hold";
  const fs::path ready = ws.root / "ready";
  ServerOptions o = options();
  o.set_env.push_back({"QELVOK_LOC_VALIDATION_HOLD_FILE", hold.string()});
  o.set_env.push_back({"QELVOK_LOC_VALIDATION_HOLD_READY_FILE", ready.string()});
  ServerProcess server(o);
  start(server, ws);
  const auto wait_ready = [&] {
    for (int i = 0; i < 1000 && !fs::exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(ready));
    fs::remove(ready);
  };
  { std::ofstream(hold) << ""; }
  const std::string a = ws.uri("localisation/english/a_l_english.yml");
  open(server, a, 1, "l_english:\n first:0 \"$missing_one$\"\n");
  wait_ready();
  change(server, a, 2, "l_english:\n second:0 \"$missing_two$ and more text\"\n");
  wait_ready();  // the newer version's job is held too: the earlier task was aborted before it
  fs::remove(hold);
  const auto shown = published(server, a);
  ASSERT_TRUE(shown) << server.stderr_text();
  EXPECT_EQ(shown->params()->at("version"), 2);
  EXPECT_EQ(codes(*shown), std::vector<std::string>{"QZ225"});
  EXPECT_EQ(publications(server, a), 1u);
  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0) << server.stderr_text();
}

}  // namespace localisation_e2e
}  // namespace
