// Decoding of notification and request parameters into the protocol types, and the binder that
// logs parameters it cannot decode.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value_from.hpp>
#include <boost/json/value_to.hpp>

#include "lsp/protocol/bind.hpp"
#include "lsp/protocol/publish_params.hpp"
#include "lsp/protocol/text_document.hpp"
#include "lsp/protocol/workspace.hpp"
#include "jsonrpc/message.hpp"
#include "profiling/profiling.hpp"

namespace qelvok::lsp::protocol {
namespace {

namespace json = boost::json;

// Turns both failure kinds into nullopt: malformed JSON makes the parse throw, and a value of the
// wrong shape makes the conversion throw. The tests below can therefore check a rejected input
// with one EXPECT_FALSE.
template <class T>
std::optional<T> decode(std::string_view text) {
  try {
    return json::value_to<T>(json::parse(text));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

TEST(ProtocolDecode, DidOpen) {
  auto ok = decode<DidOpenParams>(
      R"({"textDocument":{"uri":"file:///a.txt","languageId":"x","version":3,"text":"a = b"}})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->uri, "file:///a.txt");
  EXPECT_EQ(ok->version, 3);
  EXPECT_EQ(ok->text, "a = b");
  // Each input breaks one rule. 2147483648 is one more than the largest signed 32-bit value,
  // 2147483647, so it must be refused rather than wrapped to a negative version. 1.5 must not be
  // rounded, and the last two inputs have the wrong JSON kind where an object is expected.
  for (std::string_view bad : {
           R"({"textDocument":{"uri":"file:///a.txt","text":"a"}})",                       // no version
           R"({"textDocument":{"uri":"file:///a.txt","version":2147483648,"text":"a"}})",  // beyond 32 bits
           R"({"textDocument":{"uri":"file:///a.txt","version":1.5,"text":"a"}})",
           R"({"textDocument":{"uri":"file:///a.txt","version":1,"text":7}})",
           R"({"textDocument":{"uri":null,"version":1,"text":"a"}})",
           R"({"textDocument":"file:///a.txt"})",
           R"([1])",
       }) {
    EXPECT_FALSE(decode<DidOpenParams>(bad)) << bad;
  }
  // A negative version is accepted and keeps its sign, so the check is on range and type, not on
  // being positive. An empty text is valid too.
  EXPECT_EQ(decode<DidOpenParams>(R"({"textDocument":{"uri":"u","version":-5,"text":""}})")->version, -5);
}

TEST(ProtocolDecode, DidChangeKeepsTheLastWholeText) {
  auto two = decode<DidChangeParams>(
      R"({"textDocument":{"uri":"u","version":4},"contentChanges":[{"text":"old"},{"text":"new"}]})");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->version, 4);
  EXPECT_EQ(two->text, "new");
  // An empty list of changes is valid and leaves the text unset, which is not the same as an empty
  // string. A missing list, checked further down, fails the decode.
  auto none = decode<DidChangeParams>(R"({"textDocument":{"uri":"u","version":4},"contentChanges":[]})");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->text, std::nullopt);
  EXPECT_FALSE(decode<DidChangeParams>(R"({"textDocument":{"uri":"u","version":4}})"));
  // One bad change rejects the whole notification, even though the first change is complete: the
  // empty range has neither start nor end, and that change has no text.
  EXPECT_FALSE(decode<DidChangeParams>(
      R"({"textDocument":{"uri":"u","version":4},"contentChanges":[{"text":"a"},{"range":{}}]})"));
  EXPECT_FALSE(decode<DidChangeParams>(R"({"textDocument":{"uri":"u"},"contentChanges":[]})"));
}

// Changes with a range are kept in order after the last whole text (a null range is a whole text).
TEST(ProtocolDecode, DidChangeKeepsTheRangedChangesAfterTheLastWholeText) {
  // Four changes go in. The first is dropped because a whole text comes after it, "base" becomes
  // the text since its range is null, and the edits "A" and "B" remain to be applied to "base" in
  // that order.
  auto mixed = decode<DidChangeParams>(
      R"({"textDocument":{"uri":"u","version":5},"contentChanges":[)"
      R"({"range":{"start":{"line":0,"character":0},"end":{"line":0,"character":1}},"text":"dropped"},)"
      R"({"text":"base","range":null},)"
      R"({"range":{"start":{"line":0,"character":1},"end":{"line":0,"character":2}},"rangeLength":1,"text":"A"},)"
      R"({"range":{"start":{"line":3,"character":0},"end":{"line":3,"character":0}},"text":"B"}]})");
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->text, "base");
  // This must stop the test on failure, because the lines below index into the edits.
  ASSERT_EQ(mixed->edits.size(), 2u);
  EXPECT_EQ(mixed->edits[0].text, "A");
  EXPECT_EQ(mixed->edits[0].range, (Range{{0, 1}, {0, 2}}));
  EXPECT_EQ(mixed->edits[1].text, "B");
  EXPECT_EQ(mixed->edits[1].range.start.line, 3u);

  // With no whole text among the changes the text stays unset, and the single edit stands alone,
  // relative to the text the document had before.
  auto ranged = decode<DidChangeParams>(
      R"({"textDocument":{"uri":"u","version":5},"contentChanges":[)"
      R"({"range":{"start":{"line":0,"character":0},"end":{"line":0,"character":0}},"text":"x"}]})");
  ASSERT_TRUE(ranged);
  EXPECT_EQ(ranged->text, std::nullopt);
  EXPECT_EQ(ranged->edits.size(), 1u);
  // Positions are unsigned, so a character of -1 fails the decode instead of turning into a very
  // large column. The error sits three levels down and still rejects the whole notification.
  EXPECT_FALSE(decode<DidChangeParams>(
      R"({"textDocument":{"uri":"u","version":5},"contentChanges":[{"range":{"start":{"line":0,"character":0},)"
      R"("end":{"line":0,"character":-1}},"text":"x"}]})"));
}

TEST(ProtocolDecode, DocumentIdentifiersAndPositions) {
  // The extra "text" member of a save does not get in the way of decoding the uri.
  EXPECT_EQ(decode<DidSaveParams>(R"({"textDocument":{"uri":"u"},"text":"t"})")->uri, "u");
  EXPECT_EQ(decode<DidCloseParams>(R"({"textDocument":{"uri":"u"}})")->uri, "u");
  EXPECT_FALSE(decode<DidCloseParams>(R"({"textDocument":{}})"));
  auto at = decode<TextDocumentPositionParams>(
      R"({"textDocument":{"uri":"u"},"position":{"line":2,"character":7}})");
  ASSERT_TRUE(at);
  EXPECT_EQ(at->text_document.uri, "u");
  EXPECT_EQ(at->position, (Position{2, 7}));
  // A position needs both members, and neither may be negative: there is no default of 0 for a
  // missing character.
  EXPECT_FALSE(decode<Position>(R"({"line":-1,"character":0})"));
  EXPECT_FALSE(decode<Position>(R"({"line":0})"));
  EXPECT_EQ(decode<Range>(R"({"start":{"line":0,"character":1},"end":{"line":3,"character":0}})"),
            (Range{{0, 1}, {3, 0}}));
}

TEST(ProtocolDecode, WorkspaceNotifications) {
  auto files = decode<FileUrisParams>(R"({"files":[{"uri":"a"},{"uri":"b"}]})");
  ASSERT_TRUE(files);
  EXPECT_EQ(files->uris, (std::vector<std::string>{"a", "b"}));
  // One entry without a uri fails the whole list, so a caller does not receive a shortened list
  // that looks complete.
  EXPECT_FALSE(decode<FileUrisParams>(R"({"files":[{"uri":"a"},{}]})"));
  auto renames = decode<RenameFilesParams>(R"({"files":[{"oldUri":"a","newUri":"b"}]})");
  ASSERT_TRUE(renames);
  ASSERT_EQ(renames->files.size(), 1u);
  EXPECT_EQ(renames->files[0].old_uri, "a");
  EXPECT_EQ(renames->files[0].new_uri, "b");
  // A rename needs both ends; an old uri alone is refused.
  EXPECT_FALSE(decode<RenameFilesParams>(R"({"files":[{"oldUri":"a"}]})"));
  auto folders = decode<WorkspaceFoldersChange>(
      R"({"event":{"added":[{"uri":"a","name":"A"}],"removed":[]}})");
  ASSERT_TRUE(folders);
  EXPECT_EQ(folders->added, (std::vector<std::string>{"a"}));
  EXPECT_TRUE(folders->removed.empty());
  // An empty "removed" list is fine, as above, but leaving the member out is an error.
  EXPECT_FALSE(decode<WorkspaceFoldersChange>(R"({"event":{"added":[]}})"));
  // Unlike the types above, configuration parameters have a fallback: the settings are taken out
  // as raw JSON, and parameters that are not an object, such as an array, give null settings
  // instead of a failure.
  EXPECT_EQ(take_configuration_params(json::parse(R"({"settings":{"a":1}})")).settings,
            json::parse(R"({"a":1})"));
  EXPECT_TRUE(take_configuration_params(json::parse("[]")).settings.is_null());
}

TEST(ProtocolBind, LogsWhatWasWrongOnce) {
  // The log goes to an anonymous temporary file, so the test can read back exactly what was
  // written.
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  profiling::init_logging_from("qelvok_lsp::server=warn", std::nullopt, file);
  // The valid call comes first and must log nothing. If it did log the warning, the check for a
  // single occurrence below would fail.
  EXPECT_TRUE(bind_params<DidCloseParams>("textDocument/didClose", json::parse(R"({"textDocument":{"uri":"u"}})")));
  EXPECT_FALSE(bind_params<DidCloseParams>("textDocument/didClose", json::parse(R"({"textDocument":{}})")));
  // The stream was written to and is now read, which C allows only after a flush or a
  // repositioning. The rewind also moves back to the start of the log.
  std::fflush(file);
  std::rewind(file);
  std::string logged(4096, '\0');
  // The buffer is cut to the number of bytes actually read, so no trailing zero bytes take part in
  // the searches.
  logged.resize(std::fread(logged.data(), 1, logged.size(), file));
  const auto first = logged.find("ignoring notification with invalid parameters");
  ASSERT_NE(first, std::string::npos) << logged;
  // The first and the last match are at the same place, so the warning appears exactly once.
  EXPECT_EQ(first, logged.rfind("ignoring notification with invalid parameters"));
  EXPECT_NE(logged.find("textDocument/didClose"), std::string::npos) << logged;
  // The entry has to carry the reason as well as the method name; here the uri was missing.
  EXPECT_NE(logged.find("missing"), std::string::npos) << logged;
}

TEST(ProtocolEncode, PublishParamsTextIsTheSerializedValue) {
  Diagnostic full;
  full.range = Range{Position{3, 4}, Position{3, 9}};
  full.severity = 2;
  full.code = "QZ100";
  full.code_description_href = "https://example.invalid/QZ100";
  full.source = "qelvok";
  // Covers the characters that need care in a JSON string: quotes, a tab, a backslash, a control
  // character without a short escape, and a letter outside ASCII.
  full.message = "a \"quoted\" name\twith \\ escapes, \x01 and \u00e9";
  full.related_information = std::vector<DiagnosticRelatedInformation>{
      {Location{"file:///m/b.txt", Range{Position{0, 0}, Position{0, 1}}}, "defined here"}};
  full.tags = {DiagnosticTag::Unnecessary, DiagnosticTag::Deprecated};
  // NaN and infinity have no JSON number form. The test does not say how they are written, only
  // that both encoders write them the same way.
  full.data = json::value(json::object{{"fix", json::array{1, 2.5, std::nan("")}}, {"n", INFINITY}});
  Diagnostic bare;
  bare.message = "only a message";
  // The cases cover an empty list without a version, a full and a bare diagnostic together so that
  // separators and absent members are exercised, and a negative version.
  const PublishDiagnosticsParams cases[] = {
      {"file:///m/empty.txt", {}, std::nullopt},
      {"file:///m/caf%C3%A9 \"x\".txt", {full, bare}, 7},
      {"file:///m/one.txt", {bare}, -1},
  };
  for (const auto& params : cases) {
    // The texts are compared byte for byte, so member order, escapes and number formatting all
    // have to agree. A field added to one encoder must be added to the other.
    EXPECT_EQ(publish_params_json(params), jsonrpc::encode_params(json::value_from(params))) << params.uri;
  }
}

}  // namespace
}  // namespace qelvok::lsp::protocol
