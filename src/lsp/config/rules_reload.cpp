#include "lsp/config/rules_reload.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <system_error>
#include <utility>

#include <boost/json/object.hpp>
#include <boost/url/parse.hpp>

#include "game/game_id.hpp"
#include "game/scope_registry.hpp"
#include "index/collect.hpp"
#include "info/workspace_info.hpp"
#include "lsp/core/client_refresh.hpp"
#include "lsp/pipeline/closed_lists.hpp"
#include "lsp/pipeline/file_index.hpp"
#include "lsp/core/log_targets.hpp"
#include "lsp/access/paths.hpp"
#include "lsp/config/rules_state.hpp"
#include "lsp/core/state.hpp"
#include "lsp/pipeline/validate.hpp"
#include "profiling/log.hpp"

namespace qelvok::lsp::config {

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {


constexpr std::uint8_t kError = 1;
constexpr std::uint8_t kReloadWarning = 2;
constexpr std::uint8_t kReloadInfo = 3;

rt::Task<void> send_message(jsonrpc::Client client, PendingClientMessage message) {
  json::object params;
  params["type"] = static_cast<int>(message.message_type);
  params["message"] = std::move(message.text);
  const char* method =
      message.kind == PendingClientMessage::Kind::Popup ? "window/showMessage" : "window/logMessage";
  auto send = client.send_notification(method, json::value(std::move(params)));
  co_await std::move(send);
}

// Queues the messages while the editor has not sent "initialized". The flag is read under the
// queue's lock, so nothing is queued after the initialized handler took the queue. False when
// the caller must send them itself.
bool queue_messages(ServerState& state, std::vector<PendingClientMessage>& messages) {
  std::lock_guard lock(state.pending_client_messages_mutex);
  if (state.initialized.load(std::memory_order_acquire)) return false;
  for (auto& message : messages) state.pending_client_messages.push_back(std::move(message));
  return true;
}

// Sends the messages in order, or queues them before "initialized".
rt::Task<void> tell(const ServerHandle& handle, std::vector<PendingClientMessage> messages) {
  if (queue_messages(*handle.state, messages)) co_return;
  for (auto& message : messages) {
    auto send = send_message(handle.client, std::move(message));
    co_await std::move(send);
  }
}

rt::Task<void> tell_one(const ServerHandle& handle, PendingClientMessage::Kind kind,
                        std::uint8_t type, std::string text) {
  std::vector<PendingClientMessage> messages;
  messages.push_back(PendingClientMessage{kind, std::move(text), type});
  auto run = tell(handle, std::move(messages));
  co_await std::move(run);
}

rt::Task<void> log_line(const ServerHandle& handle, std::uint8_t type, std::string text) {
  return tell_one(handle, PendingClientMessage::Kind::Log, type, std::move(text));
}

// The load is still wanted: `directory` is the configured rules directory and no reload started
// after this one.
bool still_current(ServerState& state, const fs::path& directory, std::uint64_t sequence) {
  if (state.rules_reload_sequence.load(std::memory_order_acquire) != sequence) return false;
  std::shared_lock lock(state.settings_mutex);
  const auto& configured = state.settings.roots.rules_dir;
  return configured.has_value() && *configured == directory;
}

bool directory_exists(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// The findings grouped by file as (URI text, capped diagnostics), plus an empty list for every
// file published last time that has no findings now and is not open.
std::vector<PendingPublication> rules_file_publications(ServerState& state,
                                                         const std::vector<rules::RulesDiagnostic>& findings) {
  std::vector<PendingPublication> publications;
  // Positions are taken as they are: no line texts, UTF-16 units.
  const lines::DocumentLines no_lines;
  TextMap<std::size_t> slot_of;
  for (const auto& finding : findings) {
    std::string uri = paths::path_to_uri_string(finding.path);
    auto [it, inserted] = slot_of.try_emplace(uri, publications.size());
    if (inserted) publications.push_back(PendingPublication{std::move(uri), {}});
    publications[it->second].diagnostics.emplace_back(validate::rules_file_diagnostic(finding, no_lines));
  }
  for (auto& publication : publications) validate::cap_diagnostics(publication.diagnostics, no_lines);

  TextSet current;
  for (const auto& publication : publications) current.insert(publication.uri);
  std::lock_guard published_lock(state.published_rules_uris_mutex);
  {
    // An open rules file keeps its diagnostics: they belong to document validation.
    std::lock_guard store_lock(state.document_store_mutex);
    for (const auto& uri : state.published_rules_uris) {
      if (current.contains(uri) || state.document_store.find(uri) != nullptr) continue;
      publications.push_back(PendingPublication{uri, {}});
    }
  }
  state.published_rules_uris = std::move(current);
  return publications;
}

bool queue_publications(ServerState& state, std::vector<PendingPublication>& publications) {
  std::lock_guard lock(state.pending_rules_publications_mutex);
  if (state.initialized.load(std::memory_order_acquire)) return false;
  for (auto& publication : publications) state.pending_rules_publications.push_back(std::move(publication));
  return true;
}

rt::Task<void> publish_all(const ServerHandle& handle, std::vector<PendingPublication> publications) {
  if (queue_publications(*handle.state, publications)) co_return;
  for (auto& publication : publications) {
    if (!boost::urls::parse_uri(publication.uri)) continue;
    auto publish = validate::publish_diagnostics(handle.client, handle.state, std::move(publication.uri),
                                                 std::move(publication.diagnostics), std::nullopt,
                                                 std::nullopt, false);
    co_await std::move(publish);
  }
}

// Stores the signature of the findings; true when it differs from the stored one.
bool record_signature(ServerState& state, const std::vector<std::string>& lines) {
  std::vector<std::string> sorted = lines;
  std::sort(sorted.begin(), sorted.end());
  std::string signature;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i > 0) signature += '\n';
    signature += sorted[i];
  }
  std::lock_guard lock(state.findings_signature_mutex);
  if (state.findings_signature && *state.findings_signature == signature) return false;
  state.findings_signature = std::move(signature);
  return true;
}

}  // namespace

void append_finding_lines(std::vector<PendingClientMessage>& pending,
                          const std::vector<rules::RulesDiagnostic>& findings) {
  pending.reserve(pending.size() + findings.size());
  for (const auto& finding : findings) {
    pending.push_back(PendingClientMessage{PendingClientMessage::Kind::Log, rules::finding_line(finding), kError});
  }
}

bool install_rules(const ServerHandle& handle, rules::RuleSet rules, std::uint64_t sequence) {
  ServerState& state = *handle.state;
  std::string language;
  {
    std::shared_lock lock(state.settings_mutex);
    language = state.settings.language;
  }
  // Without a known game there is no scope registry, and scope checks are off.
  std::shared_ptr<const game::ScopeRegistry> registry;
  if (game::is_known(game::parse_game_id(language))) {
    registry = std::make_shared<const game::ScopeRegistry>(game::scope_registry::build(rules.scopes, rules.links));
  }
  // The variable value sets the new rules write, for the workspace info.
  support::TextSet variable_writers = index::variables::variable_value_sets(rules);
  auto shared = std::make_shared<const rules::RuleSet>(std::move(rules));
  // The replaced values are released after the locks.
  std::shared_ptr<const rules::RuleSet> old_rules;
  std::shared_ptr<const game::ScopeRegistry> old_registry;
  {
    std::lock_guard publication(state.index_publication_mutex);
    std::lock_guard inputs(state.indexing_inputs_mutex);
    {
      std::unique_lock lock(state.rules_mutex);
      if (sequence < state.installed_rules_sequence) return false;
      state.installed_rules_sequence = sequence;
      old_rules = std::exchange(state.rule_set, std::move(shared));
      old_registry = std::exchange(state.scope_registry, std::move(registry));
      // What the workspace info derived from the old rules goes with them.
      std::unique_lock info(state.workspace_info_mutex);
      info::reset_for_rules(state.workspace_info, std::move(variable_writers));
    }
    state.configuration_change_counter.fetch_add(1, std::memory_order_acq_rel);
  }
  // The open documents' dependencies may follow from the new rules.
  validate::rebuild_open_document_graph(state);
  state.state_generation.fetch_add(1, std::memory_order_acq_rel);
  return true;
}

rt::Task<bool> reload_rules(std::shared_ptr<ServerHandle> handle, fs::path rules_dir,
                            rules::ScanBudget budget) {
  RulesLoader loader = [](const fs::path& dir, const string_table::StringTable& table,
                          const rules::ScanBudget& limits) { return rules::load_rules(dir, table, limits); };
  auto run = reload_rules_with(std::move(handle), std::move(rules_dir), budget, std::move(loader));
  co_return co_await std::move(run);
}

rt::Task<bool> reload_rules_with(std::shared_ptr<ServerHandle> handle, fs::path rules_dir,
                                 rules::ScanBudget budget, RulesLoader loader) {
  ServerState& state = *handle->state;
  const std::uint64_t sequence = state.rules_reload_sequence.fetch_add(1, std::memory_order_acq_rel) + 1;
  const std::string dir_text = rules_dir.string();

  if (!directory_exists(rules_dir)) {
    // The load goes ahead: it reports the directory it cannot open as a finding.
    auto warn = log_line(*handle, kReloadWarning, "`rulesCache` dir does not exist: " + dir_text);
    co_await std::move(warn);
  }

  std::optional<rules::LoadedRules> loaded;
  // The directory the rules were read from, as the log lines below name it.
  std::string loaded_dir_text = dir_text;
  std::string failure;
  try {
    // Loaded from its canonical path, so that the rules files' paths ("defined in", definition
    // URIs, findings) carry no "." or ".." and no link.
    auto job = [loader = std::move(loader), dir = rules_dir, table = state.strings, budget]() {
      std::error_code ec;
      fs::path canonical = fs::canonical(dir, ec);
      if (ec) canonical = dir;
      auto read = loader(canonical, table, budget);
      return std::pair<rules::LoadedRules, std::string>(std::move(read), canonical.string());
    };
    auto load = rt::spawn_blocking(std::move(job));
    auto [rules_read, read_from] = co_await std::move(load);
    loaded.emplace(std::move(rules_read));
    loaded_dir_text = std::move(read_from);
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown failure";
  }
  if (!loaded) {
    QELVOK_ERROR(kConfigTarget, "rules load failed", {"error", failure});
    auto report = log_line(*handle, kError, "Rules config load failed: " + failure);
    co_await std::move(report);
    co_return false;
  }
  // A reload that started later, or a change of the configured directory, has taken over.
  if (!still_current(state, rules_dir, sequence)) co_return false;

  const auto& findings = loaded->findings;
  std::vector<std::string> lines;
  lines.reserve(findings.size());
  for (const auto& finding : findings) lines.push_back(rules::finding_line(finding));

  {
    std::vector<PendingClientMessage> messages;
    append_finding_lines(messages, findings);
    auto send = tell(*handle, std::move(messages));
    co_await std::move(send);
  }
  {
    auto publications = rules_file_publications(state, findings);
    auto publish = publish_all(*handle, std::move(publications));
    co_await std::move(publish);
  }

  if (findings.empty()) {
    std::lock_guard lock(state.findings_signature_mutex);
    state.findings_signature.reset();
  } else if (record_signature(state, lines)) {
    // Unchanged findings never interrupt the user a second time.
    std::string popup = "Qelvok: " + std::to_string(findings.size()) + " rules-config error(s), first: " + lines.front();
    auto show = tell_one(*handle, PendingClientMessage::Kind::Popup, kError, std::move(popup));
    co_await std::move(show);
  }

  const bool read_error = std::any_of(findings.begin(), findings.end(), [](const rules::RulesDiagnostic& f) {
    return f.code == rules::kCodeReadError;
  });
  if (read_error) {
    auto warn = log_line(*handle, kReloadWarning, "Could not read all rules from " + loaded_dir_text + "; retaining previous rules");
    co_await std::move(warn);
    co_return false;
  }

  {
    const auto& rules = loaded->rules;
    std::string summary = "Loaded rules from " + loaded_dir_text + " (" + std::to_string(rules.types.size()) + " types, " +
                          std::to_string(rules.enums.size()) + " enums, " + std::to_string(rules.aliases.size()) +
                          " aliases, " + std::to_string(findings.size()) + " errors)";
    auto info = log_line(*handle, kReloadInfo, std::move(summary));
    co_await std::move(info);
  }

  if (!still_current(state, rules_dir, sequence)) co_return false;
  if (!install_rules(*handle, std::move(loaded->rules), sequence)) co_return false;
  // The closed files' kept lists were validated against the rules before: they stand for them
  // again once a scan that begins now has published them.
  validate::mark_closed_lists_outdated(state);
  rebuild_rule_caches(*handle);
  {
    std::lock_guard lock(state.semantic_tokens_mutex);
    state.semantic_tokens.clear();
  }
  // The refresh is requested on a task of its own; the reload does not wait for the editor.
  rt::spawn([handle]() -> rt::Task<void> {
    auto refresh = server::refresh_semantic_tokens(*handle);
    co_await std::move(refresh);
  }).detach();
  co_return true;
}

}  // namespace qelvok::lsp::config
