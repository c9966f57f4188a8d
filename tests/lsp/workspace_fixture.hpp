#pragma once
// A server state whose only workspace folder is a fresh temporary directory, a client whose
// messages are captured, and helpers to run the notification bodies.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "capturing_client.hpp"
#include "lsp/access/authorised_roots.hpp"
#include "lsp/documents/document_sync.hpp"
#include "lsp/access/paths.hpp"
#include "lsp/access/root_paths.hpp"
#include "lsp/core/state.hpp"
#include "lsp/pipeline/index_update.hpp"
#include "parser/parser.hpp"
#include "rules/load.hpp"
#include "runtime/runtime.hpp"

namespace qelvok::lsp::test {

class WorkspaceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = std::filesystem::temp_directory_path() /
            ("qelvok-workspace-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(base_);
    root_ = base_ / "mod";
    std::filesystem::create_directories(root_);
    root_ = std::filesystem::canonical(root_);
    state_ = ServerState::create();
    {
      std::unique_lock lock(state_->settings_mutex);
      auto& roots = state_->settings.roots;
      roots.workspace_folders = {root_};
      roots.root_uri = std::make_shared<const std::string>(paths::path_to_uri_string(root_));
      roots.root_key = paths::root_key(*roots.root_uri);
      config::refresh_authorized_roots(roots);
    }
    handle_ = std::make_shared<ServerHandle>(ServerHandle{client_.client, state_});
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(base_, ec);
  }

  std::string uri(const std::string& relative) const { return paths::path_to_uri_string(root_ / relative); }
  void write(const std::string& relative, const std::string& text) {
    const auto path = root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  // Loads the rules folder (relative to the source tree's root) as the state's rule set.
  void install_rules(const std::string& dir) {
    auto loaded = rules::load_rules(dir, state_->strings, rules::kRulesScanBudget);
    std::unique_lock lock(state_->rules_mutex);
    state_->rule_set = std::make_shared<const rules::RuleSet>(std::move(loaded.rules));
  }
  // Files the text into the workspace index under the file's URI, as a scan of the disk would.
  void index_on_disk(const std::string& relative, const std::string& text) {
    const auto tree = parser::parse_string(text, state_->strings);
    validate::index_parsed_file(*state_, uri(relative), tree, state_->strings, std::nullopt, std::nullopt, relative,
                                false);
  }
  bool is_open(const std::string& u) {
    std::lock_guard lock(state_->document_store_mutex);
    return state_->document_store.find(u) != nullptr;
  }
  // Runs one body to its end on the runtime.
  template <class F>
  void run(F body) {
    runtime_.block_on([&]() -> rt::Task<void> {
      auto task = body();
      co_await std::move(task);
    });
  }
  void open(const std::string& u, std::int32_t version, const std::string& text) {
    run([&] { return did_open_impl(handle_, DidOpenParams{u, version, text}); });
  }
  // The publishDiagnostics notifications for one URI, in sending order.
  std::vector<boost::json::object> published(const std::string& u) const {
    std::vector<boost::json::object> out;
    for (const auto& m : client_.sent("textDocument/publishDiagnostics")) {
      const auto& params = m.at("params").as_object();
      if (params.at("uri").as_string() == u) out.push_back(params);
    }
    return out;
  }
  // Waits until no validation is waiting, sleeping or running.
  bool settled() {
    for (int i = 0; i < 3000; ++i) {
      {
        std::lock_guard lock(state_->pending_validations_mutex);
        if (state_->pending_validations.empty()) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  rt::Runtime runtime_;
  CapturingClient client_;
  std::filesystem::path base_;
  std::filesystem::path root_;
  std::shared_ptr<ServerState> state_;
  std::shared_ptr<ServerHandle> handle_;
};

}  // namespace qelvok::lsp::test
