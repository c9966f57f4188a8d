// UTF-16 script files (byte-order mark FF FE or FE FF, or none), which the server does not read:
// the scan and the watched refresh tell the modder about each file once; a rename of a name such
// a file uses is refused naming the file, while one it does not use (even where its bytes happen
// to spell the name) goes ahead; a file re-saved as UTF-16 on disk loses its definitions at once,
// and the open document that used them gets the findings a restarted server gives; one opened
// and closed in the editor is unread again.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "mod_session.hpp"
#include "server_process.hpp"

namespace qelvok::testsupport {
namespace utf16_files_e2e {

namespace json = boost::json;

// The UTF-16 form of a UTF-8 text (characters of the Basic Multilingual Plane), with its
// byte-order mark unless `marked` is false.
std::string utf16(std::string_view utf8, bool little_endian = true, bool marked = true) {
  std::string out = !marked ? std::string() : little_endian ? std::string("\xFF\xFE") : std::string("\xFE\xFF");
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : 3;
    std::uint32_t c = length == 1 ? lead : length == 2 ? lead & 0x1F : lead & 0x0F;
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += length;
    const auto high = static_cast<char>(c >> 8);
    const auto low = static_cast<char>(c & 0xFF);
    out += little_endian ? std::string{low, high} : std::string{high, low};
  }
  return out;
}

const std::string kEffects = "grant_bonus = { add_gold = 1 }\nother_bonus = { add_gold = 2 }\n";
const std::string kUse = "ev_a = {\n    id = ev_a\n    immediate = { grant_bonus = yes other_bonus = yes }\n}\n";

json::value rename_at(ServerProcess& server, const std::string& uri, std::uint32_t line, std::uint32_t character,
                      std::string_view new_name) {
  json::object params = position_params(uri, line, character);
  params["newName"] = new_name;
  return request_answer(server, "textDocument/rename", std::move(params));
}

json::value utf16_refusal(const std::string& name, const std::string& uri, std::size_t files) {
  return json::object{{"code", -32803},
                      {"message", "Rename cancelled: " + std::to_string(files) +
                                      " script file(s) the scan left unread (UTF-16 text) may use '" + name +
                                      "', the first " + uri + "; open them to include them in the rename."}};
}

// The window/showMessage warnings received so far that name the path.
std::size_t notices(const ServerProcess& server, const std::filesystem::path& path) {
  const std::string expected =
      "Qelvok: did not read " + path.string() + ": UTF-16 text is not read; save the file as UTF-8.";
  std::size_t n = 0;
  for (const auto& m : server.received()) {
    n += m.method() == "window/showMessage" && m.params()->at("type") == 2 &&
         m.params()->at("message").as_string() == expected;
  }
  return n;
}

// Waits for the pop-up (or the log line, which every file gets) that names the path.
bool wait_notice(ServerProcess& server, const std::filesystem::path& path,
                 std::string_view method = "window/showMessage") {
  const std::string path_text = path.string();
  return server
      .wait_for([&](const Message& m) {
        return m.method() == method &&
               std::string_view(m.params()->at("message").as_string()).find(path_text) != std::string_view::npos;
      })
      .has_value();
}

std::vector<std::string> messages(const Message& m) {
  std::vector<std::string> out;
  for (const auto& d : m.params()->at("diagnostics").as_array()) out.emplace_back(d.at("message").as_string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Utf16FilesE2E, TheModderIsToldRenamesAreRefusedAndARessavedFileDropsItsDefinitions) {
  ModWorkspace ws("qelvok-utf16-", "files");
  write_text_file(ws.root / "common/scripted_effects/bonus.txt", kEffects);
  write_text_file(ws.root / "events/a.txt", kUse);
  write_text_file(ws.root / "events/u16.txt",
                  utf16("ev_u = {\n    id = ev_u\n    immediate = { grant_bonus = yes }\n}\n"));
  // UTF-16 code units whose bytes spell " other_bonus " in ASCII: the text holds no such word.
  write_text_file(ws.root / "events/cjk.txt",
                  std::string("\xFF\xFE \0other_bonus \n\0", 18));
  const auto a = ws.uri("events/a.txt");
  std::vector<std::string> running;
  {
    ServerProcess server;
    start_with_rules(server, ws, "../entity_uses/rules");
    ASSERT_TRUE(wait_notice(server, ws.root / "events/u16.txt"));
    ASSERT_TRUE(wait_notice(server, ws.root / "events/cjk.txt"));
    open_document(server, a, 1, kUse);
    const auto opened = published(server, a);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(messages(*opened).empty()) << json::serialize(opened->json);

    EXPECT_EQ(rename_at(server, a, 2, 18, "new_bonus"), utf16_refusal("grant_bonus", ws.uri("events/u16.txt"), 1));
    // Searched in its UTF-8 form, the other UTF-16 file uses neither name.
    const auto renamed = rename_at(server, a, 2, 36, "new_other");
    ASSERT_TRUE(renamed.is_object() && renamed.as_object().contains("changes")) << renamed;
    const auto& changes = renamed.at("changes").as_object();
    EXPECT_EQ(changes.size(), 2u) << renamed;
    EXPECT_TRUE(changes.contains(ws.uri("common/scripted_effects/bonus.txt"))) << renamed;

    // The effects re-saved as UTF-16 (big-endian): their definitions go at once.
    write_text_file(ws.root / "common/scripted_effects/bonus.txt", utf16(kEffects, false));
    server.notify("workspace/didChangeWatchedFiles",
                  json::object{{"changes", json::array{json::object{
                                               {"uri", ws.uri("common/scripted_effects/bonus.txt")}, {"type", 2}}}}});
    const auto cleared = published(server, ws.uri("common/scripted_effects/bonus.txt"));
    ASSERT_TRUE(cleared);
    EXPECT_TRUE(messages(*cleared).empty()) << json::serialize(cleared->json);
    // The open document is checked again without a restart (an earlier publication of the open
    // may still be queued).
    const auto dependent = server.wait_for([&](const Message& m) {
      return m.method() == "textDocument/publishDiagnostics" && m.params()->at("uri").as_string() == a &&
             !m.params()->at("diagnostics").as_array().empty();
    });
    ASSERT_TRUE(dependent);
    running = messages(*dependent);
    EXPECT_EQ(running.size(), 2u) << json::serialize(dependent->json);
    ASSERT_TRUE(wait_notice(server, ws.root / "common/scripted_effects/bonus.txt"));
    const auto definition = request_answer(server, "textDocument/definition", position_params(a, 2, 18));
    EXPECT_TRUE(definition.is_null() || (definition.is_array() && definition.as_array().empty())) << definition;

    // Each file is told of once.
    EXPECT_EQ(notices(server, ws.root / "events/u16.txt"), 1u);
    EXPECT_EQ(notices(server, ws.root / "events/cjk.txt"), 1u);
    EXPECT_EQ(notices(server, ws.root / "common/scripted_effects/bonus.txt"), 1u);
    server.close_stdin();
    ASSERT_EQ(server.wait_exit(), 0) << server.stderr_text();
  }

  // A restarted server gives the open document the same findings.
  ServerProcess restarted;
  start_with_rules(restarted, ws, "../entity_uses/rules");
  ASSERT_TRUE(wait_notice(restarted, ws.root / "common/scripted_effects/bonus.txt"));
  open_document(restarted, a, 1, kUse);
  const auto reopened = published(restarted, a);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(messages(*reopened), running);
  restarted.close_stdin();
  ASSERT_EQ(restarted.wait_exit(), 0) << restarted.stderr_text();
}

void close_document(ServerProcess& server, const std::string& uri) {
  server.notify("textDocument/didClose", json::object{{"textDocument", json::object{{"uri", uri}}}});
}

// A UTF-16 script the editor opened (its text sent as UTF-8) and closed is unread again: the
// rename of a name it calls is refused naming it, and the modder is told about it once more.
TEST(Utf16FilesE2E, AUtf16ScriptOpenedAndClosedIsUnreadAgain) {
  ModWorkspace ws("qelvok-utf16-", "closed");
  const std::string use = "u16_effect = {\n    grant_bonus = yes\n}\n";
  write_text_file(ws.root / "common/scripted_effects/bonus.txt", kEffects);
  write_text_file(ws.root / "events/a.txt", kUse);
  write_text_file(ws.root / "common/scripted_effects/u16.txt", utf16(use));
  const auto a = ws.uri("events/a.txt");
  const auto u16 = ws.uri("common/scripted_effects/u16.txt");
  ServerProcess server;
  start_with_rules(server, ws, "../entity_uses/rules");
  ASSERT_TRUE(wait_notice(server, ws.root / "common/scripted_effects/u16.txt"));
  open_document(server, a, 1, kUse);
  ASSERT_TRUE(published(server, a));
  const auto refused = utf16_refusal("grant_bonus", u16, 1);
  EXPECT_EQ(rename_at(server, a, 2, 18, "new_bonus"), refused);

  // Open, its text is the editor's: the rename takes its call in.
  open_document(server, u16, 1, use);
  ASSERT_TRUE(published(server, u16));
  const auto while_open = rename_at(server, a, 2, 18, "new_bonus");
  ASSERT_TRUE(while_open.is_object() && while_open.as_object().contains("changes")) << while_open;
  EXPECT_TRUE(while_open.at("changes").as_object().contains(u16)) << while_open;

  close_document(server, u16);
  EXPECT_EQ(rename_at(server, a, 2, 18, "new_bonus"), refused);
  ASSERT_TRUE(wait_notice(server, ws.root / "common/scripted_effects/u16.txt"));
  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0) << server.stderr_text();
  EXPECT_EQ(notices(server, ws.root / "common/scripted_effects/u16.txt"), 2u);
}

// UTF-16 scripts saved without a byte-order mark, in either byte order, are told apart from UTF-8
// text: the modder is told, and the rename of a name each calls is refused naming it.
TEST(Utf16FilesE2E, Utf16ScriptsWithoutAMarkAreToldAndRefuseRenames) {
  ModWorkspace ws("qelvok-utf16-", "unmarked");
  write_text_file(ws.root / "common/scripted_effects/bonus.txt", kEffects);
  write_text_file(ws.root / "events/a.txt", kUse);
  write_text_file(ws.root / "events/le.txt",
                  utf16("ev_l = {\n    id = ev_l\n    immediate = { grant_bonus = yes }\n}\n", true, false));
  write_text_file(ws.root / "events/be.txt",
                  utf16("ev_b = {\n    id = ev_b\n    immediate = { other_bonus = yes }\n}\n", false, false));
  const auto a = ws.uri("events/a.txt");
  ServerProcess server;
  start_with_rules(server, ws, "../entity_uses/rules");
  ASSERT_TRUE(wait_notice(server, ws.root / "events/le.txt"));
  ASSERT_TRUE(wait_notice(server, ws.root / "events/be.txt"));
  open_document(server, a, 1, kUse);
  ASSERT_TRUE(published(server, a));
  EXPECT_EQ(rename_at(server, a, 2, 18, "new_bonus"), utf16_refusal("grant_bonus", ws.uri("events/le.txt"), 1));
  EXPECT_EQ(rename_at(server, a, 2, 36, "new_other"), utf16_refusal("other_bonus", ws.uri("events/be.txt"), 1));
  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0) << server.stderr_text();
}

// The same scripts with five comment lines in Russian or Chinese on top, which leave few NULs in
// the text's opening bytes: each is told, and the rename of the effect it calls is refused.
TEST(Utf16FilesE2E, Utf16ScriptsWithoutAMarkUnderRussianOrChineseCommentsAreTold) {
  const std::string russian =
      "# Этот файл описывает события Средиземья и решения его народов\n"
      "# Перед любым изменением сделайте резервную копию всего каталога\n"
      "# Раздел первый: условия национальных фокусов и их последствия\n"
      "# Автор: команда перевода, версия один и два, правки приветствуются\n"
      "# Не удаляйте строки ниже этого комментария, иначе игра упадёт\n";
  const std::string chinese =
      "# 本文件定义了中土世界的事件与决议，以及各个国家在战争开始之前的准备工作\n"
      "# 修改前请先备份整个目录，并保持缩进一致，否则游戏可能无法正确读取这些内容\n"
      "# 第一部分：国家焦点相关的触发条件与效果，每一个焦点都对应一个事件\n"
      "# 作者：汉化组，版本：一点二，欢迎大家提出修改意见并一起完善翻译\n"
      "# 注意：不要删除下面的任何一行代码，也不要改变文件的编码方式\n";
  struct Case {
    const char* file;
    const std::string* header;
    bool little_endian;
    const char* effect;
  };
  const std::vector<Case> cases = {
      {"events/ru_le.txt", &russian, true, "bonus_a"},
      {"events/ru_be.txt", &russian, false, "bonus_b"},
      {"events/zh_le.txt", &chinese, true, "bonus_c"},
      {"events/zh_be.txt", &chinese, false, "bonus_d"},
  };
  ModWorkspace ws("qelvok-utf16-", "headers");
  std::string effects;
  std::string use = "ev_a = {\n    id = ev_a\n    immediate = {\n";
  for (const Case& c : cases) {
    effects += std::string(c.effect) + " = { add_gold = 1 }\n";
    use += "        " + std::string(c.effect) + " = yes\n";
    write_text_file(ws.root / c.file,
                    utf16(*c.header + "ev_u = {\n    id = ev_u\n    immediate = { " + c.effect + " = yes }\n}\n",
                          c.little_endian, false));
  }
  use += "    }\n}\n";
  write_text_file(ws.root / "common/scripted_effects/bonus.txt", effects);
  write_text_file(ws.root / "events/a.txt", use);
  const auto a = ws.uri("events/a.txt");
  ServerProcess server;
  start_with_rules(server, ws, "../entity_uses/rules");
  for (const Case& c : cases) ASSERT_TRUE(wait_notice(server, ws.root / c.file, "window/logMessage")) << c.file;
  open_document(server, a, 1, use);
  ASSERT_TRUE(published(server, a));
  for (std::uint32_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(rename_at(server, a, 3 + i, 10, "new_bonus"), utf16_refusal(cases[i].effect, ws.uri(cases[i].file), 1))
        << cases[i].file;
  }
  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0) << server.stderr_text();
}

}  // namespace utf16_files_e2e
}  // namespace qelvok::testsupport
