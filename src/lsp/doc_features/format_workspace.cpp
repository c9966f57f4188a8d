#include "lsp/doc_features/format_workspace.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include <boost/asio/error.hpp>
#include <boost/json.hpp>
#include <boost/system/system_error.hpp>
#include <boost/url/parse.hpp>

#include "analysis/format/workspace_pass.hpp"
#include "file_manager/driver/collect.hpp"
#include "lsp/access/access.hpp"
#include "lsp/access/paths.hpp"
#include "lsp/core/edit_request.hpp"
#include "lsp/core/state.hpp"
#include "lsp/core/test_hooks.hpp"
#include "lsp/doc_features/format_edits.hpp"
#include "lsp/documents/lines.hpp"
#include "lsp/navigation/text_snapshot.hpp"
#include "lsp/scan/switches.hpp"
#include "profiling/log.hpp"
#include "support/environment.hpp"
#include "support/position_units.hpp"
#include "support/text_map.hpp"

namespace qelvok::lsp::format {

namespace json = boost::json;

namespace {

constexpr auto kHoldPoll = std::chrono::milliseconds(25);
constexpr const char* kCancelled = "Cancelled; no files were changed.";
constexpr const char* kNothingToFormat = "No files needed formatting.";
constexpr const char* kRejected = "The client rejected the workspace edit";
constexpr const char* kNoAnswer =
    "The client gave no answer to the workspace edit; check whether the files were formatted.";

constexpr const char* kCancelledWaiting =
    "Cancelled while waiting for the editor to apply the edit; check whether the files were formatted.";

bool is_set(const command_progress::CancelFlag& flag) {
  return flag && flag->load(std::memory_order_acquire);
}

// Whether the failure is the abort of the awaiting task (its request was cancelled): it goes on up,
// so that the request is answered as cancelled.
bool is_abort(const std::exception& failure) {
  const auto* error = dynamic_cast<const boost::system::system_error*>(&failure);
  return error != nullptr && error->code() == boost::asio::error::operation_aborted;
}

// Whether the hold file exists; false when the test itself fails.
bool hold_file_present(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::path(path), ec) && !ec;
}

// Test hook: while the file named by QELVOK_FORMAT_HOLD_FILE exists and the command is not
// cancelled, the command waits (after writing "held" to QELVOK_FORMAT_HOLD_READY_FILE).
rt::Task<void> wait_for_format_hold(command_progress::CancelFlag cancel) {
  const auto hold = support::env_text("QELVOK_FORMAT_HOLD_FILE");
  if (!hold) co_return;
  const std::string path(*hold);
  auto ready = rt::block_in_place([] { test_hooks::write_hook_file("QELVOK_FORMAT_HOLD_READY_FILE", "held"); });
  co_await std::move(ready);
  for (;;) {
    auto check = rt::block_in_place([path] { return hold_file_present(path); });
    const bool present = co_await std::move(check);
    // An abort of the request that lands while the file is looked at is not lost.
    co_await rt::check_aborted();
    if (!present || is_set(cancel)) co_return;
    co_await rt::sleep(kHoldPoll);
  }
}

// What the command copies from the settings.
struct SettingsSnapshot {
  std::filesystem::path root;
  std::vector<std::string> ignore_file_patterns;
  std::vector<std::string> ignore_directories;
  parser::FormatOptions options;
  std::string encoding;
  access::SharedRoots edit_roots;
  bool document_changes = false;
  std::shared_ptr<const rules::RuleSet> rules;
};

std::optional<SettingsSnapshot> take_settings(ServerState& state) {
  SettingsSnapshot out;
  {
    std::shared_lock lock(state.settings_mutex);
    const auto& settings = state.settings;
    if (!settings.roots.root_key) return std::nullopt;
    out.root = std::filesystem::path(paths::uri_to_path_string(*settings.roots.root_key));
    out.ignore_file_patterns = settings.ignore_file_patterns;
    out.ignore_directories = settings.ignore_directories;
    out.options = settings.format;
    out.encoding = settings.position_encoding;
    out.edit_roots = settings.roots.edit_roots;
  }
  out.document_changes = state.workspace_edit_document_changes.load(std::memory_order_acquire);
  {
    std::shared_lock lock(state.rules_mutex);
    out.rules = state.rule_set;
  }
  return out;
}

rt::Task<void> log_warning(const jsonrpc::Client& client, std::string text) {
  json::object params{{"type", 2}, {"message", std::move(text)}};
  auto send = client.send_notification("window/logMessage", json::value(std::move(params)));
  co_await std::move(send);
}

// The URI texts of the found files that may be edited, in discovery order; the check of each
// resolves its path on disk, so a cancel ends it early (with part of the files).
std::vector<std::string> edit_targets(const std::vector<file_manager::ScriptFile>& files,
                                      const access::SharedRoots& roots, const command_progress::CancelFlag& cancel) {
  std::vector<std::string> out;
  if (!roots) return out;
  for (const auto& file : files) {
    if (is_set(cancel)) break;
    auto uri = paths::path_to_uri_string(file.path);
    if (std::holds_alternative<std::filesystem::path>(access::authorize_edit_uri(uri, *roots))) {
      out.push_back(std::move(uri));
    }
  }
  return out;
}

// The edit to send: the parameters of the request, the number of documents it changes and the
// summary's suffix.
struct PreparedEdit {
  json::value params;
  std::size_t count = 0;
  std::string suffix;
};
// The command's final message before any edit is sent, or the edit to send.
using Preparation = std::variant<std::string, PreparedEdit>;

// Everything up to the edit: the hold, discovery, the snapshots, the formatting pass and the edit.
// The texts read and formatted are this task's own, so they are freed when it returns, before the
// editor's answer is awaited.
rt::Task<Preparation> prepare(std::shared_ptr<ServerHandle> handle, command_progress::CancelFlag cancel) {
  auto hold = wait_for_format_hold(cancel);
  co_await std::move(hold);
  if (is_set(cancel)) co_return kCancelled;

  auto settings = take_settings(*handle->state);
  if (!settings) co_return "No workspace folder.";

  auto discover = rt::spawn_blocking([settings = *settings, cancel] {
    return discover_format_targets(settings.root, settings.ignore_file_patterns, settings.ignore_directories,
                                   cancel, settings.rules.get());
  });
  DiscoveryOutcome outcome;
  try {
    outcome = co_await std::move(discover);
  } catch (const std::exception& failure) {
    if (is_abort(failure)) throw;
    co_return "Workspace discovery failed.";
  }
  if (std::holds_alternative<DiscoveryCancelled>(outcome)) co_return kCancelled;
  if (const auto* failed = std::get_if<DiscoveryFailed>(&outcome)) {
    co_return "Workspace discovery failed: " + failed->error;
  }

  auto found = std::get<FormatTargets>(std::move(outcome));
  const std::uint64_t left_out = found.not_scripts;
  const std::uint64_t max_bytes = found.max_bytes;
  auto check = rt::block_in_place([files = std::move(found.files), roots = settings->edit_roots, cancel] {
    return edit_targets(files, roots, cancel);
  });
  auto targets = co_await std::move(check);
  if (is_set(cancel)) co_return kCancelled;
  if (targets.empty()) co_return "No files needed formatting" + analysis::format::skipped_suffix(0, 0, left_out) + ".";

  auto collect = navigation::collect_edit_snapshots(*handle, targets, cancel);
  auto captured = co_await std::move(collect);
  analysis::EditSnapshots snapshots;
  for (auto& [uri, entry] : captured) {
    snapshots.emplace(uri, analysis::EditSnapshotEntry{entry.version, std::move(entry.text)});
  }
  captured = {};
  if (is_set(cancel)) co_return kCancelled;

  auto pass = rt::spawn_blocking([targets = std::move(targets), snapshots = std::move(snapshots),
                                  options = settings->options, max_bytes, table = handle->state->strings,
                                  cancel]() mutable {
    return analysis::format::format_files(std::move(targets), std::move(snapshots), options, max_bytes, table,
                                          cancel.get(), &paths::uri_to_path_string);
  });
  std::optional<analysis::format::WorkspaceFormatOutcome> formatted;
  try {
    formatted = co_await std::move(pass);
  } catch (const std::exception& failure) {
    if (is_abort(failure)) throw;
    co_return kCancelled;
  }
  if (!formatted) co_return kCancelled;

  for (const auto* list : {&formatted->unclosed, &formatted->oversized, &formatted->lost_bytes}) {
    for (const auto& entry : *list) {
      auto log = log_warning(handle->client, "Qelvok: did not format " + entry);
      co_await std::move(log);
    }
  }
  auto suffix =
      analysis::format::skipped_suffix(formatted->skipped, formatted->unclosed.size(),
                                       formatted->not_scripts + left_out, formatted->oversized.size(),
                                       formatted->lost_bytes.size());
  if (formatted->formatted.empty()) co_return "No files needed formatting" + suffix + ".";

  EditMap edits;
  for (const auto& file : formatted->formatted) {
    // Converting the edits of many files takes a while: a cancel is looked at for each.
    if (is_set(cancel)) co_return kCancelled;
    const auto url = boost::urls::parse_uri(file.uri);
    if (!url) continue;
    // An open document's text holds its byte-order mark as the editor does; a file read from disk
    // is shown without it.
    const auto snapshot = formatted->snapshots.find(file.uri);
    const bool open = snapshot != formatted->snapshots.end() && snapshot->second.version;
    const auto lines = lines::DocumentLines::create(
        *file.text, settings->encoding, open ? support::paths::TextSource::Editor : support::paths::TextSource::Disk);
    std::vector<protocol::TextEdit> converted;
    converted.reserve(file.edits.size());
    for (const auto& edit : file.edits) converted.push_back(to_lsp_edit(edit, lines));
    edits.insert(std::string(url->buffer()), std::move(converted));
  }
  const auto count = edits.size();
  if (edits.empty()) co_return kNothingToFormat;
  if (is_set(cancel)) co_return kCancelled;

  auto params = apply_edit_params(build_workspace_edit(std::move(edits), formatted->snapshots, settings->document_changes));
  co_return PreparedEdit{std::move(params), count, std::move(suffix)};
}

// Steps 2 to 13 of the command: everything between beginning and ending the progress. Nothing
// when the command was cancelled while the editor's answer to its edit was awaited.
rt::Task<std::optional<std::string>> run(std::shared_ptr<ServerHandle> handle, command_progress::CancelFlag cancel) {
  std::optional<PreparedEdit> prepared;
  {
    auto step = prepare(handle, cancel);
    auto outcome = co_await std::move(step);
    if (auto* message = std::get_if<std::string>(&outcome)) co_return std::move(*message);
    prepared.emplace(std::get<PreparedEdit>(std::move(outcome)));
  }
  const auto count = prepared->count;
  const auto suffix = std::move(prepared->suffix);
  auto apply = edit_request::apply(handle, std::move(prepared->params), cancel);
  prepared.reset();
  auto outcome = co_await std::move(apply);
  if (std::holds_alternative<edit_request::Cancelled>(outcome)) co_return std::nullopt;
  if (std::holds_alternative<edit_request::NoAnswer>(outcome)) co_return kNoAnswer;
  if (std::holds_alternative<edit_request::Lost>(outcome)) co_return std::string(kRejected) + ".";
  auto& answer = std::get<edit_request::Answered>(outcome).result;
  if (const auto* error = std::get_if<jsonrpc::ResponseError>(&answer)) {
    co_return std::string(kRejected) + ": " + error->message;
  }
  const auto response = json::value_to<protocol::ApplyWorkspaceEditResponse>(std::get<json::value>(answer));
  if (response.applied) co_return "Formatted " + std::to_string(count) + " file(s)" + suffix;
  if (response.failure_reason) co_return std::string(kRejected) + ": " + *response.failure_reason + ".";
  co_return std::string(kRejected) + ".";
}

}  // namespace

DiscoveryOutcome discover_format_targets(const std::filesystem::path& root,
                                         const std::vector<std::string>& ignore_file_patterns,
                                         const std::vector<std::string>& ignore_directories,
                                         const command_progress::CancelFlag& cancel,
                                         const rules::RuleSet* rules) {
  if (is_set(cancel)) return DiscoveryCancelled{};
  auto settings = file_manager::driver::script_folder_settings_for_root(root, rules);
  settings.skip_files.insert(settings.skip_files.end(), ignore_file_patterns.begin(), ignore_file_patterns.end());
  settings.ignore_dir_patterns.insert(settings.ignore_dir_patterns.end(), ignore_directories.begin(),
                                      ignore_directories.end());
  const bool notes_only = file_manager::driver::without_script_folders(root, settings);
  const std::uint64_t max_bytes = settings.max_file_size;
  // The walk looks at the flag as it enters each folder, so a cancel during a long walk ends it.
  settings.stop = cancel.get();
  // Test hook: held here while the file named by QELVOK_FORMAT_DISCOVERY_HOLD_FILE exists, the walk
  // starts with the flag as a cancel that came meanwhile left it.
  scan::blocking_test_hold("QELVOK_FORMAT_DISCOVERY_HOLD_FILE", "QELVOK_FORMAT_DISCOVERY_HOLD_READY_FILE");
  auto found = file_manager::driver::scan_root_strict(std::move(settings));
  if (is_set(cancel)) return DiscoveryCancelled{};
  if (!found) return DiscoveryFailed{found.error().fmt()};
  FormatTargets out;
  out.max_bytes = max_bytes;
  for (auto& file : found.value().files) {
    const auto extension = file_manager::path_extension(file.path);
    if (notes_only && extension && support::equals_ascii_folded(*extension, "txt")) {
      ++out.not_scripts;
      continue;
    }
    out.files.push_back(std::move(file));
  }
  return out;
}

rt::Task<std::optional<std::string>> format_workspace(std::shared_ptr<ServerHandle> handle,
                                                      std::optional<protocol::ProgressToken> token) {
  // What the command held leaves the process's memory once it ends, however it ends.
  edit_request::ReleaseFreePagesOnExit release;
  auto begin = command_progress::begin_or_create(*handle, std::move(token), "Qelvok: Format workspace", true);
  auto progress = co_await std::move(begin);
  // Without a token the command still has a flag of its own. The flag is set once the command has
  // ended, so that the work it left on the blocking pool when its request was cancelled stops at
  // its next check.
  auto cancel = progress.cancel_flag() ? progress.cancel_flag() : std::make_shared<std::atomic<bool>>(false);
  struct StopOnExit {
    command_progress::CancelFlag flag;
    ~StopOnExit() { flag->store(true, std::memory_order_release); }
  } stop{cancel};
  auto body = run(handle, cancel);
  auto message = co_await std::move(body);
  auto end = command_progress::end(std::move(progress), message ? *message : std::string(kCancelledWaiting));
  co_await std::move(end);
  co_return message;
}

}  // namespace qelvok::lsp::format
