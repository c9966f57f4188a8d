// Document synchronisation in-process: didOpen, didChange and didSave against a state whose
// workspace folder is a temporary directory. Messages to the editor are dropped (the client's
// connection was never initialised); what happened is read from the state and the debug log.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <stdlib.h>

#include "jsonrpc/service.hpp"
#include "lsp/core/client_refresh.hpp"
#include "lsp/documents/document_sync.hpp"
#include "lsp/access/paths.hpp"
#include "lsp/core/state.hpp"
#include "profiling/profiling.hpp"
#include "runtime/runtime.hpp"
#include "../testsupport/log_capture.hpp"

namespace {

namespace fs = std::filesystem;
namespace lsp = qelvok::lsp;
namespace rt = qelvok::rt;
namespace jsonrpc = qelvok::jsonrpc;
using namespace std::chrono_literals;
using Refusal = lsp::DocumentStoreError;

class Documents : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("qelvok-handlers-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(root_ / "gfx");
    root_ = fs::canonical(root_);
    state_ = lsp::ServerState::create();
    {
      std::unique_lock lock(state_->settings_mutex);
      state_->settings.roots.workspace_folders = {root_};
      state_->settings.roots.edit_roots = std::make_shared<const lsp::PathList>(lsp::PathList{root_});
      state_->settings.ignore_directories = {"gfx"};
    }
    handle_ = std::make_shared<lsp::ServerHandle>(lsp::ServerHandle{service_.client(), state_});
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  std::string uri(const std::string& relative) const { return lsp::paths::path_to_uri_string(root_ / relative); }

  // The bodies as plain calls: with GCC 12 a co_await expression must not hold temporaries that
  // have destructors, so every argument below is a view or a number.
  rt::Task<void> open(std::string_view uri, std::int32_t version, std::string_view text) {
    return lsp::did_open_impl(handle_, lsp::DidOpenParams{std::string(uri), version, std::string(text)});
  }
  rt::Task<void> change(std::string_view uri, std::int32_t version, std::string_view text) {
    return lsp::did_change_impl(handle_, lsp::DidChangeParams{std::string(uri), version, std::string(text), {}});
  }
  rt::Task<void> change_nothing(std::string_view uri, std::int32_t version) {
    return lsp::did_change_impl(handle_, lsp::DidChangeParams{std::string(uri), version, std::nullopt, {}});
  }
  rt::Task<void> save(std::string_view uri) { return lsp::did_save(handle_, lsp::DidSaveParams{std::string(uri)}); }
  rt::Task<std::pair<lsp::SharedTree, lsp::TreeSource>> parsed(std::string_view uri) {
    return lsp::server::parsed_document(state_->parsed_document_sources(), std::string(uri), false);
  }
  // Waits (generously) until no validation is waiting, sleeping or running.
  rt::Task<bool> settled() { return settled_in(state_); }
  static rt::Task<bool> settled_in(std::shared_ptr<lsp::ServerState> state) {
    for (int i = 0; i < 3000; ++i) {
      {
        std::lock_guard lock(state->pending_validations_mutex);
        if (state->pending_validations.empty()) co_return true;
      }
      co_await rt::sleep(10ms);
    }
    co_return false;
  }
  std::optional<std::int32_t> stored_version(const std::string& u) {
    std::lock_guard lock(state_->document_store_mutex);
    const auto* doc = state_->document_store.find(u);
    if (doc == nullptr) return std::nullopt;
    return doc->version;
  }
  std::string stored_text(const std::string& u) {
    std::lock_guard lock(state_->document_store_mutex);
    const auto* doc = state_->document_store.find(u);
    return doc == nullptr ? std::string("<closed>") : *doc->text;
  }

  qelvok::testsupport::LogCapture log_{"qelvok_lsp=debug"};  // the server's debug log
  rt::Runtime runtime_;
  jsonrpc::Service service_;
  fs::path root_;
  std::shared_ptr<lsp::ServerState> state_;
  std::shared_ptr<lsp::ServerHandle> handle_;
};

// A change with a range (sent by clients although full sync is declared) edits that range of the
// stored text; several apply in order, in the negotiated encoding; one outside the text is clamped.
TEST_F(Documents, RangedChangesEditTheStoredTextInOrder) {
  const std::string a = uri("events/a.txt");
  {
    std::unique_lock lock(state_->settings_mutex);
    state_->settings.position_encoding = "utf-32";
  }
  using qelvok::lsp::protocol::RangedChange;
  const auto edit = [](std::uint32_t l1, std::uint32_t c1, std::uint32_t l2, std::uint32_t c2, std::string text) {
    return RangedChange{{{l1, c1}, {l2, c2}}, std::move(text)};
  };
  runtime_.block_on([&]() -> rt::Task<void> {
    co_await open(a, 1, "\xF0\x9F\x98\x80" "a = 1\nb = 2\n");
    std::vector<RangedChange> edits{edit(0, 5, 0, 6, "7"), edit(1, 0, 1, 1, "c"), edit(9, 0, 9, 4, "d = 4\n")};
    auto task = lsp::did_change_impl(handle_, lsp::DidChangeParams{a, 2, std::nullopt, std::move(edits)});
    co_await std::move(task);
  });
  EXPECT_EQ(stored_text(a), "\xF0\x9F\x98\x80" "a = 7\nc = 2\nd = 4\n");
  EXPECT_EQ(stored_version(a), 2);

  // After a whole text in the same notification, the ranges apply to that text.
  runtime_.block_on([&]() -> rt::Task<void> {
    std::vector<RangedChange> edits{edit(0, 0, 0, 1, "z")};
    auto task = lsp::did_change_impl(handle_, lsp::DidChangeParams{a, 3, std::string("x = 1\n"), std::move(edits)});
    co_await std::move(task);
  });
  EXPECT_EQ(stored_text(a), "z = 1\n");
  EXPECT_TRUE(runtime_.block_on([&]() -> rt::Task<bool> { co_return co_await settled(); }));
}

TEST_F(Documents, FiveChangesFiftyMillisecondsApartValidateOnceForTheLastVersion) {
  const std::string a = uri("events/a.txt");
  const bool quiet = runtime_.block_on([&]() -> rt::Task<bool> {
    co_await open(a, 1, "a = 1\n");
    if (!co_await settled()) co_return false;
    for (int v = 2; v <= 6; ++v) {
      const std::string text = "a = " + std::to_string(v) + "\n";
      co_await change(a, v, text);
      co_await rt::sleep(50ms);
    }
    co_return co_await settled();
  });
  ASSERT_TRUE(quiet);
  EXPECT_EQ(log_.count({"document validated", "trigger=didOpen", "version=1"}), 1u) << log_.text();
  EXPECT_EQ(log_.count({"document validated", "trigger=didChange"}), 1u) << log_.text();
  EXPECT_EQ(log_.count({"document validated", "trigger=didChange", "version=6"}), 1u) << log_.text();
  EXPECT_EQ(stored_text(a), "a = 6\n");
  EXPECT_EQ(state_->edit_generation.load(), 6u);
  std::lock_guard lock(state_->document_store_mutex);
  EXPECT_TRUE(state_->document_store.validated.contains(a));
}

// The handlers' spans are entered while their bodies run, also after a wait, and left while they
// wait: the events logged after the validation permit carry the validation's span, and each span
// writes its close line once.
TEST_F(Documents, EventsAfterAWaitCarryTheirHandlersSpan) {
  const std::string a = uri("events/a.txt");
  const bool quiet = runtime_.block_on([&]() -> rt::Task<bool> {
    co_await open(a, 1, "a = 1\n");
    co_return co_await settled();
  });
  ASSERT_TRUE(quiet);
  EXPECT_EQ(log_.count({"did_open_impl: qelvok_lsp::server: did_open"}), 1u) << log_.text();
  EXPECT_EQ(log_.count({"did_open_impl: qelvok_lsp::server: close time.busy="}), 1u) << log_.text();
  EXPECT_EQ(log_.count({"debounced_validate{uri=" + a + " version=1}: ", "document validated"}), 1u)
      << log_.text();
  // The validation's span closes just after it leaves the pending set.
  EXPECT_EQ(log_.count_within({"debounced_validate{", "close time.busy="}, 1), 1u) << log_.text();
  // Nothing else was attributed to a handler's span while it waited.
  EXPECT_EQ(log_.count({"did_open_impl: ", "document validated"}), 0u) << log_.text();
}

TEST_F(Documents, RefusalsKeepTheStoreAndWarnOncePerDocumentAndReason) {
  const std::string a = uri("a.txt");
  const std::string outside = lsp::paths::path_to_uri_string(root_.parent_path() / "elsewhere.txt");
  const std::string too_long(lsp::kMaxDocumentTextBytes + 1, 'x');
  runtime_.block_on([&]() -> rt::Task<void> {
    co_await open(a, 1, "old");
    // Too large, twice: refused before the store is touched, one notice.
    co_await open(a, 2, too_long);
    co_await change(a, 3, too_long);
    co_await open(a, 4, too_long);
    // Outside the workspace, and changes of documents that are not open: no notice.
    co_await open(outside, 1, "x");
    co_await change(outside, 2, "y");
    const std::string never = uri("never.txt");
    co_await change(never, 2, "y");
  });
  EXPECT_EQ(stored_version(a), 1);
  EXPECT_EQ(stored_text(a), "old");
  EXPECT_EQ(stored_version(outside), std::nullopt);
  const std::string large(lsp::error_text(Refusal::DocumentTooLarge));
  // didOpen and didChange share the notice key (URI, reason).
  EXPECT_EQ(state_->document_notices.size(), 1u);
  EXPECT_FALSE(state_->document_notices.insert(a, large));
  EXPECT_EQ(log_.count({"ignoring oversized didOpen document"}), 2u);
  EXPECT_EQ(log_.count({"ignoring oversized didChange document"}), 1u);
  EXPECT_EQ(log_.count({"ignoring didOpen", "the document is outside the workspace folders"}), 1u) << log_.text();
  EXPECT_EQ(log_.count({"ignoring didChange", "the document is not open"}), 2u) << log_.text();

  // A successful change clears the document's notices, so the same refusal warns again.
  runtime_.block_on([&]() -> rt::Task<void> { co_await change(a, 5, "new"); });
  EXPECT_EQ(state_->document_notices.size(), 0u);
  EXPECT_EQ(stored_version(a), 5);
  // Empty change lists change nothing.
  runtime_.block_on([&]() -> rt::Task<void> {
    co_await change_nothing(a, 9);
  });
  EXPECT_EQ(stored_version(a), 5);
}

TEST_F(Documents, OversizedUriWarnsOnceForOpenAndChangeTogether) {
  const std::string long_uri = uri(std::string(lsp::kMaxUriBytes, 'u') + ".txt");
  const std::string at_limit = "file://" + (root_ / std::string(lsp::kMaxUriBytes - 8 - root_.string().size(), 'v')).string();
  ASSERT_EQ(at_limit.size(), lsp::kMaxUriBytes);
  runtime_.block_on([&]() -> rt::Task<void> {
    co_await open(long_uri, 1, "x");
    co_await change(long_uri, 2, "y");
    co_await open(at_limit, 1, "x");
    co_await settled();
  });
  EXPECT_EQ(log_.count({"ignoring didOpen with an oversized URI"}), 1u);
  EXPECT_EQ(log_.count({"ignoring didChange with an oversized URI"}), 1u);
  EXPECT_FALSE(state_->document_notices.insert("", lsp::kOversizedUriWarning));
  EXPECT_EQ(state_->document_notices.size(), 1u);
  EXPECT_EQ(stored_version(at_limit), 1);
}

TEST_F(Documents, TheHundredTwentyNinthDocumentIsRefusedAndTheOthersStay) {
  runtime_.block_on([&]() -> rt::Task<void> {
    for (int i = 0; i < 128; ++i) {
      const std::string d = uri("d" + std::to_string(i) + ".txt");
      co_await open(d, 1, "x");
    }
    const std::string extra = uri("extra.txt");
    const std::string d7 = uri("d7.txt");
    co_await open(extra, 1, "x");
    co_await open(extra, 2, "x");
    co_await open(d7, 2, "again");
    co_await settled();
  });
  EXPECT_EQ(stored_version(uri("extra.txt")), std::nullopt);
  EXPECT_EQ(stored_version(uri("d7.txt")), 2);
  EXPECT_EQ(state_->document_store.size(), 128u);
  EXPECT_EQ(log_.count({"ignoring didOpen", "the open-document count limit was reached"}), 2u);
  EXPECT_EQ(state_->document_notices.size(), 1u);
  EXPECT_LE(state_->document_store.retained_bytes, lsp::DocumentStore::MAX_RETAINED_BYTES);
}

TEST_F(Documents, ExcludedDocumentsAreStoredButNeverValidated) {
  const std::string g = uri("gfx/icons.gfx");
  runtime_.block_on([&]() -> rt::Task<void> {
    co_await open(g, 1, "a");
    co_await change(g, 2, "b");
    co_await save(g);
    co_await settled();
  });
  EXPECT_EQ(stored_version(g), 2);
  EXPECT_EQ(state_->edit_generation.load(), 0u);
  EXPECT_EQ(log_.count({"document validated"}), 0u);
}

TEST_F(Documents, SaveValidatesOnlyWhatIsNeitherValidatedNorPending) {
  const std::string a = uri("a.txt");
  runtime_.block_on([&]() -> rt::Task<void> {
    co_await open(a, 1, "a");
    co_await settled();
    co_await save(a);  // validated already
    co_await change(a, 2, "b");
    co_await save(a);  // the change's validation is sleeping
    co_await settled();
    {
      // As after a validation that ended without validating.
      std::lock_guard lock(state_->document_store_mutex);
      state_->document_store.validated.clear();
    }
    co_await save(a);
    co_await settled();
    const std::string other = uri("not-open.txt");
    co_await save(other);
  });
  EXPECT_EQ(log_.count({"didSave already validated at this version"}), 1u) << log_.text();
  EXPECT_EQ(log_.count({"didSave covered by pending validation"}), 1u) << log_.text();
  EXPECT_EQ(log_.count({"document validated", "trigger=didSave", "version=2"}), 1u) << log_.text();
  EXPECT_EQ(log_.count({"document validated"}), 3u);
  EXPECT_EQ(state_->edit_generation.load(), 2u);
}

TEST_F(Documents, APanickingValidationIsLoggedAndASaveValidatesAgain) {
  const std::string a = uri("a.txt");
  ::setenv("QELVOK_VALIDATE_PANIC_ONCE", "1", 1);
  const bool quiet = runtime_.block_on([&]() -> rt::Task<bool> {
    co_await open(a, 1, "a");
    co_return co_await settled();
  });
  ::unsetenv("QELVOK_VALIDATE_PANIC_ONCE");
  ASSERT_TRUE(quiet);
  EXPECT_EQ(log_.count({"ERROR", "document validation task panicked", "injected panic", a}), 1u) << log_.text();
  EXPECT_EQ(log_.count({"document validated"}), 0u);
  // Neither validated nor pending: the save validates at once.
  runtime_.block_on([&]() -> rt::Task<void> {
    co_await save(a);
    co_await settled();
  });
  EXPECT_EQ(log_.count({"document validated", "trigger=didSave", "version=1"}), 1u) << log_.text();
}

// The refresh requests and their capabilities are checked in state_test.cpp.
TEST_F(Documents, ParsedDocumentsComeFromTheState) {
  const std::string a = uri("a.txt");
  auto result = runtime_.block_on([&]() -> rt::Task<std::pair<lsp::SharedTree, lsp::TreeSource>> {
    co_await open(a, 1, "a = { b = 1 }\n");
    co_await settled();
    co_return co_await parsed(a);
  });
  EXPECT_NE(result.first, nullptr);
  // The validation stored its tree in the open document.
  EXPECT_EQ(result.second, lsp::TreeSource::Current);
  auto missing = runtime_.block_on([&]() -> rt::Task<std::pair<lsp::SharedTree, lsp::TreeSource>> {
    const std::string b = uri("b.txt");
    co_return co_await parsed(b);
  });
  EXPECT_EQ(missing.second, lsp::TreeSource::NotOpen);
}

}  // namespace
