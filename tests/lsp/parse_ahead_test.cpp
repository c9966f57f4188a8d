// Work done ahead of a validation while a change's pause runs: the parse goes to the last-parse
// cache and the index extraction waits beside it; the validation of that very tree files the
// extraction, and a validation of any other text extracts its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "lsp/documents/parsed_documents.hpp"
#include "lsp/pipeline/document_validation.hpp"
#include "support/hash.hpp"
#include "workspace_fixture.hpp"

namespace qelvok::lsp::test {
namespace {

using std::chrono::milliseconds;

class WorkAhead : public WorkspaceFixture {
 protected:
  void SetUp() override {
    WorkspaceFixture::SetUp();
    install_rules("tests/fixtures/pipeline/rules");
    doc_uri = uri("events/big.txt");
    auto doc = OpenDocument::opened(std::make_shared<const std::string>("ev_old = { }\n"), 1);
    std::lock_guard lock(state_->document_store_mutex);
    ASSERT_FALSE(state_->document_store.insert_open_document(doc_uri, std::move(doc), 0).has_value());
  }
  lsp::SharedText change(std::int32_t version, std::string text) {
    auto shared = std::make_shared<const std::string>(std::move(text));
    std::lock_guard lock(state_->document_store_mutex);
    EXPECT_FALSE(state_->document_store.update_open_document(doc_uri, version, shared, support::fnv1a64(*shared)).has_value());
    return shared;
  }
  void ahead(std::int32_t version) { run([&] { return validate::parse_ahead(state_, doc_uri, version); }); }
  std::vector<std::string> diagnostics(std::int32_t version, const lsp::SharedText& text) {
    auto result = validate::validate_script_document(
        validate::ScriptDocumentInput{version, state_.get(), doc_uri, text, nullptr, ValidationReason::DidChange});
    EXPECT_TRUE(result);
    std::vector<std::string> out;
    if (result) {
      for (const auto& d : result->diagnostics) out.push_back(d.message);
    }
    return out;
  }
  // The names of the events the index holds for the document.
  std::vector<std::string> indexed() {
    std::shared_lock lock(state_->workspace_info_mutex);
    std::vector<std::string> out;
    for (const auto& found : state_->workspace_info.type_index.get().instances_in_file(doc_uri))
      out.push_back(found.instance->name);
    std::sort(out.begin(), out.end());
    return out;
  }
  bool holds_extraction() {
    std::lock_guard lock(state_->extraction_ahead.mutex);
    return state_->extraction_ahead.entry.has_value();
  }

  std::string doc_uri;
};

TEST_F(WorkAhead, TheValidationOfTheTreeParsedAheadFilesItsExtraction) {
  const std::string text = "ev_new = { fire = ev_missing }\nev_two = { }\n";
  const auto shared = change(2, text);
  ahead(2);
  EXPECT_TRUE(server::cached_parse_lookup(state_->last_parse, doc_uri, 2, shared));
  EXPECT_TRUE(holds_extraction());

  const auto with_ahead = diagnostics(2, shared);
  EXPECT_FALSE(holds_extraction());
  EXPECT_EQ(indexed(), (std::vector<std::string>{"ev_new", "ev_two"}));

  // The same text validated with nothing done ahead gives the same findings and index.
  const auto again = change(3, text);
  EXPECT_EQ(diagnostics(3, again), with_ahead);
  EXPECT_EQ(indexed(), (std::vector<std::string>{"ev_new", "ev_two"}));
}

TEST_F(WorkAhead, WorkAheadOfAnOlderTextIsNeverFiled) {
  change(2, "ev_new = { }\n");
  ahead(2);
  ASSERT_TRUE(holds_extraction());
  // Edited again before the pause ended: the newer text is validated on its own.
  const auto newer = change(3, "ev_other = { }\n");
  diagnostics(3, newer);
  EXPECT_EQ(indexed(), std::vector<std::string>{"ev_other"});

  // Work ahead for a version the document has left does nothing; a closed document's entry goes.
  validate::forget_extraction_ahead(state_->extraction_ahead, doc_uri);
  ahead(2);
  EXPECT_FALSE(holds_extraction());
}

TEST_F(WorkAhead, OnlyLargeTextsAreParsedAheadAndNeverBeforeHalfThePause) {
  const milliseconds pause(250);
  EXPECT_EQ(validate::parse_ahead_lead(0, pause), milliseconds(0));
  EXPECT_EQ(validate::parse_ahead_lead(200 * 1024, pause), milliseconds(0));
  const auto large = validate::parse_ahead_lead(512 * 1024, pause);
  EXPECT_GT(large, milliseconds(0));
  EXPECT_LE(large, pause / 2);
  EXPECT_EQ(validate::parse_ahead_lead(std::size_t{1} << 34, pause), pause / 2);
}

}  // namespace
}  // namespace qelvok::lsp::test
